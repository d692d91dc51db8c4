// The external alarm output on fake modem lines behind pty ports: which line moves on
// alarm and Clear, inversion, a port change while an alarm stands, and the ports that
// must be refused or reported.
#include "console/alert/AlarmExternal.h"
#include "core/base/KxLogCapture.h"
#include "core/net/KxConnection.h"
#include "drivers/gpio/KxNetMessageGPIO.h"
#include "platform/Files.h"
#include "platform/Ini.h"
#include "site/events/Event.h"
#include "tests/kit/NetTree.h"
#include "tests/kit/PtyPair.h"
#include "tests/kit/Waits.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>

KX_BUILD_STAMP();

namespace {

using Journal = std::vector<std::string>;

// Maps COM7 and COM8 to two ptys and COM9 to /dev/null in a temporary ini file. The test seam then
// hands out fake modem lines by device path and counts how often it is asked, so a test can tell a
// port refused by name from one that failed to open.
class AlarmExternalTest : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(pty7.IsValid());
        ASSERT_TRUE(pty8.IsValid());
        const std::string ini = plat::JoinPath(dir.Path(), "logger.ini");
        ASSERT_TRUE(plat::IniWriteString(ini, "PORTS", "COM7", pty7.Path()));
        ASSERT_TRUE(plat::IniWriteString(ini, "PORTS", "COM8", pty8.Path()));
        ASSERT_TRUE(plat::IniWriteString(ini, "PORTS", "COM9", "/dev/null"));
        KxSetPortMapFile(ini);
        // Creates the entries up front, since the seam looks them up with find and returns null
        // for a path that has none. A map keeps their addresses stable while the device holds a
        // pointer.
        lines[pty7.Path()];
        lines[pty8.Path()];
        alarm.SetEventQueue(&events);
        alarm.SetModemLinesForTest([this](const std::string& path) -> plat::ModemLines* {
            ++opened;
            auto it = lines.find(path);
            return it == lines.end() ? nullptr : &it->second;
        });
    }
    void TearDown() override
    {
        // The device is closed while the fakes and ptys it uses still exist.
        alarm.Stop();
        // The port map was set through a free function and would otherwise outlast this fixture
        // and its temporary folder.
        KxSetPortMapFile(std::string());
    }

    static ALARM_OUTPUT Output(const char* port, BOOL rts, BOOL rtsNc, BOOL dtr = FALSE, BOOL dtrNc = FALSE)
    {
        ALARM_OUTPUT o;
        o.enabled = TRUE;
        o.port = port;
        o.rts = rts;
        o.rtsInverted = rtsNc;
        o.dtr = dtr;
        o.dtrInverted = dtrNc;
        return o;
    }

    // The device has served n line requests (real time, bounded).
    void Served(int n)
    {
        // Set only queues a request for the device's thread, so reading the lines before the reply
        // has arrived would be a race. One reply is awaited for each used line.
        for (int i = 0; i < n; ++i) {
            CKxNetMessageGPIO m;
            ASSERT_TRUE(kit::WaitForCode(alarm.GetNode(), CKxNetMessageGPIO::EVT_SET_OUTPUT, m, kit::kEventuallyMs));
        }
    }

    plat::FakeModemLines& Lines(const kit::PtyPair& pty) { return lines[pty.Path()]; }

    CKxLogCapture log{8};
    plat::TempDir dir;
    kit::PtyPair pty7;
    kit::PtyPair pty8;
    std::map<std::string, plat::FakeModemLines> lines;
    int opened = 0;
    CEventQueue events{16};
    // Declared last and so destroyed first: it holds pointers to events and, through the seam, to
    // lines.
    CAlarmExternal alarm;
};

TEST_F(AlarmExternalTest, RtsFollowsTheAlarmAndDtrNeverMoves)
{
    ASSERT_EQ(1, alarm.Init(Output("COM7", TRUE, FALSE)));
    ASSERT_TRUE(alarm.IsOpen());
    Served(1); // the standing state (none) put on the line
    plat::FakeModemLines& l = Lines(pty7);
    EXPECT_EQ(0u, l.Outputs() & plat::kLineRTS);
    // Clears the entries made by opening and by the first level, so the journal check below sees
    // the two alarm changes alone.
    l.ClearJournal();
    // DTR is not used here, so its level after opening is taken as found and has to be the same at
    // the end.
    const unsigned dtr = l.Outputs() & plat::kLineDTR;

    EXPECT_EQ(1, alarm.Set(TRUE));
    Served(1);
    EXPECT_EQ(plat::kLineRTS, l.Outputs() & plat::kLineRTS);
    EXPECT_EQ(1, alarm.Set(FALSE));
    Served(1);
    EXPECT_EQ(0u, l.Outputs() & plat::kLineRTS);
    EXPECT_EQ((Journal{"RTS on", "RTS off"}), l.Journal());
    EXPECT_EQ(dtr, l.Outputs() & plat::kLineDTR);
    EXPECT_EQ(0, events.GetCount());
}

