/*
 * Drives a CVideoMatrix on a CDeviceVM that has no line behind it. What the matrix posts is popped
 * off the route queue, and what a driver would read back is fed in by hand through ReportRoute or
 * OnSwitched. The fixture cases share an 8 by 4 matrix and a fake clock, so a time-out runs only
 * as far as the test advances it. The routing cases cable a camera and a board from a VideoGraph
 * to that matrix and step the request with CheckState.
 */
#include "core/base/KxLogCapture.h"
#include "core/base/KxLogger.h"
#include "platform/Clock.h"
#include "video/model/VideoMatrix.h"
#include "video/model/tests/VideoGraphFixture.h"

#include <gtest/gtest.h>

#include <climits>

KX_BUILD_STAMP();

namespace {

using Pairs = std::vector<std::pair<int, int>>;

// The facet's queued set-route records, popped.
Pairs TakeSwitches(CDeviceVM& vm)
{
    Pairs out;
    CDeviceVM::DVMEVENT ev;
    // Records with another code are popped and discarded too, so each call sees just the switches
    // posted since the previous one.
    while (vm.GetRouteQueue().Pop(ev))
        if (ev.code == CDeviceVM::DVMC_SET)
            out.emplace_back(ev.input, ev.output);
    return out;
}

class VideoMatrixTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        plat::SetClock(&clock);
        vm.Init(8, 4);
        // Start from an empty queue, because the tests compare the posted switches as exact lists.
        TakeSwitches(vm);
        ASSERT_TRUE(matrix.SetDevice(&vm));
    }
    // The clock is a member of the fixture, so the global pointer to it must be cleared before it
    // goes away.
    void TearDown() override { plat::SetClock(nullptr); }

    plat::FakeClock clock;
    // Declared before the matrix and so destroyed after it: a matrix that goes away still detaches
    // itself from its device.
    CDeviceVM vm;
    CVideoMatrix matrix;
};

TEST_F(VideoMatrixTest, SetDeviceTakesTheDriverCountsAndOwnsTheReports)
{
    EXPECT_EQ(matrix.GetInputCount(), 8);
    EXPECT_EQ(matrix.GetOutputCount(), 4);
    EXPECT_EQ(vm.GetOwner(), &matrix);
    for (int o = 0; o < 4; ++o)
        EXPECT_EQ(matrix.GetRoute(o), -1);
    EXPECT_FALSE(CVideoMatrix().SetDevice(nullptr));
}

TEST_F(VideoMatrixTest, SwitchPostsOnceConfirmedAndAgainForAnotherInput)
{
    // IsSwitched is not a plain query: for a crossing that is not confirmed it also posts the
    // switch.
    EXPECT_FALSE(matrix.IsSwitched(3, 1));
    EXPECT_EQ(TakeSwitches(vm), (Pairs{{3, 1}}));
    vm.ReportRoute(3, 1);
    EXPECT_TRUE(matrix.IsSwitched(3, 1));
    // Switch takes the output first, while IsSwitched and the queued pairs have the input first:
    // this is input 3 to output 1.
    matrix.Switch(1, 3);
    EXPECT_TRUE(TakeSwitches(vm).empty()); // already there
    matrix.Switch(1, 5);
    EXPECT_EQ(TakeSwitches(vm), (Pairs{{5, 1}}));
    // Posting input 5 forgets the stored input 3, so the old crossing no longer counts as
    // confirmed while the new one is under way.
    EXPECT_EQ(matrix.GetRoute(1), -1); // outstanding
    EXPECT_FALSE(matrix.IsSwitched(3, 1));
}

TEST_F(VideoMatrixTest, CrossingsOutsideTheMatrixAreNeitherPostedNorStored)
{
    CKxLogCapture log(0);
    struct Case
    {
        int input;
        int output;
    };
    // 8 and 4 are one past the last input and output.
    for (const Case c : {Case{8, 0}, Case{-1, 0}, Case{0, 4}, Case{0, -1}, Case{INT_MAX, INT_MIN}}) {
        EXPECT_FALSE(matrix.IsSwitched(c.input, c.output));
        EXPECT_TRUE(TakeSwitches(vm).empty()) << c.input << " -> " << c.output;
    }
    // Reports come off the wire: out of range ones are logged and dropped.
    for (const Case c : {Case{9, 0}, Case{-2, 1}, Case{0, 4}, Case{0, -1}, Case{INT_MIN, INT_MAX}})
        matrix.OnSwitched(c.input, c.output);
    for (int o = 0; o < 4; ++o)
        EXPECT_EQ(matrix.GetRoute(o), -1);
    EXPECT_EQ(log.Count("CVideoMatrix::OnSwitched", "outside the matrix"), 5);
    // -1 is the driver's "none".
    matrix.OnSwitched(2, 0);
    EXPECT_EQ(matrix.GetRoute(0), 2);
    matrix.OnSwitched(-1, 0);
    EXPECT_EQ(matrix.GetRoute(0), -1);
}

