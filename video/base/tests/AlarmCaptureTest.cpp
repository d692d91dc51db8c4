/*
 * Drives CVideoCapture through fake time and checks what reaches the site: stored JPEGs, queued
 * events and log lines. The fixture installs a fake clock and a board with sources on two inputs;
 * Run then moves the clock in 50 ms steps and calls CheckState after each. The age of a stored
 * frame is read back from its width through WidthForAge. The tests cover waiting, routing over a
 * matrix, PTZ aiming, expiry, manual capture and refusals.
 */
#include "core/base/KxLogCapture.h"
#include "core/base/KxLogger.h"
#include "platform/Clock.h"
#include "video/base/VideoCapture.h"
#include "video/base/tests/VideoBaseFakes.h"
#include "video/model/VideoCameraPTZ.h"

#include <gtest/gtest.h>

KX_BUILD_STAMP();

using namespace vbtest;

namespace {

// capture is declared last and so destroyed first, while the site and board it works with still
// exist.
class AlarmCaptureTest : public ::testing::Test
{
protected:
    AlarmCaptureTest() : capture(&site)
    {
        plat::SetClock(&clock);
        board.CreatePins(4, 0);
        board.SetSource(0, &source);
        board.SetSource(1, &source1);
        site.boards.push_back(&board);
    }
    // Runs before the clock member is destroyed, so no pointer to a dead clock stays installed.
    ~AlarmCaptureTest() override { plat::SetClock(nullptr); }

    // 50 ms checks until ms have passed.
    void Run(int64_t ms)
    {
        // The clock moves before the check, so Run(50) makes a single check 50 ms later. Other
        // values round up: 120 would make three checks.
        for (int64_t t = 0; t < ms; t += 50) {
            clock.Advance(50);
            capture.CheckState();
        }
    }
    // Empties the queue. The pictures in the events then belong to the test, which frees them with
    // TakeCapturePicture.
    std::vector<EVENT> Events()
    {
        std::vector<EVENT> out;
        EVENT ev;
        while (site.queue.Pop(&ev))
            out.push_back(ev);
        return out;
    }
    std::vector<int> StoredWidths()
    {
        std::vector<int> w;
        for (auto& s : site.stored)
            w.push_back(JpegSize(s.second).first);
        return w;
    }

