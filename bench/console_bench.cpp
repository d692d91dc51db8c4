// The console on the bundled demo site (offscreen, real timers): the start-up, the time
// to the first pump pass, idle CPU and resident memory; on a simulated KXS sensor over a
// pty, the latency from the target's reply on the wire to its row in the list; one tick
// of the trouble list with every sensor in trouble; and the generated 5000-sensor site
// in a storm of targets with every sensor in trouble.
#include "console/alert/AlarmSounder.h"
#include "console/alert/AlsaAlarmSink.h"
#include "console/app/AutorizationDlg.h"
#include "console/app/ConsoleSiteArray.h"
#include "console/app/HalvernDlg.h"
#include "console/app/SiteFactory.h"
#include "console/panes/TroubleListWnd.h"
#include "console/shell/Supervisor.h"
#include "console/ui/EventWnd.h"
#include "core/base/KxLogCapture.h"
#include "core/net/KxConnection.h"
#include "drivers/kxs/KxKxsWire.h"
#include "platform/Clock.h"
#include "platform/Files.h"
#include "platform/Ini.h"
#include "report/ReportStore.h"
#include "site/array/SensorArray.h"
#include "devices/Device.h"
#include "site/sensors/Sensor.h"
#include "site/sensors/SensorKXS.h"
#include "tests/kit/EventLoopWait.h"
#include "tests/kit/PtyPair.h"
#include "tests/kit/PtySite.h"
#include "tests/kit/SimHarness.h"
#include "tools/setupwriter/SiteDescription.h"
#include "tools/setupwriter/SiteGenerator.h"
#include "tools/sim/kxs/SimKxsSensor.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QEventLoop>
#include <QTimer>
#include <QWindow>
#include <QElapsedTimer>
#include <QLineEdit>

#include <sodium.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

KX_BUILD_STAMP();