TEST_F(AlarmExternalTest, InvertedLinesGoTheOtherWay)
{
    struct Case
    {
        BOOL rts, rtsNc, dtr, dtrNc;
        unsigned alarmLines, clearLines; // of the used lines
    };
    // An inverted line is on at rest and off during an alarm. The last case uses both lines in
    // opposite senses: the alarm raises RTS and drops DTR, so a mix-up of the two settings would
    // show.
    const Case cases[] = {
        {TRUE, TRUE, FALSE, FALSE, 0u, plat::kLineRTS},
        {FALSE, FALSE, TRUE, FALSE, plat::kLineDTR, 0u},
        {FALSE, FALSE, TRUE, TRUE, 0u, plat::kLineDTR},
        {TRUE, FALSE, TRUE, TRUE, plat::kLineRTS, plat::kLineDTR},
    };
    for (const Case& c : cases) {
        // The mask leaves the unused line out of the comparison, as the table makes no claim about
        // its level.
        const unsigned used = (c.rts ? plat::kLineRTS : 0u) | (c.dtr ? plat::kLineDTR : 0u);
        const int requests = (c.rts ? 1 : 0) + (c.dtr ? 1 : 0);
        // The same object goes through all cases, so the alarm is cleared at the end of a round to
        // let the next begin at rest.
        ASSERT_EQ(1, alarm.Reconfigure(Output("COM7", c.rts, c.rtsNc, c.dtr, c.dtrNc)));
        Served(requests);
        plat::FakeModemLines& l = Lines(pty7);
        EXPECT_EQ(c.clearLines, l.Outputs() & used);
        alarm.Set(TRUE);
        Served(requests);
        EXPECT_EQ(c.alarmLines, l.Outputs() & used);
        alarm.Set(FALSE);
        Served(requests);
        EXPECT_EQ(c.clearLines, l.Outputs() & used);
    }
}

TEST_F(AlarmExternalTest, PortChangeDuringAnAlarmMovesTheAlarmToTheNewPort)
{
    ASSERT_EQ(1, alarm.Init(Output("COM7", TRUE, FALSE)));
    Served(1);
    alarm.Set(TRUE);
    Served(1);
    EXPECT_EQ(plat::kLineRTS, Lines(pty7).Outputs() & plat::kLineRTS);

    // No Set call follows: the alarm state has to survive the change of settings and reach the new
    // line by itself.
    ASSERT_EQ(1, alarm.Reconfigure(Output("COM8", TRUE, FALSE)));
    Served(1);
    EXPECT_EQ(TRUE, alarm.GetState());
    EXPECT_EQ(0u, Lines(pty7).Outputs() & plat::kLineRTS); // dropped before the old port closed
    // The last journal entry shows that the line was switched off by a request, not merely left
    // when the port closed.
    EXPECT_EQ("RTS off", Lines(pty7).Journal().back());
    EXPECT_EQ(plat::kLineRTS, Lines(pty8).Outputs() & plat::kLineRTS);

    alarm.Set(FALSE);
    Served(1);
    EXPECT_EQ(0u, Lines(pty8).Outputs() & plat::kLineRTS);
}

TEST_F(AlarmExternalTest, DisabledOpensNothing)
{
    ALARM_OUTPUT o = Output("COM7", TRUE, FALSE, TRUE, FALSE);
    o.enabled = FALSE;
    // A disabled output has nothing that can fail, so Init and Set report 1 although no port is
    // open.
    EXPECT_EQ(1, alarm.Init(o));
    EXPECT_FALSE(alarm.IsOpen());
    EXPECT_EQ(1, alarm.Set(TRUE));
    EXPECT_EQ(1, alarm.Set(FALSE));
    EXPECT_EQ(0, opened);
    EXPECT_TRUE(Lines(pty7).Journal().empty());
    EXPECT_EQ(0, events.GetCount());
}

