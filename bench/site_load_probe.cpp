// One cold site build for site_bench: a fresh process loads a setup file once (demo
// mode, no port is opened), starts its lines and prints "<microseconds> <sensors>
// <files opened since before the load>".
// Exit status 1 when the load failed.
#include "core/base/KxLogCapture.h"
#include "site/array/SensorArray.h"
#include "site/events/Event.h"

#include <dirent.h>

#include <cstdio>
#include <ctime>

KX_BUILD_STAMP();

namespace {

int64_t NowUs()
{
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

int OpenFiles()
{
    DIR* d = ::opendir("/proc/self/fd");
    if (!d)
        return -1;
    int n = 0;
    while (::readdir(d))
        ++n;
    ::closedir(d);
    return n - 3; // ".", ".." and the listing's own descriptor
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
    const int before = OpenFiles(); // the standard streams and whatever the spawner let through
    const int64_t start = NowUs();
    const int loaded = site.Load(argv[1], 0, nullptr, 1);
    const int64_t took = NowUs() - start;
    if (loaded == 1)
        site.ActivateLines(0); // the line threads' own wake-ups count too
    std::printf("%lld %d %d\n", static_cast<long long>(took), site.GetSensorCount(), OpenFiles() - before);
    std::fflush(stdout);
    return loaded == 1 && !site.HadFileError() ? 0 : 1;
}
