/*
 * Checks how a PTZ camera sends, holds back and repeats commands, using a device whose command
 * queue the tests read and a clock they move by hand. A move makes the camera busy; the test then
 * plays the device through the Report calls, which the camera takes in when CheckQueue or
 * CheckState runs. Sent empties the command queue, so each call shows only what was sent since the
 * last one. ReadyAndCheck bundles one full round: ready report, 50 ms, check, commands sent.
 */
#include "core/base/KxLogCapture.h"
#include "core/base/KxLogger.h"
#include "platform/Clock.h"
#include "video/model/VideoCameraPTZ.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

KX_BUILD_STAMP();

namespace {

using Cmd = CDevicePTZ::PTZEVENT;

// Records what it is given. The test chooses the kind, so it can also pose as a sensor the camera
// must refuse.
class CFakeSensor : public IVideoSensor
{
public:
    explicit CFakeSensor(int kind) : m_kind(kind) {}
    int GetSensorKind() const override { return m_kind; }
    void SetDoplerSectors(const DOPLER_MASK& s) override { sectors.push_back(s); }
    void OnDoplerAlarm(int value, int angle) override { alarms.emplace_back(value, angle); }
    std::vector<DOPLER_MASK> sectors;
    std::vector<std::pair<int, int>> alarms;

private:
    int m_kind;
};

class CFakeSite : public IVideoSite
{
public:
    // Day and night differ so that the value in an iris command shows which of the two was read.
    double GetIrisDayValue() const override { return 0.7; }
    double GetIrisNightValue() const override { return 0.2; }
};

class VideoCameraPTZTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        plat::SetClock(&clock);
        cam.SetDevice(&dev);
        cam.OnReady(); // as the site builder does
        cam.CheckState();
    }
    // The clock is a member and dies with the fixture, so its address is withdrawn first.
    void TearDown() override { plat::SetClock(nullptr); }

    std::vector<Cmd> Sent()
    {
        std::vector<Cmd> out;
        Cmd c;
        while (dev.GetCommandQueue().Pop(c))
            out.push_back(c);
        return out;
    }
    // The device finishes its command; the next 50 ms check follows.
    std::vector<Cmd> ReadyAndCheck()
    {
        dev.ReportReady();
        clock.Advance(50);
        cam.CheckState();
        return Sent();
    }
    void MakeBusy()
    {
        // An accepted move leaves the camera not ready; its command is thrown away so the test
        // counts only later ones.
        ASSERT_TRUE(cam.CmdSetPTZ(10, 5, 0.5));
        Sent();
    }

    // Members are destroyed in reverse order, so the camera goes while its device and the clock
    // still exist.
    plat::FakeClock clock;
    CDevicePTZ dev;
    CVideoCameraPTZ cam;
};

TEST_F(VideoCameraPTZTest, ConstructionAndSetUp)
{
    CVideoCameraPTZ fresh;
    EXPECT_EQ(fresh.GetType(), CVideoCamera::TYPE_PTZ);
    EXPECT_EQ(fresh.GetName(), "Unnamed camera");
    EXPECT_EQ(fresh.GetOutputCount(), 1);
    EXPECT_EQ(fresh.GetInputCount(), 0);
    EXPECT_FALSE(fresh.IsReady());
    EXPECT_FALSE(fresh.CmdReset()); // no device

    EXPECT_EQ(dev.GetOwner(), &cam);
    EXPECT_TRUE(cam.IsReady());
    EXPECT_FALSE(cam.IsPositionKnown());
    {
        // Binding another device has to release the first. The camera is bound back before the
        // inner device goes out of scope, so it is not left with a destroyed one.
        CDevicePTZ other;
        cam.SetDevice(&other);
        EXPECT_EQ(dev.GetOwner(), nullptr);
        cam.SetDevice(&dev);
    }
    EXPECT_EQ(dev.GetOwner(), &cam);
}

