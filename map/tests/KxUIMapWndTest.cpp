/*
 * Drives the whole-site window and the zoom window together, linked as in the program, with real
 * mouse events, a fake clock and the real drawing threads. A change of view asks a window's thread
 * for a rendering; the finished picture reaches the back buffer only when the posted notification
 * is delivered, and the objects are drawn over it in the paint. Tests that look at a new
 * background therefore call Settle first and Grab after it. Links and selection are mirrored
 * between the two windows, while the show handler collects its notifications in one list.
 */
#include "map/KxUIMapWholeWnd.h"

#include "core/base/KxLogCapture.h"
#include "platform/Clock.h"
#include "platform/Files.h"
#include "tests/kit/Waits.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QPainter>
#include <QTest>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

KX_BUILD_STAMP();

namespace {

QApplication& App()
{
    // QApplication keeps a reference to argc and uses argv for its whole life, so both must be
    // static.
    static int argc = 1;
    static char name[] = "ovra_map_wnd_test";
    static char* argv[] = {name, nullptr};
    // Kept to the end of the process: QTest's pointing device must not outlive it at exit.
    static QApplication* app = new QApplication(argc, argv);
    return *app;
}

const QRgb kGround = qRgb(40, 120, 40);
const QRgb kMark = qRgb(255, 0, 0);
const QRgb kActiveMark = qRgb(255, 255, 0);
const QRgb kCoverage = qRgb(0, 0, 255);

// A mark at a map point: 8 x 8 pixels in the blink phase, 4 x 4 otherwise, and a
// one-pixel coverage dot in the background.
class Mark : public CKxUIMapObject
{
public:
    explicit Mark(double x, double y) : at(x, y) {}
    void OnUIMapDraw(CKxUIMapWnd* wnd, QPainter* dc, BOOL active, BOOL blink) override
    {
        ++draws;
        const POINT p = wnd->MapToPixel(at);
        const int half = blink ? 4 : 2;
        dc->fillRect(p.x - half, p.y - half, 2 * half, 2 * half, QColor(active ? kActiveMark : kMark));
    }
    void DrawBackground(CKxUIMapWnd* wnd, QPainter* dc) override
    {
        ++backgrounds;
        const POINT p = wnd->MapToPixel(at);
        // Ten pixels off the point, outside the foreground mark, which reaches 4 at most, so the
        // two can be told apart by pixel.
        dc->fillRect(p.x + 10, p.y + 10, 1, 1, QColor(kCoverage));
    }
    BOOL HitTest(CKxUIMapWnd*, const CKxDRect* rect) override { return rect->Contains(at); }

    CKxDPoint at;
    int draws = 0;
    int backgrounds = 0;
};

// Holds a window's rendering surface from another thread, as a rendering in progress.
class SurfaceHold
{
public:
    // Returns only when the other thread owns the surface, so the caller can rely on it being busy
    // from then on. The lock is taken in a thread of its own because a timed_mutex must be
    // released by its owner and must not be tried again by it.
    explicit SurfaceHold(CKxUIMapBackgroundThread& t)
        : m_thread([this, &t] {
              std::lock_guard<std::timed_mutex> surface(t.SurfaceLockForTest());
              std::unique_lock<std::mutex> lock(m_m);
              m_held = true;
              m_cv.notify_all();
              m_cv.wait(lock, [this] { return m_release; });
          })
    {
        std::unique_lock<std::mutex> lock(m_m);
        m_cv.wait(lock, [this] { return m_held; });
    }
    // Lets the thread finish and joins it before the mutex and the condition it uses are
    // destroyed.
    ~SurfaceHold()
    {
        {
            std::lock_guard<std::mutex> lock(m_m);
            m_release = true;
        }
        m_cv.notify_all();
        m_thread.join();
    }

private:
    std::mutex m_m;
    std::condition_variable m_cv;
    bool m_held = false;
    bool m_release = false;
    // Must stay the last member: members are built in this order, and the thread uses the mutex,
    // the condition and the flags as soon as it starts.
    std::thread m_thread;
};

// Two linked 400 x 400 windows side by side in one dialog, over a 1000 x 500 ground picture 600
// world units wide. At zoom 1 the map fills rows 100 to 300 of each window, with black above and
// below.
class MapWnd : public ::testing::Test
{
protected:
    void SetUp() override
    {
        App();
        plat::SetClock(&clock);
        ASSERT_TRUE(dir.IsValid());
        QImage ground(1000, 500, QImage::Format_RGB32);
        ground.fill(kGround);
        const std::string path = plat::JoinPath(dir.Path(), "ground.png");
        ASSERT_TRUE(ground.save(QString::fromStdString(path)));
        ASSERT_EQ(background.Load(path.c_str(), nullptr, 600.0), TRUE);
        dialog.resize(800, 400);
        whole.SetShowHandler([this](CKxUIMapObject* obj) { shown.push_back(obj); });
        ASSERT_EQ(whole.Create(&dialog, &background, 0, 0, 400, 400), TRUE);
        ASSERT_EQ(zoom.Create(&dialog, &background, 400, 0, 400, 400), TRUE);
        // As the main dialog does: the two windows know each other.
        ASSERT_EQ(whole.LinkZoomWnd(&zoom), 1);
        whole.show();
        zoom.show();
        dialog.show();
        Settle();
    }
    // The clock is a member of the fixture, so the global pointer to it must go before the fixture
    // does.
    void TearDown() override { plat::SetClock(nullptr); }

