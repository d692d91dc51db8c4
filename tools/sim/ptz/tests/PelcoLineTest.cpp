// The Pelco line end to end over a pty pair: the line thread drives the simulated
// camera, and the events come up the device-object tree.
#include "drivers/ptz/pelco/KxNetDevicePTZPelco.h"
#include "platform/Files.h"
#include "tests/kit/FakeConnection.h"
#include "tests/kit/NetTree.h"
#include "tests/kit/PtyPair.h"
#include "tests/kit/Waits.h"
#include "tools/sim/ptz/SimPelcoCamera.h"

#include <gtest/gtest.h>

#include <termios.h>

#include <chrono>
#include <fstream>
#include <thread>

namespace {

using Parent = CKxNetObject;

// Links a real device and line to a simulated camera, and lets a test body start only after
// initialisation is done, so its commands do not mix with the start-up frames.
struct PelcoLine : ::testing::Test
{
    static std::string Ini()
    {
        // Static, so the directory outlives this call and the device can still open the path;
        // later calls rewrite the same file.
        static plat::TempDir dir;
        const std::string path = plat::JoinPath(dir.Path(), "PELCO.INI");
        // The temporary stream closes at the end of the statement, so the file is complete before
        // the device reads it.
        std::ofstream(path) << "MAX_NO_REPLY_COUNT = 2\n";
        return path;
    }
    // The head is fast to keep the waits short: at 720 degrees a second, half a turn takes a
    // quarter of a second.
    PelcoLine() : cam(sim::PtzCameraConfig{720, 360, 400, -90, 90}), model(cam, 1), harness(pty, model), dev(Ini()) {}

    void SetUp() override
    {
        // A failed assertion here skips the test body, but GoogleTest still runs TearDown.
        ASSERT_TRUE(pty.IsValid());
        ASSERT_TRUE(harness.Start());
        dev.SetAddress(1);
        ASSERT_EQ(parent.LinkChild(&dev), 1);
        ASSERT_EQ(line.Open(pty.Path().c_str(), 0), 1);
        ASSERT_EQ(line.LinkDevice(&dev), 1);
        CKxNetMessagePTZ m;
        ASSERT_TRUE(kit::WaitForCode(parent, EVT_PTZ_INIT_DONE, m, kit::kEventuallyMs)) << "the six initialisation frames were answered";
    }
    void TearDown() override
    {
        // The device is unlinked while the simulated camera is still running; the harness stops
        // afterwards.
        kit::UnlinkFromLine(parent, dev, line);
        harness.Stop();
    }
    void Request(const CKxNetMessagePTZ& m) { kit::SendToChild(parent, dev, m); }

    // The order of these members matters: the model refers to the camera and the harness to the
    // pty and the model, so those are built first. Destruction runs backwards, which ends the line
    // before the device.
    kit::PtyPair pty;
    sim::CSimPtzCamera cam;
    sim::CSimPelcoCamera model;
    kit::SimHarness harness;
    Parent parent;
    CKxNetDevicePTZPelco dev;
    CKxNetSocketPTZPelco line;
};

} // namespace

TEST_F(PelcoLine, PortIsSetTo2400Baud8N1)
{
    struct termios t{};
    ASSERT_TRUE(pty.GetSlaveAttr(&t));
    // The port was opened in SetUp, so these are the settings the line left on it. A clear PARENB
    // means no parity, a clear CSTOPB one stop bit.
    EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B2400));
    EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(t.c_cflag & PARENB, 0u);
    EXPECT_EQ(t.c_cflag & CSTOPB, 0u);
}

TEST_F(PelcoLine, DrivesTheCameraAndReadsThePositionBack)
{
    EXPECT_EQ(model.InitFramesSeen(), 5);
    CKxNetMessagePTZ m;
    m.BuildCmdSetPTZ(90, 20, 50);
    Request(m);
    ASSERT_TRUE(kit::WaitForCode(parent, EVT_SET_PTZ, m, kit::kEventuallyMs));
    int p = 0, t = 0, z = 0;
    ASSERT_TRUE(m.GetPTZ(p, t, z));
    EXPECT_EQ(p, 90);
    // Pan is sent counted the other way: 26999 is one less than (360 - 90) * 100. Tilt keeps its
    // direction: 1999 is one less than 20 * 100.
    EXPECT_EQ(model.LastPanValue(), 26999);
    EXPECT_EQ(model.LastTiltValue(), 1999);
    EXPECT_EQ(model.LastZoomValue(), 5650);
    // Let the head get there (it turns 720 degrees a second), then read it back.
    ASSERT_TRUE(kit::EventuallyWithin(kit::kEventuallyMs, [&] {
        // The head is read inside WithModel because the harness works on it at the same time.
        // Starting from true means the wait cannot end before the head has really been asked.
        bool moving = true;
        harness.WithModel([&] { moving = cam.IsMoving(); });
        return !moving;
    }));
    m.BuildCmdGetPTZ();
    Request(m);
    ASSERT_TRUE(kit::WaitForCode(parent, EVT_GET_PTZ, m, kit::kEventuallyMs));
    ASSERT_TRUE(m.GetPTZ(p, t, z));
    // The expected values go through the driver's own decoders because the round trip is not exact
    // to the degree.
    EXPECT_EQ(p, pelco::DecodePan(26999, 0)) << "read back from the camera: 91 by the read formula";
    EXPECT_EQ(t, pelco::DecodeTilt(1999));
    EXPECT_EQ(z, pelco::DecodeZoom(5650));
    EXPECT_GT(line.GetSuccessCount(), 0);
}

