// The console on the bundled demo site (offscreen, real timers): the start-up, the time
// to the first pump pass, idle CPU and resident memory; and on a simulated KXS sensor
// over a pty, the latency from the target's reply on the wire to its row in the list.
#include "console/alert/AlarmSounder.h"
#include "console/alert/AlsaAlarmSink.h"
#include "console/app/AutorizationDlg.h"
#include "console/app/ConsoleSiteArray.h"
#include "console/app/HalvernDlg.h"
#include "console/app/SiteFactory.h"
#include "console/shell/Supervisor.h"
#include "console/ui/EventWnd.h"
#include "core/base/KxLogCapture.h"
#include "core/net/KxConnection.h"
#include "drivers/kxs/KxKxsWire.h"
#include "platform/Clock.h"
#include "platform/Files.h"
#include "platform/Ini.h"
#include "site/array/SensorArray.h"
#include "site/sensors/Sensor.h"
#include "site/sensors/SensorKXS.h"
#include "tests/kit/EventLoopWait.h"
#include "tests/kit/PtyPair.h"
#include "tests/kit/PtySite.h"
#include "tests/kit/SimHarness.h"
#include "tools/sim/kxs/SimKxsSensor.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QEventLoop>
#include <QTimer>
#include <QLineEdit>

#include <sodium.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <functional>
#include <string>
#include <vector>

KX_BUILD_STAMP();

namespace {

void App()
{
    static int argc = 1;
    static char name[] = "console_bench";
    static char* argv[] = {name, nullptr};
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    static QApplication* app = new QApplication(argc, argv);
    (void)app;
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

} // namespace
