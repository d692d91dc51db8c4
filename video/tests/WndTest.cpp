/*
 * Drives the video windows by hand on the UI thread: frames go straight into UpdateVideo, time
 * moves on a fake clock, and posted events run only when a test processes them. That makes the
 * contents of the preview ring and the number of repaints exact. Further tests read pixels from a
 * grabbed picture, send mouse clicks, and compare the geometry that the main pane and the strip
 * give their windows. The windows live on the stack, so tests that place them in a parent detach
 * them at the end.
 */
#include "video/wnd/VideoWnd.h"

#include "core/base/KxLogCapture.h"
#include "platform/Clock.h"
#include "video/tests/VideoTestKit.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>

#include <thread>

KX_BUILD_STAMP();

using videotest::Frame;

namespace {


// Needs no lock: both calls come on the UI thread, from a mouse press or from the posted frame
// event, even when another thread feeds the frames.
class FakeOwner : public IVideoWndOwner
{
public:
    void SetControlledVideo(CVideoCaptureWnd* window) override { controlled.push_back(window); }
    void OnDemoVideoTime(CDDVideoWnd*, double seconds) override { times.push_back(seconds); }
    std::vector<CVideoCaptureWnd*> controlled;
    std::vector<double> times;
};

// Windows on the fake clock, fed by hand; frame k's first blue byte is k.
class WndFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        plat::SetClock(&clock);
    }
    // The clock is a member of the fixture, so the global pointer to it must be dropped before the
    // fixture goes.
    void TearDown() override { plat::SetClock(nullptr); }
    void Feed(CDDVideoWnd& w, int k, int w0 = 4, int h0 = 2)
    {
        // The frame is gone when Feed returns, so whatever a later Capture yields is the window's
        // own copy. The sample time follows the number: frame 200 is at 20.0 s.
        Frame f(w0, h0, 0, 0, static_cast<BYTE>(k));
        w.UpdateVideo(&f.header, f.bits.data(), k * 0.1);
    }
    static int FrameNumber(CKxImageDIB& img)
    {
        CKxLock lock(img.GetLock());
        // The first stored byte is the blue of the first pixel, where Feed put the number; -1
        // stands for an image without bits.
        return img.m_pBits ? img.m_pBits[0] : -1;
    }

    plat::FakeClock clock;
    SETTINGS_DATA site;
    FakeOwner owner;
};

} // namespace

TEST_F(WndFixture, PreviewRingServesWhatItKept)
{
    CKxLogCapture log(4);
    CDDVideoWnd w(&site, &owner);
    CKxImageDIB out;
    // The window has not been created; frames are kept and captured all the same, only repaints
    // need Create.
    Feed(w, 1);
    EXPECT_TRUE(w.Capture(out, 0));
    EXPECT_EQ(FrameNumber(out), 1);
    // Length 0 keeps nothing: every older frame is refused.
    for (DWORD ms : {1u, 500u, 1000u, 4500u})
        EXPECT_FALSE(w.Capture(out, ms)) << ms;
    EXPECT_TRUE(log.Has("Requested preview image (-500) was already discarded"));
    EXPECT_TRUE(log.Has("Requested preview image (-4500) was already discarded"));

    // Ring 3 after 2 s of frames every 100 ms: previews at 0, 600, 1200 and 1800 ms.
    w.SetPreviewLength(3);
    // The frames kept are 10, 16, 22 and 28; with three slots, 28 has overwritten 10.
    for (int k = 0; k <= 20; ++k)
    {
        Feed(w, 10 + k);
        clock.Advance(100);
    }
    EXPECT_EQ(w.GetStoredPreviews(), 3);
    struct Case
    {
        // Requests round up to steps of 500 ms: 1 and 500 go one preview back to 28, 501 and 1000
        // go two back to 22. 1500 gives 3, which is not below the stored count of 3, and is
        // refused.
        DWORD ms;
        int frame; // -1: refused
    } cases[] = {{500, 28}, {1, 28}, {501, 22}, {1000, 22}, {1500, -1}, {3000, -1}};
    for (const Case& c : cases)
    {
        // Emptied first, so a picture left from the case before cannot pass for a new one.
        out.Free();
        EXPECT_EQ(w.Capture(out, c.ms), c.frame >= 0 ? TRUE : FALSE) << c.ms;
        if (c.frame >= 0)
        {
            EXPECT_EQ(FrameNumber(out), c.frame) << c.ms;
        }
    }

    // A new length starts the ring afresh.
    w.SetPreviewLength(5);
    EXPECT_EQ(w.GetStoredPreviews(), 0);
    EXPECT_FALSE(w.Capture(out, 500));
    // Lengths above the ring's size are cut to it, here to 10.
    w.SetPreviewLength(25);
    EXPECT_EQ(w.GetPreviewLength(), 10);

    // Through the routing graph's own setter: taken up before the next capture.
    for (int k = 0; k < 3; ++k)
    {
        // 600 ms is more than the preview interval, so each of the three frames is stored.
        clock.Advance(600);
        Feed(w, 40 + k);
    }
    EXPECT_EQ(w.GetStoredPreviews(), 3);
    // The cast reaches the base setter, which does not touch the ring. Capture compares the
    // lengths first, finds 2 in place of 10 and empties the ring, so the request finds nothing.
    static_cast<CVideoCaptureSource&>(w).SetPreviewLength(2);
    EXPECT_FALSE(w.Capture(out, 500));
    EXPECT_EQ(w.GetStoredPreviews(), 0);
}