    plat::FakeClock clock;
    FakeSite site;
    CVideoCaptureDevice board;
    AgeSource source;
    AgeSource source1;
    CVideoCapture capture;
};

TEST_F(AlarmCaptureTest, FixedCameraTakesFramesOnBothSidesOfTheEvent)
{
    CKxLogCapture log;
    CVideoCamera cam;
    ASSERT_TRUE(Cable(&cam, 0, &board, 0));
    FakeSensor sensor{&cam, 3};
    capture.Capture(AsSensor(sensor), &cam, FALSE, 77, 0, 0, 0);
    ASSERT_EQ(capture.GetJobs().size(), 1u);

    Run(700); // 3 x 500 / 2 = 750 ms of waiting
    EXPECT_TRUE(site.stored.empty());
    EXPECT_FALSE(cam.GetLock());
    Run(50);
    // Ages count back from the check at 750 ms, so the frames date from 250 ms before the event
    // and from 250 and 750 ms after it.
    EXPECT_EQ(StoredWidths(), (std::vector<int>{WidthForAge(1000), WidthForAge(500), WidthForAge(0)}));
    for (auto& s : site.stored)
        EXPECT_EQ(s.first, 77);
    const auto events = Events();
    ASSERT_EQ(events.size(), 3u);
    for (const EVENT& ev : events) {
        EXPECT_EQ(ev.kind, EVENT_CAPTURE_DONE);
        EXPECT_EQ(ev.object, static_cast<void*>(AsSensor(sensor)));
        auto* picture = dynamic_cast<CVideoPicture*>(GetCapturePicture(ev));
        ASSERT_NE(picture, nullptr);
        EXPECT_EQ(picture->GetImage().height(), 24);
        EVENT copy = ev;
        TakeCapturePicture(copy); // the receiver frees it
    }
    EXPECT_FALSE(cam.GetLock());
    EXPECT_EQ(source.GetCamera(), &cam);
    // The job list is looked at after one further check, so the job need not vanish in the pass
    // that takes its frames.
    Run(50);
    EXPECT_TRUE(capture.GetJobs().empty());
    EXPECT_EQ(log.Count("capture done for camera"), 1);
}

TEST_F(AlarmCaptureTest, ImageCountAboveTheRingIsClampedToIt)
{
    CVideoCamera cam;
    ASSERT_TRUE(Cable(&cam, 0, &board, 0));
    FakeSensor sensor{&cam, 25};
    // 25 images become 10, which wait 10 x 500 / 2 = 2500 ms. Unclamped, the wait would be 6250
    // ms, longer than the 5000 ms a job lives.
    capture.Capture(AsSensor(sensor), &cam, FALSE, 1, 0, 0, 0);
    Run(2450);
    EXPECT_TRUE(site.stored.empty());
    Run(50);
    ASSERT_EQ(site.stored.size(), 10u);
    // The oldest of ten frames lies nine spacings back: 9 x 500 = 4500 ms.
    EXPECT_EQ(StoredWidths().front(), WidthForAge(4500));
}

TEST_F(AlarmCaptureTest, MatrixThatConfirmsLateLogsThenSucceeds)
{
    CKxLogCapture log;
    CVideoCamera cam;
    FakeSwitch matrix(4, 2);
    ASSERT_TRUE(Cable(&cam, 0, &matrix, 2));
    ASSERT_TRUE(Cable(&matrix, 0, &board, 0));
    FakeSensor sensor{&cam, 1};
    capture.Capture(AsSensor(sensor), &cam, FALSE, 5, 0, 0, 0);
    Run(300); // the 250 ms wait, then the route is asked for
    EXPECT_GE(log.Count("could not connect to video input"), 1);
    EXPECT_TRUE(site.stored.empty());
    // The matrix now reports input 2 on output 0, which is just how the camera and the board are
    // cabled to it.
    matrix.in = 2;
    matrix.out = 0;
    Run(50);
    ASSERT_EQ(site.stored.size(), 1u);
    const auto lines = log.Lines();
    // failed starts past the end as a mark for not found and keeps the first match, while done
    // keeps the last. Without a failure line the comparison below fails.
    size_t failed = lines.size(), done = 0;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].find("could not connect to video input") != std::string::npos && failed == lines.size())
            failed = i;
        if (lines[i].find("capture done for camera") != std::string::npos)
            done = i;
    }
    EXPECT_LT(failed, done);
    // The shown route keeps its marks for a Foto of the camera.
    EXPECT_EQ(cam.GetOutputPin()->GetRouteEnd(), board.GetInput(0));
}

TEST_F(AlarmCaptureTest, ExpiryFreesLockAndRoute)
{
    struct Case
    {
        const char* name;
        bool navigationLock; // the operator steers the camera meanwhile
    };
    for (const Case& c : {Case{"route never confirms", false}, Case{"navigation lock held", true}}) {
        SCOPED_TRACE(c.name);
        CKxLogCapture log;
        CVideoCameraPTZ cam;
        CDevicePTZ dev;
        cam.SetDevice(&dev);
        cam.OnReady();
        cam.CheckQueue();
        FakeSwitch matrix(2, 2);
        ASSERT_TRUE(Cable(&cam, 0, &matrix, 0));
        ASSERT_TRUE(Cable(&matrix, 0, &board, 0));
        // In the second case the lock is not the job's own, so expiry must leave it set.
        cam.SetLock(c.navigationLock ? TRUE : FALSE);
        capture.Capture(nullptr, &cam, FALSE, 9, 10, 5, 0.5);
        Run(50);
        dev.ReportPosition(10, 5, 0.5); // aimed: the route is marked and never confirms
        Run(100);
        if (!c.navigationLock) {
            EXPECT_GT(PinsInUse({&cam, &matrix, &board}), 0);
        }
        // Together with the 150 ms above this makes 5000 ms. The job survives a check at exactly
        // its lifetime and goes at the next, at 5050 ms.
        Run(4850);
        EXPECT_EQ(capture.GetJobs().size(), 1u);
        Run(50);
        // This also matters for the next round: jobs hold bare camera pointers, and cam ends with
        // this one.
        EXPECT_TRUE(capture.GetJobs().empty());
        EXPECT_EQ(PinsInUse({&cam, &matrix, &board}), 0);
        EXPECT_EQ(cam.GetLock(), c.navigationLock ? TRUE : FALSE);
        EXPECT_TRUE(site.stored.empty());
        EXPECT_EQ(log.Count("removed by timeout"), 1);
        // Only a lock that the job set itself is released and logged.
        EXPECT_EQ(log.Count("Camera unlocked due remove capture job"), c.navigationLock ? 0 : 1);
        cam.SetLock(FALSE);
    }
}