namespace {

int64_t ThreadCpuUs()
{
    timespec ts{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

// The application; it can time the events one timer receives (the dialog's 250 ms tick).
class BenchApp : public QApplication
{
public:
    using QApplication::QApplication;
    // Timer events of receivers for which pick is true are timed into ticksUs.
    std::function<bool(QObject*)> pick;
    std::vector<int64_t> ticksUs;    // wall
    std::vector<int64_t> ticksCpuUs; // the UI thread's CPU

    bool notify(QObject* receiver, QEvent* event) override
    {
        if (!pick || event->type() != QEvent::Timer || !pick(receiver))
            return QApplication::notify(receiver, event);
        QElapsedTimer t;
        t.start();
        const int64_t cpu0 = ThreadCpuUs();
        const bool done = QApplication::notify(receiver, event);
        ticksUs.push_back(t.nsecsElapsed() / 1000);
        ticksCpuUs.push_back(ThreadCpuUs() - cpu0);
        return done;
    }
};

BenchApp* App()
{
    static int argc = 1;
    static char name[] = "console_bench";
    static char* argv[] = {name, nullptr};
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    static BenchApp* app = new BenchApp(argc, argv);
    return app;
}

// The machine's load beside the figures: printed, and kept as counters.
void NoteLoad(benchmark::State& state, const char* name)
{
    double l1 = 0, l5 = 0, l15 = 0;
    if (FILE* f = std::fopen("/proc/loadavg", "r")) {
        if (std::fscanf(f, "%lf %lf %lf", &l1, &l5, &l15) != 3)
            l1 = l5 = l15 = 0;
        std::fclose(f);
    }
    static std::set<std::string> printed;
    if (printed.insert(name).second)
        std::fprintf(stderr, "%s: load %.2f %.2f %.2f on %u cores\n", name, l1, l5, l15,
                 std::thread::hardware_concurrency());
    state.counters["load1"] = l1;
}

int64_t Now()
{
    return plat::GetClock().MonotonicMs();
}

using kit::RunUntil;

double CpuSeconds()
{
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double RssMb()
{
    std::ifstream in("/proc/self/status");
    std::string key;
    while (in >> key) {
        if (key == "VmRSS:") {
            double kb = 0;
            in >> kb;
            return kb / 1024.0;
        }
        std::getline(in, key);
    }
    return 0;
}

// CPU ticks per thread, by thread name and id.
std::map<std::string, long> ThreadTicks()
{
    std::map<std::string, long> out;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
        const std::string dir = entry.path().string();
        const std::string tid = entry.path().filename().string();
        std::ifstream stat(dir + "/stat");
        if (!stat)
            continue;
        std::string line;
        std::getline(stat, line);
        const size_t close = line.rfind(')');
        std::istringstream rest(line.substr(close + 2));
        std::string field;
        long ut = 0, st = 0;
        for (int i = 3; i <= 15 && rest >> field; ++i) {
            if (i == 14)
                ut = std::stol(field);
            if (i == 15)
                st = std::stol(field);
        }
        std::ifstream comm(dir + "/comm");
        std::string name;
        std::getline(comm, name);
        out[name + " " + tid] = ut + st;
    }
    return out;
}

struct Bench
{
    plat::TempDir dir;
    std::string cwd;
    CSupervisorStore supervisors{plat::JoinPath(dir.Path(), kSupervisorFileName)};
    std::unique_ptr<CHalvernDlg> dlg;

    Bench()
    {
        char buf[4096];
        cwd = ::getcwd(buf, sizeof buf) ? buf : ".";
        (void)!::chdir(dir.Path().c_str());
        supervisors.SetCost(crypto_pwhash_OPSLIMIT_MIN, crypto_pwhash_MEMLIMIT_MIN);
        supervisors.Set("chief", "pw");
    }
    ~Bench()
    {
        if (dlg && !dlg->IsShutDown())
            dlg->OnCommand(32795);
        dlg.reset();
        (void)!::chdir(cwd.c_str());
    }
    bool DemoSite()
    {
        const std::string build = plat::ModuleDir() + "/..";
        for (const char* f : {"setup.kxs", "setup.kxs.grp", "demo1.avi", "demo2.avi"}) {
            std::vector<uint8_t> bytes;
            if (!plat::ReadFile(build + "/" + f, bytes) || !plat::WriteFileAtomic(plat::JoinPath(dir.Path(), f), bytes))
                return false;
        }
        return true;
    }
    bool Start(std::vector<std::string> args)
    {
        CONSOLE_PARTS parts;
        parts.args = std::move(args);
        parts.settingsPath = plat::JoinPath(dir.Path(), "registry.dat");
        parts.reportFolder = plat::JoinPath(dir.Path(), "REPORT");
        parts.supervisors = &supervisors;
        parts.makeSite = [] { return std::make_unique<CConsoleSite>(); };
        parts.makeVideo = MakeConsoleVideo;
        parts.makeSirenSink = [] { return std::make_unique<CAlsaAlarmSink>("null"); };
        parts.messageBox = [](const std::string&, const std::string&, int) { return 1; };
        dlg = std::make_unique<CHalvernDlg>(std::move(parts));
        if (!dlg->OnInitDialog())
            return false;
        dlg->GetLogonDlg()->SetModalRunner([](CAutorizationDlg& d) {
            d.SupervisorEdit()->setText("chief");
            d.PasswordEdit()->setText("pw");
            return 1;
        });
        dlg->showFullScreen();
        return true;
    }
};

// The generated site of that many sensors (the kinds in turn, 64 lines for 5000) written
// as setup.kxs into folder; empty on failure.
std::string WriteGeneratedSite(const std::string& folder, int sensors)
{
    setupwriter::GENERATED_SITE g;
    g.sensors = sensors;
    g.lines = std::max(2, static_cast<int>(std::lround(sensors * 64.0 / 5000.0)));
    std::string text, error;
    setupwriter::SiteDescription site;
    const std::string path = plat::JoinPath(folder, "setup.kxs");
    if (!setupwriter::GenerateSiteText(g, text, error) || !setupwriter::BuildSiteFromText(text, folder, site, error) ||
        !setupwriter::WriteSite(site, path, error)) {
        std::fprintf(stderr, "site: %s\n", error.c_str());
        return std::string();
    }
    return path;
}

// One 250 ms tick of the trouble list over a site of that many sensors, every one in
// trouble (each port mapped to a missing path: not responding), the list's paint of its
// visible tiles included. The first tick, which makes every tile, is a counter. Goals:
// linear, 5000 within 5 ms.
void BM_TroubleListUpdate(benchmark::State& state)
{
    CKxLogCapture::Silence();
    App();
    const int sensors = static_cast<int>(state.range(0));
    plat::TempDir dir;
    const std::string setup = WriteGeneratedSite(dir.Path(), sensors);
    const std::string ports = plat::JoinPath(dir.Path(), "ports.ini");
    for (int l = 1; l <= 64; ++l)
        plat::IniWriteString(ports, "PORTS", "COM" + std::to_string(l), plat::JoinPath(dir.Path(), "missing"));
    KxSetPortMapFile(ports);
    CEventQueue queue(KX_EVENT_QUEUE_SIZE);
    CConsoleSite site;
    site.SetEventQueue(&queue);
    if (setup.empty() || !site.Load(setup, 0, nullptr, 0) || site.GetSensorCount() != sensors) {
        KxSetPortMapFile(std::string());
        state.SkipWithError("site not loaded");
        return;
    }
    KxSetPortMapFile(std::string());
    int troubled = 0;
    for (int i = 0; i < sensors; ++i)
        troubled += site.GetSensor(i)->GetState() != 1;
    const double rss0 = RssMb();
    {
        struct CountingList : CTroubleListWnd
        {
            int64_t drawn = 0;
            void OnItemDraw(QPainter* dc, const RECT* tile, void* item, BOOL selected) override
            {
                ++drawn;
                CTroubleListWnd::OnItemDraw(dc, tile, item, selected);
            }
        } list;
        list.SetSensorArray(&site);
        list.Create(nullptr, 0, 0, 760, 520, site.GetBackground());
        list.show();
        // A window not yet exposed paints nothing.
        RunUntil([&] { return list.windowHandle() && list.windowHandle()->isExposed(); }, 10000);
        QElapsedTimer first;
        first.start();
        list.Update(FALSE);
        list.repaint();
        state.counters["first_tick_ms"] = static_cast<double>(first.nsecsElapsed()) / 1e6;
        state.counters["tiles_rss_mb"] = RssMb() - rss0;
        BOOL blink = TRUE;
        const int64_t drawn0 = list.drawn;
        for (auto _ : state) {
            list.Update(blink);
            list.repaint();
            blink = !blink;
        }
        state.counters["tiles"] = list.GetItemCount();
        // The TQM and dry-contact sensors back at once (a KXS without its line stays offline).
        for (int i = 0; i < sensors; ++i)
            site.GetArray().GetSensor(i)->SetState(1);
        QElapsedTimer back;
        back.start();
        list.Update(blink);
        list.repaint();
        state.counters["recovery_tick_ms"] = static_cast<double>(back.nsecsElapsed()) / 1e6;
        state.counters["tiles_after_recovery"] = list.GetItemCount();
        state.counters["tiles_drawn_per_tick"] =
            static_cast<double>(list.drawn - drawn0) / static_cast<double>(std::max<int64_t>(state.iterations(), 1));
        QElapsedTimer closing;
        closing.start();
        list.DestroyWindow();
        state.counters["destroy_ms"] = static_cast<double>(closing.nsecsElapsed()) / 1e6;
    }
    state.counters["in_trouble"] = troubled;
    state.counters["rss_after_free_mb"] = RssMb() - rss0;
    NoteLoad(state, "BM_TroubleListUpdate");
}
BENCHMARK(BM_TroubleListUpdate)->Arg(500)->Arg(5000)->Unit(benchmark::kMillisecond);

// Start-up work (the whole build of the site and the console) and the time to the first
// pump pass, which the fixed 2 s start timer and the first 250 ms tick hold back.
void BM_ConsoleStart(benchmark::State& state)
{
    CKxLogCapture::Silence();
    App();
    double firstPump = 0;
    for (auto _ : state) {
        Bench b;
        if (!b.DemoSite()) {
            state.SkipWithError("no demo site in the build folder");
            return;
        }
        const int64_t t0 = Now();
        if (!b.Start({"ovra", "DEMO"})) {
            state.SkipWithError("start failed");
            return;
        }
        const int64_t t1 = Now();
        RunUntil([&] { return b.dlg->GetPumpPasses() > 0; }, 10000);
        firstPump = static_cast<double>(Now() - t0);
        state.SetIterationTime(static_cast<double>(t1 - t0) / 1000.0);
    }
    state.counters["first_pump_ms"] = firstPump;
    state.counters["first_pump_less_timers_ms"] = firstPump - 2250;
}
BENCHMARK(BM_ConsoleStart)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

// The running demo console for 10 s: CPU of the whole process (every thread) per wall
// second, and resident memory at the end. No video base plays the movies in this build.
void BM_ConsoleIdle(benchmark::State& state)
{
    CKxLogCapture::Silence();
    App();
    for (auto _ : state) {
        Bench b;
        if (!b.DemoSite() || !b.Start({"ovra", "DEMO"})) {
            state.SkipWithError("start failed");
            return;
        }
        RunUntil([&] { return b.dlg->GetPumpPasses() > 0; }, 10000);
        const std::map<std::string, long> threads0 = ThreadTicks();
        const double cpu0 = CpuSeconds();
        const int64_t t0 = Now();
        RunUntil([] { return false; }, 10000);
        const double wall = static_cast<double>(Now() - t0) / 1000.0;
        state.counters["cpu_pct"] = 100.0 * (CpuSeconds() - cpu0) / wall;

        state.counters["rss_mb"] = RssMb();
        // The same without the movies' own threads (GStreamer's demuxers and queues, the
        // pooled converters); the movie frames' paint stays in the UI thread's share.
        long others = 0;
        for (const auto& [name, ticks] : ThreadTicks()) {
            const bool movie = name.find(":src") != std::string::npos || name.find(":sink") != std::string::npos ||
                               name.find("multiqueue") != std::string::npos ||
                               name.find("(pooled)") != std::string::npos || name.find("gst") != std::string::npos;
            const auto it = threads0.find(name);
            if (!movie)
                others += ticks - (it == threads0.end() ? 0 : it->second);
        }
        state.counters["cpu_pct_no_movie_threads"] = 100.0 * static_cast<double>(others) /
                                                     static_cast<double>(::sysconf(_SC_CLK_TCK)) / wall;
        // OVRA_BENCH_THREADS: where the time went, by thread (ticks of 10 ms).
        if (std::getenv("OVRA_BENCH_THREADS"))
            for (const auto& [name, ticks] : ThreadTicks()) {
                const auto it = threads0.find(name);
                const long d = ticks - (it == threads0.end() ? 0 : it->second);
                if (d > 0)
                    std::fprintf(stderr, "%6ld %s\n", d, name.c_str());
            }
        state.counters["pump_passes"] = b.dlg->GetPumpPasses();
    }
}
BENCHMARK(BM_ConsoleIdle)->Iterations(1)->Unit(benchmark::kSecond);

// Two sensors on one bus; the state reply that first carries a pending target is
// stamped. Targets go out on the state polls only: a longer reply of another request
// (the hidden-zone read at the connection) carries none.
class TimedBus : public kit::MdSimModel
{
public:
    sim::CSimKxsSensor s1{1}, s2{2};
    std::atomic<bool> pending{false};
    std::atomic<int64_t> replyMs{0};

    bool OnRequest(const uint8_t* payload, int length, kit::Bytes& reply) override
    {
        if (s1.OnRequest(payload, length, reply))
            return true;
        if (!s2.OnRequest(payload, length, reply))
            return false;
        const uint8_t code = length > 1 ? payload[1] : 0;
        if (code != KXS::CMD_STATE && code != KXS::CMD_STATE_2)
            return true;
        if (pending && reply.size() > m_base[code]) {
            replyMs = Now();
            pending = false;
        } else if (!pending) {
            m_base[code] = std::max(m_base[code], reply.size());
        }
        return true;
    }
    void OnIdle(kit::SimWire& wire) override
    {
        s1.OnIdle(wire);
        s2.OnIdle(wire);
    }

private:
    size_t m_base[256] = {};
};

void BM_AlarmLatency(benchmark::State& state)
{
    CKxLogCapture::Silence();
    App();
    Bench b;
    kit::PtyPair bus;
    std::string error;
    const std::string ports =
        bus.IsValid() ? kit::WritePtySite(kit::kTwoKxsPtySite, b.dir.Path(), {{"COM1", bus}}, error) : std::string();
    if (ports.empty()) {
        state.SkipWithError("no pty site");
        return;
    }
    KxSetPortMapFile(ports);
    TimedBus model;
    kit::SimHarness sim(bus, model);
    sim.Start();
    if (!b.Start({"ovra"})) {
        state.SkipWithError("start failed");
        return;
    }
    auto* site = static_cast<CConsoleSite*>(b.dlg->GetSite());
    auto* s2 = dynamic_cast<CSensorKXS*>(site->GetArray().GetSensor(1));
    // What the sensor promises before a target counts: online and normal, its hidden
    // zones read and none being written (the line serves those requests, not the target
    // polls), and no device reset waiting for its confirmation (targets are dropped
    // until then).
    const auto ready = [&] {
        return s2->GetState() == CVisual::STATE_NORMAL && s2->GetOnline() && s2->IsBaseHZReceived() &&
               !s2->IsUploadInProgress() && !s2->AreSwitchesChanged() && !s2->IsResetPending();
    };
    const auto report = [&](const char* what, size_t sample) {
        std::fprintf(stderr, "sample %zu: %s: state %d online %d zones %d upload %d reset %d reply %lld rows %d\n",
                     sample, what, s2->GetState(), s2->GetOnline(), s2->IsBaseHZReceived(), s2->IsUploadInProgress(),
                     s2->IsResetPending(), static_cast<long long>(model.replyMs.load()),
                     b.dlg->GetEventWnd()->GetRowCount());
    };
    if (!s2 || !RunUntil(ready, 20000)) {
        if (s2)
            report("not ready", 0);
        state.SkipWithError("sensor 2 not ready");
        return;
    }
    std::vector<double> samples;
    auto stamp = [](const FILETIME& ft) {
        return (static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
    };
    // An alarm row listed after the given stamp.
    auto alarmAfter = [&](uint64_t after) {
        for (int i = 0; i < b.dlg->GetEventWnd()->GetRowCount(); ++i) {
            const EVENT& ev = b.dlg->GetEventWnd()->GetRow(i);
            if (ev.kind == EVENT_SENSOR_ALARM && stamp(ev.time) > after)
                return true;
        }
        return false;
    };
    for (auto _ : state) {
        // Back to normal first, so the next target is an alarm of its own: the reset
        // clears the alarm at once (state unknown) and the next check posts "sensor normal".
        site->Reset(1);
        if (!RunUntil(ready, 10000)) {
            report("no sensor normal after the reset", samples.size());
            state.SkipWithError("no sensor normal");
            break;
        }
        // At any phase of the 250 ms tick.
        RunUntil([] { return false; }, static_cast<int>(samples.size() * 37 % 250));
        FILETIME ft;
        GetLocalFileTime(ft);
        const uint64_t before = stamp(ft);
        model.replyMs = 0;
        model.pending = true;
        sim.WithModel([&] { model.s2.AddTarget(30.0, 0.4); });
        if (!RunUntil([&] { return model.replyMs != 0 && alarmAfter(before); }, 10000)) {
            report("no alarm row", samples.size());
            state.SkipWithError("no alarm row");
            break;
        }
        const double ms = static_cast<double>(Now() - model.replyMs.load());
        samples.push_back(ms);
        state.SetIterationTime(ms / 1000.0);
    }
    std::sort(samples.begin(), samples.end());
    if (!samples.empty()) {
        state.counters["p50_ms"] = samples[samples.size() / 2];
        state.counters["p99_ms"] = samples[std::min(samples.size() - 1, samples.size() * 99 / 100)];
        state.counters["max_ms"] = samples.back();
    }
    b.dlg->OnCommand(32795);
    sim.Stop();
    KxSetPortMapFile(std::string());
}
BENCHMARK(BM_AlarmLatency)->Iterations(40)->UseManualTime()->Unit(benchmark::kMillisecond);

// Items the queues dropped, from their log lines: each run of drops is logged with its
// length when an item is stored again or the queue goes; the demo inbox logs each drop.
int64_t LostItems(const CKxLogCapture& log)
{
    int64_t lost = 0;
    for (const std::string& line : log.Lines()) {
        const size_t at = line.find("Overflow, lost ");
        if (at != std::string::npos)
            lost += std::atoll(line.c_str() + at + 15);
        else if (line.find("dropped: inbox full") != std::string::npos)
            ++lost;
    }
    return lost;
}

// The generated 5000-sensor site in demo mode, every sensor in trouble: 500 KXS sensors
// report a target every 100 ms for 30 s, the others are disabled. The targets go in as a
// line's device hands them over (the sensor's device owner side), so each is an alarm
// record of its own through the pump, the report store and the event list; a demo target
// posted to the line would wait for the line's paced demo turns instead. The 250 ms
// tick's own work (the dialog's timer event: list, panes, sensor checks, pump, report) is
// timed, wall and CPU; lost counts what any queue dropped; expected is the targets handed
// over, stored the reporting sensors' alarm rows in the store file, listed the rows the
// event list got meanwhile. Goals: tick_p99_ms within 100, lost 0, stored and listed not
// below expected.
void BM_Storm5000(benchmark::State& state)
{
    constexpr int kSensors = 5000;
    constexpr int kReporting = 500;
    constexpr int kPeriodMs = 100;
    constexpr int kStormMs = 30000;
    BenchApp* app = App();
    for (auto _ : state) {
        CKxLogCapture log(0); // the overflow lines are of level 0
        std::vector<int64_t> ticks, cpuTicks;
        double cpuPct = 0, rss = 0;
        int inTrouble = 0, inAlarm = 0, tiles = 0;
        int64_t posted = 0, stored = -1, listed = 0;
        bool drained = false;
        {
            Bench b;
            if (WriteGeneratedSite(b.dir.Path(), kSensors).empty() || !b.Start({"ovra", "DEMO"})) {
                state.SkipWithError("start failed");
                return;
            }
            CHalvernDlg* dlg = b.dlg.get();
            RunUntil([&] { return dlg->GetPumpPasses() > 0; }, 20000);
            auto* site = static_cast<CConsoleSite*>(dlg->GetSite());
            CSensorArray& array = site->GetArray();
            struct Reporter
            {
                CSensorKXS* sensor;
                IDeviceKXSOwner* owner; // what the sensor's device reports to
            };
            std::vector<Reporter> reporters;
            for (int i = 0; i < array.GetSensorCount(); ++i) {
                CSensor* s = array.GetSensor(i);
                auto* kxs = dynamic_cast<CSensorKXS*>(s);
                auto* device = kxs ? dynamic_cast<CDevice*>(kxs->GetFacet()) : nullptr;
                if (device && device->GetSocket() && static_cast<int>(reporters.size()) < kReporting) {
                    reporters.push_back({kxs, kxs});
                } else {
                    s->Enable(FALSE);
                    s->Reset();
                }
            }
            if (static_cast<int>(reporters.size()) < kReporting) {
                state.SkipWithError("too few KXS sensors");
                return;
            }
            // The reporting sensors first come up.
            RunUntil([&] {
                return std::all_of(reporters.begin(), reporters.end(),
                                   [](const Reporter& r) { return r.sensor->GetState() == 1; });
            }, 30000);
            // One tick in the dialog's own memory: its 250 ms timer.
            const char* lo = reinterpret_cast<const char*>(dlg);
            app->pick = [lo](QObject* receiver) {
                auto* timer = qobject_cast<QTimer*>(receiver);
                const char* at = reinterpret_cast<const char*>(timer);
                return timer && timer->interval() == 250 && at >= lo && at < lo + sizeof(CHalvernDlg);
            };
            app->ticksUs.clear();
            app->ticksCpuUs.clear();
            const int64_t listed0 = dlg->GetEventWnd()->GetAddedCount();
            std::atomic<bool> stop{false};
            std::thread poster([&] {
                int64_t next = Now();
                int round = 0;
                while (!stop && round < kStormMs / kPeriodMs) {
                    for (size_t k = 0; k < reporters.size(); ++k) {
                        const double distance = 0.2 + 0.01 * static_cast<double>((round + k) % 50);
                        const double angle = static_cast<double>((round * 7 + k * 37) % 360);
                        reporters[k].owner->OnTarget(CSensorKXS::HEAD_MASTER, CSensorKXS::TARGET_NORMAL, angle,
                                                     distance);
                        ++posted;
                    }
                    ++round;
                    next += kPeriodMs;
                    const int64_t wait = next - Now();
                    if (wait > 0)
                        std::this_thread::sleep_for(std::chrono::milliseconds(wait));
                }
            });
            const double cpu0 = CpuSeconds();
            const int64_t t0 = Now();
            RunUntil([] { return false; }, kStormMs);
            stop = true;
            poster.join();
            // What is queued drains: the sensors' queues in their checks, the console's
            // queue in the pass after.
            drained = RunUntil([&] {
                return dlg->GetEventQueue()->GetCount() == 0
                       && std::all_of(reporters.begin(), reporters.end(),
                                      [](const Reporter& r) { return r.sensor->GetQueue().GetCount() == 0; });
            }, 20000);
            RunUntil([] { return false; }, 600);
            cpuPct = 100.0 * (CpuSeconds() - cpu0) / (static_cast<double>(Now() - t0) / 1000.0);
            app->pick = nullptr;
            ticks = app->ticksUs;
            cpuTicks = app->ticksCpuUs;
            for (int i = 0; i < array.GetSensorCount(); ++i)
                inTrouble += array.GetSensor(i)->GetState() != 1;
            for (const Reporter& r : reporters)
                inAlarm += r.sensor->GetState() == CVisual::STATE_SEND_ALARM;
            tiles = dlg->GetTroubleList() ? dlg->GetTroubleList()->GetItemCount() : 0;
            rss = RssMb();
            listed = dlg->GetEventWnd()->GetAddedCount() - listed0;
            std::set<int> indices;
            for (const Reporter& r : reporters)
                indices.insert(r.sensor->GetSensorIndex());
            CKxReportStore file;
            std::vector<REPORT_EVENT> rows;
            if (file.Open(plat::JoinPath(plat::JoinPath(b.dir.Path(), "REPORT"), "report.db")) == CKxReportStore::Ok
                && file.ReadEvents(0, -1, rows) == CKxReportStore::Ok) {
                stored = 0;
                for (const REPORT_EVENT& e : rows)
                    stored += e.kind == EVENT_SENSOR_ALARM && e.withSensor && indices.count(e.sensor) ? 1 : 0;
            }
        } // the console goes: queues still in a run of drops log it
        std::sort(ticks.begin(), ticks.end());
        std::sort(cpuTicks.begin(), cpuTicks.end());
        if (ticks.empty()) {
            state.SkipWithError("no tick");
            return;
        }
        const auto at = [](const std::vector<int64_t>& v, double q) {
            return static_cast<double>(v[static_cast<size_t>(q * static_cast<double>(v.size() - 1))]) / 1000.0;
        };
        state.counters["tick_p50_ms"] = at(ticks, 0.5);
        state.counters["tick_p99_ms"] = at(ticks, 0.99);
        state.counters["tick_max_ms"] = at(ticks, 1.0);
        // Of that, the UI thread's own CPU (the rest is waiting, on the disk mostly).
        state.counters["tick_cpu_p50_ms"] = at(cpuTicks, 0.5);
        state.counters["tick_cpu_p99_ms"] = at(cpuTicks, 0.99);
        state.counters["ticks"] = static_cast<double>(ticks.size());
        state.counters["lost"] = static_cast<double>(LostItems(log));
        state.counters["posted"] = static_cast<double>(posted);
        state.counters["expected"] = static_cast<double>(posted);
        state.counters["stored"] = static_cast<double>(stored);
        state.counters["listed"] = static_cast<double>(listed);
        state.counters["cpu_pct"] = cpuPct;
        state.counters["rss_mb"] = rss;
        state.counters["in_trouble"] = inTrouble;
        state.counters["in_alarm"] = inAlarm;
        state.counters["tiles"] = tiles;
        std::fprintf(stderr, "BM_Storm5000: posted %lld expected %lld stored %lld listed %lld lost %lld\n",
                     static_cast<long long>(posted), static_cast<long long>(posted), static_cast<long long>(stored),
                     static_cast<long long>(listed), static_cast<long long>(LostItems(log)));
        if (!drained)
            state.SkipWithError("queues not drained");
        else if (stored < posted || listed < posted)
            state.SkipWithError(stored < 0 ? "report store not read" : "alarm records lost");
    }
    NoteLoad(state, "BM_Storm5000");
}
BENCHMARK(BM_Storm5000)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace
