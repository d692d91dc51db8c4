/*
 * Reads and raises the process's soft limit on open files and keeps a running tally of descriptor
 * shortages. The tally is atomic, so threads can add to it without a lock.
 */
#include "platform/Descriptors.h"

#include <atomic>
#include <sys/resource.h>

namespace plat {

namespace {

std::atomic<uint64_t> g_shortages{0};

int64_t AsLimit(rlim_t v)
{
    // rlim_t is unsigned, so a value above INT64_MAX is capped rather than turning negative and
    // passing for the -1 of a failed read.
    return v == RLIM_INFINITY || v > static_cast<rlim_t>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(v);
}

} // namespace

int64_t RaiseOpenFileLimit()
{
    rlimit lim{};
    if (::getrlimit(RLIMIT_NOFILE, &lim) != 0)
        return -1;
    if (lim.rlim_cur != lim.rlim_max) {
        rlimit raised = lim;
        raised.rlim_cur = lim.rlim_max;
        // Refused (a hard limit above the kernel's nr_open): the old limit stays.
        if (::setrlimit(RLIMIT_NOFILE, &raised) == 0)
            lim = raised;
    }
    return AsLimit(lim.rlim_cur);
}

int64_t OpenFileLimit()
{
    rlimit lim{};
    if (::getrlimit(RLIMIT_NOFILE, &lim) != 0)
        return -1;
    return AsLimit(lim.rlim_cur);
}

void NoteDescriptorShortage()
{
    g_shortages.fetch_add(1);
}

uint64_t DescriptorShortages()
{
    return g_shortages.load();
}

} // namespace plat
