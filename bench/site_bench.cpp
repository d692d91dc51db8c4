// The site as a whole: the road of one alarm, from the last byte of a simulated
// sensor's target reply on its pty to the record popped by the pump (64 KXS sensors on
// 8 multi-drop lines, the runner's real 50 ms and 250 ms timers); site builds of 100,
// 1000 and 5000 sensors (KXS, TQM and dry contacts in turn, 64 lines for 5000), warm
// (again in this process) and cold (the first load in a fresh process); the memory a
// sensor of each kind costs, also once every KXS had 2000 targets; the 250 ms tick and pump over 5000 sensors; and the setup
// writer on 5000 sensors.
#include "core/base/KxLogCapture.h"
#include "platform/Clock.h"
#include "platform/Files.h"
#include "platform/Ini.h"
#include "site/array/SensorArray.h"
#include "tests/kit/PtyPair.h"
#include "tests/kit/SimHarness.h"
#include "tools/headless/HeadlessRunner.h"
#include "tools/setupwriter/SiteDescription.h"
#include "tools/setupwriter/SiteGenerator.h"
#include "tools/sim/kxs/SimKxsSensor.h"

#include <benchmark/benchmark.h>

#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

KX_BUILD_STAMP();

namespace {

int64_t NowUs()
{
    return plat::PerformanceCounter() / 1000;
}

// A site of lines x perLine KXS sensors, each line a multi-drop socket on COM(n+1).
std::string SiteText(int lines, int perLine)
{
    std::string devices, body;
    for (int l = 0; l < lines; ++l) {
        devices += (devices.empty() ? "" : ",") + std::string("L") + std::to_string(l);
        body += "[L" + std::to_string(l) + "]\nType=Socket\nLineKind=multidrop\nPort=COM" + std::to_string(l + 1) +
                "\nBaud=19200\nPin0=line-md\n\n";
        for (int s = 0; s < perLine; ++s) {
            const std::string name = "K" + std::to_string(l) + "_" + std::to_string(s);
            devices += "," + name;
            body += "[" + name + "]\nType=KXS\nName=" + name + "\nX=" + std::to_string(10 + (s * 37) % 980) +
                    "\nY=" + std::to_string(10 + (l * 53) % 730) + "\nAddress=" + std::to_string(s + 1) +
                    "\nRange=100\nPin0=line-md > L" + std::to_string(l) + ":0\n\n";
        }
    }
    return "[Site]\nTitle=Bench\nWorldWidth=1000\nBackground=map.bmp\nDevices=" + devices +
           "\n\n[Map]\nWidth=1000\nHeight=750\n\n" + body;
}

bool WriteSite(const plat::TempDir& dir, const std::string& ini, std::string& path)
{
    setupwriter::SiteDescription site;
    std::string error;
    path = plat::JoinPath(dir.Path(), "setup.kxs");
    if (!setupwriter::BuildSiteFromText(ini, dir.Path(), site, error) || !setupwriter::WriteSite(site, path, error)) {
        std::fprintf(stderr, "site: %s\n", error.c_str());
        return false;
    }
    return true;
}

// The benchmark is skipped when its site cannot be written.
bool WriteSiteOrSkip(benchmark::State& state, const plat::TempDir& dir, const std::string& ini, std::string& path)
{
    if (WriteSite(dir, ini, path))
        return true;
    state.SkipWithError("site not written");
    return false;
}

// The runner on setup with its settings in dir, no schedule and no phone.
HEADLESS_OPTIONS RunnerOptions(const plat::TempDir& dir, const std::string& setup)
{
    HEADLESS_OPTIONS o;
    o.setup = setup;
    o.settings = plat::JoinPath(dir.Path(), "registry.dat");
    o.schedule = false;
    o.phone = false;
    return o;
}

// A generated site of that many sensors, the kinds in turn, 64 lines for 5000 unless
// told how many.
std::string GeneratedText(int sensors, const std::vector<setupwriter::SensorKind>& kinds = {}, int lines = 0)
{
    setupwriter::GENERATED_SITE g;
    if (!kinds.empty())
        g.kinds = kinds;
    g.sensors = sensors;
    g.lines = lines > 0 ? lines : std::max(2, static_cast<int>(std::lround(sensors * 64.0 / 5000.0)));
    std::string text;
    std::string error;
    if (!setupwriter::GenerateSiteText(g, text, error))
        std::fprintf(stderr, "site: %s\n", error.c_str());
    return text;
}

// The generated site of the benchmark's argument (sensors), with the log silenced; the
// benchmark is skipped when it cannot be written.
struct GeneratedSite
{
    plat::TempDir dir;
    std::string path;
    int sensors = 0;
    bool ok = false;
    explicit GeneratedSite(benchmark::State& state) : sensors(static_cast<int>(state.range(0)))
    {
        CKxLogCapture::Silence();
        ok = WriteSiteOrSkip(state, dir, GeneratedText(sensors), path);
    }
};

// What the probe printed of its one load.
struct PROBE_RUN
{
    long long us = 0;
    int sensors = 0;
    int openFiles = 0;
    long residentKb = 0;
};

// Loads the setup in a fresh ovra_site_load_probe, which hands every KXS sensor that
// many targets; false when the probe failed.
bool RunProbe(const std::string& path, PROBE_RUN& run, int targets = 0)
{
    int out[2];
    if (::pipe(out) != 0)
        return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::string count = std::to_string(targets);
    char* argv[] = {const_cast<char*>(OVRA_SITE_LOAD_PROBE), const_cast<char*>(path.c_str()),
                    targets > 0 ? count.data() : nullptr, nullptr};
    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, OVRA_SITE_LOAD_PROBE, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    std::string text;
    char buf[256];
    ssize_t n;
    while ((n = ::read(out[0], buf, sizeof buf)) > 0)
        text.append(buf, static_cast<size_t>(n));
    ::close(out[0]);
    int status = 0;
    if (spawned == 0)
        ::waitpid(pid, &status, 0);
    return spawned == 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0 &&
           std::sscanf(text.c_str(), "%lld %d %d %ld", &run.us, &run.sensors, &run.openFiles, &run.residentKb) == 4;
}

// The machine's load over the last minute, printed beside the figures.
void CountLoad(benchmark::State& state)
{
    double load[1] = {0.0};
    if (::getloadavg(load, 1) == 1)
        state.counters["load_1min"] = load[0];
}

// Goals: 1000 sensors within 60 ms warm and 150 ms cold, 5000 within 600 ms cold, the
// time growing in proportion to the sensors.
void BM_SiteBuildWarm(benchmark::State& state)
{
    const GeneratedSite file(state);
    if (!file.ok)
        return;
    const int sensors = file.sensors;
    const std::string& path = file.path;
    CEventQueue queue(KX_EVENT_QUEUE_SIZE);
    if (std::getenv("OVRA_BENCH_STEPS")) {
        CKxLogCapture log(8);
        CSensorArray site;
        site.SetEventQueue(&queue);
        site.Load(path, 0, nullptr, 1);
        for (const std::string& line : log.Lines())
            if (line.find("CSensorArray::Load") != std::string::npos)
                std::fprintf(stderr, "%s", line.c_str());
    }
    for (auto _ : state) {
        auto site = std::make_unique<CSensorArray>();
        site->SetEventQueue(&queue);
        const bool whole = site->Load(path, 0, nullptr, 1) == 1 && site->GetSensorCount() == sensors;
        state.PauseTiming();
        site.reset();
        EVENT ev;
        while (queue.Pop(&ev)) {
        }
        state.ResumeTiming();
        if (!whole) {
            state.SkipWithError("site not loaded whole");
            break;
        }
    }
    state.counters["sensors"] = sensors;
}
BENCHMARK(BM_SiteBuildWarm)->Arg(100)->Arg(1000)->Arg(5000)->Unit(benchmark::kMillisecond)->Iterations(5);

// Each sample spawns the probe, which times its one load; the figure excludes the
// process's own start.
void BM_SiteBuildCold(benchmark::State& state)
{
    const GeneratedSite file(state);
    if (!file.ok)
        return;
    const int sensors = file.sensors;
    const std::string& path = file.path;
    int openFiles = 0;
    for (auto _ : state) {
        PROBE_RUN run;
        if (!RunProbe(path, run) || run.sensors != sensors) {
            state.SkipWithError("cold load failed");
            break;
        }
        openFiles = run.openFiles;
        state.SetIterationTime(static_cast<double>(run.us) / 1e6);
    }
    state.counters["sensors"] = sensors;
    state.counters["open_files"] = openFiles;
    state.counters["files_per_sensor"] = sensors > 0 ? static_cast<double>(openFiles) / sensors : 0.0;
}
BENCHMARK(BM_SiteBuildCold)
    ->Arg(100)
    ->Arg(1000)
    ->Arg(5000)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(5);

// The resident memory a built 1000-sensor site of one kind adds to the same site without
// its sensors (the same lines), each in a fresh probe process so that neither inherits
// the other's heap, every KXS sensor handed that many targets first; the median of the
// samples.
void MeasurePerSensor(benchmark::State& state, setupwriter::SensorKind kind, int targets)
{
    constexpr int kSensors = 1000;
    constexpr int kLines = 13; // as the generated 1000-sensor site has
    CKxLogCapture::Silence();
    plat::TempDir siteDir, emptyDir;
    std::string site, empty;
    if (!WriteSiteOrSkip(state, siteDir, GeneratedText(kSensors, {kind}, kLines), site) ||
        !WriteSiteOrSkip(state, emptyDir, GeneratedText(0, {kind}, kLines), empty))
        return;
    std::vector<double> perSensor;
    PROBE_RUN built, bare;
    for (auto _ : state) {
        if (!RunProbe(site, built, targets) || built.sensors != kSensors || !RunProbe(empty, bare, targets) ||
            bare.sensors != 0) {
            state.SkipWithError("probe load failed");
            return;
        }
        perSensor.push_back(static_cast<double>(built.residentKb - bare.residentKb) / kSensors);
    }
    std::sort(perSensor.begin(), perSensor.end());
    state.counters["kb_per_sensor"] = perSensor[perSensor.size() / 2];
    state.counters["site_mb"] = built.residentKb / 1024.0;
    state.counters["empty_mb"] = bare.residentKb / 1024.0;
    CountLoad(state);
}

// Goals: KXS and TQM within 40 KiB a sensor, dry contacts within 8.
void BM_MemoryPerSensor(benchmark::State& state, setupwriter::SensorKind kind)
{
    MeasurePerSensor(state, kind, 0);
}
BENCHMARK_CAPTURE(BM_MemoryPerSensor, kxs, setupwriter::SensorKind::KXS)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_MemoryPerSensor, tqm, setupwriter::SensorKind::TQM)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_MemoryPerSensor, dc, setupwriter::SensorKind::DryContacts)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

