#include "core/base/KxLogCapture.h"
#include "core/net/KxConnection.h"
#include "platform/Files.h"
#include "platform/Ini.h"
#include "tests/kit/FakeConnection.h"
#include "tests/kit/PtyPair.h"
#include "tests/kit/Waits.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <memory>
#include <string>
#include <thread>
#include <vector>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// True once n bytes written on the master wait at the port: a pty hands them over on a
// kernel worker, so they arrive a little later, and later still on a loaded machine.
bool Arrived(const CConnectionRS232& conn, int n)
{
    return kit::EventuallyWithin(kit::kEventuallyMs, [&] {
        int queued = 0;
        return ::ioctl(conn.GetFd(), FIONREAD, &queued) == 0 && queued >= n;
    });
}

struct SerialOnPty : ::testing::Test
{
    kit::PtyPair pty;
    void SetUp() override
    {
        ASSERT_TRUE(pty.IsValid());
        KxSetPortMapFile(std::string());
    }
    const char* Port() const { return pty.Path().c_str(); }
};

TEST_F(SerialOnPty, SettingsReadBackWithTcgetattr)
{
    struct Case
    {
        int baud, data, parity, stop;
        tcflag_t size;
        bool parenb, parodd, cmspar, cstopb;
        speed_t speed;
    };
    const Case cases[] = {
        {9600, 8, KX_NOPARITY, KX_ONESTOPBIT, CS8, false, false, false, false, B9600},
        {1200, 7, KX_EVENPARITY, KX_ONESTOPBIT, CS7, true, false, false, false, B1200}, // 7E1
        {19200, 8, KX_ODDPARITY, KX_TWOSTOPBITS, CS8, true, true, false, true, B19200},
        {4800, 8, KX_MARKPARITY, KX_ONE5STOPBITS, CS8, true, true, true, true, B4800},
        {2400, 5, KX_SPACEPARITY, KX_ONESTOPBIT, CS5, true, false, true, false, B2400},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.baud);
        // What the port is given: the pty driver forces CS8 and clears PARENB on its copy.
        plat::SerialSettings s;
        s.baud = c.baud;
        s.dataBits = c.data;
        s.parity = c.parity;
        s.stopBits = c.stop;
        termios want {};
        plat::SerialMakeTermios(s, &want);
        EXPECT_EQ(c.size, want.c_cflag & CSIZE);
        EXPECT_EQ(c.parenb, (want.c_cflag & PARENB) != 0);
        EXPECT_EQ(c.parodd, (want.c_cflag & PARODD) != 0);

        CConnectionRS232 conn;
        ASSERT_EQ(1, conn.Open(Port(), c.baud, c.data, c.parity, c.stop, 126, 126));
        termios t {};
        ASSERT_TRUE(pty.GetSlaveAttr(&t));
        EXPECT_EQ(c.parodd, (t.c_cflag & PARODD) != 0);
        EXPECT_EQ(c.cmspar, (t.c_cflag & CMSPAR) != 0);
        EXPECT_EQ(c.cstopb, (t.c_cflag & CSTOPB) != 0);
        EXPECT_EQ(c.parity != KX_NOPARITY, (t.c_iflag & INPCK) != 0);
        EXPECT_TRUE(t.c_cflag & CLOCAL);
        EXPECT_TRUE(t.c_cflag & CREAD);
        EXPECT_FALSE(t.c_cflag & CRTSCTS);
        EXPECT_FALSE(t.c_iflag & (IXON | IXOFF));
        EXPECT_FALSE(t.c_lflag & (ICANON | ECHO));
        EXPECT_EQ(0, t.c_cc[VMIN]);
        EXPECT_EQ(c.speed, cfgetospeed(&t));
    }
}

TEST_F(SerialOnPty, RateOutsideTheTableUsesTermios2)
{
    CConnectionRS232 conn;
    ASSERT_EQ(1, conn.Open(Port(), 14400, 8, KX_NOPARITY, KX_ONESTOPBIT, 126, 126));
    EXPECT_EQ(14400, plat::SerialGetBaudOther(pty.SlaveFd()));
    ASSERT_EQ(1, conn.SetBaudRate(56000));
    EXPECT_EQ(56000, plat::SerialGetBaudOther(pty.SlaveFd()));
    // Back to a table rate: the input rate must follow, not stay at the termios2 one.
    ASSERT_EQ(1, conn.SetBaudRate(9600));
    termios t {};
    ASSERT_TRUE(pty.GetSlaveAttr(&t));
    EXPECT_EQ(B9600, cfgetospeed(&t));
    EXPECT_EQ(0u, t.c_cflag & CIBAUD) << "input rate left at 'other'";
    EXPECT_EQ(9600, plat::SerialGetBaudOther(pty.SlaveFd()));
}