    // Waits for the latest renderings and delivers their notifications.
    void Settle()
    {
        for (CKxUIMapWnd* w : {static_cast<CKxUIMapWnd*>(&whole), static_cast<CKxUIMapWnd*>(&zoom)})
            ASSERT_TRUE(w->GetBackgroundThread().WaitForRendering(kit::kEventuallyMs));
        // Waiting alone does not change the windows: a back buffer is filled only when the
        // notification is delivered, here to all receivers at once.
        QCoreApplication::sendPostedEvents(nullptr, kKxMapBackgroundEvent);
    }
    static QPoint Px(const CKxUIMapWnd& w, const CKxDPoint& m)
    {
        const POINT p = w.MapToPixel(m);
        return QPoint(p.x, p.y);
    }
    static CKxDPoint At(const CKxUIMapWnd& w, const QPoint& q)
    {
        POINT p;
        p.x = q.x();
        p.y = q.y();
        return w.PixelToMap(p);
    }
    // The time held comes from the fake clock, so the length of a click does not depend on the
    // machine's speed.
    void Click(QWidget& w, const QPoint& p, int64_t heldMs)
    {
        QTest::mousePress(&w, Qt::LeftButton, {}, p);
        clock.Advance(heldMs);
        QTest::mouseRelease(&w, Qt::LeftButton, {}, p);
    }
    // Paints the widget at once. RGB32 makes the pixels opaque, so they compare equal to qRgb
    // values.
    static QImage Grab(QWidget& w) { return w.grab().toImage().convertToFormat(QImage::Format_RGB32); }

    // Members are built in order of declaration, so this one must stay above the widgets: SetUp
    // would be too late, as Qt aborts when a QWidget is made without an application.
    struct AppFirst
    {
        AppFirst() { App(); }
    } appFirst; // before any widget
    plat::FakeClock clock;
    plat::TempDir dir;
    CKxUIMapBackground background;
    // Parent of both windows, so it must be declared before them: they are then destroyed first
    // and detach from it. The other way round the dialog would delete its children, which are
    // members and not heap objects.
    QWidget dialog;
    CWholeAreaWnd whole;
    CKxUIMapZoomWnd zoom;
    std::vector<CKxUIMapObject*> shown;
};

} // namespace

TEST_F(MapWnd, TransformAndRenderingRequests)
{
    const RECT v = whole.GetViewRect();
    EXPECT_EQ(v.left, 0);
    EXPECT_EQ(v.top, 100);
    EXPECT_EQ(v.right, 400);
    EXPECT_EQ(v.bottom, 300);
    EXPECT_EQ(Px(whole, CKxDPoint(0.5, 0.5)), QPoint(200, 200));
    EXPECT_NEAR(whole.GetPixelsPerUnit(), 400.0 / 600.0, 1e-6);

    CKxUIMapBackgroundThread& t = whole.GetBackgroundThread();
    const int requests = t.GetRequestCount();
    whole.SetZoom(0.0, nullptr);
    whole.SetZoom(-1.0, nullptr);
    EXPECT_EQ(t.GetRequestCount(), requests);
    EXPECT_EQ(whole.GetZoom(), 1.0);

    // Minimised: the old picture stays and nothing is rendered.
    whole.resize(0, 0);
    EXPECT_EQ(t.GetRequestCount(), requests);
    EXPECT_EQ(whole.GetBackBuffer().GetWidth(), 400);
    whole.resize(400, 400);
    EXPECT_EQ(t.GetRequestCount(), requests + 1);

    // Not created: no view, no centring, no division by zero.
    CKxUIMapWnd bare;
    EXPECT_EQ(bare.GetViewRect().right, 0);
    bare.CenterOn(CKxDPoint(0.5, 0.5));
    EXPECT_EQ(bare.GetOriginX(), 0.0);
    EXPECT_EQ(At(bare, QPoint(10, 10)).x, 0.0);

    CKxLogCapture log(0);
    CKxUIMapWnd orphan;
    EXPECT_EQ(orphan.Create(&dialog, nullptr, 0, 0, 10, 10), FALSE);
    EXPECT_TRUE(log.Has("ERROR", "pBackground is NULL"));
}

TEST_F(MapWnd, BackgroundArrivesInTheBackBufferWithTheObjectsParts)
{
    Mark a(0.5, 0.5);
    ASSERT_EQ(zoom.Link(&a), 1);
    EXPECT_EQ(whole.GetObjectCount(), 1); // mirrored
    CKxLogCapture log(8);
    EXPECT_EQ(a.Redraw(), TRUE);
    Settle();
    EXPECT_TRUE(log.Has("CKxUIMapWnd::OnWmBackgroundDrawThread", "Done successfully"));
    // At least one call for each window, since the object is linked in both and each has its own
    // back buffer.
    EXPECT_GE(a.backgrounds, 2);
    const QImage g = Grab(whole);
    EXPECT_EQ(g.pixel(100, 200), kGround);
    EXPECT_EQ(g.pixel(200, 50), qRgb(0, 0, 0));   // margin above the map
    EXPECT_EQ(g.pixel(210, 210), kCoverage);      // the object's background part
    EXPECT_EQ(g.pixel(200, 200), kMark);          // its foreground, drawn in the paint
}

TEST_F(MapWnd, ZoomWindowClicksZoomAndRightClicksZoomOut)
{
    const QPoint p(100, 150);
    const CKxDPoint m = At(zoom, p);
    // 50 ms counts as a click, which zooms from 1 to 2 about the point under the cursor; the map
    // point there may shift by a pixel through rounding.
    Click(zoom, p, 50);
    EXPECT_EQ(zoom.GetZoom(), 2.0);
    EXPECT_LE((Px(zoom, m) - p).manhattanLength(), 1);

    Click(zoom, p, 250); // held: only the end of a drag
    EXPECT_EQ(zoom.GetZoom(), 2.0);

    // A right click steps down by one, from 3 to 2, and again keeps the ground under the cursor.
    zoom.SetZoom(3.0, nullptr);
    const QPoint q(300, 120);
    const CKxDPoint n = At(zoom, q);
    QTest::mousePress(&zoom, Qt::RightButton, {}, q);
    QTest::mouseRelease(&zoom, Qt::RightButton, {}, q);
    EXPECT_EQ(zoom.GetZoom(), 2.0);
    EXPECT_LE((Px(zoom, n) - q).manhattanLength(), 1);

    zoom.SetZoom(1.0, nullptr);
    // Zoom 1 is the lower end for right clicks: neither zoom nor origin may move.
    const double ox = zoom.GetOriginX();
    QTest::mousePress(&zoom, Qt::RightButton, {}, q);
    QTest::mouseRelease(&zoom, Qt::RightButton, {}, q);
    EXPECT_EQ(zoom.GetZoom(), 1.0);
    EXPECT_EQ(zoom.GetOriginX(), ox);
}

