// The site's sensors: one 250 ms check of 500 KXS sensors with 4 new targets each, and
// a full map redraw (background and foreground) of those sensors at 1920 x 1080.
#include "core/base/KxLogCapture.h"
#include "map/KxUIMapWholeWnd.h"
#include "platform/Files.h"
#include "site/events/Event.h"
#include "site/sensors/SensorKXS.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QPainter>

#include <cstdlib>
#include <memory>
#include <random>
#include <vector>

KX_BUILD_STAMP();

namespace {

// The least a sensor needs of its site: a queue for its events. Change notices are ignored, so
// they add nothing to the figures.
class BenchSite : public ISensorSite
{
public:
    CEventQueue* GetEventQueue() override { return &queue; }
    void SetModified() override {}
    // Pops until the queue is empty and drops the events. It runs after each round of checks, so
    // that events do not pile up from tick to tick in the fixed-size queue.
    void Drain()
    {
        EVENT ev;
        while (queue.Pop(&ev)) {
        }
    }
    CEventQueue queue{KX_EVENT_QUEUE_SIZE};
};

// A border of 25 vertices, from -60 to 60 in steps of 5.
CBorderKXS Border()
{
    CBorderKXS b;
    for (int a = -60; a <= 60; a += 5)
        b.Add(KXS_BORDER_VERTEX{{double(a), double(a)}, {0.9, 0.5}, {0, 0}});
    return b;
}

// Two separate rectangles, both from -0.1 to 0.1 across: zone 1 spans 0.3 to 0.5 and zone 2 spans
// 0.6 to 0.8.
KXS_HZ_ARRAY Zones()
{
    KXS_HZ_ARRAY z;
    for (int k = 0; k < 2; ++k) {
        KXS_HZ_POLYGON& p = z.AddEmptyRef();
        p.nZone = k + 1;
        const double x = 0.3 + 0.3 * k;
        CKxDPoint pts[] = {{x, -0.1}, {x + 0.2, -0.1}, {x + 0.2, 0.1}, {x, 0.1}};
        for (auto& pt : pts)
            p.Add(pt);
    }
    z.nZoneFlags[1] = 1;
    return z;
}

struct Site
{
    explicit Site(int count)
    {
        // The fixed seed repeats the same headings and positions in each run of a build, so that
        // runs can be compared.
        std::mt19937 rng(5);
        std::uniform_real_distribution<double> u(0.0, 1.0);
        const CBorderKXS border = Border();
        const KXS_HZ_ARRAY zones = Zones();
        for (int i = 0; i < count; ++i) {
            auto s = std::make_unique<CSensorKXS>();
            s->SetSensorArray(&site);
            s->SetSensorIndex(i);
            s->SetRange(100.0);
            s->SetHeading(u(rng) * 360.0);
            s->SetBorder(border);
            s->SetPosition(u(rng), u(rng));
            s->OnGetHZ(zones);
            // A first check with the border and zones in place; whatever it posts is drained below
            // and stays out of the first tick.
            s->CheckState();
            sensors.push_back(std::move(s));
        }
        site.Drain();
    }
    // One tick: every sensor reports 4 targets, then the checks run.
    void Tick(int n)
    {
        // The third argument moves on by 7 a tick and the four targets lie 40 apart: tick 1 gives
        // 7, 47, 87 and 127, with last arguments 0.1, 0.3, 0.5 and 0.7. As 7 and 360 share no
        // factor, the pattern repeats only after 360 ticks.
        for (auto& s : sensors)
            for (int t = 0; t < 4; ++t)
                s->OnTarget(t & 1, 0, (n * 7 + t * 40) % 360, 0.1 + 0.2 * t);
        for (auto& s : sensors)
            s->CheckState();
        site.Drain();
    }

