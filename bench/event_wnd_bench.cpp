// The event list's cost: a pump pass listing 100 events and the one paint that follows,
// and a paint alone.
#include "console/ui/EventWnd.h"
#include "core/base/KxLogCapture.h"

#include <benchmark/benchmark.h>

#include <QApplication>

#include <string>

KX_BUILD_STAMP();

namespace {

void App()
{
    static int argc = 1;
    static char name[] = "event_wnd_bench";
    static char* argv[] = {name, nullptr};
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Never destroyed: the Qt globals it uses go first at exit.
    static QApplication* app = new QApplication(argc, argv);
    (void)app;
}

// range(0): window height in pixels (font -16, rows of 18 px); range(1): events per pass.
void BM_EventWndPass(benchmark::State& state)
{
    CKxLogCapture::Silence();
    App();
    SETTINGS_DATA settings;
    CEventWnd wnd;
    wnd.SetSettings(&settings);
    wnd.UpdateFont();
    wnd.resize(1200, static_cast<int>(state.range(0)));
    wnd.show();
    for (int i = 0; i < 10; ++i) // exposed, so each event really repaints
        QCoreApplication::processEvents();
    EVENT ev;
    ClearEvent(ev);
    ev.color = 0x0000FF;
    SetEventText(ev, std::string(64, 'A'));
    for (int i = 0; i < wnd.RowsThatFit(); ++i)
        wnd.AddEvent(&ev);
    QCoreApplication::processEvents();
    const int perPass = static_cast<int>(state.range(1));
    for (auto _ : state) {
        for (int i = 0; i < perPass; ++i)
            wnd.AddEvent(&ev);
        QCoreApplication::processEvents(); // the paint
    }
    state.counters["rows"] = wnd.GetRowCount();
}
BENCHMARK(BM_EventWndPass)->Args({100, 1})->Args({1080, 1})->Args({1080, 100})->Unit(benchmark::kMicrosecond);

} // namespace