TEST_F(MapWnd, SelectionIsMirroredWithOneNotification)
{
    Mark a(0.5, 0.5);
    Mark b(0.25, 0.25);
    zoom.Link(&a);
    zoom.Link(&b);
    const QPoint pa = Px(zoom, a.at);
    Click(zoom, pa, 50);
    EXPECT_EQ(zoom.GetZoom(), 1.0); // an object: selected, not zoomed
    EXPECT_EQ(zoom.GetActiveObject(), &a);
    EXPECT_EQ(whole.GetActiveObject(), &a);
    // One entry although both windows changed: the mirrored selection must not report again.
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0], &a);
    Click(zoom, pa, 50); // already active: nothing new
    EXPECT_EQ(shown.size(), 1u);

    // A click in the whole-site window selects there and centres the zoom window.
    zoom.SetZoom(3.0, nullptr);
    const QPoint pb = Px(whole, b.at);
    QTest::mouseClick(&whole, Qt::LeftButton, {}, pb);
    EXPECT_EQ(whole.GetActiveObject(), &b);
    EXPECT_EQ(zoom.GetActiveObject(), &b);
    EXPECT_EQ(shown.size(), 2u);
    EXPECT_LE((Px(zoom, b.at) - QPoint(200, 200)).manhattanLength(), 2);

    // Deselecting reports nothing.
    EXPECT_EQ(whole.SetActiveObject(nullptr), TRUE);
    EXPECT_EQ(zoom.GetActiveObject(), nullptr);
    EXPECT_EQ(shown.size(), 2u);
    EXPECT_EQ(whole.SetActiveObject(nullptr), FALSE);
}

TEST_F(MapWnd, DragPansAndAQuickDragAlsoClicks)
{
    zoom.SetZoom(3.0, nullptr);
    const QPoint from(200, 200);
    const QPoint to(260, 230);
    const CKxDPoint grabbed = At(zoom, from);
    QTest::mousePress(&zoom, Qt::LeftButton, {}, from);
    QTest::mouseMove(&zoom, QPoint(230, 215));
    QTest::mouseMove(&zoom, to);
    EXPECT_TRUE(zoom.IsDragging());
    // Too long for a click, so the release only ends the drag and the zoom stays at 3.
    clock.Advance(300);
    QTest::mouseRelease(&zoom, Qt::LeftButton, {}, to);
    EXPECT_FALSE(zoom.IsDragging());
    EXPECT_EQ(zoom.GetZoom(), 3.0);
    EXPECT_LE((Px(zoom, grabbed) - to).manhattanLength(), 2); // the ground moved with the cursor

    QTest::mousePress(&zoom, Qt::LeftButton, {}, from);
    QTest::mouseMove(&zoom, to);
    clock.Advance(100);
    QTest::mouseRelease(&zoom, Qt::LeftButton, {}, to);
    // Held for 100 ms, the same drag also counts as a click, and 3 becomes 4.
    EXPECT_EQ(zoom.GetZoom(), 4.0);
}

TEST_F(MapWnd, WholeWindowFramesTheZoomViewInTheBlinkColours)
{
    {
        // First without a partner: there is no view to frame, which the paint's log line shows.
        ASSERT_EQ(whole.UnlinkZoomWnd(&zoom), 1);
        EXPECT_EQ(zoom.GetWholeWnd(), nullptr);
        CKxLogCapture log(12);
        whole.UpdateInfo(TRUE);
        Grab(whole);
        EXPECT_TRUE(log.Has("CKxUIMapWholeWnd::OnDrawTimer", "Done (no zoom)"));
    }
    ASSERT_EQ(whole.LinkZoomWnd(&zoom), 1);
    EXPECT_EQ(zoom.GetWholeWnd(), &whole);
    zoom.SetZoom(3.0, nullptr);
    Settle();
    const RECT r = whole.MapRectToPixel(zoom.GetVisibleRect());
    // At zoom 3 a third of the map's width is visible, about 133 of 400 pixels, so the frame is
    // big enough to test its edges and its middle.
    EXPECT_GT(r.right - r.left, 100);
    for (BOOL blink : {TRUE, FALSE}) {
        CKxLogCapture log(12);
        whole.UpdateInfo(blink);
        const QImage g = Grab(whole);
        g.save(blink ? "map_frame_blink.png" : "map_frame.png");
        EXPECT_TRUE(log.Has("CKxUIMapWholeWnd::OnDrawTimer", "Done (with zoom)"));
        const QRgb pen = blink ? qRgb(255, 255, 255) : qRgb(0, 0, 0);
        const QRgb gap = blink ? qRgb(0, 0, 0) : qRgb(255, 255, 255);
        // Each edge must hold exactly the two colours: a solid line would give one, and ground
        // showing through the gaps would give a third.
        std::set<QRgb> top;
        std::set<QRgb> left;
        for (int x = r.left; x <= r.right; ++x)
            top.insert(g.pixel(x, r.top));
        for (int y = r.top; y <= r.bottom; ++y)
            left.insert(g.pixel(r.left, y));
        EXPECT_EQ(top, (std::set<QRgb>{pen, gap})) << "blink " << blink;
        EXPECT_EQ(left, (std::set<QRgb>{pen, gap})) << "blink " << blink;
        EXPECT_EQ(g.pixel((r.left + r.right) / 2, (r.top + r.bottom) / 2), kGround); // inside untouched
    }
}