TEST_F(AlarmExternalTest, PortsThatCannotBeUsedAreReportedAndRetriedAtReconfigure)
{
    struct Case
    {
        const char* port;
        const char* why;
        bool tried; // the device was asked to open it
    };
    // The first two names are valid and fail at the device; the other four are turned down before
    // the seam is asked, which the opened count tells apart.
    const Case cases[] = {
        {"COM200", "can't be opened", true},      // /dev/ttyS199: no such device
        {"COM9", "can't be opened", true},        // mapped to /dev/null: not a terminal
        {"/dev/null", "is not a COM port", false}, // paths never come from the record
        {"COM0", "is not a COM port", false},
        {"LPT1", "is not a COM port", false},
        {"", "not set", false},
    };
    for (const Case& c : cases) {
        log.Clear();
        opened = 0;
        EXPECT_EQ(0, alarm.Reconfigure(Output(c.port, TRUE, FALSE))) << c.port;
        EXPECT_FALSE(alarm.IsOpen());
        EXPECT_EQ(c.tried ? 1 : 0, opened) << c.port;
        const std::string text = std::string("External alarm port <") + c.port + "> " + c.why;
        // Exactly one log line and one event per failure: the counts would catch a failure
        // reported twice.
        EXPECT_EQ(1, log.Count("ERROR", text)) << c.port;
        EVENT ev;
        ASSERT_EQ(1, events.Pop(&ev)) << c.port;
        EXPECT_EQ(EVENT_ERRORS, ev.kind);
        // Red sits in the low byte of the colour value.
        EXPECT_EQ(0x0000FFu, ev.color);
        EXPECT_EQ(std::string("External alarm: port <") + c.port + "> " + c.why, std::string(GetEventText(ev)));
        EXPECT_EQ(0, events.GetCount());
        // A failure is no success.
        EXPECT_EQ(0, alarm.Set(TRUE));
        // The state is remembered although no line could be moved. From the second case on,
        // Reconfigure therefore runs with an alarm standing, and the good port after the loop
        // starts with RTS on.
        EXPECT_EQ(TRUE, alarm.GetState());
    }
    // The next Reconfigure tries again and the standing alarm reaches the line.
    ASSERT_EQ(1, alarm.Reconfigure(Output("COM7", TRUE, FALSE)));
    Served(1);
    EXPECT_EQ(plat::kLineRTS, Lines(pty7).Outputs() & plat::kLineRTS);
    EXPECT_EQ(0, events.GetCount());
}

TEST_F(AlarmExternalTest, TakesItsSettingsFromTheOptionRecord)
{
    SETTINGS_DATA data;
    data.alarmEnabled = TRUE;
    std::strcpy(data.alarmPort, "COM7");
    data.alarmDtr = TRUE;
    data.alarmDtrInverted = TRUE;
    ASSERT_EQ(1, alarm.Init(&data));
    // The record sets only DTR, so one request is served; RTS keeps its default of unused.
    Served(1);
    alarm.Set(TRUE);
    Served(1);
    // DTR is inverted here, so off is its alarm level.
    EXPECT_EQ(0u, Lines(pty7).Outputs() & plat::kLineDTR);
    EXPECT_EQ(FALSE, alarm.GetSettings().rts);

    // A record whose port name lacks its terminator is cut, never overread.
    std::memset(data.alarmPort, 'C', sizeof data.alarmPort);
    // One character less than the array, the place kept for the terminator.
    EXPECT_EQ(sizeof data.alarmPort - 1, ALARM_OUTPUT::From(data).port.size());
    // A name made of nothing but "C" is no COM name, so the enabled output reports failure.
    EXPECT_EQ(0, alarm.Reconfigure(&data));
}

TEST(AlarmExternalNames, OnlyComNames)
{
    for (const char* ok : {"COM1", "com7", "Com10", "COM256"})
        EXPECT_TRUE(CAlarmExternal::IsComName(ok)) << ok;
    // Near misses: no number, zero, a leading zero, one past 256, a trailing letter, a sign, four
    // digits, and device paths in both Unix and Windows style.
    for (const char* bad : {"", "COM", "COM0", "COM01", "COM257", "COM1a", "COM-1", "/dev/ttyS0", "\\\\.\\COM3",
                            "COM1000"})
        EXPECT_FALSE(CAlarmExternal::IsComName(bad)) << bad;
}

} // namespace
