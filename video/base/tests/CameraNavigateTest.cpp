/*
 * Drives the navigate panel with Qt mouse and key events and checks which pan, tilt and zoom
 * commands reach a device's queue, next to camera locks, button states and log lines. An input
 * goes from the panel to the camera and from there to the device; while the device is busy the
 * camera holds a command back, so tests report it ready and step the fake clock before they read
 * the queue. Reading empties the queue, so the order of reads decides which commands a check sees.
 * The fixture builds the whole chain anew for each test.
 */
#include "core/base/KxLogCapture.h"
#include "core/base/KxLogger.h"
#include "platform/Clock.h"
#include "video/base/CameraNavigateDlg.h"
#include "video/base/VideoBase.h"
#include "video/base/tests/VideoBaseFakes.h"
#include "video/model/VideoCameraPTZ.h"

#include <QApplication>
#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

KX_BUILD_STAMP();

using namespace vbtest;
using Nav = CCameraNavigateDlg;

namespace {

// A stop that had to wait for the camera goes out at the model's speed + step, so stops
// are matched on axis and direction.
struct Stop
{
    int code;
    int direction;
};

struct Sent
{
    int code;
    double speed;
    int direction;
    // Speeds are compared exactly. That suits starts, which are expected with the very literal
    // 0.1; a stop that waited is compared through the overload below.
    bool operator==(const Sent& o) const { return code == o.code && speed == o.speed && direction == o.direction; }
    bool operator==(const Stop& o) const { return code == o.code && direction == o.direction; }
};

// Member order matters: window, base and panel take the address of site or base in their
// constructors, so those are declared earlier. The panel is also declared after parent and
// therefore destroyed before it; a Qt parent deletes the children it still has, and the panel is a
// member, not a heap object.
class CameraNavigateTest : public ::testing::Test
{
protected:
    CameraNavigateTest() : window(&site.settings), base(&site), panel(&base, &site)
    {
        plat::SetClock(&clock);
        // The camera is brought to its ready state before the panel sees it. Tests read their
        // first start with Moves() alone, which works only if that start need not wait for the
        // device.
        cam.SetDevice(&dev);
        cam.OnReady();
        cam.CheckState();
        window.SetCamera(&cam);
        site.cameras = {&cam};
        parent.resize(400, 200);
        EXPECT_TRUE(panel.Create(&parent, 0, 0, 10, 10));
        parent.show();
        panel.SetVideoSource(&window);
    }
    ~CameraNavigateTest() override
    {
        // The panel lets go of the window while window and camera still exist. The clock is reset
        // after that, and before the member it points to is destroyed.
        panel.SetVideoSource(nullptr);
        plat::SetClock(nullptr);
    }

    // The device finished; the next 50 ms check sends what waits.
    std::vector<Sent> Moves()
    {
        // Pops until the queue is empty and drops commands on other axes, so a call also serves to
        // discard what earlier steps left behind.
        std::vector<Sent> out;
        CDevicePTZ::PTZEVENT c;
        while (dev.GetCommandQueue().Pop(c))
            if (c.code == CDevicePTZ::PTZC_PAN || c.code == CDevicePTZ::PTZC_TILT || c.code == CDevicePTZ::PTZC_ZOOM)
                out.push_back({c.code, c.Speed(), c.Direction()});
        return out;
    }
    std::vector<Sent> ReadyAndMoves()
    {
        // The order counts: the camera must know that the device is ready before its check runs,
        // and the clock must have moved for the check to be due. The result also holds moves
        // queued before the call, so tests mostly look at front() or back() instead of the whole
        // list.
        dev.ReportReady();
        clock.Advance(50);
        cam.CheckState();
        return Moves();
    }
    void Lock()
    {
        // The button toggles, so this expects an unlocked panel; a second click would release the
        // lock again. A failed ASSERT leaves this helper, not the test that called it.
        QTest::mouseClick(panel.GetButton(Nav::IDC_LOCK_NAVIGATE), Qt::LeftButton);
        ASSERT_TRUE(panel.IsLocked());
    }
    void Key(QEvent::Type type, int key, Qt::KeyboardModifiers mods = Qt::NoModifier, bool repeat = false)
    {
        // The event goes straight to the panel and is handled before sendEvent returns, so key
        // tests need neither the keyboard focus nor an active window.
        QKeyEvent ev(type, key, mods, QString(), repeat);
        QApplication::sendEvent(&panel, &ev);
    }