TEST_F(MapWnd, TheForegroundLeavesNoTrails)
{
    Mark a(0.5, 0.5);
    whole.Link(&a);
    const QPoint c = Px(whole, a.at);
    whole.UpdateInfo(TRUE);
    // The large mark covers offsets -4 to 3 and the small one -2 to 1, so (3,3) is painted in the
    // blink phase only.
    EXPECT_EQ(Grab(whole).pixel(c + QPoint(3, 3)), kMark);
    whole.UpdateInfo(FALSE);
    const QImage g = Grab(whole);
    EXPECT_EQ(g.pixel(c + QPoint(3, 3)), kGround); // the larger blink mark is gone
    EXPECT_EQ(g.pixel(c + QPoint(1, 1)), kMark);
}

TEST_F(MapWnd, LinksMirrorAndTheActiveObjectIsDroppedWhenUnlinked)
{
    Mark a(0.5, 0.5);
    Mark b(0.5, 0.5); // on top of a, linked later
    EXPECT_EQ(zoom.Link(&a), 1);
    EXPECT_EQ(whole.Link(&b), 1);
    EXPECT_EQ(zoom.GetObjectCount(), 2);
    EXPECT_EQ(whole.GetObjectCount(), 2);
    EXPECT_EQ(a.GetWindowCount(), 2);
    EXPECT_EQ(zoom.Link(static_cast<CKxUIMapObject*>(nullptr)), 0);
    const CKxDRect all(0.0, 1.0, 0.0, 1.0);
    EXPECT_EQ(whole.GetObjectAt(&all), &a); // the first linked
    const CKxDRect none(0.0, 0.1, 0.0, 0.1);
    EXPECT_EQ(whole.GetObjectAt(&none), nullptr);

    const int requests = whole.GetBackgroundThread().GetRequestCount();
    const int zoomRequests = zoom.GetBackgroundThread().GetRequestCount();
    EXPECT_EQ(whole.RedrawObject(nullptr), FALSE);
    EXPECT_EQ(whole.GetBackgroundThread().GetRequestCount(), requests);
    EXPECT_EQ(a.Redraw(), TRUE); // a complete new rendering in each window showing it
    EXPECT_EQ(whole.GetBackgroundThread().GetRequestCount(), requests + 1);
    EXPECT_EQ(zoom.GetBackgroundThread().GetRequestCount(), zoomRequests + 1);

    EXPECT_EQ(zoom.SetActiveObject(&a), TRUE);
    EXPECT_EQ(whole.GetActiveObject(), &a);
    // Removing the active object from one window takes it out of both and clears both selections.
    EXPECT_EQ(whole.Unlink(&a), 1);
    EXPECT_EQ(whole.GetActiveObject(), nullptr);
    EXPECT_EQ(zoom.GetActiveObject(), nullptr);
    EXPECT_EQ(a.GetWindowCount(), 0);
    EXPECT_EQ(zoom.GetObjectCount(), 1);

    // An active object destroyed while shown: both windows forget it.
    auto c = std::make_unique<Mark>(0.2, 0.2);
    zoom.Link(c.get());
    whole.SetActiveObject(c.get());
    EXPECT_EQ(zoom.GetActiveObject(), c.get());
    // The object's own destruction has to unlink it; a window that kept the pointer would use
    // freed memory at the next paint.
    c.reset();
    EXPECT_EQ(whole.GetActiveObject(), nullptr);
    EXPECT_EQ(zoom.GetActiveObject(), nullptr);
    Grab(whole); // draws the remaining object only
    EXPECT_EQ(whole.GetObjectCount(), 1);

    Mark lonely(0.1, 0.1);
    EXPECT_EQ(lonely.Redraw(), TRUE);
    whole.UnlinkAllObjects();
    EXPECT_EQ(whole.GetObjectCount(), 0);
    EXPECT_EQ(zoom.GetObjectCount(), 0);
}