    // Declared before the sensors, so it is destroyed after them: they hold a pointer to it.
    BenchSite site;
    std::vector<std::unique_ptr<CSensorKXS>> sensors;
};

void BM_KxsCheckState500SensorsX4Targets(benchmark::State& state)
{
    Site site(500);
    // The count runs on from the warm-up into the timed ticks, so the targets keep moving instead
    // of starting over.
    int n = 0;
    for (int i = 0; i < 30; ++i)
        site.Tick(n++); // full target lists, as on a busy site
    for (auto _ : state)
        site.Tick(n++);
    state.SetLabel("per 250 ms tick, 2000 targets queued and checked");
}
BENCHMARK(BM_KxsCheckState500SensorsX4Targets)->Unit(benchmark::kMillisecond);

// The checks alone, targets queued outside the timing.
void BM_KxsCheckStateOnly500SensorsX4Targets(benchmark::State& state)
{
    Site site(500);
    int n = 0;
    for (int i = 0; i < 30; ++i)
        site.Tick(n++);
    for (auto _ : state) {
        state.PauseTiming();
        // The same spread as in Tick, but with the first argument 0 for each target, where Tick
        // alternates 0 and 1.
        for (auto& s : site.sensors)
            for (int t = 0; t < 4; ++t)
                s->OnTarget(0, 0, (n * 7 + t * 40) % 360, 0.1 + 0.2 * t);
        ++n;
        state.ResumeTiming();
        for (auto& s : site.sensors)
            s->CheckState();
        // The drain is inside the timing, so the figure is the checks plus the emptying of the
        // queue.
        site.site.Drain();
    }
}
BENCHMARK(BM_KxsCheckStateOnly500SensorsX4Targets)->Unit(benchmark::kMillisecond);

// A shown map window with 500 linked sensors that already have targets. Members are destroyed in
// reverse order: the sensors, the window, the background it was given, then the folder.
struct MapSite
{
    MapSite()
    {
        const std::string path = plat::JoinPath(dir.Path(), "ground.bmp");
        QImage img(1920, 1080, QImage::Format_RGB32);
        img.fill(QColor(90, 140, 70));
        img.save(QString::fromStdString(path));
        // 10 km across, 500 sensors of 100 m range: each coverage spans 38 pixels.
        background.Load(path.c_str(), nullptr, 10000.0);
        wnd.Create(nullptr, &background, 0, 0, 1920, 1080);
        wnd.show();
        // The background is rendered on its own thread. No event loop runs here, so after the wait
        // its posted event is delivered by hand; without that the window would not have handled it
        // before the drawing starts.
        wnd.GetBackgroundThread().WaitForRendering(10000);
        QCoreApplication::sendPostedEvents(&wnd, kKxMapBackgroundEvent);
        // Three ticks give each sensor 12 targets before the first drawing.
        for (int i = 0; i < 3; ++i)
            site.Tick(i);
        for (auto& s : site.sensors)
            wnd.Link(s.get());
        wnd.SetActiveObject(site.sensors[7].get());
    }
    // The sensors are destroyed before the window, so they are unlinked while both still exist.
    ~MapSite() { wnd.UnlinkAllObjects(); }

    plat::TempDir dir;
    CKxUIMapBackground background;
    CKxUIMapZoomWnd wnd;
    Site site{500};
};

// What a new background rendering adds: every sensor's border, hidden zones and sectors.
void BM_SensorMapBackground500Kxs1920x1080(benchmark::State& state)
{
    MapSite m;
    QImage buffer(1920, 1080, QImage::Format_RGB32);
    for (auto _ : state) {
        // A painter for each pass, ended before the pixels are read and before the next one opens
        // on the same image; its set-up is in the figure.
        QPainter p(&buffer);
        m.wnd.OnDrawBackground(&p);
        p.end();
        benchmark::DoNotOptimize(buffer.constBits());
    }
}
BENCHMARK(BM_SensorMapBackground500Kxs1920x1080)->Unit(benchmark::kMillisecond);

// What every paint does: the back buffer, then every sensor's mark and targets.
void BM_SensorMapForeground500Kxs1920x1080(benchmark::State& state)
{
    MapSite m;
    QImage screen(1920, 1080, QImage::Format_RGB32);
    BOOL blink = FALSE;
    for (auto _ : state) {
        // Flipped at each paint, so that both blink phases are drawn in equal share; UpdateInfo is
        // timed with the paint.
        blink = !blink;
        m.wnd.UpdateInfo(blink);
        QPainter p(&screen);
        m.wnd.PaintClient(&p);
        p.end();
        benchmark::DoNotOptimize(screen.constBits());
    }
}
BENCHMARK(BM_SensorMapForeground500Kxs1920x1080)->Unit(benchmark::kMillisecond);

// Both: the redraw after a change of the site picture.
void BM_SensorMapFullRedraw500Kxs1920x1080(benchmark::State& state)
{
    MapSite m;
    QImage screen(1920, 1080, QImage::Format_RGB32);
    for (auto _ : state) {
        QPainter p(&screen);
        // The background goes first, as the foreground is drawn over it in the same image.
        m.wnd.OnDrawBackground(&p);
        m.wnd.OnDraw(&p);
        p.end();
        benchmark::DoNotOptimize(screen.constBits());
    }
}
BENCHMARK(BM_SensorMapFullRedraw500Kxs1920x1080)->Unit(benchmark::kMillisecond);

} // namespace

// Its own main, because the widgets need a QApplication that exists before the first benchmark and
// outlives the last.
int main(int argc, char** argv)
{
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    CKxLogCapture::Silence();
    // Qt takes its own options out of argc and argv first, so the check for unrecognised arguments
    // below does not see them.
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