TEST_F(VideoCameraPTZTest, OneShotCommandsNeedReadinessAndAreNotKept)
{
    CKxLogCapture log(8);
    ASSERT_TRUE(cam.CmdSetPTZ(12.5, -3, 0.25));
    auto sent = Sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].code, CDevicePTZ::PTZC_SET_PTZ);
    EXPECT_DOUBLE_EQ(sent[0].Pan(), 12.5);
    EXPECT_DOUBLE_EQ(sent[0].Tilt(), -3);
    EXPECT_DOUBLE_EQ(sent[0].Zoom(), 0.25);
    EXPECT_TRUE(log.Has("CVideoCameraPTZ::CmdSetPTZ", "Perfomed (12.500,-3.000,0.250)"));
    EXPECT_FALSE(cam.IsReady());

    // Refused while busy, and unlike the held moves in later tests these are dropped, which the
    // empty check below proves.
    EXPECT_FALSE(cam.CmdReset());
    EXPECT_FALSE(cam.CmdGetDoplerHZ());
    EXPECT_FALSE(cam.CmdSetPTZ(1, 1, 1));
    EXPECT_TRUE(ReadyAndCheck().empty()); // nothing of them was kept

    dev.ReportPosition(12.5, -3, 0.25);
    cam.CheckQueue();
    EXPECT_TRUE(cam.IsPositionKnown());
    EXPECT_DOUBLE_EQ(cam.GetPan(), 12.5);
    EXPECT_DOUBLE_EQ(cam.GetZoom(), 0.25);

    // The frequency query leaves readiness and position alone.
    ASSERT_TRUE(cam.CmdGetDoplerHZ());
    EXPECT_TRUE(cam.IsReady());
    EXPECT_TRUE(cam.IsPositionKnown());
    ASSERT_TRUE(cam.CmdReset());
    EXPECT_FALSE(cam.IsPositionKnown());
    sent = Sent();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].code, CDevicePTZ::PTZC_GET_DOPLER_HZ);
    EXPECT_EQ(sent[1].code, CDevicePTZ::PTZC_RESET);
    EXPECT_EQ(log.Count("Perfomed"), 3);
}

TEST_F(VideoCameraPTZTest, PressAndReleaseWhileBusyLeaveOnlyTheStop)
{
    CKxLogCapture log(8);
    MakeBusy();
    // FALSE here means not sent yet: the log shows that the move was kept as pending.
    EXPECT_FALSE(cam.CmdPan(0.1, CDevicePTZ::PTZ_PAN_LEFT, 0.01));
    EXPECT_TRUE(log.Has("CVideoCameraPTZ::CmdPan", "Pending (0.100,3)"));
    EXPECT_FALSE(cam.CmdPan(0, CDevicePTZ::PTZ_PAN_STOP, 0.01));
    EXPECT_EQ(cam.GetMoveFlags(), CDevicePTZ::PTZ_PAN_STOP);

    auto sent = ReadyAndCheck();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].code, CDevicePTZ::PTZC_PAN);
    EXPECT_EQ(sent[0].Direction(), CDevicePTZ::PTZ_PAN_STOP);
    // A pending move takes its step before it goes out, so the stop's speed of 0 is sent as 0 +
    // 0.01.
    EXPECT_DOUBLE_EQ(sent[0].Speed(), 0.01);
    EXPECT_TRUE(log.Has("CVideoCameraPTZ::CheckState", "Perform pending pan(0.01,0.01)"));
    EXPECT_EQ(cam.GetMoveFlags(), 0);
    EXPECT_TRUE(ReadyAndCheck().empty());
}

TEST_F(VideoCameraPTZTest, AHeldPanGrowsByItsStepUntilFullSpeed)
{
    ASSERT_TRUE(cam.CmdPan(0.1, CDevicePTZ::PTZ_PAN_RIGHT, 0.01));
    std::vector<double> speeds;
    for (const Cmd& c : Sent())
        speeds.push_back(c.Speed());
    for (int i = 0; i < 200; ++i) {
        for (const Cmd& c : ReadyAndCheck()) {
            ASSERT_EQ(c.code, CDevicePTZ::PTZC_PAN);
            ASSERT_EQ(c.Direction(), CDevicePTZ::PTZ_PAN_RIGHT);
            speeds.push_back(c.Speed());
        }
    }
    // From 0.1 to 1.0 takes 90 steps of 0.01, so 91 sends. Rounding may leave the 91st just below
    // 1.0, and then one more follows at about 1.01.
    ASSERT_GE(speeds.size(), 91u);
    ASSERT_LE(speeds.size(), 92u);
    EXPECT_DOUBLE_EQ(speeds[0], 0.1);
    for (size_t i = 1; i < speeds.size(); ++i)
        EXPECT_NEAR(speeds[i] - speeds[i - 1], 0.01, 1e-9) << "send " << i;
    for (size_t i = 0; i + 1 < speeds.size(); ++i)
        EXPECT_LT(speeds[i], 1.0);
    EXPECT_GE(speeds.back(), 1.0);
    EXPECT_LE(speeds.back(), 1.01);
    EXPECT_EQ(cam.GetMoveFlags(), 0);
}