    plat::FakeClock clock;
    FakeSite site;
    CDevicePTZ dev;
    CVideoCameraPTZ cam;
    CDDVideoWnd window;
    QWidget parent;
    CVideoBase base;
    CCameraNavigateDlg panel;
};

TEST_F(CameraNavigateTest, LayoutFollowsTheButtonSize)
{
    struct Case
    {
        int fx, fy;
    };
    // The second case makes buttons 4 pixels wider than high, which exposes a mix-up of width and
    // height that square buttons would hide.
    for (const Case c : {Case{1, 1}, Case{2, 1}}) {
        ASSERT_TRUE(panel.LayoutButtons(c.fx, c.fy));
        const int s = Nav::kImageSide, w = s + 4 * c.fx, h = s + 4 * c.fy;
        // Eight columns and two rows with gaps of 3 around and between them: 9 gaps across give
        // 27, 3 gaps down give 9.
        EXPECT_EQ(panel.size(), QSize(8 * w + 27, 2 * h + 9));
        // Left sits halfway between the two rows. Both edges are halved separately, yet their
        // difference is h for odd and even sizes: h = 20 gives 34 - 14 = 20, h = 21 gives 36 - 15
        // = 21.
        EXPECT_EQ(panel.GetButton(Nav::IDC_LEFT)->geometry(), QRect(3, (h + 9) / 2, w, (3 * h + 9) / 2 - (h + 9) / 2));
        // Columns are w + 3 apart, counted from 0: Left in 0, Up and Down in 1, Right in 2, the
        // video lock in 6 and Doppler in 7.
        EXPECT_EQ(panel.GetButton(Nav::IDC_RIGHT)->x(), 3 + 2 * (w + 3));
        EXPECT_EQ(panel.GetButton(Nav::IDC_UP)->geometry(), QRect(3 + (w + 3), 3, w, h));
        EXPECT_EQ(panel.GetButton(Nav::IDC_DOWN)->geometry(), QRect(3 + (w + 3), h + 6, w, h));
        EXPECT_EQ(panel.GetButton(Nav::IDC_DOPLER)->geometry(), QRect(3 + 7 * (w + 3), h + 6, w, h));
        EXPECT_EQ(panel.GetButton(Nav::IDC_LOCK_VIDEO)->x(), 3 + 6 * (w + 3));
    }
    // Pictures of the untouched state. Later tests see 12 for the video lock and 14 for the iris
    // once those are switched.
    EXPECT_EQ(panel.GetImageIndex(Nav::IDC_LOCK_NAVIGATE), 7);
    EXPECT_EQ(panel.GetImageIndex(Nav::IDC_LOCK_VIDEO), 11);
    EXPECT_EQ(panel.GetImageIndex(Nav::IDC_IRIS), 13);
}

TEST_F(CameraNavigateTest, ImageStripHasSeventeenDistinctPictures)
{
    const QImage strip = Nav::MakeImageStrip(24);
    ASSERT_EQ(strip.size(), QSize(24 * 17, 24));
    std::vector<QImage> images;
    for (int k = 0; k < 17; ++k) {
        images.push_back(strip.copy(k * 24, 0, 24, 24));
        // Counts pixels darker than mid-grey; more than 10 of the 576 rule out an empty picture.
        int dark = 0;
        for (int y = 0; y < 24; ++y)
            for (int x = 0; x < 24; ++x)
                dark += qGray(images.back().pixel(x, y)) < 128 ? 1 : 0;
        EXPECT_GT(dark, 10) << k;
        // Compares with all earlier pictures, so each pair is checked once, 136 in all.
        for (int j = 0; j < k; ++j)
            EXPECT_NE(images[static_cast<size_t>(j)], images.back()) << j << " " << k;
    }
}

TEST_F(CameraNavigateTest, HoldToMoveSendsOneStartAndOneStopPerAxis)
{
    CKxLogCapture log(8);
    EXPECT_FALSE(panel.GetButton(Nav::IDC_LEFT)->isEnabled());
    Lock();
    EXPECT_TRUE(cam.GetLock());
    CDynamicButton* left = panel.GetButton(Nav::IDC_LEFT);
    CDynamicButton* right = panel.GetButton(Nav::IDC_RIGHT);
    ASSERT_TRUE(left->isEnabled());
    // A press without a release is a held button; the start must go out at once.
    QTest::mousePress(left, Qt::LeftButton);
    EXPECT_EQ(Moves(), (std::vector<Sent>{{CDevicePTZ::PTZC_PAN, 0.1, 3}}));
    QTest::mousePress(right, Qt::LeftButton); // the pan axis is held already
    QTest::mouseRelease(right, Qt::LeftButton);
    QTest::mouseRelease(left, Qt::LeftButton);
    std::vector<Sent> after = ReadyAndMoves();
    ASSERT_FALSE(after.empty());
    EXPECT_EQ(after.back(), (Stop{CDevicePTZ::PTZC_PAN, 1}));
    // The queue shows that the last move is a stop, the log that it was asked for once: Right's
    // release must not stop an axis that Left holds.
    EXPECT_EQ(log.Count("CVideoCameraPTZ::CmdPan", "(0.000,1)"), 1); // the panel's CmdPan(0, 1, 0.01)
    for (const Sent& s : after)
        EXPECT_NE(s.direction, 2); // Right never went out
}

TEST_F(CameraNavigateTest, KeysSteerOnlyWhileLockedAndAutoRepeatIsFiltered)
{
    Key(QEvent::KeyPress, Qt::Key_Left);
    Key(QEvent::KeyRelease, Qt::Key_Left);
    EXPECT_TRUE(Moves().empty());

    Lock();
    Key(QEvent::KeyPress, Qt::Key_Left);
    EXPECT_EQ(Moves(), (std::vector<Sent>{{CDevicePTZ::PTZC_PAN, 0.1, 3}}));
    // Each repeat is a release and a press, both flagged. Were the flag ignored, the camera would
    // stop and start again at every repeat.
    for (int i = 0; i < 3; ++i) { // X11 auto-repeat
        Key(QEvent::KeyRelease, Qt::Key_Left, Qt::NoModifier, true);
        Key(QEvent::KeyPress, Qt::Key_Left, Qt::NoModifier, true);
    }
    const std::vector<Sent> held = ReadyAndMoves();
    // Further moves are allowed here, just no pan stop, since the key is still down.
    for (const Sent& s : held)
        EXPECT_NE(s.direction, 1) << "the held axis stopped";
    Key(QEvent::KeyRelease, Qt::Key_Left);
    EXPECT_EQ(ReadyAndMoves().back(), (Stop{CDevicePTZ::PTZC_PAN, 1}));

    struct Case
    {
        int key;
        int direction;
    };
    for (const Case c : {Case{Qt::Key_Plus, 48}, Case{Qt::Key_Minus, 32}}) {
        // Flushes the stop of the previous round; otherwise front() below could be that stop
        // instead of the new start.
        ReadyAndMoves();
        Key(QEvent::KeyPress, c.key, Qt::KeypadModifier);
        EXPECT_EQ(ReadyAndMoves().front(), (Sent{CDevicePTZ::PTZC_ZOOM, 0.1, c.direction}));
        Key(QEvent::KeyRelease, c.key, Qt::KeypadModifier);
        EXPECT_EQ(ReadyAndMoves().back(), (Stop{CDevicePTZ::PTZC_ZOOM, 16}));
    }
    // In a plain Qt dialog Escape closes it and Return presses the default button. Here such keys
    // may neither hide the panel nor drop the lock.
    for (int key : {Qt::Key_Return, Qt::Key_Escape, Qt::Key_Space})
        Key(QEvent::KeyPress, key);
    EXPECT_TRUE(panel.isVisible());
    EXPECT_TRUE(panel.IsLocked());
}

TEST_F(CameraNavigateTest, HeldMoveStopsWhenThePanelLosesItsCameraOrLock)
{
    CKxLogCapture log(4);
    CDynamicButton* up = panel.GetButton(Nav::IDC_UP);
    for (int way = 0; way < 2; ++way) {
        SCOPED_TRACE(way == 0 ? "unlock" : "another window");
        Lock();
        QTest::mousePress(up, Qt::LeftButton);
        EXPECT_EQ(Moves(), (std::vector<Sent>{{CDevicePTZ::PTZC_TILT, 0.1, 12}}));
        if (way == 0)
            QTest::mouseClick(panel.GetButton(Nav::IDC_LOCK_NAVIGATE), Qt::LeftButton);
        else
            panel.SetVideoSource(&window);
        // Passing the same window again counts as a change of source: it gives up the lock and
        // stops the move just as unlocking does.
        EXPECT_FALSE(cam.GetLock());
        EXPECT_EQ(ReadyAndMoves().back(), (Stop{CDevicePTZ::PTZC_TILT, 4}));
        // The late release of a button whose move was already cut short; what it may cause is
        // flushed before the next round.
        QTest::mouseRelease(up, Qt::LeftButton);
        ReadyAndMoves();
    }
    // Both rounds gave up the lock, but this line is logged for one of them.
    EXPECT_EQ(log.Count("Unlock video camera"), 1);
    // The next press is not swallowed.
    Lock();
    // Fails if the tilt axis is still marked as held after a cut-off move, because a press on a
    // held axis is ignored.
    QTest::mousePress(up, Qt::LeftButton);
    EXPECT_EQ(Moves(), (std::vector<Sent>{{CDevicePTZ::PTZC_TILT, 0.1, 12}}));
    QTest::mouseRelease(up, Qt::LeftButton);
}

TEST_F(CameraNavigateTest, HeldMoveStopsWhenTheFocusLeaves)
{
    QLineEdit elsewhere(&parent);
    elsewhere.move(300, 150);
    elsewhere.show();
    parent.activateWindow();
    // Qt hands the focus from widget to widget only in an active window, which some platforms
    // never grant, so the test is skipped there.
    if (!QTest::qWaitForWindowActive(&parent))
        GTEST_SKIP() << "no active window on this platform";
    Lock();
    panel.setFocus();
    Key(QEvent::KeyPress, Qt::Key_Down);
    EXPECT_EQ(Moves(), (std::vector<Sent>{{CDevicePTZ::PTZC_TILT, 0.1, 8}}));
    // No key release follows: it would go to the line edit, so the loss of focus itself has to
    // stop the tilt.
    elsewhere.setFocus();
    EXPECT_EQ(ReadyAndMoves().back(), (Stop{CDevicePTZ::PTZC_TILT, 4}));
}

TEST_F(CameraNavigateTest, LockWaitsForTheCaptureToLetGo)
{
    CKxLogCapture log(4);
    cam.SetLock(TRUE); // an alarm capture holds it
    QTest::mouseClick(panel.GetButton(Nav::IDC_LOCK_NAVIGATE), Qt::LeftButton);
    EXPECT_TRUE(panel.IsLockPending());
    EXPECT_FALSE(panel.GetButton(Nav::IDC_UP)->isEnabled());
    EXPECT_EQ(log.Count("lock is pending"), 1);
    // UpdateInfo retries a pending lock. While the other holder keeps the camera, nothing changes;
    // once it is free, the next call takes the lock and enables the buttons.
    panel.UpdateInfo();
    EXPECT_FALSE(panel.IsLocked());
    cam.SetLock(FALSE);
    panel.UpdateInfo();
    EXPECT_TRUE(panel.IsLocked());
    EXPECT_TRUE(cam.GetLock());
    EXPECT_TRUE(panel.GetButton(Nav::IDC_UP)->isEnabled());
    EXPECT_EQ(log.Count("is locked"), 1);
}

TEST_F(CameraNavigateTest, DopplerKeepsPanOff)
{
    Lock();
    QTest::mouseClick(panel.GetButton(Nav::IDC_DOPLER), Qt::LeftButton);
    EXPECT_FALSE(panel.GetButton(Nav::IDC_LEFT)->isEnabled());
    EXPECT_FALSE(panel.GetButton(Nav::IDC_RIGHT)->isEnabled());
    EXPECT_TRUE(panel.GetButton(Nav::IDC_UP)->isEnabled());
    // The keys of the disabled buttons move nothing; Up's key still tilts.
    Moves();
    for (int key : {Qt::Key_Left, Qt::Key_Right}) {
        Key(QEvent::KeyPress, key);
        Key(QEvent::KeyRelease, key);
    }
    EXPECT_TRUE(ReadyAndMoves().empty());
    Key(QEvent::KeyPress, Qt::Key_Up);
    const std::vector<Sent> tilt = ReadyAndMoves();
    ASSERT_FALSE(tilt.empty());
    EXPECT_EQ(tilt.front(), (Sent{CDevicePTZ::PTZC_TILT, 0.1, CDevicePTZ::PTZ_TILT_UP}));
    Key(QEvent::KeyRelease, Qt::Key_Up);
    ReadyAndMoves();
    QTest::mouseClick(panel.GetButton(Nav::IDC_DOPLER), Qt::LeftButton);
    EXPECT_TRUE(panel.GetButton(Nav::IDC_LEFT)->isEnabled());
    ReadyAndMoves();
    // Doppler switched on while Left's key is held: the pan still stops.
    Key(QEvent::KeyPress, Qt::Key_Left);
    const std::vector<Sent> held = ReadyAndMoves();
    ASSERT_FALSE(held.empty());
    EXPECT_EQ(held.front(), (Stop{CDevicePTZ::PTZC_PAN, 3})); // waited: axis and direction
    // This disables Left while its key is down. Keys of disabled buttons are ignored, so the
    // release that follows must not be lost that way, or the pan would run on.
    QTest::mouseClick(panel.GetButton(Nav::IDC_DOPLER), Qt::LeftButton);
    Key(QEvent::KeyRelease, Qt::Key_Left);
    std::vector<Sent> stopped = Moves();
    // One ready report may release just the Doppler command, so several rounds are collected and
    // the last move counts.
    for (int i = 0; i < 3; ++i) // behind the Doppler command
        for (const Sent& s : ReadyAndMoves())
            stopped.push_back(s);
    ASSERT_FALSE(stopped.empty());
    EXPECT_EQ(stopped.back(), (Stop{CDevicePTZ::PTZC_PAN, 1}));
}

TEST_F(CameraNavigateTest, FixedCameraCannotBeSteered)
{
    CKxLogCapture log(8);
    CVideoCamera fixed;
    CDDVideoWnd other(&site.settings);
    other.SetCamera(&fixed);
    panel.SetVideoSource(&other);
    for (int id : {Nav::IDC_LOCK_NAVIGATE, Nav::IDC_IRIS, Nav::IDC_WIPER, Nav::IDC_LEFT, Nav::IDC_UP, Nav::IDC_FAR})
        EXPECT_FALSE(panel.GetButton(id)->isEnabled()) << id;
    // A disabled button swallows clicks, so the handler is called directly to reach the panel's
    // own check.
    panel.OnDynamicButton(Nav::IDC_LEFT, true);
    EXPECT_EQ(log.Count("has no navigate capabilites"), 1);
    // other and fixed are locals that die before the fixture does, so the panel must drop them
    // here.
    panel.SetVideoSource(nullptr);
}

TEST_F(CameraNavigateTest, FotoAsksForAManualCapture)
{
    QTest::mouseClick(panel.GetButton(Nav::IDC_FOTO), Qt::LeftButton);
    EVENT ev;
    ASSERT_TRUE(site.queue.Pop(&ev));
    EXPECT_EQ(ev.kind, EVENT_MANUAL_CAPTURE);
    EXPECT_EQ(ev.color, 0x00FF0000u);
    EXPECT_EQ(GetEventText(ev), "manual capture");
    EXPECT_EQ(ev.object, static_cast<void*>(&cam));
    EXPECT_EQ(ev.index, 0);
    // The time comes in two halves and either may be zero by itself, so they are joined before the
    // test.
    EXPECT_NE(ev.time.dwLowDateTime | ev.time.dwHighDateTime, 0u);
}

TEST_F(CameraNavigateTest, IrisAndWiperFollowTheCamera)
{
    QTest::mouseClick(panel.GetButton(Nav::IDC_IRIS), Qt::LeftButton);
    EXPECT_FALSE(cam.GetIrisDay());
    EXPECT_EQ(panel.GetImageIndex(Nav::IDC_IRIS), 14);
    cam.SetIrisDay(TRUE); // the day/night switch
    // A change made at the camera shows on the button after UpdateInfo; unchecked stands for day.
    panel.UpdateInfo();
    EXPECT_FALSE(panel.GetButton(Nav::IDC_IRIS)->isChecked());
    EXPECT_EQ(panel.GetImageIndex(Nav::IDC_IRIS), 13);
}

TEST_F(CameraNavigateTest, PrevAndNextWrapAndVideoLockFreezesThePane)
{
    CKxLogCapture log(4);
    CVideoCamera second;
    CVideoCaptureDevice board;
    board.CreatePins(2, 0);
    ASSERT_TRUE(Cable(&cam, 0, &board, 0));
    ASSERT_TRUE(Cable(&second, 0, &board, 1));
    CDDVideoWnd other(&site.settings);
    board.SetSource(0, &window);
    board.SetSource(1, &other);
    site.boards = {&board};
    CVideoFrameWnd pane;
    CVideoListWnd strip;
    ASSERT_TRUE(pane.Create(&parent, 0, 0, 200, 150));
    ASSERT_TRUE(strip.Create(&parent, 0, 150, 200, 130));
    base.SetPanes(&pane, &strip, &panel);
    pane.SetVideoWnd(&window);
    strip.AddVideo(&other);

    // One camera in the list: Next comes back to it.
    QTest::mouseClick(panel.GetButton(Nav::IDC_NEXT), Qt::LeftButton);
    EXPECT_EQ(log.Count("already is in main video wnd"), 1);

    other.SetCamera(&second);
    site.cameras = {&cam, &second};
    // Wraps at both ends of the list of two: Prev goes from index 0 to 1, Next from 1 back to 0.
    QTest::mouseClick(panel.GetButton(Nav::IDC_PREV), Qt::LeftButton);
    EXPECT_EQ(pane.GetVideoWnd(), &other);
    EXPECT_EQ(panel.GetVideoSource(), &other);
    QTest::mouseClick(panel.GetButton(Nav::IDC_NEXT), Qt::LeftButton);
    EXPECT_EQ(pane.GetVideoWnd(), &window);

    QTest::mouseClick(panel.GetButton(Nav::IDC_LOCK_VIDEO), Qt::LeftButton);
    EXPECT_TRUE(base.IsVideoLocked());
    EXPECT_FALSE(panel.GetButton(Nav::IDC_NEXT)->isEnabled());
    EXPECT_EQ(panel.GetImageIndex(Nav::IDC_LOCK_VIDEO), 12);
    // The lock also holds against a direct call, not just against the disabled buttons.
    base.SetControlledVideo(&other);
    EXPECT_EQ(pane.GetVideoWnd(), &window);

    // Taken apart by hand because pane and strip die first and Qt parents delete their children.
    // Here those are window, a fixture member, and other, a local, and neither may be deleted that
    // way.
    base.SetPanes(nullptr, nullptr, nullptr);
    strip.RemoveVideo(&other);
    window.setParent(nullptr);
    other.setParent(nullptr);
    panel.SetVideoSource(nullptr);
}

} // namespace

int main(int argc, char** argv)
{
    // Widgets need a QApplication, so it is made before any fixture and outlives them all. It
    // takes Qt's own options out of argv before GoogleTest reads the rest.
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