TEST_F(MapWnd, RenderingsCoalesceWhileZoomingFast)
{
    CKxUIMapBackgroundThread& t = zoom.GetBackgroundThread();
    const int renders = t.GetRenderCount();
    {
        // The drawing thread cannot get the surface while this lives, so the ten requests pile up;
        // leaving the block lets it go on.
        SurfaceHold hold(t);
        for (int i = 0; i < 10; ++i)
            zoom.SetZoom(zoom.GetZoom() + 1.0, nullptr);
        EXPECT_EQ(zoom.GetZoom(), 11.0);
    }
    Settle();
    // One rendering that may have been waiting for the surface, and one for the newest view.
    EXPECT_LE(t.GetRenderCount() - renders, 2);
    RECT client;
    RECT map;
    t.GetLastRendered(client, map);
    const RECT want = zoom.MapRectToPixel(CKxDRect(0.0, 1.0, 0.0, 1.0));
    EXPECT_EQ(map.left, want.left);
    EXPECT_EQ(map.right, want.right);
    EXPECT_EQ(Grab(zoom).pixel(200, 200), kGround);
}

TEST_F(MapWnd, ABackgroundThatFailedLeavesAnEmptyMap)
{
    CKxLogCapture log(0);
    CKxUIMapBackground broken;
    EXPECT_EQ(broken.Load(plat::JoinPath(dir.Path(), "missing.png").c_str(), nullptr, 1.0), FALSE);
    EXPECT_TRUE(log.Has("ERROR", "CKxUIMapBackground::Load"));
    CKxUIMapZoomWnd w;
    // Create refuses a null background, but accepts one whose picture failed to load.
    ASSERT_EQ(w.Create(&dialog, &broken, 0, 0, 300, 200), TRUE);
    w.show();
    ASSERT_TRUE(w.GetBackgroundThread().WaitForRendering(kit::kEventuallyMs));
    QCoreApplication::sendPostedEvents(&w, kKxMapBackgroundEvent);
    const QImage g = Grab(w);
    EXPECT_EQ(g.pixel(150, 100), qRgb(127, 0, 0));
    EXPECT_EQ(g.pixel(10, 100), qRgb(0, 0, 0));
}

TEST_F(MapWnd, EitherSideMayGoFirst)
{
    // Outlives the window in the inner block, so there the window goes first and the object must
    // forget it.
    Mark a(0.5, 0.5);
    {
        CKxUIMapObjectWnd other;
        other.UpdateInfo(TRUE); // not created: only the flag
        EXPECT_EQ(other.GetBlink(), TRUE);
        other.Link(&a);
        other.SetActiveObject(&a);
        EXPECT_EQ(a.GetWindowCount(), 1);
    }
    EXPECT_EQ(a.GetWindowCount(), 0);

    auto partner = std::make_unique<CWholeAreaWnd>();
    ASSERT_EQ(partner->Create(&dialog, &background, 0, 0, 100, 100), TRUE);
    // The fixture's link is undone first, so that the zoom window can take the new partner; whole
    // stays without one to the end.
    ASSERT_EQ(whole.UnlinkZoomWnd(&zoom), 1);
    ASSERT_EQ(partner->LinkZoomWnd(&zoom), 1);
    zoom.Link(&a);
    EXPECT_EQ(partner->GetObjectCount(), 1);
    partner.reset(); // its objects stay with the zoom window
    EXPECT_EQ(zoom.GetWholeWnd(), nullptr);
    EXPECT_EQ(zoom.GetObjectCount(), 1);
    EXPECT_EQ(a.GetWindowCount(), 1);
    // A whole-site click without a zoom window only hit-tests.
    QTest::mouseClick(&whole, Qt::LeftButton, {}, Px(whole, CKxDPoint(0.1, 0.1)));
    EXPECT_EQ(whole.GetActiveObject(), nullptr);
}
