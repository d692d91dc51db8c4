// The Dunmere camera on a multi-drop line over a pty pair, answered by the simulator.
#include "drivers/md/KxNetSocketMD.h"
#include "drivers/md/KxProtocolMD.h"
#include "drivers/ptz/dunmere/KxNetDevicePTZDunmere.h"
#include "tests/kit/NetTree.h"
#include "tests/kit/PtyPair.h"
#include "tests/kit/Waits.h"
#include "tools/sim/dunmere/SimDunmereCamera.h"

#include <gtest/gtest.h>

namespace {

using Parent = CKxNetObject;

struct DunmereLine : ::testing::Test
{
    // A fast head: it gets there at the next idle tick of the simulator.
    DunmereLine() : cam(sim::PtzCameraConfig{100000, 100000, 100000, -90, 90}), model(cam, 5), harness(pty, model) {}
    void SetUp() override
    {
        ASSERT_TRUE(pty.IsValid());
        ASSERT_TRUE(harness.Start());
        dev.SetCameraAddress(5);
        ASSERT_EQ(parent.LinkChild(&dev), 1);
        ASSERT_EQ(line.Open(pty.Path().c_str(), 9600, 0, 0), 1);
        ASSERT_EQ(line.LinkDevice(&dev), 1);
    }
    void TearDown() override
    {
        kit::UnlinkFromLine(parent, dev, line);
        harness.Stop();
    }
    void Request(const CKxNetMessageDopler& m) { kit::SendToChild(parent, dev, m); }

    kit::PtyPair pty;
    sim::CSimPtzCamera cam;
    sim::CSimDunmereCamera model;
    kit::SimHarness harness;
    Parent parent;
    CKxNetDevicePTZDunmere dev;
    CKxNetSocketMD line;
};

} // namespace

TEST_F(DunmereLine, SectorDownloadAndUpload)
{
    model.SetEcho(true); // the two-wire bus: every request is heard back before its answer
    model.SetSectors(3, {{10, 20}, {100, 200}});
    CKxNetMessageDopler m;
    m.BuildCmdGetDoplerMask();
    Request(m);
    ASSERT_TRUE(kit::WaitForCode(parent, EVT_GET_DOPLER_MASK, m, kit::kEventuallyMs));
    DOPLER_MASK mask;
    ASSERT_TRUE(m.GetDoplerMask(mask));
    EXPECT_EQ(mask.tag, 3);
    ASSERT_EQ(mask.count, 2);
    EXPECT_EQ(mask.sector[0].first, 10);
    EXPECT_EQ(mask.sector[0].second, 20);
    EXPECT_EQ(mask.sector[1].first, 100);
    EXPECT_EQ(mask.sector[1].second, 200);

    mask.tag = 4;
    mask.count = 3;
    mask.sector[2] = {300, 330};
    m.BuildCmdSetDoplerMask(mask);
    Request(m);
    ASSERT_TRUE(kit::WaitForCode(parent, EVT_SET_DOPLER_MASK, m, kit::kEventuallyMs));
    const auto held = model.Sectors();
    ASSERT_EQ(held.size(), 3u);
    EXPECT_EQ(model.SectorTag(), 4);
    EXPECT_EQ(held[2].first, 300);
    EXPECT_EQ(held[2].second, 330);
}

TEST_F(DunmereLine, DopplerAlarmReachesTheParentAndStrayRepliesDoNot)
{
    CKxNetMessageDopler m;
    m.BuildCmdSetDopler(1, 90, 1000);
    Request(m);
    ASSERT_TRUE(kit::WaitForCode(parent, EVT_SET_DOPLER, m, kit::kEventuallyMs));
    int on = 0, p1 = 0, p2 = 0;
    ASSERT_TRUE(m.GetDopler(on, p1, p2));
    EXPECT_EQ(on, 1);
    EXPECT_EQ(p2, 1000);

    model.RaiseAlarm(3, 270);
    ASSERT_TRUE(kit::WaitForCode(parent, EVT_DOPLER_ALARM, m, kit::kEventuallyMs));
    int value = 0, angle = 0;
    ASSERT_TRUE(m.GetDoplerAlarm(value, angle));
    EXPECT_EQ(value, 3);
    EXPECT_EQ(angle, 270);
    EXPECT_EQ(m.GetDestination(), parent.GetID());

    // The camera's answers now carry another device's address: an alarm in them is not ours.
    model.SetReplyAddress(7);
    const int polls = model.AlarmPolls();
    model.RaiseAlarm(2, 90);
    for (int i = 0; i < kit::kEventuallyMs / 10 && model.AlarmPolls() < polls + 3; ++i) {
        parent.GetMessageEvent()->Wait(10);
    }
    ASSERT_GE(model.AlarmPolls(), polls + 3);
    EXPECT_FALSE(kit::WaitForCode(parent, EVT_DOPLER_ALARM, m, 100));
    model.SetReplyAddress(-1);
    model.RaiseAlarm(2, 90);
    ASSERT_TRUE(kit::WaitForCode(parent, EVT_DOPLER_ALARM, m, kit::kEventuallyMs));
    ASSERT_TRUE(m.GetDoplerAlarm(value, angle));
    EXPECT_EQ(value, 2);
    EXPECT_EQ(angle, 90);
}