// The same after every sensor was handed 2000 targets, which nothing shows here: a
// sensor's target list and its view's dots count too. Goal: KXS within 40 KiB a sensor.
void BM_MemoryPerSensorAfterTargets(benchmark::State& state, setupwriter::SensorKind kind)
{
    MeasurePerSensor(state, kind, 2000);
}
BENCHMARK_CAPTURE(BM_MemoryPerSensorAfterTargets, kxs, setupwriter::SensorKind::KXS)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

// One 250 ms tick over a running 5000-sensor site in demo mode: the sensors' checks, the
// pump of what they posted, the rules and the inputs. Goal: within 1 ms.
void BM_PumpPass5000(benchmark::State& state)
{
    CKxLogCapture::Silence();
    plat::TempDir dir;
    std::string path;
    if (!WriteSiteOrSkip(state, dir, GeneratedText(5000), path))
        return;
    HEADLESS_OPTIONS o = RunnerOptions(dir, path);
    o.demo = true;
    FILE* sink = std::fopen("/dev/null", "w");
    {
        CHeadlessRunner runner(o, sink);
        if (!runner.Start()) {
            state.SkipWithError("site not started");
        } else {
            for (int i = 0; i < 4; ++i) // the lines' and sensors' first records
                runner.Tick250();
            for (auto _ : state)
                runner.Tick250();
            state.counters["records"] = static_cast<double>(runner.GetPrinted());
        }
        runner.Shutdown();
    }
    std::fclose(sink);
}
BENCHMARK(BM_PumpPass5000)->Unit(benchmark::kMicrosecond);

