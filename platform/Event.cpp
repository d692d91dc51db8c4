#include "platform/Event.h"

#include "platform/Clock.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace plat {

namespace {

// Waits are timed on the real monotonic clock: the injectable clock is for the
// logic above us, a blocked poll() has to run on kernel time.
int64_t NowNs()
{
    return PerformanceCounter();
}

// Milliseconds left until deadlineNs, rounded up so that poll never returns early;
// -1 for an infinite wait.
int RemainingMs(int64_t deadlineNs)
{
    if (deadlineNs < 0)
        return -1;
    const int64_t left = deadlineNs - NowNs();
    if (left <= 0)
        return 0;
    const int64_t ms = (left + 999999) / 1000000;
    return ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
}

int64_t DeadlineNs(int64_t timeoutMs)
{
    if (timeoutMs < 0)
        return -1;
    constexpr int64_t kMaxMs = INT64_MAX / 1000000 / 2;
    if (timeoutMs > kMaxMs)
        timeoutMs = kMaxMs;
    return NowNs() + timeoutMs * 1000000;
}

// Drains the counter; true when something was there.
bool Consume(int fd)
{
    uint64_t value = 0;
    for (;;) {
        const ssize_t n = ::read(fd, &value, sizeof value);
        if (n == static_cast<ssize_t>(sizeof value))
            return true;
        if (n < 0 && errno == EINTR)
            continue;
        return false;
    }
}

bool Readable(int fd)
{
    pollfd p{fd, POLLIN, 0};
    for (;;) {
        const int r = ::poll(&p, 1, 0);
        if (r < 0 && errno == EINTR)
            continue;
        return r > 0 && (p.revents & POLLIN) != 0;
    }
}

} // namespace

Event::Event(bool manualReset, bool initialState)
    : m_manual(manualReset)
{
    m_fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (m_fd >= 0 && initialState)
        Set();
}

Event::~Event()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

bool Event::Set()
{
    if (m_fd < 0)
        return false;
    m_sync.fetch_add(1, std::memory_order_release);
    // A manual event that is already signalled stays as it is, so the counter can
    // never approach its limit however often it is set.
    if (m_manual && Readable(m_fd))
        return true;
    const uint64_t one = 1;
    for (;;) {
        const ssize_t n = ::write(m_fd, &one, sizeof one);
        if (n == static_cast<ssize_t>(sizeof one))
            return true;
        if (n < 0 && errno == EINTR)
            continue;
        // EAGAIN: the counter is full, which still means signalled.
        return n < 0 && errno == EAGAIN;
    }
}

bool Event::Reset()
{
    if (m_fd < 0)
        return false;
    Consume(m_fd);
    return true;
}

bool Event::Wait(int64_t timeoutMs)
{
    Event* self = this;
    return WaitForAny(&self, 1, timeoutMs) == 0;
}

bool Event::TryWait()
{
    if (m_fd < 0)
        return false;
    const bool got = m_manual ? Readable(m_fd) : Consume(m_fd);
    if (got)
        AfterWait();
    return got;
}

bool Event::IsSet() const
{
    const bool set = m_fd >= 0 && Readable(m_fd);
    if (set)
        AfterWait();
    return set;
}

int WaitForAnyOrFd(Event* const* events, int count, int fd, short pollEvents, int64_t timeoutMs)
{
    if (count < 0 || (count > 0 && events == nullptr))
        return kWaitFailed;

    constexpr int kStackSlots = 16;
    pollfd stackSlots[kStackSlots];
    std::vector<pollfd> heapSlots;
    const int slots = count + (fd >= 0 ? 1 : 0);
    pollfd* pfds = stackSlots;
    if (slots > kStackSlots) {
        heapSlots.resize(static_cast<size_t>(slots));
        pfds = heapSlots.data();
    }
    for (int i = 0; i < count; ++i) {
        int efd = -1; // poll ignores negative fds: null entries never fire
        if (events[i] != nullptr) {
            if (!events[i]->IsValid())
                return kWaitFailed;
            efd = events[i]->Fd();
        }
        pfds[i] = pollfd{efd, POLLIN, 0};
    }
    if (fd >= 0)
        pfds[count] = pollfd{fd, pollEvents, 0};

    bool anything = fd >= 0;
    for (int i = 0; i < count && !anything; ++i)
        anything = pfds[i].fd >= 0;
    if (!anything && timeoutMs < 0)
        return kWaitFailed; // nothing could ever end this wait

    const int64_t deadline = DeadlineNs(timeoutMs);
    for (;;) {
        const int r = ::poll(pfds, static_cast<nfds_t>(slots), RemainingMs(deadline));
        if (r < 0) {
            if (errno == EINTR)
                continue;
            return kWaitFailed;
        }
        if (r > 0) {
            for (int i = 0; i < count; ++i) {
                const short re = pfds[i].revents;
                if (re == 0)
                    continue;
                if (re & (POLLNVAL | POLLERR))
                    return kWaitFailed;
                if (events[i]->IsManualReset()) {
                    events[i]->AfterWait();
                    return i;
                }
                // Another waiter may have taken the auto-reset signal first.
                if (Consume(pfds[i].fd)) {
                    events[i]->AfterWait();
                    return i;
                }
            }
            if (fd >= 0 && pfds[count].revents != 0) {
                if (pfds[count].revents & POLLNVAL)
                    return kWaitFailed;
                // POLLERR/POLLHUP: the owner's read will find out what happened.
                return count;
            }
        }
        if (deadline >= 0 && NowNs() >= deadline)
            return kWaitTimeout;
        for (int i = 0; i < slots; ++i)
            pfds[i].revents = 0;
    }
}

int WaitForAny(Event* const* events, int count, int64_t timeoutMs)
{
    return WaitForAnyOrFd(events, count, -1, 0, timeoutMs);
}

} // namespace plat
