// One cold site build for site_bench: a fresh process loads a setup file once (demo
// mode, no port is opened), starts its lines, optionally hands every KXS sensor that
// many targets through its own queue and check, and prints "<microseconds> <sensors>
// <files opened since before the load> <resident KiB with the site built>".
// Exit status 1 when the load failed.
#include "core/base/KxLogCapture.h"
#include "platform/Clock.h"
#include "site/array/SensorArray.h"
#include "site/events/Event.h"
#include "site/sensors/SensorKXS.h"
#include "tests/kit/OpenFiles.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

KX_BUILD_STAMP();

namespace {

int64_t NowUs()
{
    return plat::PerformanceCounter() / 1000;
}

// VmRSS of /proc/self/status; -1 when it cannot be read.
long ResidentKb()
{
    FILE* f = std::fopen("/proc/self/status", "r");
    if (!f)
        return -1;
    long kb = -1;
    char line[256];
    while (std::fgets(line, sizeof line, f))
        if (std::strncmp(line, "VmRSS:", 6) == 0 && std::sscanf(line + 6, "%ld", &kb) == 1)
            break;
    std::fclose(f);
    return kb;
}

// Targets spread over the sensor's whole area, a wide one now and then, as a storm
// brings them: the sensor checks them in batches that leave its queue room for what the
// line reports meanwhile, and the alarms are popped as the pump would.
void HandTargets(CSensorArray& site, CEventQueue& queue, int targets)
{
    constexpr int kBatch = CSensorKXS::Queue::Capacity() / 2;
    for (int i = 0; i < site.GetSensorCount(); ++i) {
        auto* kxs = dynamic_cast<CSensorKXS*>(site.GetSensor(i));
        if (!kxs)
            continue;
        for (int t = 0; t < targets;) {
            for (int n = 0; n < kBatch && t < targets; ++n, ++t)
                kxs->OnTarget(CSensorKXS::HEAD_MASTER, t % 7 ? CSensorKXS::TARGET_NORMAL : CSensorKXS::TARGET_WIDE,
                              std::fmod(t * 137.5, 360.0), 0.05 + std::fmod(t * 0.618, 0.95));
            kxs->CheckState();
            EVENT ev;
            while (queue.Pop(&ev)) {
            }
        }
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr, "usage: ovra_site_load_probe setup.kxs [targets per KXS sensor]\n");
        return 2;
    }
    const int targets = argc == 3 ? std::atoi(argv[2]) : 0;
    CKxLogCapture::Silence();
    CEventQueue queue(KX_EVENT_QUEUE_SIZE);
    CSensorArray site;
    site.SetEventQueue(&queue);
    const int before = kit::OpenFileCount(); // the standard streams and whatever the spawner let through
    const int64_t start = NowUs();
    const int loaded = site.Load(argv[1], 0, nullptr, 1);
    const int64_t took = NowUs() - start;
    if (loaded == 1) {
        site.ActivateLines(0); // the line threads' own wake-ups count too
        HandTargets(site, queue, targets);
    }
    std::printf("%lld %d %d %ld\n", static_cast<long long>(took), site.GetSensorCount(), kit::OpenFileCount() - before,
                ResidentKb());
    std::fflush(stdout);
    return loaded == 1 && !site.HadFileError() ? 0 : 1;
}