// ovra_setupwriter write on a 5000-sensor description: the ini read and parsed, the tree
// built, the setup and group files written. Goal: within 300 ms.
void BM_SetupWriter5000(benchmark::State& state)
{
    CKxLogCapture::Silence();
    plat::TempDir dir;
    const std::string ini = plat::JoinPath(dir.Path(), "site.ini");
    const std::string text = GeneratedText(5000);
    if (!plat::WriteFileAtomic(ini, text.data(), text.size())) {
        state.SkipWithError("description not written");
        return;
    }
    const std::string setup = plat::JoinPath(dir.Path(), "setup.kxs");
    for (auto _ : state) {
        setupwriter::SiteDescription site;
        std::string error;
        if (!setupwriter::BuildSite(ini, site, error) || !setupwriter::WriteSite(site, setup, error)) {
            state.SkipWithError(error.c_str());
            break;
        }
    }
}
BENCHMARK(BM_SetupWriter5000)->Unit(benchmark::kMillisecond);

// Eight KXS models behind one pty; a reply that carries an armed sensor's target stamps
// the time its last byte went out.
class BenchBus : public kit::MdSimModel
{
public:
    std::array<std::unique_ptr<sim::CSimKxsSensor>, 8> sensors;
    std::array<std::atomic<int>, 8> armed{};
    std::array<std::atomic<int64_t>, 8> sentUs{};
    std::map<std::pair<int, int>, size_t> shortest; // (address, wire) -> reply length without targets

