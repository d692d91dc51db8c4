// The report browser's search over a store of 10 000 events with pictures: every event
// (the query and the table's model), and one sensor's day.
#include "console/report/ReportBrowserDlg.h"
#include "console/report/tests/ReportStoreFixture.h"
#include "core/base/KxLogCapture.h"
#include "platform/Files.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QTableView>

KX_BUILD_STAMP();

namespace {

void App()
{
    static int argc = 1;
    static char name[] = "report_browser_bench";
    static char* argv[] = {name, nullptr};
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    static QApplication* app = new QApplication(argc, argv);
    (void)app;
}

struct Store
{
    Store()
    {
        FourSensors(site);
        report.SetSensorArray(&site);
        report.Create(dir.Path().c_str(), 0);
        FillReport(report, 10000);
    }
    plat::TempDir dir;
    plat::FakeClock clock;
    FakeReportSite site;
    CReport report{&clock};
};

Store& TheStore()
{
    static Store* s = new Store;
    return *s;
}

// range(0): sensor index, -1 for all; all: the whole month, one sensor: one day.
void BM_ReportBrowserSearch(benchmark::State& state)
{
    CKxLogCapture::Silence();
    App();
    Store& s = TheStore();
    CReportBrowserDlg dlg(&s.report);
    dlg.resize(1000, 640);
    dlg.show();
    QCoreApplication::processEvents();
    const int sensor = static_cast<int>(state.range(0));
    if (sensor < 0)
        dlg.SetQuery(ReportDay(1), ReportDay(31), -1, -1);
    else
        dlg.SetQuery(ReportDay(3), ReportDay(4), -1, sensor);
    int rows = 0;
    for (auto _ : state) {
        rows = dlg.Search();
        QCoreApplication::processEvents(); // the table's repaint
    }
    state.counters["rows"] = rows;
}
BENCHMARK(BM_ReportBrowserSearch)->Arg(-1)->Arg(2)->Unit(benchmark::kMillisecond);

} // namespace