TEST_F(VideoMatrixTest, AFullConfirmationQueueIsRecoveredByTheNextSwitch)
{
    CKxLogCapture log(0);
    // Nothing reads these hundred reports, so they fill the queue and the next one is lost.
    for (int i = 0; i < 100; ++i)
        matrix.OnSwitched(0, 0);
    matrix.OnSwitched(4, 2); // dropped
    EXPECT_EQ(matrix.GetConfirmationQueue().GetLost(), 1);
    // This check drains the queue, finds no report for output 2 and posts the switch, so the
    // driver's new report has room.
    EXPECT_FALSE(matrix.IsSwitched(4, 2));
    EXPECT_EQ(TakeSwitches(vm), (Pairs{{4, 2}}));
    vm.ReportRoute(4, 2);
    EXPECT_TRUE(matrix.IsSwitched(4, 2));
}

TEST_F(VideoMatrixTest, CameraBehindOneMatrixIsConfirmedOnceTheReportIsDrained)
{
    VideoGraph g;
    CVideoCamera* cam = g.Camera();
    CVideoCaptureDevice* board = g.Board();
    ASSERT_TRUE(cam->GetOutputPin()->Connect(matrix.GetInput(6)));
    ASSERT_TRUE(matrix.GetOutput(2)->Connect(board->GetInput(3)));

    // The flags keep the request pending for CheckState to repeat, and release the pins once it is
    // confirmed.
    EXPECT_FALSE(cam->RequestVideo(board->GetInput(3), TRUE, TRUE, 3000));
    EXPECT_EQ(TakeSwitches(vm), (Pairs{{6, 2}}));
    clock.Advance(50);
    cam->CheckState();
    EXPECT_EQ(TakeSwitches(vm), (Pairs{{6, 2}})); // posted again until confirmed
    // The driver reads back every output after a switch.
    for (int o = 0; o < 4; ++o)
        vm.ReportRoute(o == 2 ? 6 : -1, o);
    clock.Advance(50);
    cam->CheckState();
    EXPECT_EQ(cam->GetPendingTarget(), nullptr);
    EXPECT_FALSE(cam->GetOutputPin()->IsInUse()); // released when confirmed
    EXPECT_EQ(matrix.GetRoute(2), 6);             // and the matrix stays switched
    EXPECT_TRUE(TakeSwitches(vm).empty());

    // A later request for the same input is confirmed at once.
    EXPECT_TRUE(cam->RequestVideo(board->GetInput(3), FALSE, FALSE, 3000));
    EXPECT_TRUE(TakeSwitches(vm).empty());
}

TEST_F(VideoMatrixTest, ARouteThatNeverConfirmsTimesOutAfter3000ms)
{
    VideoGraph g;
    CVideoCamera* cam = g.Camera();
    CVideoCaptureDevice* board = g.Board();
    ASSERT_TRUE(cam->GetOutputPin()->Connect(matrix.GetInput(0)));
    ASSERT_TRUE(matrix.GetOutput(0)->Connect(board->GetInput(0)));

    EXPECT_FALSE(cam->RequestVideo(board->GetInput(0), TRUE, TRUE, 3000));
    clock.Advance(3000);
    cam->CheckState();
    EXPECT_TRUE(cam->GetOutputPin()->IsInUse());
    // At exactly 3000 ms the route is still held; it lapses only when more than the time-out has
    // passed.
    clock.Advance(1);
    cam->CheckState();
    EXPECT_FALSE(cam->GetOutputPin()->IsInUse());
    EXPECT_FALSE(matrix.GetInput(0)->IsInUse());
    EXPECT_EQ(matrix.GetInput(0)->GetRoutePartner(), nullptr);
    EXPECT_EQ(cam->GetPendingTarget(), nullptr);
}

TEST(VideoMatrix, ReplacingTheDeviceDetachesTheOldOne)
{
    CDeviceVM a;
    CDeviceVM b;
    a.Init(8, 4);
    b.Init(2, 1);
    {
        // The inner scope ends the matrix before both devices, so that the last check sees its
        // destructor let go of b.
        CVideoMatrix m;
        ASSERT_TRUE(m.SetDevice(&a));
        ASSERT_TRUE(m.SetDevice(&b));
        EXPECT_EQ(a.GetOwner(), nullptr);
        EXPECT_EQ(m.GetInputCount(), 2);
        EXPECT_EQ(m.GetOutputCount(), 1);
        a.ReportRoute(1, 3); // goes nowhere
        EXPECT_EQ(m.GetRoute(0), -1);
    }
    EXPECT_EQ(b.GetOwner(), nullptr);
}

} // namespace