    BenchBus()
    {
        for (int i = 0; i < 8; ++i)
            sensors[static_cast<size_t>(i)] = std::make_unique<sim::CSimKxsSensor>(static_cast<uint8_t>(i + 1));
    }
    bool OnRequest(const uint8_t* p, int n, kit::Bytes& reply) override
    {
        for (size_t i = 0; i < sensors.size(); ++i) {
            if (!sensors[i]->OnRequest(p, n, reply))
                continue;
            const auto key = std::make_pair(static_cast<int>(i), n > 1 ? p[1] : 0);
            auto it = shortest.find(key);
            if (it == shortest.end() || reply.size() < it->second)
                shortest[key] = reply.size();
            else if (reply.size() > it->second && armed[i].exchange(0))
                m_stamp = static_cast<int>(i);
            return true;
        }
        return false;
    }
    void OnBytes(const uint8_t* data, size_t n, kit::SimWire& wire) override
    {
        struct Stamp : kit::SimWire
        {
            kit::SimWire& inner;
            BenchBus& bus;
            Stamp(kit::SimWire& w, BenchBus& b) : inner(w), bus(b) {}
            void Send(const kit::Bytes& bytes) override
            {
                inner.Send(bytes);
                if (bus.m_stamp >= 0) {
                    bus.sentUs[static_cast<size_t>(bus.m_stamp)].store(NowUs());
                    bus.m_stamp = -1;
                }
            }
            int64_t NowMs() const override { return inner.NowMs(); }
        } stamp(wire, *this);
        kit::MdSimModel::OnBytes(data, n, stamp);
    }

private:
    int m_stamp = -1; // harness thread
};