TEST_F(AlarmCaptureTest, PtzAimIsRetriedAndOnlyALaterPositionCounts)
{
    CKxLogCapture log;
    CVideoCameraPTZ cam;
    CDevicePTZ dev;
    cam.SetDevice(&dev);
    ASSERT_TRUE(Cable(&cam, 0, &board, 0));
    // An old position is known, then the camera is busy with a move.
    cam.OnReady();
    dev.ReportPosition(1, 1, 0);
    cam.CheckQueue();
    ASSERT_TRUE(cam.IsPositionKnown());
    // This move keeps the camera busy, so the aim of the coming job cannot go out yet.
    ASSERT_TRUE(cam.CmdSetPTZ(2, 2, 0));
    CDevicePTZ::PTZEVENT cmd;
    // Clears the commands so far, so that the count further down sees only what the capture sends.
    while (dev.GetCommandQueue().Pop(cmd)) {
    }

    capture.Capture(nullptr, &cam, FALSE, 3, 30, 4, 0.2);
    // A PTZ camera takes one job at a time: the second request is logged and dropped, and key 3 is
    // the one stored at the end.
    capture.Capture(nullptr, &cam, FALSE, 4, 30, 4, 0.2);
    EXPECT_EQ(capture.GetJobs().size(), 1u);
    EXPECT_EQ(log.Count("already busy with capture request"), 1);
    Run(200);
    EXPECT_GE(log.Count("busy"), 2);
    EXPECT_TRUE(site.stored.empty());
    dev.ReportReady(); // the old command finished: our aim goes out now
    Run(50);
    int aims = 0;
    while (dev.GetCommandQueue().Pop(cmd))
        if (cmd.code == CDevicePTZ::PTZC_SET_PTZ && cmd.Pan() == 30)
            ++aims;
    // Several checks were turned away as busy, yet only one aim may reach the device.
    EXPECT_EQ(aims, 1);
    // No new position arrives here, and the one known from before the aim must not release the
    // picture.
    Run(200);
    EXPECT_TRUE(site.stored.empty());
    dev.ReportPosition(30, 4, 0.2);
    Run(50);
    ASSERT_EQ(site.stored.size(), 1u);
    // Without a sensor a single current frame is taken.
    EXPECT_EQ(JpegSize(site.stored[0].second).first, WidthForAge(0));
    EXPECT_EQ(site.stored[0].first, 3);
}

TEST_F(AlarmCaptureTest, TwoSensorsOnOneFixedCameraTakeTurns)
{
    CVideoCamera cam;
    ASSERT_TRUE(Cable(&cam, 0, &board, 0));
    FakeSensor a{&cam, 2}, b{&cam, 2};
    capture.Capture(AsSensor(a), &cam, FALSE, 1, 0, 0, 0);
    capture.Capture(AsSensor(b), &cam, FALSE, 2, 0, 0, 0);
    // Unlike a PTZ camera, a fixed one may have several jobs at once.
    EXPECT_EQ(capture.GetJobs().size(), 2u);
    // Both jobs wait 2 x 500 / 2 = 500 ms, so they come due at the same check, and all four frames
    // must be stored by then.
    Run(500);
    ASSERT_EQ(site.stored.size(), 4u);
    EXPECT_EQ(site.stored[0].first, 1);
    EXPECT_EQ(site.stored[3].first, 2);
}

TEST_F(AlarmCaptureTest, ShownCameraGivesWayUnlessItIsHeld)
{
    CVideoCamera shown, alarmed;
    // With a single output the matrix can pass on only one of the two cameras, so the alarmed one
    // must displace the shown one.
    FakeSwitch matrix(2, 1);
    matrix.confirmAll = true;
    ASSERT_TRUE(Cable(&shown, 0, &matrix, 0));
    ASSERT_TRUE(Cable(&alarmed, 0, &matrix, 1));
    ASSERT_TRUE(Cable(&matrix, 0, &board, 0));
    ASSERT_TRUE(shown.RequestVideo(board.GetInput(0), FALSE, FALSE, 3000));
    board.SetCamera(0, &shown);

    // The held round comes first because it leaves the shown camera on the input; the free round
    // hands the input over.
    for (bool held : {true, false}) {
        SCOPED_TRACE(held ? "shown camera steered" : "shown camera free");
        site.stored.clear();
        shown.SetLock(held ? TRUE : FALSE);
        FakeSensor s{&alarmed, 1};
        capture.Capture(AsSensor(s), &alarmed, FALSE, 1, 0, 0, 0);
        // Longer than the 5000 ms life of a job, so a blocked one has expired before its sensor s
        // goes out of scope.
        Run(5100);
        EXPECT_EQ(site.stored.empty(), held);
        EXPECT_EQ(source.GetCamera(), held ? &shown : &alarmed);
    }
}