TEST_F(VideoCameraPTZTest, FullSpeedOrNoStepIsSentOnce)
{
    ASSERT_TRUE(cam.CmdPan(1.0, CDevicePTZ::PTZ_PAN_LEFT, 0.01));
    EXPECT_EQ(Sent().size(), 1u);
    // A move already at full speed, or one with a step of 0, has nothing to grow into and is not
    // repeated.
    EXPECT_TRUE(ReadyAndCheck().empty());
    ASSERT_TRUE(cam.CmdZoom(0.5, CDevicePTZ::PTZ_ZOOM_NEAR, 0));
    EXPECT_EQ(Sent().size(), 1u);
    EXPECT_TRUE(ReadyAndCheck().empty());
    EXPECT_EQ(cam.GetMoveFlags(), 0);
}

TEST_F(VideoCameraPTZTest, TwoHeldAxesEachSendTheirOwnSpeed)
{
    ASSERT_TRUE(cam.CmdPan(0.1, CDevicePTZ::PTZ_PAN_RIGHT, 0.01));
    EXPECT_FALSE(cam.CmdTilt(0.1, CDevicePTZ::PTZ_TILT_UP, 0.01)); // busy: pending
    std::vector<double> pan;
    std::vector<double> tilt;
    for (const Cmd& c : Sent())
        pan.push_back(c.Speed());
    for (int i = 0; i < 20; ++i) {
        auto sent = ReadyAndCheck();
        ASSERT_EQ(sent.size(), 1u); // one command per readiness
        (sent[0].code == CDevicePTZ::PTZC_PAN ? pan : tilt).push_back(sent[0].Speed());
    }
    // Both axes get their turn, and neither speed grows while it waits.
    ASSERT_EQ(pan.size(), 11u);
    // The twenty rounds divide into ten each; pan has one more because its first send went out
    // before the loop.
    ASSERT_EQ(tilt.size(), 10u);
    for (size_t i = 0; i < pan.size(); ++i)
        EXPECT_NEAR(pan[i], 0.1 + 0.01 * static_cast<double>(i), 1e-9);
    // Tilt was pending from the start, so its first send is already 0.1 + 0.01 = 0.11.
    for (size_t i = 0; i < tilt.size(); ++i)
        EXPECT_NEAR(tilt[i], 0.11 + 0.01 * static_cast<double>(i), 1e-9);
}

TEST_F(VideoCameraPTZTest, AHeldMoveDoesNotStarveAPendingIris)
{
    CFakeSite site;
    cam.SetSite(&site);
    ASSERT_TRUE(cam.CmdPan(0.1, CDevicePTZ::PTZ_PAN_RIGHT, 0.01));
    EXPECT_FALSE(cam.SetIrisDay(FALSE));
    Sent();
    std::vector<int> codes;
    for (int i = 0; i < 3; ++i)
        for (const Cmd& c : ReadyAndCheck())
            codes.push_back(c.code);
    // One command per readiness: the iris gets the second, between two steps of the pan that is
    // still held.
    EXPECT_EQ(codes, (std::vector<int>{CDevicePTZ::PTZC_PAN, CDevicePTZ::PTZC_IRIS, CDevicePTZ::PTZC_PAN}));
}

TEST_F(VideoCameraPTZTest, ADirectionOfAnotherAxisIsRefused)
{
    CKxLogCapture log(0);
    EXPECT_FALSE(cam.CmdPan(0.5, CDevicePTZ::PTZ_TILT_DOWN, 0));
    EXPECT_FALSE(cam.CmdZoom(0.5, 0, 0));
    EXPECT_EQ(cam.GetMoveFlags(), 0);
    EXPECT_TRUE(cam.IsReady());
    EXPECT_TRUE(Sent().empty());
    EXPECT_EQ(log.Count("is not one of"), 2);
}