void BM_RoadOfOneAlarm(benchmark::State& state)
{
    CKxLogCapture::Silence();
    constexpr int kLines = 8;
    constexpr int kTargets = 1000;
    plat::TempDir dir;
    std::string path;
    if (!WriteSiteOrSkip(state, dir, SiteText(kLines, 8), path))
        return;
    std::vector<std::unique_ptr<kit::PtyPair>> ptys;
    std::vector<std::unique_ptr<BenchBus>> buses;
    std::vector<std::unique_ptr<kit::SimHarness>> sims;
    const std::string ports = plat::JoinPath(dir.Path(), "ports.ini");
    for (int l = 0; l < kLines; ++l) {
        ptys.push_back(std::make_unique<kit::PtyPair>());
        buses.push_back(std::make_unique<BenchBus>());
        plat::IniWriteString(ports, "PORTS", "COM" + std::to_string(l + 1), ptys.back()->SlavePath());
        sims.push_back(std::make_unique<kit::SimHarness>(*ptys.back(), *buses.back()));
        sims.back()->Start();
    }
    HEADLESS_OPTIONS o = RunnerOptions(dir, path);
    o.ports = ports;
    FILE* sink = std::fopen("/dev/null", "w");
    CHeadlessRunner runner(o, sink);
    std::mutex mutex;
    std::vector<int64_t> latencies;
    runner.onRecord = [&](const EVENT& ev, int, int64_t popUs) {
        if (ev.kind != EVENT_SENSOR_ALARM || ev.index >= 64)
            return;
        const int64_t sent = buses[ev.index / 8]->sentUs[ev.index % 8].exchange(0);
        if (sent > 0) {
            std::lock_guard<std::mutex> g(mutex);
            latencies.push_back(popUs - sent);
        }
    };
    if (!runner.Start()) {
        state.SkipWithError("site not started");
        return;
    }
    for (auto _ : state) {
        // Every sensor first comes up; then a target every 35 ms, round robin over the
        // 64 sensors, so that each sensor's targets are 2.2 s apart (a new series each).
        const int64_t start = NowUs();
        int64_t nextTick50 = start, nextTick250 = start, nextTarget = start + 3000000;
        int fired = 0;
        while (true) {
            const int64_t now = NowUs();
            if (now >= nextTick50) {
                runner.Tick50();
                nextTick50 += 50000;
            }
            if (now >= nextTick250) {
                runner.Tick250();
                nextTick250 += 250000;
            }
            if (fired < kTargets && now >= nextTarget) {
                const int k = fired % 64;
                BenchBus& bus = *buses[static_cast<size_t>(k / 8)];
                sims[static_cast<size_t>(k / 8)]->WithModel([&] {
                    bus.armed[static_cast<size_t>(k % 8)].store(1);
                    bus.sensors[static_cast<size_t>(k % 8)]->AddTarget(10.0 + (fired * 7) % 160, 0.5);
                });
                ++fired;
                nextTarget += 35000;
            }
            {
                std::lock_guard<std::mutex> g(mutex);
                if (fired >= kTargets && (static_cast<int>(latencies.size()) >= kTargets || now > nextTarget + 3000000))
                    break;
            }
            const int64_t wait = std::min({nextTick50, nextTick250, nextTarget}) - NowUs();
            ::poll(nullptr, 0, wait > 0 ? static_cast<int>((wait + 999) / 1000) : 0);
        }
    }
    runner.Shutdown();
    for (auto& s : sims)
        s->Stop();
    std::fclose(sink);
    std::sort(latencies.begin(), latencies.end());
    if (latencies.empty()) {
        state.SkipWithError("no alarm came through");
        return;
    }
    auto at = [&](double q) { return latencies[static_cast<size_t>(q * (latencies.size() - 1))] / 1000.0; };
    state.counters["p50_ms"] = at(0.50);
    state.counters["p99_ms"] = at(0.99);
    state.counters["max_ms"] = at(1.0);
    state.counters["alarms"] = static_cast<double>(latencies.size());
}
BENCHMARK(BM_RoadOfOneAlarm)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

} // namespace
