// The AT voice modem against a scripted fake modem on a pty.
#include "console/phone/KxAtModem.h"
#include "console/phone/KxModem.h"
#include "console/phone/tests/CallNotes.h"
#include "core/base/KxLogCapture.h"
#include "platform/Files.h"
#include "tests/kit/PtyPair.h"
#include "tests/kit/SimHarness.h"
#include "tests/kit/Waits.h"
#include "tools/sim/modem/SimVoiceModem.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>

// Checks the AT modem code at three levels: the reader that cuts raw bytes into result lines and
// DLE events, the encoder for outgoing sound, and whole calls. For a whole call the device opens a
// pseudo-terminal while a harness runs the scripted fake modem at its other end, so a test can
// look at the commands and sound that arrived there. The line service is shared by the process: it
// is installed before a modem object's Create and removed only after that object is destroyed.
// Replies come in on their own time, so tests wait, up to a limit, for a state before checking
// what depends on it.
KX_BUILD_STAMP();

namespace {

using Bytes = std::vector<uint8_t>;

Bytes B(const char* s) { return Bytes(s, s + std::strlen(s)); }

TEST(AtReader, LinesAndDleEventsInAnyPieces)
{
    // DLE pairs may fall inside a line. The '#' event sits between "VC" and "ON", yet it comes out
    // before VCON, because a line is complete only at its '\r'. A doubled DLE yields neither event
    // nor text, and line feeds make no empty lines.
    const Bytes wire = {'\r', '\n', 'O', 'K', '\r', '\n', 0x10, '5', 'V', 'C', 0x10, '#', 'O', 'N', '\r',
                        0x10, 0x10, 0x10, 0x03, '\n', 'B', 'U', 'S', 'Y', '\r'};
    const std::vector<KxAtToken> expected = {{KxAtToken::Line, "OK", 0},
                                             {KxAtToken::Event, "", '5'},
                                             {KxAtToken::Event, "", '#'},
                                             {KxAtToken::Line, "VCON", 0},
                                             {KxAtToken::Event, "", 0x03},
                                             {KxAtToken::Line, "BUSY", 0}};
    // Pieces of 1 and 7 both part the first DLE (index 6) from its '5', so the reader has to
    // remember a pending DLE from one Feed to the next.
    for (size_t piece : {size_t(1), size_t(2), size_t(7), wire.size()}) {
        CKxAtReader r;
        std::vector<KxAtToken> got;
        for (size_t at = 0; at < wire.size(); at += piece)
            r.Feed(wire.data() + at, std::min(piece, wire.size() - at), got);
        EXPECT_EQ(got, expected) << "pieces of " << piece;
    }
}

TEST(AtReader, AnOverlongLineIsDroppedWhole)
{
    CKxAtReader r;
    std::vector<KxAtToken> got;
    // The 50 characters past the limit must vanish too, up to the '\r'; otherwise a tail of X
    // would come out as a line of its own before OK. The overflow counts once per line, not once
    // per character.
    Bytes wire(CKxAtReader::kMaxLine + 50, 'X');
    wire.push_back('\r');
    const Bytes ok = B("OK\r");
    wire.insert(wire.end(), ok.begin(), ok.end());
    r.Feed(wire.data(), wire.size(), got);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].text, "OK");
    EXPECT_EQ(r.Overflows(), 1);
}

TEST(AtReader, ResultLinesAreClassified)
{
    // A speed after CONNECT and a trailing blank are accepted, but a longer word such as OKAY is
    // not taken for OK, and an echoed command is no result.
    const struct
    {
        const char* line;
        KxAtResult r;
    } rows[] = {{"OK", KxAtResult::Ok},         {"ERROR", KxAtResult::Error},           {"VCON", KxAtResult::Vcon},
                {"CONNECT", KxAtResult::Connect}, {"CONNECT 9600", KxAtResult::Connect}, {"BUSY", KxAtResult::Busy},
                {"NO CARRIER", KxAtResult::NoCarrier}, {"NO DIALTONE", KxAtResult::NoDialtone},
                {"NO ANSWER", KxAtResult::NoAnswer}, {"OK ", KxAtResult::Ok}, {"OKAY", KxAtResult::None},
                {"ATDT123", KxAtResult::None}};
    for (const auto& r : rows)
        EXPECT_EQ(KxClassifyAtLine(r.line), r.r) << r.line;
}