TEST_F(WndFixture, CaptureIsACopy)
{
    CDDVideoWnd w(&site, &owner);
    Feed(w, 7, 320, 240);
    CKxImageDIB out;
    ASSERT_TRUE(w.Capture(out, 0));
    Feed(w, 9, 640, 480); // the frame is reallocated
    EXPECT_EQ(FrameNumber(out), 7);
    CKxLock lock(out.GetLock());
    EXPECT_EQ(static_cast<int>(out.m_pInfo->biWidth), 320);
    EXPECT_EQ(static_cast<int>(out.m_pInfo->biHeight), -240); // the row order travels with the copy
    EXPECT_NE(out.m_pBits, w.m_Frame.m_pBits);
}

TEST_F(WndFixture, OneQueuedPaintCarriesTheLatestTime)
{
    CDDVideoWnd w(&site, &owner);
    ASSERT_TRUE(w.Create(nullptr, 0, 0, 160, 120));
    // A stalled UI thread: 200 frames from another thread, no event processed.
    std::thread feeder([&] {
        // The modulo leaves 1 to 200 unchanged, so the last sample time is 20.0 s.
        for (int k = 1; k <= 200; ++k)
            Feed(w, k % 250);
    });
    feeder.join();
    // All 200 frames share one queued event: the first one set the flag, and no event has run
    // since to clear it.
    EXPECT_TRUE(w.IsPaintPending());
    QCoreApplication::processEvents();
    ASSERT_EQ(owner.times.size(), 1u);
    EXPECT_NEAR(owner.times[0], 20.0, 1e-6);
    EXPECT_FALSE(w.IsPaintPending());
    // A second round shows that no other frame event was waiting in the queue.
    QCoreApplication::processEvents();
    EXPECT_EQ(owner.times.size(), 1u);

    // Not created: no paint is asked for.
    w.DestroyWindow();
    Feed(w, 3);
    EXPECT_FALSE(w.IsPaintPending());
}

TEST_F(WndFixture, CaptionFollowsTheCamera)
{
    CDDVideoWnd w(&site, &owner);
    CVideoCamera camera;
    camera.SetName("Gate 3");
    w.SetCamera(&camera);
    EXPECT_STREQ(w.GetCaption(), "Gate 3");
    EXPECT_EQ(w.windowTitle(), QString("Gate 3"));
    EXPECT_EQ(camera.GetWindow(), &w);
    // Removing the camera also clears the camera's pointer back to the window.
    w.SetCamera(nullptr);
    EXPECT_STREQ(w.GetCaption(), "Unknown camera");
    EXPECT_EQ(camera.GetWindow(), nullptr);
    w.SetCaptionText(std::string(400, 'x').c_str());
    // A long caption is cut to 259 characters, 260 with the terminator.
    EXPECT_EQ(std::strlen(w.GetCaption()), 259u);
}

TEST_F(WndFixture, WindowShowsFrameAndCaptionInSiteColour)
{
    // Neither the blue frame nor its scaling gives pure green, so pixels of exactly this colour
    // belong to the caption.
    site.colorVideo = RGBColor(0, 255, 0);
    CDDVideoWnd w(&site, &owner);
    ASSERT_TRUE(w.Create(nullptr, 0, 0, 200, 150));
    Frame f(320, 240, 0, 0, 255);
    w.UpdateVideo(&f.header, f.bits.data(), 0.0);
    w.SetCaptionText("Fence west");
    // grab paints the widget directly, without waiting for a paint event; RGB32 makes the pixels
    // comparable with qRgb.
    const QImage img = w.grab().toImage().convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(img.size(), QSize(200, 150));
    EXPECT_EQ(img.pixel(100, 20), qRgb(0, 0, 255));
    int green = 0, greenTop = 150;
    for (int y = 0; y < 150; ++y)
        for (int x = 0; x < 200; ++x)
            if (img.pixel(x, y) == qRgb(0, 255, 0))
            {
                ++green;
                greenTop = std::min(greenTop, y);
            }
    EXPECT_GT(green, 10);
    // The caption sits at the bottom: its highest pixel lies at most the font height plus 4 above
    // the lower edge.
    EXPECT_GE(greenTop, 150 - std::abs(static_cast<int>(site.fontVideo.lfHeight)) - 4);

    // A larger font after the site's change.
    site.fontVideo.lfHeight = -32;
    // The window keeps a font built from the site's settings, so a changed height shows only after
    // this call.
    w.UpdateFonts();
    const QImage big = w.grab().toImage().convertToFormat(QImage::Format_RGB32);
    int bigTop = 150;
    for (int y = 0; y < 150; ++y)
        for (int x = 0; x < 200; ++x)
            if (big.pixel(x, y) == qRgb(0, 255, 0))
                bigTop = std::min(bigTop, y);
    EXPECT_LT(bigTop, greenTop);
}