TEST_F(SerialOnPty, SetBaudRateSurvivesAReopen)
{
    CConnectionRS232 conn;
    ASSERT_EQ(1, conn.Open(Port(), 9600, 8, KX_NOPARITY, KX_ONESTOPBIT, 126, 126));
    ASSERT_EQ(1, conn.SetBaudRate(19200));
    EXPECT_EQ(19200, conn.GetBaudRate());
    ASSERT_EQ(1, conn.Create()); // the reopen a read does after an error
    termios t {};
    ASSERT_TRUE(pty.GetSlaveAttr(&t));
    EXPECT_EQ(B19200, cfgetospeed(&t));
}

TEST_F(SerialOnPty, TimedReads)
{
    CConnectionRS232 conn;
    ASSERT_EQ(1, conn.Open(Port(), 9600, 8, KX_NOPARITY, KX_ONESTOPBIT, 126, 126));
    BYTE buf[16] = {};
    auto t0 = Clock::now();
    EXPECT_EQ(0, conn.Read(buf, 0, 1000)); // count 0: at once
    EXPECT_LT(Clock::now() - t0, 100ms);

    ASSERT_TRUE(pty.MasterWrite({1, 2, 3, 4}));
    t0 = Clock::now();
    EXPECT_EQ(4, conn.Read(buf, 10, 100)); // 4 of 10 after the time-out
    const auto spent = Clock::now() - t0;
    EXPECT_GE(spent, 90ms);
    EXPECT_LT(spent, 1000ms);
    EXPECT_EQ(4, buf[3]);

    ASSERT_TRUE(pty.MasterWrite({5, 6, 7, 8, 9, 10}));
    t0 = Clock::now();
    EXPECT_EQ(6, conn.Read(buf, 6, 5000)); // all there: no waiting
    EXPECT_LT(Clock::now() - t0, 1000ms);
    EXPECT_EQ(10, buf[5]);
}

TEST_F(SerialOnPty, HangUpIsLoggedAndTheReadEnds)
{
    CKxLogCapture log(0);
    CConnectionRS232 conn;
    ASSERT_EQ(1, conn.Open(Port(), 9600, 8, KX_NOPARITY, KX_ONESTOPBIT, 126, 126));
    pty.CloseMaster();
    BYTE buf[4];
    const auto t0 = Clock::now();
    EXPECT_EQ(0, conn.Read(buf, 4, 300));
    EXPECT_LT(Clock::now() - t0, 1000ms);
    EXPECT_TRUE(log.Has("CConnectionRS232::CommRead", "ReadFile failed with"));
}

// A port that stays lost is tried again once a second, not on every read.
TEST_F(SerialOnPty, LostPortIsRetriedOnlyNowAndThen)
{
    kit::ScopedFakeClock clock;
    CKxLogCapture log(0);
    plat::TempDir dir;
    kit::ReplugPty dev(dir.Path() + "/ttyLOST");
    ASSERT_TRUE(dev.IsValid());
    CConnectionRS232 conn;
    ASSERT_EQ(1, conn.Open(dev.Path().c_str(), 9600, 8, KX_NOPARITY, KX_ONESTOPBIT, 126, 126));
    dev.Pull();
    BYTE buf[4];
    EXPECT_EQ(0, conn.Read(buf, 4, 100));
    ASSERT_EQ(0, conn.IsOpen()) << "the pty slave reopened after a hang-up";
    const int failures = log.Count("ReadFile failed with");
    EXPECT_GE(failures, 1);
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(0, conn.Read(buf, 4, 100));
    EXPECT_EQ(failures, log.Count("ReadFile failed with"));
    EXPECT_EQ(0, conn.GetReopenTries());
    clock.Clock().Advance(1000);
    EXPECT_EQ(0, conn.Read(buf, 4, 100));
    EXPECT_EQ(1, conn.GetReopenTries());
    // The tries are quiet: the loss was logged once.
    EXPECT_EQ(failures, log.Count("ReadFile failed with"));
    EXPECT_EQ(1, log.Count("CConnectionRS232::Reopen", kit::kPortLost));
}

