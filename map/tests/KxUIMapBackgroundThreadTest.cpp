/*
 * Runs the drawing thread against a real background and a plain QObject that takes the window's
 * place and counts notifications. Create ties the three together, InitDraw asks for a rendering of
 * the map rectangle within the client area, WaitForRendering waits for it, and Draw copies the
 * result to a painter. The tests cover the black margins, the merging of quick requests, a surface
 * held by another thread, refused calls, and a background destroyed before the thread. Rendered
 * pixels are checked only after the wait, since the thread works at the same time.
 */
#include "map/KxUIMapBackground.h"

#include "core/base/KxLogCapture.h"
#include "map/tests/MapBackgroundFixture.h"
#include "platform/Files.h"
#include "tests/kit/Waits.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <memory>
#include <thread>
#include <vector>

KX_BUILD_STAMP();

// Every surface here is at most 90 pixels wide: Qt splits wider spans over its own
// thread pool, whose hand-over the race detector cannot see.
namespace {

using namespace maptest;

const QRgb kBlack = qRgb(0, 0, 0);

// The window side of the thread: counts the notifications it is posted.
class Receiver : public QObject
{
public:
    bool event(QEvent* e) override
    {
        if (e->type() == kKxMapBackgroundEvent) {
            ++events;
            return true;
        }
        return QObject::event(e);
    }
    // Changed only while the test's own thread delivers posted events, so it needs no lock.
    int events = 0;
};

using MapBackground = maptest::BackgroundFixture;

} // namespace

TEST_F(MapBackground, ThreadRendersTheMapAndBlacksTheMargins)
{
    WriteFile(Path("red.png"), Picture(40, 20, kRed, "PNG"));
    CKxUIMapBackground b;
    ASSERT_EQ(b.Load(Path("red.png").c_str(), nullptr, 1.0), TRUE);
    // Declared before the thread object and so destroyed after it, because the thread posts events
    // to this receiver.
    Receiver wnd;
    CKxUIMapBackgroundThread t;
    ASSERT_EQ(t.Create(&wnd, &b), TRUE);
    EXPECT_EQ(t.GetBackground(), &b);

    struct Case
    {
        RECT map;
        QPoint inside;
        std::vector<QPoint> black;
    };
    // With an 80 x 80 client the first map leaves 20-pixel bands above and below, so rows 5 and 75
    // must be black; the second does the same at the sides.
    const Case cases[] = {
        {{0, 20, 80, 60}, {40, 40}, {{40, 5}, {40, 75}}},
        {{20, 0, 60, 80}, {40, 40}, {{5, 40}, {75, 40}}},
        {{-40, -40, 120, 120}, {0, 0}, {}}, // the map covers everything: no margins
    };
    const RECT client{0, 0, 80, 80};
    for (const Case& c : cases) {
        ASSERT_EQ(t.InitDraw(&client, &c.map), TRUE);
        ASSERT_TRUE(t.WaitForRendering(kit::kEventuallyMs));
        // A start colour found nowhere in the rendering, so a pixel that was not copied shows up.
        QImage img = Canvas(80, 80, qRgb(1, 2, 3));
        QPainter p(&img);
        ASSERT_EQ(t.Draw(&p), TRUE);
        p.end();
        EXPECT_EQ(img.pixel(c.inside), kRed);
        for (const QPoint& q : c.black)
            EXPECT_EQ(img.pixel(q), kBlack) << q.x() << "," << q.y();
        if (c.black.empty()) {
            EXPECT_EQ(img.pixel(79, 79), kRed);
        }
    }
    // Every rendering was announced to the window by a queued event.
    QCoreApplication::sendPostedEvents(&wnd, kKxMapBackgroundEvent);
    // No event loop runs in the test, so the notifications stayed in the queue until the call
    // above sent them.
    EXPECT_EQ(wnd.events, t.GetRenderCount());

    // A smaller destination gets only what fits; a larger one keeps its own pixels
    // beyond the rendering.
    QImage small = Canvas(40, 40, qRgb(1, 2, 3));
    {
        QPainter p(&small);
        const QSize limit(40, 40);
        EXPECT_EQ(t.Draw(&p, &limit), TRUE);
    }
    EXPECT_EQ(small.pixel(39, 39), kRed);
    QImage large = Canvas(90, 90, qRgb(1, 2, 3));
    {
        QPainter p(&large);
        EXPECT_EQ(t.Draw(&p), TRUE);
    }
    EXPECT_EQ(large.pixel(79, 79), kRed);
    EXPECT_EQ(large.pixel(85, 85), qRgb(1, 2, 3));
    t.Destroy();
    EXPECT_EQ(t.GetBackground(), nullptr);
    EXPECT_EQ(b.GetPartnerCount(), 0);
}