TEST(AtAudio, SoundIsEightBitWithDleDoubled)
{
    // Each sample gives its high byte plus 128: 0 becomes 0x80, and -28672 is -112 * 256, so 16,
    // the DLE value, which is sent twice. -28700 rounds down to -113 and gives 0x0F; rounding
    // towards zero would give 0x10. Five samples thus make six bytes.
    const int16_t s[] = {0, -28672, 32767, -32768, -28700};
    Bytes out;
    KxAtEncodeAudio(s, 5, out);
    EXPECT_EQ(out, (Bytes{0x80, 0x10, 0x10, 0xFF, 0x00, 0x0F}));
}

class Watcher : public phonetest::CallNotes<CKxModem>
{
public:
    // Destroy has to run here, while the derived object is whole: once the base destructors run,
    // virtual calls no longer reach the overrides.
    ~Watcher() override { Destroy(); }
};

class AtModem : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(pty.IsValid());
        ASSERT_TRUE(harness.Start());
        CKxLineService::Install(std::make_shared<CKxLineService>(std::vector<KxLineDevicePtr>{device}));
        ASSERT_TRUE(modem.Create());
    }
    // Undoes SetUp in reverse, so the modem object closes while its service and the fake modem
    // still work. GoogleTest runs this even when an assertion in SetUp failed.
    void TearDown() override
    {
        modem.Destroy();
        CKxLineService::Install(nullptr);
        harness.Stop();
    }
    // Also true for an event noted earlier, so it cannot tell a second connect from the first; the
    // replug test counts instead.
    bool Seen(const char* what)
    {
        return kit::EventuallyWithin(kit::kEventuallyMs, [&] {
            const auto s = modem.Seen();
            return std::find(s.begin(), s.end(), what) != s.end();
        });
    }

    CKxLogCapture log{8};
    kit::PtyPair pty;
    sim::CSimVoiceModem fake;
    // Built from pty and fake, so it must stay declared after them; members are destroyed in
    // reverse order.
    kit::SimHarness harness{pty, fake};
    std::shared_ptr<CKxAtModem> device = std::make_shared<CKxAtModem>(pty.Path());
    Watcher modem;
};

} // namespace

TEST_F(AtModem, DialConnectKeysSoundAndHangUp)
{
    ASSERT_TRUE(modem.Dial(0, "0123"));
    ASSERT_TRUE(Seen("connect"));
    EXPECT_EQ(modem.GetCallState(), CKxModem::STATE_UP);
    // The connect can be noted before the fake has handled AT+VTX, so without this wait the
    // command list below might be one entry short.
    ASSERT_TRUE(kit::EventuallyWithin(kit::kEventuallyMs, [&] { return fake.InVoiceStream(); }));
    EXPECT_EQ(fake.Commands(),
              (std::vector<std::string>{"AT+FCLASS=8", "AT+VSM=1,8000", "AT+VLS=1", "ATDT0123", "AT+VTX"}));

    modem.MonitorDigits(TRUE);
    harness.Inject(sim::CSimVoiceModem::Key('5'));
    harness.Inject(sim::CSimVoiceModem::Key('#'));
    ASSERT_TRUE(kit::EventuallyWithin(kit::kEventuallyMs, [&] { return modem.Digits().size() == 2; }));
    // A key is reported as its character code less '0': '5' is 53 - 48 = 5 and '#' is 35 - 48 =
    // -13.
    EXPECT_EQ(modem.Digits(), (std::vector<int>{5, -13}));

    KxAudioSinkPtr sink;
    ASSERT_TRUE(modem.GetDeviceID(&sink, "wave/out"));
    const int16_t sound[] = {0, -28672, 32767, -32768};
    ASSERT_TRUE(sink->Write(sound, 4, nullptr));
    EXPECT_TRUE(sink->Drain(nullptr));
    // Drain ending on this side does not mean that the fake has already read the last bytes, hence
    // the wait.
    ASSERT_TRUE(kit::EventuallyWithin(kit::kEventuallyMs, [&] { return fake.Sound().size() == 4; }));
    EXPECT_EQ(fake.Sound(), (Bytes{0x80, 0x10, 0xFF, 0x00}));
    // On the wire the DLE byte of the sound went doubled.
    const Bytes rx = harness.Received();
    const Bytes shielded = {0x80, 0x10, 0x10, 0xFF};
    EXPECT_NE(std::search(rx.begin(), rx.end(), shielded.begin(), shielded.end()), rx.end());

    EXPECT_TRUE(modem.Hangup());
    EXPECT_EQ(modem.GetCallState(), CKxModem::STATE_IDLE);
    // The voice stream has to be ended before ATH, or the modem would take the command's
    // characters for sound.
    EXPECT_EQ(fake.StreamEnds(), 1);
    EXPECT_EQ(fake.Commands().back(), "ATH");
    EXPECT_FALSE(fake.OffHook());
}