TEST_F(VideoCameraPTZTest, AFullDeviceQueueKeepsTheMovePending)
{
    CKxLogCapture log(0);
    // Queues position queries until the device refuses one, which leaves no room for the tilt.
    while (dev.CmdGetPTZ()) {
    }
    EXPECT_FALSE(cam.CmdTilt(0.3, CDevicePTZ::PTZ_TILT_DOWN, 0.01));
    EXPECT_TRUE(cam.IsReady());
    EXPECT_EQ(cam.GetMoveFlags(), CDevicePTZ::PTZ_TILT_DOWN);
    Sent();
    // No ready report is needed: the camera never became busy, so the next check retries once
    // there is room, at 0.3 + 0.01 = 0.31.
    clock.Advance(50);
    cam.CheckState();
    auto sent = Sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].code, CDevicePTZ::PTZC_TILT);
    EXPECT_NEAR(sent[0].Speed(), 0.31, 1e-12);
}

TEST_F(VideoCameraPTZTest, ZoomForDistanceByTwentyMetreBands)
{
    struct Case
    {
        double metres;
        double zoom;
    };
    const double inf = std::numeric_limits<double>::infinity();
    // Twenty metres per entry, held within entries 0 to 9: 95 / 20 is 4.75, so entry 4 gives 40,
    // while 199.99 and 250 both give entry 9. Huge, infinite and NaN distances matter because
    // converting them straight to an integer index is undefined in C++.
    for (const Case c : {Case{0, 0}, Case{19.9, 0}, Case{20, 10}, Case{95, 40}, Case{250, 90}, Case{-5, 0},
                         Case{199.99, 90}, Case{180, 90}, Case{179.9, 80}, Case{-25, 0}, Case{1e300, 90},
                         Case{-1e300, 0}, Case{inf, 90}, Case{-inf, 0},
                         Case{std::numeric_limits<double>::quiet_NaN(), 0}}) {
        EXPECT_DOUBLE_EQ(cam.GetZoomForDistance(c.metres), c.zoom) << c.metres;
    }
    cam.SetZoomTable({5, 6, 7, 8, 9, 10, 11, 12, 13, 14});
    EXPECT_DOUBLE_EQ(cam.GetZoomForDistance(45), 7);
    EXPECT_DOUBLE_EQ(cam.GetZoomForDistance(-1), 5);
    EXPECT_DOUBLE_EQ(cam.GetZoomForDistance(5000), 14);
}

TEST_F(VideoCameraPTZTest, SilenceForMoreThanTenSecondsForcesReadinessButNoPosition)
{
    CKxLogCapture log(4);
    dev.ReportPosition(1, 2, 0.3);
    cam.CheckQueue();
    MakeBusy();
    EXPECT_FALSE(cam.CmdZoom(0.2, CDevicePTZ::PTZ_ZOOM_FAR, 0));
    // Exactly 10000 ms is not yet too long; one more millisecond forces readiness, and the pending
    // zoom then goes out in the same check.
    clock.Advance(10000);
    cam.CheckState();
    EXPECT_FALSE(cam.IsReady());
    EXPECT_FALSE(log.Has("Forced SetReadyState"));
    EXPECT_TRUE(Sent().empty());

    clock.Advance(1);
    cam.CheckState();
    EXPECT_EQ(log.Count("CVideoCameraPTZ::CheckQueue", "Forced SetReadyState"), 1);
    EXPECT_FALSE(cam.IsPositionKnown()); // the camera may be anywhere by now
    auto sent = Sent();
    ASSERT_EQ(sent.size(), 1u); // the pending zoom went out
    EXPECT_EQ(sent[0].code, CDevicePTZ::PTZC_ZOOM);
    EXPECT_EQ(sent[0].Direction(), CDevicePTZ::PTZ_ZOOM_FAR);

    // A ready camera without a position is left alone.
    dev.ReportReady();
    clock.Advance(60000);
    cam.CheckState();
    EXPECT_EQ(log.Count("Forced SetReadyState"), 1);
}