// A device pulled and put back under the same name, for gaps short and long (on the
// fake clock): the port is tried once a turn, quietly, and comes back at the first turn
// after the device; the loss and the return are logged and heard once each, and bytes
// flow both ways again. Masters find the loss by writing, listeners by reading.
TEST(SerialReplug, PortComesBackAfterTheDeviceDoes)
{
    struct Case
    {
        int64_t gapMs;
        bool writer;
    };
    const Case cases[] = {{200, false}, {200, true}, {10000, false}, {10000, true}, {60000, false}, {60000, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE("gap " + std::to_string(c.gapMs) + (c.writer ? " ms, writer" : " ms, reader"));
        kit::ScopedFakeClock clock;
        CKxLogCapture log(0);
        plat::TempDir dir;
        kit::ReplugPty dev(dir.Path() + "/ttyREPLUG");
        ASSERT_TRUE(dev.IsValid());
        KxSetPortMapFile(std::string());
        CConnectionRS232 conn;
        std::vector<int> heard;
        conn.SetStateListener([&](int up) { heard.push_back(up); });
        ASSERT_EQ(1, conn.Open(dev.Path().c_str(), 9600, 8, KX_NOPARITY, KX_ONESTOPBIT, 126, 126));
        const BYTE frame[3] = {'A', 'B', 'C'};
        BYTE buf[4] = {};
        // One turn of the line: a master writes its request, a listener reads.
        auto turn = [&]() { return c.writer ? conn.Write(frame, 3, 50) : conn.Read(buf, 4, 5); };

        dev.Pull();
        EXPECT_EQ(0, turn());
        EXPECT_TRUE(conn.IsLost());
        EXPECT_EQ(std::vector<int>{0}, heard);
        for (int64_t t = 0; t < c.gapMs; t += 100) {
            clock.Clock().Advance(100);
            EXPECT_EQ(0, turn());
        }
        const int64_t tries = conn.GetReopenTries();
        EXPECT_NEAR(static_cast<double>(tries), static_cast<double>(c.gapMs) / CConnectionRS232::kReopenPaceMs, 1.0);
        ASSERT_TRUE(dev.PutBack());
        int64_t back = 0;
        while (conn.IsLost() && back <= CConnectionRS232::kReopenPaceMs) {
            turn();
            if (conn.IsLost()) {
                clock.Clock().Advance(100);
                back += 100;
            }
        }
        EXPECT_FALSE(conn.IsLost()) << "still lost a turn after the device came back";
        EXPECT_EQ((std::vector<int>{0, 1}), heard);
        EXPECT_EQ(1, log.Count("CConnectionRS232::Reopen", kit::kPortLost));
        EXPECT_EQ(1, log.Count("CConnectionRS232::Reopen", kit::kPortBack));
        EXPECT_LE(log.Count("CreateFile("), 1) << "every try was logged";

        ASSERT_EQ(3, conn.Write(frame, 3, 200));
        EXPECT_EQ((std::vector<uint8_t>{'A', 'B', 'C'}), dev.Pty()->MasterRead(3, kit::kEventuallyMs));
        ASSERT_TRUE(dev.Pty()->MasterWrite("xyz", 3));
        EXPECT_EQ(3, conn.Read(buf, 3, 1000));
    }
}

// A port whose device is not there at the open (an adapter that enumerates late) is
// watched like a lost one, on the fake clock: tried once a turn, quietly, opened at the
// first turn after the device came, logged and heard once. A port that is no terminal,
// or takes no settings, is not watched: waiting mends neither.
TEST(SerialReplug, APortMissingAtTheOpenIsOpenedWhenItsDeviceComes)
{
    kit::ScopedFakeClock clock;
    CKxLogCapture log(0);
    plat::TempDir dir;
    kit::ReplugPty dev(dir.Path() + "/ttyLATE");
    ASSERT_TRUE(dev.IsValid());
    dev.Pull();
    KxSetPortMapFile(std::string());
    CConnectionRS232 conn;
    std::vector<int> heard;
    conn.SetStateListener([&](int up) { heard.push_back(up); });
    ASSERT_EQ(0, conn.Open(dev.Path().c_str(), 9600, 8, KX_NOPARITY, KX_ONESTOPBIT, 126, 126));
    ASSERT_EQ(1, conn.WatchMissing());
    EXPECT_TRUE(conn.IsLost());
    EXPECT_EQ(1, log.Count("CConnectionRS232::Reopen", "missing; tried every 1000 ms"));
    EXPECT_TRUE(log.Has("CConnectionRS232::Reopen", "Port " + dev.Path() + " missing; tried every 1000 ms"));
    BYTE buf[4] = {};
    for (int t = 0; t < 5000; t += 100) {
        clock.Clock().Advance(100);
        EXPECT_EQ(0, conn.Read(buf, 4, 5));
    }
    EXPECT_NEAR(static_cast<double>(conn.GetReopenTries()), 5.0, 1.0);
    EXPECT_TRUE(heard.empty()) << "the creation tells of the failure, the listener only of the opening";
    ASSERT_TRUE(dev.PutBack());
    int64_t waited = 0;
    while (conn.IsLost() && waited <= CConnectionRS232::kReopenPaceMs) {
        conn.Read(buf, 4, 5);
        if (conn.IsLost()) {
            clock.Clock().Advance(100);
            waited += 100;
        }
    }
    EXPECT_FALSE(conn.IsLost()) << "still missing a turn after the device came";
    EXPECT_EQ(std::vector<int>{1}, heard);
    EXPECT_EQ(1, log.Count("CConnectionRS232::Reopen", kit::kPortOpened));
    EXPECT_TRUE(log.Has("CConnectionRS232::Reopen", "Port " + dev.Path() + " opened"));
    EXPECT_EQ(0, log.Count("CConnectionRS232::Reopen", kit::kPortBack));
    EXPECT_EQ(1, log.Count("CreateFile(")) << "every try was logged";
    ASSERT_TRUE(dev.Pty()->MasterWrite("xyz", 3));
    EXPECT_EQ(3, conn.Read(buf, 3, 1000));

    const struct
    {
        const char* port;
        int baud;
    } refused[] = {{"/dev/null", 9600}, {"/dev/null", 0}};
    for (const auto& r : refused) {
        SCOPED_TRACE(std::string(r.port) + " at " + std::to_string(r.baud));
        CConnectionRS232 other;
        ASSERT_EQ(0, other.Open(r.port, r.baud, 8, KX_NOPARITY, KX_ONESTOPBIT, 126, 126));
        EXPECT_EQ(0, other.WatchMissing());
        EXPECT_FALSE(other.IsLost());
    }
}

// Once a pseudo-terminal has closed, the kernel hands its number to the next terminal
// opened (the test takes it itself). A port named by that number, or through a link
// left pointing at it, never opens that stranger: the loss is logged once with the
// reason, nothing is written into the new terminal and nothing comes back. A link its
// bridge makes anew comes back at its turn, also when it leads to the same number.
TEST(SerialReplug, AClosedPseudoTerminalIsNotReopenedByItsNumber)
{
    enum class Name { Number, StaleLink, LinkMadeAnew };
    struct Case
    {
        const char* what;
        Name name;
        bool writer;
    };
    const Case cases[] = {
        {"by its number, reader", Name::Number, false},   {"by its number, writer", Name::Number, true},
        {"stale link, reader", Name::StaleLink, false},    {"stale link, writer", Name::StaleLink, true},
        {"link made anew, reader", Name::LinkMadeAnew, false}, {"link made anew, writer", Name::LinkMadeAnew, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        kit::ScopedFakeClock clock;
        CKxLogCapture log(0);
        plat::TempDir dir;
        auto old = std::make_unique<kit::PtyPair>();
        ASSERT_TRUE(old->IsValid());
        const std::string number = old->SlavePath();
        EXPECT_TRUE(plat::SerialIdentify(number).pty);
        const std::string link = dir.Path() + "/ttyBRIDGE";
        // The bridge's way: a new link beside the name, renamed over it.
        auto makeLink = [&](const std::string& to) {
            const std::string tmp = link + ".new";
            return ::symlink(to.c_str(), tmp.c_str()) == 0 && ::rename(tmp.c_str(), link.c_str()) == 0;
        };
        const std::string ini = plat::JoinPath(dir.Path(), "ports.ini");
        if (c.name == Name::Number) {
            ASSERT_TRUE(plat::IniWriteString(ini, "PORTS", "COM1", number));
        } else {
            ASSERT_TRUE(makeLink(number));
            ASSERT_TRUE(plat::IniWriteString(ini, "PORTS", "COM1", link));
        }
        KxSetPortMapFile(ini);
        CConnectionRS232 conn;
        std::vector<int> heard;
        conn.SetStateListener([&](int up) { heard.push_back(up); });
        ASSERT_EQ(1, conn.Open("COM1", 9600, 8, KX_NOPARITY, KX_ONESTOPBIT, 126, 126));
        const BYTE frame[3] = {'A', 'B', 'C'};
        BYTE buf[4] = {};
        auto turn = [&]() { return c.writer ? conn.Write(frame, 3, 50) : conn.Read(buf, 4, 5); };

        old.reset(); // the device side closes: the console's port hangs up
        EXPECT_EQ(0, turn());
        ASSERT_TRUE(conn.IsLost());
        ASSERT_EQ(-1, conn.GetFd()) << "the number is not freed while the console holds it";
        // The number goes to the next terminal opened: a stranger, or the bridge's own.
        std::vector<std::unique_ptr<kit::PtyPair>> ptys;
        bool took = false;
        while (!took && ptys.size() < 64) {
            ptys.push_back(std::make_unique<kit::PtyPair>());
            ASSERT_TRUE(ptys.back()->IsValid());
            took = ptys.back()->SlavePath() == number;
        }
        if (c.name == Name::LinkMadeAnew) {
            ASSERT_TRUE(makeLink(ptys.back()->SlavePath()));
        }
        for (int64_t t = 0; t < 5 * CConnectionRS232::kReopenPaceMs; t += 100) {
            clock.Clock().Advance(100);
            turn();
        }

        const std::string reason = "Port COM1 (" + number +
                                   ") was a pseudo-terminal and has closed; a pseudo-terminal's number is reused by "
                                   "other terminals, so it is not reopened; name it through a link that its bridge "
                                   "re-creates";
        if (c.name == Name::LinkMadeAnew) {
            EXPECT_FALSE(conn.IsLost()) << "the link made anew was not followed";
            EXPECT_EQ((std::vector<int>{0, 1}), heard);
            EXPECT_EQ(1, log.Count("CConnectionRS232::Reopen", "Port COM1 back"));
            EXPECT_EQ(0, log.Count("CConnectionRS232::Reopen", "was a pseudo-terminal"));
            ASSERT_EQ(3, conn.Write(frame, 3, 200));
            EXPECT_EQ((std::vector<uint8_t>{'A', 'B', 'C'}), ptys.back()->MasterRead(3, kit::kEventuallyMs));
            continue;
        }
        EXPECT_TRUE(conn.IsLost());
        EXPECT_EQ(0, conn.IsOpen());
        EXPECT_EQ(std::vector<int>{0}, heard);
        EXPECT_EQ(0, log.Count("CConnectionRS232::Reopen", kit::kPortBack));
        for (auto& p : ptys)
            EXPECT_TRUE(p->MasterDrain(20).empty()) << "the console wrote into " << p->SlavePath();
        if (c.name == Name::Number) {
            EXPECT_EQ(1, log.Count("CConnectionRS232::Reopen", "was a pseudo-terminal"));
            EXPECT_TRUE(log.Has("ERROR", reason));
            EXPECT_EQ(0, log.Count("CConnectionRS232::Reopen", "lost; reopened"));
            continue;
        }
        // The link is tried at its pace and told once while it leads to the taken number.
        EXPECT_EQ(1, log.Count("CConnectionRS232::Reopen", "Port COM1 lost; reopened every 1000 ms"));
        EXPECT_EQ(0, log.Count("CConnectionRS232::Reopen", "was a pseudo-terminal"));
        if (took) {
            EXPECT_EQ(1, log.Count("CConnectionRS232::Reopen",
                                   "Port COM1: " + link + " still leads to " + number +
                                       ", the number of the pseudo-terminal that closed"));
        }
        // Its bridge comes back and makes the link anew: followed at the next turn.
        kit::PtyPair back;
        ASSERT_TRUE(back.IsValid());
        ASSERT_TRUE(makeLink(back.SlavePath()));
        for (int64_t t = 0; conn.IsLost() && t <= CConnectionRS232::kReopenPaceMs; t += 100) {
            clock.Clock().Advance(100);
            turn();
        }
        EXPECT_FALSE(conn.IsLost()) << "the link made anew was not followed";
        EXPECT_EQ((std::vector<int>{0, 1}), heard);
        ASSERT_TRUE(back.MasterWrite("xyz", 3));
        EXPECT_EQ(3, conn.Read(buf, 3, 1000));
        for (auto& p : ptys)
            EXPECT_TRUE(p->MasterDrain(20).empty()) << "the console wrote into " << p->SlavePath();
    }
    // Serial hardware is no pseudo-terminal: its names are reopened as ever.
    for (const char* hw : {"/dev/null", "/dev/tty", "/dev/ttyS0"})
        EXPECT_FALSE(plat::SerialIdentify(hw).pty) << hw;
    KxSetPortMapFile(std::string());
}

// A write that the port refuses (a hang-up) reopens at once when the device is still
// there under its name, and the frame goes out on the new port.
TEST(SerialReplug, FailedWriteReopensAtOnce)
{
    CKxLogCapture log(0);
    plat::TempDir dir;
    kit::ReplugPty dev(dir.Path() + "/ttyREPLUG");
    ASSERT_TRUE(dev.IsValid());
    CConnectionRS232 conn;
    ASSERT_EQ(1, conn.Open(dev.Path().c_str(), 9600, 8, KX_NOPARITY, KX_ONESTOPBIT, 126, 126));
    dev.Pull();
    ASSERT_TRUE(dev.PutBack()); // back before the line noticed
    const BYTE frame[2] = {'O', 'K'};
    EXPECT_EQ(2, conn.Write(frame, 2, 200));
    EXPECT_TRUE(log.Has("CConnectionRS232::CommWrite", "WriteFile failed with 0x00000005"));
    EXPECT_FALSE(conn.IsLost());
    EXPECT_EQ((std::vector<uint8_t>{'O', 'K'}), dev.Pty()->MasterRead(2, kit::kEventuallyMs));
    EXPECT_FALSE(log.Has("CConnectionRS232::Reopen", kit::kPortLost));
}

TEST_F(SerialOnPty, AbortEventEndsAWait)
{
    CConnectionRS232 conn;
    ASSERT_EQ(1, conn.Open(Port(), 9600, 8, KX_NOPARITY, KX_ONESTOPBIT, 126, 126));
    plat::Event abort(true, true);
    conn.SetAbortEvent(&abort);
    BYTE buf[4];
    const auto t0 = Clock::now();
    EXPECT_EQ(0, conn.Read(buf, 4, 5000));
    EXPECT_LT(Clock::now() - t0, 1000ms);
    EXPECT_TRUE(abort.IsSet()); // polled, not consumed
}

// An abort descriptor that is no longer open ends no wait early and spins none: the
// waits still end at their time-outs and the port still reads.
TEST_F(SerialOnPty, BrokenAbortDescriptorNeitherSpinsNorHangs)
{
    plat::SerialPort port;
    ASSERT_TRUE(port.Open(Port(), plat::SerialSettings {}));
    int closedFd = 900;
    while (::fcntl(closedFd, F_GETFD) != -1)
        ++closedFd;
    const auto t0 = Clock::now();
    const std::clock_t cpu0 = std::clock();
    EXPECT_EQ(plat::SerialWait::Timeout, port.WaitReadable(50, closedFd));
    const auto spent = Clock::now() - t0;
    EXPECT_GE(spent, 45ms);
    EXPECT_LT(spent, 2000ms);
    EXPECT_LT(std::clock() - cpu0, CLOCKS_PER_SEC / 50) << "the wait spun";
    ASSERT_TRUE(pty.MasterWrite({7}));
    EXPECT_EQ(plat::SerialWait::Ready, port.WaitReadable(1000, closedFd));
}

TEST_F(SerialOnPty, WriteReachesTheOtherSide)
{
    CConnectionRS232 conn;
    ASSERT_EQ(1, conn.Open(Port(), 9600, 8, KX_NOPARITY, KX_ONESTOPBIT, 126, 126));
    const BYTE frame[] = {0x55, 0x82, 0x05, 0x00, 0xDC};
    EXPECT_EQ(5, conn.Write(frame, 5, 1000));
    EXPECT_EQ((std::vector<uint8_t>{0x55, 0x82, 0x05, 0x00, 0xDC}), pty.MasterRead(5, kit::kEventuallyMs));
    EXPECT_EQ(0, conn.Write(frame, 0, 1000));
}

TEST_F(SerialOnPty, PurgeInputDropsWhatArrived)
{
    CConnectionRS232 conn;
    ASSERT_EQ(1, conn.Open(Port(), 9600, 8, KX_NOPARITY, KX_ONESTOPBIT, 126, 126));
    ASSERT_TRUE(pty.MasterWrite({1, 2, 3}));
    ASSERT_TRUE(Arrived(conn, 3));
    EXPECT_EQ(1, conn.PurgeInput());
    BYTE buf[4];
    EXPECT_EQ(0, conn.Read(buf, 3, 20));
}

// A short read takes the whole frame from the port and serves the rest to the next
// read; the purge before a request and a reopen drop those bytes as well.
TEST_F(SerialOnPty, BytesReadAheadAreServedInOrderAndDroppedWithTheInput)
{
    CConnectionRS232 conn;
    ASSERT_EQ(1, conn.Open(Port(), 9600, 8, KX_NOPARITY, KX_ONESTOPBIT, 126, 126));
    BYTE buf[8] = {};
    ASSERT_TRUE(pty.MasterWrite({1, 2, 3, 4, 5, 6, 7}));
    ASSERT_TRUE(Arrived(conn, 7));
    ASSERT_EQ(2, conn.Read(buf, 2, 100));
    EXPECT_EQ(2, buf[1]);
    ASSERT_EQ(3, conn.Read(buf, 3, 100));
    EXPECT_EQ((std::vector<BYTE>{3, 4, 5}), std::vector<BYTE>(buf, buf + 3));
    EXPECT_EQ(1, conn.PurgeInput());
    EXPECT_EQ(0, conn.Read(buf, 2, 20)) << "6 and 7 were read ahead, and purged";

    ASSERT_TRUE(pty.MasterWrite({8, 9, 10}));
    ASSERT_TRUE(Arrived(conn, 3));
    ASSERT_EQ(1, conn.Read(buf, 1, 100));
    conn.Close();
    ASSERT_EQ(1, conn.Open(Port(), 9600, 8, KX_NOPARITY, KX_ONESTOPBIT, 126, 126));
    EXPECT_EQ(0, conn.Read(buf, 2, 20)) << "a reopen keeps nothing of the old port";
}

// After a request the read waits before it reads; an answer already there (an echo)
// and one still on the wire are both read.
TEST_F(SerialOnPty, TheAnswerAfterAWriteIsReadEarlyOrLate)
{
    CConnectionRS232 conn;
    ASSERT_EQ(1, conn.Open(Port(), 9600, 8, KX_NOPARITY, KX_ONESTOPBIT, 126, 126));
    const BYTE frame[] = {0x55, 0x82, 0x05, 0x00, 0xDC};
    BYTE buf[8] = {};
    ASSERT_EQ(5, conn.Write(frame, 5, 1000));
    ASSERT_EQ(5u, pty.MasterRead(5, kit::kEventuallyMs).size());
    ASSERT_TRUE(pty.MasterWrite({0x55, 0x02, 0x05, 0x00, 0x5C}));
    ASSERT_TRUE(Arrived(conn, 5));
    auto t0 = Clock::now();
    EXPECT_EQ(5, conn.Read(buf, 5, 1000));
    EXPECT_LT(Clock::now() - t0, 900ms); // well inside the read's time-out

    ASSERT_EQ(5, conn.Write(frame, 5, 1000));
    ASSERT_EQ(5u, pty.MasterRead(5, kit::kEventuallyMs).size());
    std::thread late([&] {
        std::this_thread::sleep_for(30ms);
        pty.MasterWrite({0x55, 0x02, 0x05, 0x00, 0x5C});
    });
    EXPECT_EQ(2, conn.Read(buf, 2, 1000));
    EXPECT_EQ(3, conn.Read(buf + 2, 3, 1000));
    late.join();
    EXPECT_EQ(0x5C, buf[4]);
    // Nothing answers: the wait ends with the time-out.
    ASSERT_EQ(5, conn.Write(frame, 5, 1000));
    t0 = Clock::now();
    EXPECT_EQ(0, conn.Read(buf, 2, 50));
    EXPECT_GE(Clock::now() - t0, 40ms);
}

TEST_F(SerialOnPty, PortIsExclusiveUntilClosed)
{
    if (::geteuid() == 0)
        GTEST_SKIP() << "root passes TIOCEXCL";
    CKxLogCapture log(0);
    CConnectionRS232 a, b;
    ASSERT_EQ(1, a.Open(Port(), 9600, 8, 0, 0, 126, 126));
    EXPECT_EQ(0, b.Open(Port(), 9600, 8, 0, 0, 126, 126));
    EXPECT_TRUE(log.Has("CConnectionRS232::Create", "CreateFile("));
    a.Close();
    EXPECT_EQ(1, b.Open(Port(), 9600, 8, 0, 0, 126, 126));
}

TEST(SerialPortNames, OnlyTerminalDevicesAreOpened)
{
    CKxLogCapture log(0);
    plat::TempDir dir;
    const std::string file = plat::JoinPath(dir.Path(), "frames.bin");
    ASSERT_TRUE(plat::WriteFileAtomic(file, std::vector<uint8_t>{1, 2, 3}));
    const std::string ini = plat::JoinPath(dir.Path(), "ports.ini");
    ASSERT_TRUE(plat::IniWriteString(ini, "PORTS", "COM9", file));
    ASSERT_TRUE(plat::IniWriteString(ini, "PORTS", "COM8", "/dev/null"));
    KxSetPortMapFile(ini);
    const std::string fifo = plat::JoinPath(dir.Path(), "pipe");
    ASSERT_EQ(0, ::mkfifo(fifo.c_str(), 0600));
    for (const char* name : {"COM9", "COM8", file.c_str(), fifo.c_str(), dir.Path().c_str(), "/dev/null", "LPT1",
                             "/no/such/tty"}) {
        SCOPED_TRACE(name);
        CConnectionRS232 conn;
        log.Clear();
        EXPECT_EQ(0, conn.Open(name, 9600, 8, 0, 0, 126, 126));
        EXPECT_EQ(0, conn.IsOpen());
        EXPECT_TRUE(log.Has("WARNING", "CreateFile(")) << name;
    }
    CConnectionRS232 conn;
    log.Clear();
    conn.Open("COM8", 9600, 8, 0, 0, 126, 126);
    EXPECT_TRUE(log.Has("ERROR", "refused")); // /dev/null: a character device, not a terminal
    std::vector<uint8_t> still;
    ASSERT_TRUE(plat::ReadFile(file, still));
    EXPECT_EQ((std::vector<uint8_t>{1, 2, 3}), still); // nothing was written into it
    KxSetPortMapFile(std::string());
}

TEST(SerialPortNames, ComNamesMapThroughThePortsSection)
{
    kit::PtyPair pty;
    ASSERT_TRUE(pty.IsValid());
    plat::TempDir dir;
    const std::string ini = plat::JoinPath(dir.Path(), "logger.ini");
    ASSERT_TRUE(plat::IniWriteString(ini, "PORTS", "COM7", pty.Path()));
    KxSetPortMapFile(ini);
    EXPECT_EQ(pty.Path(), KxResolvePortName("COM7"));
    EXPECT_EQ(pty.Path(), KxResolvePortName("com7"));
    EXPECT_EQ("/dev/ttyS2", KxResolvePortName("COM3"));
    EXPECT_EQ("/dev/ttyS9", KxResolvePortName("\\\\.\\COM10"));
    EXPECT_EQ("", KxResolvePortName("COM0"));
    EXPECT_EQ("", KxResolvePortName("PRN"));
    EXPECT_EQ("", KxResolvePortName(""));
    CConnectionRS232 conn;
    EXPECT_EQ(1, conn.Open("COM7", 9600, 8, 0, 0, 126, 126));
    EXPECT_EQ(pty.Path(), conn.GetDevicePath());
    KxSetPortMapFile(std::string());
}

// Ptys refuse the modem ioctls: the line changes are checked on the fake.
TEST_F(SerialOnPty, OpenDropsDtrAndRts)
{
    plat::FakeModemLines lines;
    lines.Raise(plat::kLineDTR | plat::kLineRTS); // as Linux leaves them on open
    lines.ClearJournal();
    CConnectionRS232 conn;
    conn.SetModemLines(&lines);
    ASSERT_EQ(1, conn.Open(Port(), 9600, 8, 0, 0, 126, 126));
    EXPECT_EQ(0u, lines.Outputs());
    EXPECT_EQ(1, conn.SetDTR(1));
    EXPECT_EQ(plat::kLineDTR, lines.Outputs());
    EXPECT_EQ(1, conn.SetRTS(1));
    EXPECT_EQ(1, conn.SetDTR(0));
    EXPECT_EQ(plat::kLineRTS, lines.Outputs());
    lines.SetInputs(plat::kLineCTS | plat::kLineDCD);
    DWORD status = 0;
    ASSERT_EQ(1, conn.GetModemStatus(&status));
    EXPECT_EQ(KX_MS_CTS_ON | KX_MS_RLSD_ON, status);
    lines.SetFailing(true);
    EXPECT_EQ(0, conn.SetRTS(0));
    EXPECT_EQ(0, conn.GetModemStatus(&status));
}

// Both ports key RTS for the frame (the plain one as a toggling driver does), also when
// the write fails.
TEST_F(SerialOnPty, RtsIsKeyedAroundEveryWriteEvenWhenItFails)
{
    CConnectionRS232 plain;
    CConnectionRS485 rs485;
    for (CConnectionRS232* conn : {&plain, static_cast<CConnectionRS232*>(&rs485)}) {
        SCOPED_TRACE(conn == &plain ? "RS-232" : "RS-485");
        plat::FakeModemLines lines;
        conn->SetModemLines(&lines);
        ASSERT_EQ(1, conn->Open(Port(), 9600, 8, 0, 0, 126, 126));
        EXPECT_FALSE(rs485.HasKernelRs485());
        const BYTE frame[] = {0x55, 0x02, 0x05, 0x00, 0x5C};
        lines.ClearJournal();
        EXPECT_EQ(5, conn->Write(frame, 5, 1000));
        const std::vector<std::string> order = {"RTS on", "write", "drain", "RTS off"};
        EXPECT_EQ(order, lines.Journal());
        EXPECT_EQ(5u, pty.MasterRead(5, kit::kEventuallyMs).size());

        conn->Close(); // the write fails now
        lines.ClearJournal();
        EXPECT_EQ(0, conn->Write(frame, 5, 1000));
        EXPECT_EQ(order, lines.Journal());
        EXPECT_EQ(0u, lines.Outputs() & plat::kLineRTS);
        conn->SetModemLines(nullptr);
    }
}

// A port whose modem lines refused the drop at open has none: frames go out unkeyed
// (no failing call and no hold per frame); a reopen on a port with lines keys again.
TEST_F(SerialOnPty, APortWithoutModemLinesIsNotKeyed)
{
    plat::FakeModemLines lines;
    CConnectionRS485 conn;
    conn.SetModemLines(&lines);
    lines.SetFailing(true);
    ASSERT_EQ(1, conn.Open(Port(), 9600, 8, 0, 0, 126, 126));
    lines.SetFailing(false);
    lines.ClearJournal();
    const BYTE frame[] = {0x55, 0x02, 0x05, 0x00, 0x5C};
    EXPECT_EQ(5, conn.Write(frame, 5, 1000));
    EXPECT_EQ(std::vector<std::string>{"write"}, lines.Journal());
    EXPECT_EQ(5u, pty.MasterRead(5, kit::kEventuallyMs).size());

    ASSERT_EQ(1, conn.Open(Port(), 9600, 8, 0, 0, 126, 126));
    lines.ClearJournal();
    EXPECT_EQ(5, conn.Write(frame, 5, 1000));
    EXPECT_EQ((std::vector<std::string>{"RTS on", "write", "drain", "RTS off"}), lines.Journal());
    conn.SetModemLines(nullptr);
}

TEST_F(SerialOnPty, Rs485UsesTheKernelModeWhereTheDriverHasIt)
{
    plat::FakeModemLines lines;
    lines.SetRs485Supported(true);
    CConnectionRS485 conn;
    conn.SetModemLines(&lines);
    ASSERT_EQ(1, conn.Open(Port(), 9600, 8, 0, 0, 126, 126));
    EXPECT_TRUE(conn.HasKernelRs485());
    lines.ClearJournal();
    const BYTE b[] = {1, 2};
    EXPECT_EQ(2, conn.Write(b, 2, 1000));
    EXPECT_EQ(std::vector<std::string>{"write"}, lines.Journal()); // the kernel keys RTS
}

} // namespace