TEST_F(WndFixture, ClickAsksForTheMainPane)
{
    CDDVideoWnd w(&site, &owner);
    ASSERT_TRUE(w.Create(nullptr, 0, 0, 160, 120));
    QTest::mouseClick(&w, Qt::LeftButton, {}, QPoint(10, 10));
    // The right button must leave the list as it is, so one entry remains after both clicks.
    QTest::mouseClick(&w, Qt::RightButton, {}, QPoint(10, 10));
    ASSERT_EQ(owner.controlled.size(), 1u);
    EXPECT_EQ(owner.controlled[0], &w);
}

TEST_F(WndFixture, MainPaneTakesTheLargestFourByThree)
{
    // The cases are a pane that is too wide, one that fits exactly, one that is too tall, and an
    // empty one.
    struct Case
    {
        int w, h;
        RECT r;
    } cases[] = {
        {400, 200, {66, 0, 334, 200}}, // 268 wide: the margin 133 is odd
        {400, 300, {0, 0, 400, 300}},
        {400, 400, {0, 50, 400, 350}},
        {0, 0, {0, 0, 0, 0}},
    };
    for (const Case& c : cases)
    {
        const RECT r = CVideoFrameWnd::Layout(c.w, c.h);
        EXPECT_EQ(r.left, c.r.left) << c.w << "x" << c.h;
        EXPECT_EQ(r.top, c.r.top) << c.w << "x" << c.h;
        EXPECT_EQ(r.right, c.r.right) << c.w << "x" << c.h;
        EXPECT_EQ(r.bottom, c.r.bottom) << c.w << "x" << c.h;
    }
    CVideoFrameWnd pane;
    ASSERT_TRUE(pane.Create(nullptr, 0, 0, 400, 200));
    CDDVideoWnd w(&site, &owner);
    ASSERT_TRUE(w.Create(nullptr, 0, 0, 16, 12));
    EXPECT_FALSE(pane.SetVideoWnd(nullptr));
    ASSERT_TRUE(pane.SetVideoWnd(&w));
    EXPECT_EQ(w.parentWidget(), &pane);
    EXPECT_EQ(w.geometry(), QRect(66, 0, 268, 200));
    pane.show(); // shown by the main dialog's layout
    // Qt holds back the resize event of a hidden widget, so without the show above the pane would
    // not arrange its window here.
    pane.resize(400, 400);
    EXPECT_EQ(w.geometry(), QRect(0, 50, 400, 300));
    EXPECT_EQ(w.GetClientSize(), QSize(400, 300));
    pane.DestroyWindow();
    EXPECT_EQ(pane.GetVideoWnd(), nullptr);
    // A Qt parent deletes its children, and this one is on the stack. Detaching it removes any
    // dependence on the order of destruction.
    w.setParent(nullptr);
}

TEST_F(WndFixture, StripPlacesWindowsOnTiles)
{
    CVideoListWnd strip;
    ASSERT_TRUE(strip.Create(nullptr, 0, 0, 340, 140));
    CDDVideoWnd a(&site, &owner), b(&site, &owner), c(&site, &owner);
    for (CDDVideoWnd* w : {&a, &b, &c})
    {
        // Placed outside the strip at an odd size, so a matching geometry later can only come from
        // the strip.
        ASSERT_TRUE(w->Create(nullptr, -100, -100, 16, 12));
        ASSERT_TRUE(strip.AddVideo(w));
        EXPECT_EQ(w->parentWidget(), &strip);
    }
    for (int i = 0; i < 3; ++i)
    {
        RECT tile;
        const BOOL visible = strip.GetItemRect(i, &tile);
        auto* w = static_cast<CDDVideoWnd*>(strip.GetItem(i));
        // isVisibleTo asks whether the window would show if the strip did, so the answer does not
        // depend on the strip being on screen.
        EXPECT_EQ(w->isVisibleTo(&strip), visible != FALSE) << i;
        if (visible)
        {
            EXPECT_EQ(w->geometry(), ToQRect(tile)) << i;
        }
        // Checked for hidden tiles too: an item's rectangle has the full tile size whether or not
        // it is in view.
        EXPECT_EQ(tile.right - tile.left, 160);
        EXPECT_EQ(tile.bottom - tile.top, 120);
    }
    EXPECT_TRUE(strip.RemoveVideo(&a));
    // A removed window is only hidden and stays a child of the strip, so a is detached below with
    // the others.
    EXPECT_FALSE(a.isVisibleTo(&strip));
    strip.DestroyWindow();
    for (CDDVideoWnd* w : {&a, &b, &c})
        w->setParent(nullptr);
}

// The application lives on main's stack and goes before the exit handlers run.
int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