TEST_F(AtModem, ALongerSoundArrivesWholeAndInOrder)
{
    ASSERT_TRUE(modem.Dial(0, "0123"));
    // The sound device is there once the call is up for the modem object, as the call
    // centre sees it: the fake's stream may start before that reply is dispatched.
    ASSERT_TRUE(Seen("connect"));
    ASSERT_TRUE(kit::EventuallyWithin(kit::kEventuallyMs, [&] { return fake.InVoiceStream(); }));
    KxAudioSinkPtr sink;
    ASSERT_TRUE(modem.GetDeviceID(&sink, "wave/out"));
    // 0.75 s: more than the modem is sent ahead, so the rest goes out as it plays.
    std::vector<int16_t> sound(6000);
    // Chosen so that sample i encodes to i % 256: i = 0 gives -32768 and byte 0, i = 255 gives
    // 32512 and byte 255. All byte values occur, and the DLE value 16 comes up 24 times in the
    // 6000 samples, so the doubling is tested within a long stream as well.
    for (size_t i = 0; i < sound.size(); ++i)
        sound[i] = static_cast<int16_t>((static_cast<int>(i % 256) - 128) * 256);
    ASSERT_TRUE(sink->Write(sound.data(), sound.size(), nullptr));
    EXPECT_TRUE(sink->Drain(nullptr));
    ASSERT_TRUE(kit::EventuallyWithin(kit::kEventuallyMs, [&] { return fake.Sound().size() == sound.size(); }));
    const Bytes got = fake.Sound();
    for (size_t i = 0; i < got.size(); ++i)
        ASSERT_EQ(got[i], static_cast<uint8_t>(i % 256)) << i;
    EXPECT_TRUE(modem.Hangup());
}

TEST_F(AtModem, NumbersThatCouldCarryCommandsAreRefused)
{
    EXPECT_FALSE(modem.Dial(0, "12;ATH"));
    EXPECT_FALSE(modem.Dial(0, "12\rATZ"));
    // The device is called directly here, so it has to refuse the number by itself and not lean on
    // a check in the modem object. A '\r' ends an AT command line, and what follows it would be
    // read as a new command.
    EXPECT_EQ(device->MakeCall(9, "1;2"), LINEERR_INVALADDRESS);
    EXPECT_EQ(device->MakeCall(9, "1\r"), LINEERR_INVALADDRESS);
    // rfind with position 0 matches only at the start, so this asks whether a command begins with
    // ATD.
    for (const std::string& c : fake.Commands())
        EXPECT_NE(c.rfind("ATD", 0), 0u) << c;
    EXPECT_TRUE(log.Has("LINEERR_INVALADDRESS"));
}

TEST_F(AtModem, ABusyNumberIsReportedAndTheLineGoesOnHook)
{
    fake.SetAnswer(sim::CSimVoiceModem::Answer::Busy);
    ASSERT_TRUE(modem.Dial(0, "555"));
    ASSERT_TRUE(Seen("busy"));
    // The failed call still has to be hung up by this side; busy alone does not send ATH.
    EXPECT_TRUE(modem.Hangup());
    EXPECT_EQ(fake.Commands().back(), "ATH");
    EXPECT_EQ(modem.GetCallState(), CKxModem::STATE_IDLE);
}

TEST_F(AtModem, AModemThatRefusesVoiceModeFailsTheDial)
{
    fake.SetAnswer(sim::CSimVoiceModem::Answer::Error);
    // The dial itself succeeds, as the modem's refusal comes later as a reply; the failure shows
    // in the state and the log.
    ASSERT_TRUE(modem.Dial(0, "555"));
    ASSERT_TRUE(kit::EventuallyWithin(kit::kEventuallyMs, [&] { return modem.GetCallState() == CKxModem::STATE_IDLE; }));
    EXPECT_TRUE(log.Has("failed with 0x80000107(LINEERR_OPERATIONFAILED)"));
    EXPECT_TRUE(modem.Hangup());
}

