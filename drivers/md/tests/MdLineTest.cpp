#include "core/base/KxLogCapture.h"
#include "drivers/md/KxNetSocketMD.h"
#include "tests/kit/FakeConnection.h"
#include "tests/kit/PtyPair.h"
#include "tests/kit/SimHarness.h"
#include "tests/kit/StalledLine.h"
#include "tests/kit/Waits.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <fcntl.h>
#include <mutex>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using kit::Bytes;
using kit::MdFrame;

// Polls its address with command 0x10 and keeps what came back.
struct PollDevice : CKxNetDeviceMD
{
    explicit PollDevice(int address) { SetBusAddress(address); }
    int DeviceProc(CKxNetSocket*, CKxProtocol* protocol) override
    {
        calls.fetch_add(1);
        if (GetHostMode()) {
            // Spy mode: the line hands over the master's request it read.
            const BYTE* p = nullptr;
            int n = 0;
            auto* md = static_cast<CKxProtocolMD*>(protocol);
            if (md->GetLastFrame(&p, &n)) {
                std::lock_guard<std::mutex> g(mutex);
                seen.assign(p, p + n);
            }
            return spyResult.load();
        }
        const BYTE req[] = {static_cast<BYTE>(GetBusAddress()), 0x10};
        BYTE* reply = nullptr;
        int len = 0;
        if (!protocol || !protocol->Transact(req, 2, &reply, &len, 200, 1, 1))
            return 0;
        std::lock_guard<std::mutex> g(mutex);
        seen.assign(reply, reply + len);
        return 1;
    }
    Bytes Seen()
    {
        std::lock_guard<std::mutex> g(mutex);
        return seen;
    }
    std::atomic<int> calls{0};
    std::atomic<int> spyResult{1};
    std::mutex mutex;
    Bytes seen;
};

TEST(MdLine, PollsDevicesThroughAPtyAndTheSimulator)
{
    kit::PtyPair pty;
    ASSERT_TRUE(pty.IsValid());
    kit::MdEchoModel model({5, 6});
    model.SetEcho(true); // the two-wire bus hears the request first
    kit::SimHarness sim(pty, model);
    ASSERT_TRUE(sim.Start());

    CKxNetSocketMD line;
    ASSERT_EQ(1, line.Open(pty.Path().c_str(), 19200, 0, 0));
    PollDevice d5(5), d6(6), d9(9);
    line.LinkDevice(&d5);
    line.LinkDevice(&d6);
    line.LinkDevice(&d9); // nobody answers for 9
    EXPECT_TRUE(kit::EventuallyWithin(kit::kEventuallyMs, [&] { return line.GetSuccessCount() >= 6 && line.GetFailureCount() >= 2; }));
    line.Close();
    sim.Stop();
    EXPECT_EQ((Bytes{5, 0x10}), d5.Seen());
    EXPECT_EQ((Bytes{6, 0x10}), d6.Seen());
    EXPECT_TRUE(d9.Seen().empty());
    EXPECT_EQ(0, d5.GetHostMode());
}

TEST(MdLine, OpenSettingsAndBaudSwitch)
{
    kit::PtyPair pty;
    ASSERT_TRUE(pty.IsValid());
    CKxNetSocketMD line;
    EXPECT_EQ(0, line.SetBaudRate(9600)); // closed
    ASSERT_EQ(1, line.Open(pty.Path().c_str(), 9600, 0, 0));
    termios t {};
    ASSERT_TRUE(pty.GetSlaveAttr(&t));
    EXPECT_EQ(B9600, cfgetospeed(&t));
    EXPECT_FALSE(t.c_cflag & (CSTOPB | PARODD));
    EXPECT_EQ(1, line.SetBaudRate(9600)); // the same rate: nothing to do
    EXPECT_EQ(1, line.SetBaudRate(14400));
    EXPECT_EQ(14400, plat::SerialGetBaudOther(pty.SlaveFd()));
    EXPECT_EQ(14400, line.GetConnection().GetBaudRate()); // a reopen keeps it
    ASSERT_EQ(1, line.GetConnection().Create());
    EXPECT_EQ(14400, plat::SerialGetBaudOther(pty.SlaveFd()));

    // A rate the port refuses is reported as failed every time it is asked for.
    const int fd = line.GetConnection().GetFd();
    const int notTty = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    ASSERT_GE(notTty, 0);
    ASSERT_EQ(fd, ::dup2(notTty, fd)); // the port's descriptor stops being a terminal
    ::close(notTty);
    EXPECT_EQ(0, line.SetBaudRate(19200));
    EXPECT_EQ(0, line.SetBaudRate(19200));
    EXPECT_EQ(14400, line.GetConnection().GetBaudRate());
    line.Close();
    EXPECT_EQ(0, line.IsRunning());
}

// A missing port fails the open, and the line runs on it watched, so a bus that comes
// later is found; a port that is no terminal is not watched.
TEST(MdLine, OpenFailsOnAMissingPortAndWatchesIt)
{
    CKxLogCapture log(0);
    CKxNetSocketMD line;
    EXPECT_EQ(0, line.Open("/no/such/tty", 9600, 0, 0));
    EXPECT_EQ(1, line.IsRunning());
    EXPECT_TRUE(line.GetConnection().IsLost());
    EXPECT_TRUE(log.Has("CConnectionRS232::Create", "CreateFile(/no/such/tty) failed with 0x00000002")); // ENOENT
    EXPECT_TRUE(log.Has("CConnectionRS232::Reopen", "Port /no/such/tty missing; tried every 1000 ms"));
    line.Close();
    EXPECT_EQ(0, line.IsRunning());
    EXPECT_FALSE(line.GetConnection().IsLost());

    EXPECT_EQ(0, line.Open("/dev/null", 9600, 0, 0));
    EXPECT_EQ(0, line.IsRunning());
    EXPECT_FALSE(line.GetConnection().IsLost());
}