TEST_F(MapBackground, RequestsCoalesceAndABusySurfaceIsNotWaitedFor)
{
    CKxLogCapture log(0);
    CKxUIMapBackground b; // nothing loaded: dark red
    Receiver wnd;
    CKxUIMapBackgroundThread t;
    ASSERT_EQ(t.Create(&wnd, &b), TRUE);
    const RECT client{0, 0, 80, 80};

    // Another thread holds the surface, as a rendering in progress does.
    std::mutex m;
    std::condition_variable cv;
    bool held = false;
    bool release = false;
    std::thread holder([&] {
        // Kept through the wait below, which gives up only m; the surface stays locked until
        // release is set.
        std::lock_guard<std::timed_mutex> surface(t.SurfaceLockForTest());
        std::unique_lock<std::mutex> lock(m);
        held = true;
        cv.notify_all();
        cv.wait(lock, [&] { return release; });
    });
    {
        std::unique_lock<std::mutex> lock(m);
        cv.wait(lock, [&] { return held; });
    }
    QImage img = Canvas(80, 80);
    {
        QPainter p(&img);
        EXPECT_EQ(t.Draw(&p), FALSE);
    }
    RECT last;
    // The left edge runs from 10 to 19, so the value read back later tells which request was drawn
    // last.
    for (int i = 0; i < 10; ++i) {
        last = RECT{10 + i, 10, 70, 70};
        ASSERT_EQ(t.InitDraw(&client, &last), TRUE);
    }
    {
        std::lock_guard<std::mutex> lock(m);
        release = true;
    }
    cv.notify_all();
    holder.join();
    ASSERT_TRUE(t.WaitForRendering(kit::kEventuallyMs));
    EXPECT_GE(t.GetRenderCount(), 1);
    // Two at most: a request the thread may have taken before it met the locked surface, and the
    // newest one, which replaced the rest.
    EXPECT_LE(t.GetRenderCount(), 2);
    RECT c;
    RECT r;
    t.GetLastRendered(c, r);
    EXPECT_EQ(r.left, last.left);
    {
        QPainter p(&img);
        EXPECT_EQ(t.Draw(&p), TRUE);
    }
    EXPECT_EQ(img.pixel(40, 40), kDarkRed);
    EXPECT_EQ(img.pixel(5, 50), kBlack);
}

TEST_F(MapBackground, CreateFailuresAreLogged)
{
    CKxLogCapture log(0);
    CKxUIMapBackground b;
    Receiver wnd;
    CKxUIMapBackgroundThread t;
    EXPECT_EQ(t.Create(&wnd, nullptr), FALSE);
    EXPECT_TRUE(log.Has("ERROR", "pBackground is NULL"));
    EXPECT_EQ(t.Create(nullptr, &b), FALSE);
    EXPECT_TRUE(log.Has("ERROR", "pWnd is NULL"));
    const RECT r{0, 0, 10, 10};
    // There was no successful Create, so a request is refused.
    EXPECT_EQ(t.InitDraw(&r, &r), FALSE);
    QImage img = Canvas(10, 10);
    QPainter p(&img);
    EXPECT_EQ(t.Draw(&p), TRUE); // nothing rendered: nothing copied, and no wait
    EXPECT_EQ(t.Draw(nullptr), FALSE);
}

TEST_F(MapBackground, ABackgroundDestroyedWhileRenderingIsLetGo)
{
    WriteFile(Path("red.png"), Picture(40, 20, kRed, "PNG"));
    auto b = std::make_unique<CKxUIMapBackground>();
    ASSERT_EQ(b->Load(Path("red.png").c_str(), nullptr, 1.0), TRUE);
    Receiver wnd;
    CKxUIMapBackgroundThread t;
    ASSERT_EQ(t.Create(&wnd, b.get()), TRUE);
    const RECT client{0, 0, 80, 80};
    for (int i = 0; i < 20; ++i) {
        // Nothing waits between the requests, so a rendering may be under way when the background
        // goes.
        const RECT map{i, 0, 80 - i, 80};
        t.InitDraw(&client, &map);
    }
    b.reset(); // waits for a rendering that is drawing it
    EXPECT_EQ(t.GetBackground(), nullptr);
    const RECT map{0, 0, 80, 80};
    // The thread outlives its background: it still accepts a request and finishes it.
    ASSERT_EQ(t.InitDraw(&client, &map), TRUE);
    ASSERT_TRUE(t.WaitForRendering(kit::kEventuallyMs));
    QImage img = Canvas(80, 80);
    QPainter p(&img);
    EXPECT_EQ(t.Draw(&p), TRUE);
    p.end();
    EXPECT_EQ(img.pixel(40, 40), kBlack); // nothing left to draw
}
