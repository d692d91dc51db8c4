// Open files per sensor, and the site build's time in a fresh process (cold: the
// kernel still has to grow the descriptor table) against a later build (warm).
// Sites of KXS only, TQM only and a mix with dry contacts, 100 sensors a multi-drop
// line and 4 contacts a dry-contact line; the lines run as at start-up.
#include "core/base/KxLogCapture.h"
#include "platform/Clock.h"
#include "platform/Files.h"
#include "site/array/SensorArray.h"
#include "tests/kit/OpenFiles.h"
#include "tools/setupwriter/SiteDescription.h"

#include <benchmark/benchmark.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <memory>
#include <string>

KX_BUILD_STAMP();

namespace {

enum Mix { kKxs, kTqm, kMixed };

double NowMs()
{
    return static_cast<double>(plat::PerformanceCounter()) / 1e6;
}

// The mixed site: of every 10 sensors 5 KXS, 3 TQM and 2 dry contacts.
std::string SiteText(Mix mix, int sensors)
{
    std::string devices, body;
    auto add = [&](const std::string& name, const std::string& text) {
        devices += (devices.empty() ? "" : ",") + name;
        body += "[" + name + "]\n" + text + "\n";
    };
    int bus = -1, onBus = 100, dry = -1, onDry = 4, port = 0;
    for (int s = 0; s < sensors; ++s) {
        const int kind = mix == kKxs ? 0 : mix == kTqm ? 1 : (s % 10 < 5 ? 0 : s % 10 < 8 ? 1 : 2);
        const std::string name = "S" + std::to_string(s);
        const std::string at = "X=" + std::to_string(10 + (s * 37) % 980) + "\nY=" + std::to_string(10 + (s * 53) % 730) + "\n";
        if (kind == 2) {
            if (onDry == 4) {
                ++dry;
                onDry = 0;
                std::string pins;
                for (int p = 0; p < 4; ++p)
                    pins += "Pin" + std::to_string(p) + "=dc-input #" + std::to_string(p) + "\n";
                add("D" + std::to_string(dry), "Type=Socket\nLineKind=rs232-dc\nPort=COM" + std::to_string(++port) + "\n" + pins);
            }
            add(name, "Type=DryContacts\nName=" + name + "\n" + at + "Pin0=dc-sensor #" + std::to_string(onDry) +
                          " set=1 > D" + std::to_string(dry) + ":" + std::to_string(onDry) + "\n");
            ++onDry;
            continue;
        }
        if (onBus == 100) {
            ++bus;
            onBus = 0;
            add("L" + std::to_string(bus),
                "Type=Socket\nLineKind=multidrop\nPort=COM" + std::to_string(++port) + "\nBaud=19200\nPin0=line-md\n");
        }
        const std::string line = "Address=" + std::to_string(onBus + 1) + "\nPin0=line-md > L" + std::to_string(bus) + ":0\n";
        add(name, std::string(kind == 0 ? "Type=KXS\nRange=100\n" : "Type=TQM\n") + "Name=" + name + "\n" + at + line);
        ++onBus;
    }
    return "[Site]\nTitle=Bench\nWorldWidth=1000\nBackground=map.bmp\nDevices=" + devices +
           "\n\n[Map]\nWidth=1000\nHeight=750\n\n" + body;
}

// The site of the benchmark's arguments (kind, sensors), with the log silenced; the
// benchmark is skipped when it cannot be written.
struct SiteFile
{
    plat::TempDir dir;
    std::string path;
    int sensors = 0;
    bool ok = false;
    explicit SiteFile(benchmark::State& state) : sensors(static_cast<int>(state.range(1)))
    {
        CKxLogCapture::Silence();
        setupwriter::SiteDescription site;
        std::string error;
        path = plat::JoinPath(dir.Path(), "setup.kxs");
        ok = setupwriter::BuildSiteFromText(SiteText(static_cast<Mix>(state.range(0)), sensors), dir.Path(), site,
                                            error) &&
             setupwriter::WriteSite(site, path, error);
        if (!ok) {
            std::fprintf(stderr, "site: %s\n", error.c_str());
            state.SkipWithError("site not written");
        }
    }
};

struct Build
{
    double ms = 0;
    int sensors = 0;
    int files = 0; // opened by the build and its running lines
    int ok = 0;
};

Build LoadOnce(const std::string& path, CEventQueue& queue)
{
    Build b;
    const int before = kit::OpenFileCount();
    auto site = std::make_unique<CSensorArray>();
    site->SetEventQueue(&queue);
    const double t0 = NowMs();
    b.ok = site->Load(path, 0, nullptr, 1);
    if (b.ok == 1)
        site->ActivateLines(0);
    b.ms = NowMs() - t0;
    b.files = kit::OpenFileCount() - before;
    b.sensors = site->GetSensorCount();
    site.reset();
    EVENT ev;
    while (queue.Pop(&ev)) {
    }
    return b;
}

// The first build in a process forked for it, whose descriptor table is still small.
bool LoadCold(const std::string& path, Build& out)
{
    int fds[2];
    if (::pipe(fds) != 0)
        return false;
    const pid_t pid = ::fork();
    if (pid < 0)
        return false;
    if (pid == 0) {
        ::close(fds[0]);
        CEventQueue queue(KX_EVENT_QUEUE_SIZE);
        const Build b = LoadOnce(path, queue);
        const ssize_t n = ::write(fds[1], &b, sizeof b);
        ::_exit(n == static_cast<ssize_t>(sizeof b) ? 0 : 1);
    }
    ::close(fds[1]);
    const ssize_t n = ::read(fds[0], &out, sizeof out);
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return n == static_cast<ssize_t>(sizeof out) && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void Report(benchmark::State& state, const Build& b, int wanted)
{
    state.counters["sensors"] = b.sensors;
    state.counters["files_per_sensor"] = b.sensors > 0 ? static_cast<double>(b.files) / b.sensors : 0;
    if (b.ok != 1 || b.sensors != wanted)
        state.counters["incomplete"] = 1;
}

// Arguments: kind (0 KXS, 1 TQM, 2 mixed) and sensor count; warm and cold run the same sites.
void BuildRuns(benchmark::internal::Benchmark* b)
{
    b->ArgNames({"kind", "sensors"})
        ->Args({0, 500})
        ->Args({0, 1000})
        ->Args({1, 500})
        ->Args({2, 500})
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond)
        ->Iterations(5);
}

void BM_WarmBuild(benchmark::State& state)
{
    SiteFile file(state);
    if (!file.ok)
        return;
    CEventQueue queue(KX_EVENT_QUEUE_SIZE);
    LoadOnce(file.path, queue); // grows the process to its working size
    Build last;
    for (auto _ : state) {
        last = LoadOnce(file.path, queue);
        state.SetIterationTime(last.ms / 1e3);
    }
    Report(state, last, file.sensors);
}
BENCHMARK(BM_WarmBuild)->Apply(BuildRuns);

void BM_ColdBuild(benchmark::State& state)
{
    SiteFile file(state);
    if (!file.ok)
        return;
    Build last;
    for (auto _ : state) {
        if (!LoadCold(file.path, last)) {
            state.SkipWithError("child failed");
            return;
        }
        state.SetIterationTime(last.ms / 1e3);
    }
    Report(state, last, file.sensors);
}
BENCHMARK(BM_ColdBuild)->Apply(BuildRuns);

} // namespace