TEST(MdLine, DemoLineRunsWithoutAPort)
{
    CKxNetSocketMD line;
    ASSERT_EQ(1, line.Open(nullptr, 9600, 0, 1));
    PollDevice d(5);
    line.LinkDevice(&d);
    EXPECT_TRUE(kit::EventuallyWithin(kit::kEventuallyMs, [&] { return d.calls.load() >= 2; }));
    EXPECT_EQ(1, line.IsRunning());
    line.Close();
}

// A line whose thread outlives its stop keeps its codec and port: the thread is still
// reading through them.
TEST(MdLine, CloseLeavesTheCodecToAThreadThatOutlivesItsStop)
{
    kit::ScopedFakeClock clock;
    kit::FakeConnection bus(clock.Clock());
    bus.StallNextRead(kit::kEventuallyMs, {0x55, 0x05}); // a frame start: the codec reads on after it
    CKxNetSocketMD line;
    kit::ReadOnceDevice<CKxNetDeviceMD> d(1);
    ASSERT_EQ(1, line.OpenOn(&bus, 0));
    line.LinkDevice(&d);
    kit::ExpectCloseLeavesTheCodecToAStalledThread(line, bus, [&] { return line.OpenOn(&bus, 0); });
    EXPECT_TRUE(d.done.load());
}

struct SpyLine : ::testing::Test
{
    kit::ScopedFakeClock clock;
    kit::FakeConnection bus{clock.Clock()};
    CKxNetSocketMD line;
    PollDevice d5{5}, d7{7};
    void SetUp() override
    {
        ASSERT_EQ(1, line.OpenOn(&bus, 1));
        line.LinkDevice(&d5);
        line.LinkDevice(&d7);
    }
    void TearDown() override { line.Close(); }
};

TEST_F(SpyLine, HandsEachRequestToTheDeviceWithItsAddress)
{
    EXPECT_EQ(1, d5.GetHostMode());
    EXPECT_EQ(1, d7.GetHostMode());
    bus.Feed(MdFrame({0x05, 0x00}, 0)); // a device's answer: not for a listener
    bus.Feed(MdFrame({0x07, 0x21, 0x01}, 1));
    EXPECT_TRUE(kit::EventuallyWithin(kit::kEventuallyMs, [&] { return d7.calls.load() == 1; }));
    EXPECT_EQ((Bytes{0x07, 0x21, 0x01}), d7.Seen());
    EXPECT_EQ(0, d5.calls.load());
    EXPECT_TRUE(bus.Written().empty()); // a listener never writes
    const BYTE req[] = {0x07, 0x21};
    EXPECT_TRUE(line.GetCodec().IsListenOnly());
    EXPECT_EQ(0, line.GetCodec().Write(req, 2, 100, 1)); // not even a device in spy mode
    EXPECT_TRUE(bus.Written().empty());
}

// A device already on a line keeps that line's spy flag when another line refuses it.
TEST_F(SpyLine, DeviceOnAnotherLineKeepsItsSpyFlag)
{
    CKxNetSocketMD master;
    ASSERT_EQ(1, master.OpenOn(nullptr, 0));
    EXPECT_EQ(0, master.LinkDevice(&d5));
    EXPECT_EQ(1, d5.GetHostMode());
    EXPECT_EQ(&line, d5.GetSocket());
    EXPECT_EQ(0, master.GetDeviceCount());
    master.Close();
}

// Reopening a line in the other mode tells the devices already on it.
TEST_F(SpyLine, ReopenHandsTheNewFlagToLinkedDevices)
{
    ASSERT_EQ(1, line.OpenOn(&bus, 0));
    EXPECT_EQ(0, d5.GetHostMode());
    EXPECT_EQ(0, d7.GetHostMode());
    EXPECT_FALSE(line.GetCodec().IsListenOnly());
    line.Close();
    ASSERT_EQ(1, line.OpenOn(&bus, 1));
    EXPECT_EQ(1, d5.GetHostMode());
}

TEST_F(SpyLine, DeviceThatMissesTheReplyIsLoggedAndCounted)
{
    CKxLogCapture log(12);
    d7.spyResult = 0;
    bus.Feed(MdFrame({0x07, 0x21}, 1));
    EXPECT_TRUE(kit::EventuallyWithin(kit::kEventuallyMs, [&] { return d7.calls.load() == 1; }));
    EXPECT_TRUE(kit::EventuallyWithin(kit::kEventuallyMs, [&] {
        return log.Has("CKxNetSocketMD::OnTransaction", "read device command failed");
    }));
    EXPECT_EQ(0, line.GetSuccessCount());
    EXPECT_GE(line.GetFailureCount(), 1);
}

TEST_F(SpyLine, UnknownAddressIsLoggedAndNotCounted)
{
    CKxLogCapture log(12);
    bus.Feed(MdFrame({0x09, 0x21}, 1));
    EXPECT_TRUE(kit::EventuallyWithin(kit::kEventuallyMs, [&] { return log.Has("can't find device with address 9"); }));
    EXPECT_EQ(0, d5.calls.load() + d7.calls.load());
    EXPECT_EQ(0, line.GetSuccessCount());
    EXPECT_TRUE(kit::EventuallyWithin(kit::kEventuallyMs, [&] { return log.Has("read host command failed"); })); // then silence
}

} // namespace