TEST_F(PelcoLine, SilentCameraEndsInNoResponse)
{
    // Set only after SetUp, so initialisation has already been answered and the silence meets the
    // pan command alone.
    model.SetFault(sim::PtzFault::Silent);
    CKxNetMessagePTZ m;
    m.BuildCmdMovePan(1, 100);
    Request(m);
    ASSERT_TRUE(kit::WaitForCode(parent, EVT_COMMAND_ERROR, m, kit::kEventuallyMs));
    int code = 0;
    char text[KX_EVT_ERROR_TEXT];
    ASSERT_TRUE(m.GetEvtError(&code, text, sizeof text));
    EXPECT_STREQ(text, "NO RESPONSE");
    EXPECT_EQ(code, CMD_MOVE_PAN);
    // Six initialisation frames, then one first try and two repeats, make at least nine requests.
    EXPECT_GE(model.RequestCount(), 6 + 3) << "the frame went out once and twice again (MAX_NO_REPLY_COUNT 2)";
    // The transaction is counted just after its event went up.
    EXPECT_TRUE(kit::EventuallyWithin(kit::kEventuallyMs, [&] { return line.GetFailureCount() >= 3; }))
        << "time-outs count as failures";
    // The camera comes back: the line goes on.
    model.SetFault(sim::PtzFault::None);
    m.BuildCmdMovePan(0, 0);
    Request(m);
    ASSERT_TRUE(kit::WaitForCode(parent, EVT_MOVE_PAN, m, kit::kEventuallyMs));
}

TEST_F(PelcoLine, GarbageDoesNotStopTheLine)
{
    // Two bad answers use up the two repeats that the INI file allows, so the third try has to
    // succeed.
    model.SetFaultFor(sim::PtzFault::Garbage, 2);
    CKxNetMessagePTZ m;
    m.BuildCmdGetPTZ();
    Request(m);
    ASSERT_TRUE(kit::WaitForCode(parent, EVT_GET_PTZ, m, kit::kEventuallyMs)) << "two garbage answers, then the real ones";
    model.SetFaultFor(sim::PtzFault::Corrupt, 1);
    // The echo stays on for the rest of the test: the line gets its own frame back ahead of the
    // camera's answer and must not take it for one.
    model.SetEcho(true);
    m.BuildCmdMoveTilt(1, 50);
    Request(m);
    ASSERT_TRUE(kit::WaitForCode(parent, EVT_MOVE_TILT, m, kit::kEventuallyMs)) << "a bad sum and the echo are skipped";
}

TEST(PelcoLineFaults, FailedWritesDoNotSpinTheLine)
{
    plat::FakeClock clock;
    kit::FakeConnection conn(clock);
    // The count is far beyond what the test can use up, so no write succeeds while it runs.
    conn.FailWrites(1 << 30); // an unplugged adapter: every write fails at once
    Parent parent;
    CKxNetDevicePTZPelco dev("/nonexistent-ovra-dir/PELCO.INI");
    dev.SetAddress(1);
    parent.LinkChild(&dev);
    CKxNetSocketPTZPelco line;
    ASSERT_EQ(line.OpenOn(&conn), 1);
    // Taken before the device is linked, so the measured time covers the first try as well.
    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_EQ(line.LinkDevice(&dev), 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(200)); // time for a spinning thread to show
    // On a loaded machine the third try may come later: wait for it rather than for a time.
    ASSERT_TRUE(kit::EventuallyWithin(kit::kEventuallyMs, [&] { return conn.PurgeCalls() >= 3; }));
    // Failures are read before attempts. A try purges first and is counted as failed later, so the
    // attempts may be one ahead; the check below allows for that.
    const int64_t failures = line.GetFailureCount();
    const int64_t successes = line.GetSuccessCount();
    const int attempts = conn.PurgeCalls(); // the codec drops stale input before every write
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
    kit::UnlinkFromLine(parent, dev, line);
    EXPECT_GE(attempts, 3) << "the frame is tried again and again";
    // The bound grows with the measured time: after 200 ms at most 25 tries are accepted, while a
    // thread without a pause would make far more.
    EXPECT_LE(attempts, ms / 10 + 5) << "at least 10 ms between tries: no spinning thread (" << ms << " ms)";
    EXPECT_GE(failures, attempts - 1) << "each failed write counts as a failed transaction";
    EXPECT_EQ(successes, 0);
    EXPECT_TRUE(conn.Writes().empty());
    EXPECT_EQ(conn.ReadCalls(), 0) << "nothing is read after a failed write";
    EXPECT_EQ(dev.GetState(), 13) << "the initialisation waits for a working port";
}

TEST(PelcoLineFaults, DeviceDestroyedWhileTheLineRuns)
{
    kit::PtyPair pty;
    ASSERT_TRUE(pty.IsValid());
    sim::CSimPtzCamera cam;
    sim::CSimPelcoCamera model(cam, 1);
    kit::SimHarness harness(pty, model);
    ASSERT_TRUE(harness.Start());
    CKxNetSocketPTZPelco line;
    ASSERT_EQ(line.Open(pty.Path().c_str(), 0), 1);
    // Repeated on one open line, so each round also shows that the line still accepts a device
    // after the previous one was deleted. The 20 ms give the line thread time to start working
    // with it.
    for (int i = 0; i < 5; ++i) {
        auto* dev = new CKxNetDevicePTZPelco("/nonexistent-ovra-dir/PELCO.INI");
        dev->SetAddress(1);
        ASSERT_EQ(line.LinkDevice(dev), 1);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        delete dev; // leaves the line first, so the thread never calls into a half-destroyed device
        EXPECT_EQ(line.GetDeviceCount(), 0);
    }
    EXPECT_TRUE(line.IsRunning());
    line.Close();
    harness.Stop();
}