TEST_F(AtModem, ARemoteHangUpDuringTheSoundIsADisconnect)
{
    ASSERT_TRUE(modem.Dial(0, "0123"));
    ASSERT_TRUE(kit::EventuallyWithin(kit::kEventuallyMs, [&] { return fake.InVoiceStream(); }));
    harness.Inject(fake.RemoteHangup());
    ASSERT_TRUE(Seen("disconnect"));
    EXPECT_TRUE(modem.Hangup());
    EXPECT_EQ(fake.Commands().back(), "ATH");
}

// The modem is pulled in the middle of a call and put back under its name: the call
// ends at once, the line is heard out of service and back, and the next call goes out.
TEST(AtModemPort, AModemPulledDuringACallEndsItAndDialsAgainOnceBack)
{
    CKxLogCapture log(0);
    plat::TempDir dir;
    kit::ReplugPty port(dir.Path() + "/ttyMODEM");
    ASSERT_TRUE(port.IsValid());
    // Two fakes, so that the modem put back knows nothing of the first call's settings and
    // commands.
    sim::CSimVoiceModem fake, fresh;
    auto harness = std::make_unique<kit::SimHarness>(*port.Pty(), fake);
    ASSERT_TRUE(harness->Start());
    CKxLineService::Install(std::make_shared<CKxLineService>(
        std::vector<KxLineDevicePtr>{std::make_shared<CKxAtModem>(port.Path())}));
    {
        // The inner scope destroys the modem object before the service is removed below.
        Watcher modem;
        ASSERT_TRUE(modem.Create());
        auto seen = [&](const char* what, size_t n) {
            return kit::EventuallyWithin(kit::kEventuallyMs, [&] {
                const auto s = modem.Seen();
                return static_cast<size_t>(std::count(s.begin(), s.end(), what)) >= n;
            });
        };
        ASSERT_TRUE(modem.Dial(0, "0123"));
        ASSERT_TRUE(seen("connect", 1));
        // The harness works on the pty that Pull takes away, so it is stopped and released first.
        harness->Stop();
        harness.reset();
        port.Pull();
        ASSERT_TRUE(seen("disconnect", 1));
        const auto t0 = std::chrono::steady_clock::now();
        EXPECT_TRUE(modem.Hangup());
        // Loose, for a loaded machine: only a hang-up that waits out the modem's reply reaches it.
        EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(CKxAtModem::kReplyLimitMs * 9 / 10))
            << "the hang-up waited out the modem";
        ASSERT_TRUE(port.PutBack()); // a modem that starts afresh
        harness = std::make_unique<kit::SimHarness>(*port.Pty(), fresh);
        ASSERT_TRUE(harness->Start());
        // No new Create: the same modem object and device must open the port again by its
        // unchanged name.
        ASSERT_TRUE(modem.Dial(0, "0456"));
        ASSERT_TRUE(seen("connect", 2));
        EXPECT_TRUE(modem.Hangup());
        EXPECT_EQ(1, log.Count("lineGetMessage returns <LINE_LINEDEVSTATE>"));
    }
    harness->Stop();
    CKxLineService::Install(nullptr);
}

TEST(AtModemPort, APortThatCannotBeOpenedFailsTheDial)
{
    CKxLogCapture log(0);
    plat::TempDir dir;
    // An ordinary empty file: it exists and can be opened, but it is no terminal.
    const std::string notATerminal = dir.Path() + "/modem";
    FILE* f = std::fopen(notATerminal.c_str(), "w");
    ASSERT_TRUE(f);
    std::fclose(f);
    CKxLineService::Install(KxMakeAtLineService({notATerminal}));
    {
        CKxModem m;
        // Create succeeds with an unusable port, because the line is opened only by the dial.
        ASSERT_TRUE(m.Create());
        EXPECT_FALSE(m.Dial(0, "123"));
        EXPECT_TRUE(log.Has("lineOpen failed with 0x8000010B(LINEERR_RESOURCEUNAVAIL)"));
        char name[64];
        ASSERT_TRUE(m.GetDeviceName(0, name, sizeof name));
        EXPECT_EQ(std::string(name), "Voice modem on " + notATerminal);
    }
    CKxLineService::Install(nullptr);
}
