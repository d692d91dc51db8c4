// One cold site build for site_bench: a fresh process loads a setup file once (demo
// mode, no port is opened), starts its lines and prints "<microseconds> <sensors>
// <files opened since before the load> <resident KiB with the site built>".
// Exit status 1 when the load failed.
#include "core/base/KxLogCapture.h"
#include "platform/Clock.h"
#include "site/array/SensorArray.h"
#include "site/events/Event.h"
#include "tests/kit/OpenFiles.h"

#include <cstdio>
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

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: ovra_site_load_probe setup.kxs\n");
        return 2;
    }
    CKxLogCapture::Silence();
    CEventQueue queue(KX_EVENT_QUEUE_SIZE);
    CSensorArray site;
    site.SetEventQueue(&queue);
    const int before = kit::OpenFileCount(); // the standard streams and whatever the spawner let through
    const int64_t start = NowUs();
    const int loaded = site.Load(argv[1], 0, nullptr, 1);
    const int64_t took = NowUs() - start;
    if (loaded == 1)
        site.ActivateLines(0); // the line threads' own wake-ups count too
    std::printf("%lld %d %d %ld\n", static_cast<long long>(took), site.GetSensorCount(), kit::OpenFileCount() - before,
                ResidentKb());
    std::fflush(stdout);
    return loaded == 1 && !site.HadFileError() ? 0 : 1;
}