TEST_F(AlarmCaptureTest, ManualCaptureFollowsTheConfirmedRoute)
{
    CKxLogCapture log;
    CVideoCamera direct, behind, loose;
    FakeSwitch matrix(2, 1);
    ASSERT_TRUE(Cable(&direct, 0, &board, 1));
    ASSERT_TRUE(Cable(&behind, 0, &matrix, 0));
    ASSERT_TRUE(Cable(&matrix, 0, &board, 0));

    // The manual form stores within the call; no check is run here.
    capture.Capture(nullptr, &direct, TRUE, 11, 0, 0, 0);
    ASSERT_EQ(site.stored.size(), 1u);
    auto events = Events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].object, nullptr);
    TakeCapturePicture(events[0]);

    // Marked but not confirmed: another camera's picture could be in the input.
    ASSERT_FALSE(behind.RequestVideo(board.GetInput(0), FALSE, FALSE, 3000));
    EXPECT_FALSE(capture.Capture(&behind, 12));
    EXPECT_EQ(log.Count("manual capture can't be done"), 1);
    matrix.confirmAll = true;
    // The confirmation alone makes the difference; the route is not requested again.
    EXPECT_TRUE(capture.Capture(&behind, 12));
    EXPECT_EQ(site.stored.size(), 2u);

    EXPECT_FALSE(capture.Capture(&loose, 13));
    EXPECT_EQ(log.Count("has output pin that don't conneted to other pin"), 1);
    for (EVENT& ev : Events())
        TakeCapturePicture(ev);
    for (auto& ev : events)
        TakeCapturePicture(ev);
}

TEST_F(AlarmCaptureTest, NothingWithoutBoardsAndBadFramesAreRefused)
{
    CKxLogCapture log;
    FakeSite bare;
    CVideoCapture none(&bare);
    CVideoCamera cam;
    // A site without boards has no input to take a picture from, so the request leaves no job.
    none.Capture(nullptr, &cam, FALSE, 1, 0, 0, 0);
    EXPECT_TRUE(none.GetJobs().empty());

    CVideoCapture::CAP_DATA job;
    EXPECT_FALSE(capture.StoreImage(nullptr, nullptr, job));
    EXPECT_EQ(log.Count("can't store - bitmap properties is invalid"), 1);
    EXPECT_TRUE(site.stored.empty());
}

// A store that refuses pictures (none open, its bound reached) is logged once while it
// lasts, and once when it takes them again, however many pictures come meanwhile.
TEST_F(AlarmCaptureTest, ARefusingStoreIsLoggedOnceWhileItLasts)
{
    CKxLogCapture log;
    BITMAPINFOHEADER bi{};
    bi.biSize = sizeof bi;
    bi.biWidth = 8;
    bi.biHeight = 8;
    bi.biPlanes = 1;
    bi.biBitCount = 24;
    bi.biCompression = BI_RGB;
    // A row of 8 pixels takes 24 bytes, already a multiple of four, so the bitmap needs no
    // padding.
    std::vector<BYTE> bits(8 * 8 * 3, 0x80);
    CVideoCapture::CAP_DATA job;
    job.reportKey = 5;
    const auto take = [&](int n) {
        for (int i = 0; i < n; ++i)
            EXPECT_TRUE(capture.StoreImage(&bi, bits.data(), job));
    };
    // The second spell shows that taking pictures again rearms the warning: 40 refusals give two
    // warnings, one for each spell.
    for (int spell = 0; spell < 2; ++spell) {
        site.refuse = true;
        take(20);
        site.refuse = false;
        take(3);
    }
    EXPECT_EQ(log.Count("WARNING", "report store refused the picture"), 2);
    EXPECT_EQ(log.Count("report store takes the pictures again"), 2);
    // Three from each spell; the refused pictures are not stored later.
    EXPECT_EQ(site.stored.size(), 6u);
}

} // namespace