TEST_F(VideoCameraPTZTest, DoplerNotificationsReachOnlyALinkedKxsSensor)
{
    CFakeSensor tqm(5);
    CFakeSensor dry(4);
    CFakeSensor kxs(IVideoSensor::KIND_KXS);
    DOPLER_MASK mask;
    mask.count = 2;
    mask.sector[1].second = 270;
    const int alarm[2] = {7, 135};

    cam.SetLinkedSensor(&tqm);
    cam.SetLinkedSensor(&dry);
    EXPECT_EQ(cam.GetLinkedSensor(), nullptr);
    dev.ReportDoplerAlarm(alarm);
    dev.ReportDoplerSectors(&mask);
    cam.CheckQueue();
    EXPECT_TRUE(tqm.alarms.empty());
    EXPECT_TRUE(dry.sectors.empty());

    cam.SetLinkedSensor(&kxs);
    cam.SetLinkedSensor(&tqm); // ignored, the KXS link stays
    EXPECT_EQ(cam.GetLinkedSensor(), &kxs);
    dev.ReportDoplerAlarm(alarm);
    dev.ReportDoplerSectors(&mask);
    cam.CheckQueue();
    // The numbers arrive as value 7 and angle 135, and only once: the alarm reported before the
    // link was made is not delivered late.
    EXPECT_EQ(kxs.alarms, (std::vector<std::pair<int, int>>{{7, 135}}));
    ASSERT_EQ(kxs.sectors.size(), 1u);
    EXPECT_TRUE(kxs.sectors[0] == mask);

    // A Doppler reply only makes the camera ready.
    MakeBusy();
    const int reply[3] = {1, 90, 1000};
    dev.ReportDoplerReply(reply);
    cam.CheckQueue();
    EXPECT_TRUE(cam.IsReady());
    EXPECT_FALSE(cam.IsPositionKnown());
}

TEST_F(VideoCameraPTZTest, IrisWiperAndDoplerWaitWhileBusyAndCarryTheirValues)
{
    CKxLogCapture log(8);
    CFakeSite site;
    EXPECT_FALSE(cam.SetIrisDay(TRUE)); // no site yet
    cam.SetSite(&site);
    cam.SetDoplerParams(90, 1000);

    ASSERT_TRUE(cam.SetIrisDay(TRUE));
    auto sent = Sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].code, CDevicePTZ::PTZC_IRIS);
    EXPECT_DOUBLE_EQ(sent[0].Iris(), 0.7);
    EXPECT_TRUE(log.Has("CVideoCameraPTZ::CmdIris", "Performed (0.700)"));

    // The iris command above made the camera busy, so these wait. The night value 0.2 is replaced
    // by 0.4 before it is ever sent.
    EXPECT_FALSE(cam.SetIrisDay(FALSE));
    EXPECT_FALSE(cam.SetWiper(1));
    EXPECT_FALSE(cam.SetDopler(1));
    EXPECT_FALSE(cam.CmdIris(0.4)); // the latest iris wins
    EXPECT_TRUE(log.Has("CVideoCameraPTZ::CmdWiper", "Pending (1)"));
    EXPECT_FALSE(cam.GetIrisDay());
    EXPECT_TRUE(cam.GetWiper());
    EXPECT_TRUE(cam.GetDopler());

    std::vector<Cmd> all;
    // One round more than the three expected commands, to show that the replaced iris leaves
    // nothing behind.
    for (int i = 0; i < 4; ++i)
        for (const Cmd& c : ReadyAndCheck())
            all.push_back(c);
    ASSERT_EQ(all.size(), 3u);
    // The pending commands go out as wiper, iris, Doppler, which is not the order of the calls
    // above.
    EXPECT_EQ(all[0].code, CDevicePTZ::PTZC_WIPER);
    EXPECT_EQ(all[0].On(), 1);
    EXPECT_EQ(all[1].code, CDevicePTZ::PTZC_IRIS);
    EXPECT_DOUBLE_EQ(all[1].Iris(), 0.4);
    EXPECT_EQ(all[2].code, CDevicePTZ::PTZC_DOPLER);
    EXPECT_EQ(all[2].On(), 1);
    EXPECT_DOUBLE_EQ(all[2].DoplerParam1(), 90.0);
    EXPECT_EQ(all[2].DoplerParam2(), 1000);
    EXPECT_TRUE(log.Has("Perform pending wiper"));
    EXPECT_TRUE(log.Has("Perform pending iris"));
    EXPECT_TRUE(log.Has("Perform pending dopler"));
}

TEST_F(VideoCameraPTZTest, APtzCameraStillRoutesItsVideo)
{
    // Destroyed before the fixture's camera; its pins unplug the cable as they go.
    CVideoCaptureDevice board;
    board.CreatePins(1, 0);
    ASSERT_TRUE(cam.GetOutputPin()->Connect(board.GetInput(0)));
    // A direct cable has no matrix to wait for, so the route is confirmed at once. The kept
    // request still needs CheckState, which frees the marks because release was asked for.
    EXPECT_TRUE(cam.RequestVideo(board.GetInput(0), TRUE, TRUE, 3000));
    cam.CheckState();
    EXPECT_EQ(cam.GetPendingTarget(), nullptr);
    EXPECT_FALSE(cam.GetOutputPin()->IsInUse());
}

} // namespace
