// The site map: a full redraw of a large window with many objects, and a background
// re-render of a large bitmap after a zoom on the drawing thread.
#include "core/base/KxLogCapture.h"
#include "map/KxUIMapWholeWnd.h"
#include "platform/Files.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QPainter>

#include <cstdlib>
#include <memory>
#include <random>
#include <vector>

KX_BUILD_STAMP();

namespace {

// A sensor-like mark: a state square, a name tick and the selection ring.
class Mark : public CKxUIMapObject
{
public:
    explicit Mark(const CKxDPoint& at) : m_at(at) {}
    void OnUIMapDraw(CKxUIMapWnd* wnd, QPainter* dc, BOOL active, BOOL blink) override
    {
        const POINT p = wnd->MapToPixel(m_at);
        dc->fillRect(p.x - 4, p.y - 4, 8, 8, blink ? QColor(255, 0, 0) : QColor(0, 160, 0));
        dc->setPen(Qt::black);
        dc->drawLine(p.x + 4, p.y, p.x + 10, p.y - 6);
        if (active)
            dc->drawRect(p.x - 7, p.y - 7, 14, 14);
    }
    void DrawBackground(CKxUIMapWnd*, QPainter*) override {}
    BOOL HitTest(CKxUIMapWnd*, const CKxDRect* rect) override { return rect->Contains(m_at); }

private:
    CKxDPoint m_at;
};

QImage Ground(int w, int h)
{
    QImage img(w, h, QImage::Format_RGB32);
    QPainter p(&img);
    p.fillRect(img.rect(), QColor(90, 140, 70));
    for (int x = 0; x < w; x += 50)
        p.fillRect(x, 0, 2, h, QColor(200, 190, 160));
    return img;
}

std::string SavedGround(plat::TempDir& dir, int w, int h)
{
    const std::string path = plat::JoinPath(dir.Path(), "ground.bmp");
    Ground(w, h).save(QString::fromStdString(path));
    return path;
}

void BM_MapFullRedraw1920x1080With500Objects(benchmark::State& state)
{
    plat::TempDir dir;
    CKxUIMapBackground background;
    background.Load(SavedGround(dir, 1920, 1080).c_str(), nullptr, 1000.0);
    CKxUIMapZoomWnd wnd;
    wnd.Create(nullptr, &background, 0, 0, 1920, 1080);
    wnd.show();
    wnd.GetBackgroundThread().WaitForRendering(10000);
    QCoreApplication::sendPostedEvents(&wnd, kKxMapBackgroundEvent);

    std::mt19937 rng(13);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    std::vector<std::unique_ptr<Mark>> marks;
    for (int i = 0; i < 500; ++i) {
        marks.push_back(std::make_unique<Mark>(CKxDPoint(u(rng), u(rng))));
        wnd.Link(marks.back().get());
    }
    wnd.SetActiveObject(marks[7].get());
    QImage screen(1920, 1080, QImage::Format_RGB32);
    BOOL blink = FALSE;
    for (auto _ : state) {
        blink = !blink;
        wnd.UpdateInfo(blink);
        QPainter p(&screen);
        wnd.PaintClient(&p); // what the paint does: the back buffer, then every object
        p.end();
        benchmark::DoNotOptimize(screen.constBits());
    }
    wnd.UnlinkAllObjects();
}
BENCHMARK(BM_MapFullRedraw1920x1080With500Objects)->Unit(benchmark::kMillisecond);

// The time from the request to the finished rendering, all of it on the drawing thread.
void BM_MapBackgroundRerender4000x3000AfterZoom(benchmark::State& state)
{
    plat::TempDir dir;
    CKxUIMapBackground background;
    background.Load(SavedGround(dir, 4000, 3000).c_str(), nullptr, 1000.0);
    QObject receiver;
    CKxUIMapBackgroundThread thread;
    thread.Create(&receiver, &background);
    const RECT client{0, 0, 1920, 1080};
    // The view rectangle of a 4:3 picture in 1920 x 1080, zoomed around its centre.
    const double vw = 1440.0;
    const double vh = 1080.0;
    // Alternating between the zoom asked for and half a step more, as a zooming user does.
    int step = 0;
    for (auto _ : state) {
        const double zoom = static_cast<double>(state.range(0)) + 0.5 * (step++ % 2);
        RECT map;
        map.left = static_cast<LONG>(960 - zoom * vw / 2);
        map.right = static_cast<LONG>(960 + zoom * vw / 2);
        map.top = static_cast<LONG>(540 - zoom * vh / 2);
        map.bottom = static_cast<LONG>(540 + zoom * vh / 2);
        thread.InitDraw(&client, &map);
        thread.WaitForRendering(10000);
    }
    thread.Destroy();
    QCoreApplication::removePostedEvents(&receiver);
}
BENCHMARK(BM_MapBackgroundRerender4000x3000AfterZoom)->Arg(1)->Arg(3)->Arg(10)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    CKxLogCapture::Silence();
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