TEST_F(DunmereLine, PositionReadBackAndSilence)
{
    // The driver retries the goto back to back, and over a pty ten exchanges can all fall
    // in one millisecond of the head's clock: the head would not have moved. So the goto's
    // answer is lost instead, and the driver reads the position back once the head is there.
    model.SetAnswersLost(true);
    CKxNetMessageDopler m;
    m.BuildCmdSetPTZ(90, 45, 50);
    Request(m);
    ASSERT_TRUE(kit::EventuallyWithin(kit::kEventuallyMs, [&] { return model.CommandCount(0x0B) == 1 && !cam.IsMoving(); }));
    model.SetAnswersLost(false);
    ASSERT_TRUE(kit::WaitForCode(parent, EVT_SET_PTZ, m, kit::kEventuallyMs));
    int p = 0, t = 0, z = 0;
    ASSERT_TRUE(m.GetPTZ(p, t, z));
    EXPECT_NEAR(p, 90, 3);
    EXPECT_NEAR(t, 45, 3);
    EXPECT_NEAR(z, 50, 3);
    EXPECT_EQ(model.CommandCount(0x0B), 1); // a lost answer is followed by reads, not another goto

    model.SetSilent(true);
    m.BuildCmdGetPTZ();
    Request(m);
    ASSERT_TRUE(kit::WaitForCode(parent, EVT_COMMAND_ERROR, m, kit::kEventuallyMs));
    int code = 0;
    char text[KX_EVT_ERROR_TEXT];
    ASSERT_TRUE(m.GetEvtError(&code, text, sizeof text));
    EXPECT_STREQ(text, "NO RESPONSE");
    EXPECT_EQ(code, CMD_GET_PTZ);
    ASSERT_TRUE(kit::WaitForCode(parent, EVT_DOPLER_INIT, m, kit::kEventuallyMs));
}

namespace {

// The harness's wire with a clock the test sets.
struct StepWire : kit::SimWire
{
    void Send(const kit::Bytes& bytes) override { sent.push_back(bytes); }
    int64_t NowMs() const override { return now; }
    int64_t now = 0;
    std::vector<kit::Bytes> sent;
};

} // namespace

// Requests and idle ticks move the head on one clock, so a goto runs on between polls.
TEST(DunmereModel, HeadMovesOnTheWireClockBetweenRequests)
{
    sim::CSimPtzCamera cam; // 120 degrees a second
    sim::CSimDunmereCamera model(cam, 5);
    StepWire wire;
    model.OnIdle(wire);
    // Goto pan 90 (sent as (360 - 90) * 65535 / 360), tilt 0, zoom 0.
    const BYTE payload[] = {5, 0x0B, 0xFF, 0xBF, 0, 0, 0, 0};
    BYTE frame[KX_MD_MAX_FRAME];
    const int n = CKxProtocolMD::Encode(payload, sizeof payload, 1, frame);
    ASSERT_GT(n, 0);
    wire.now = 10;
    model.OnBytes(frame, static_cast<size_t>(n), wire);
    ASSERT_EQ(wire.sent.size(), 1u);
    EXPECT_LT(cam.Position().pan, 1.0);
    wire.now = 500;
    model.OnIdle(wire);
    EXPECT_NEAR(cam.Position().pan, 58.8, 0.5);
    wire.now = 1010;
    model.OnIdle(wire);
    EXPECT_NEAR(cam.Position().pan, 90.0, 0.01);
}
