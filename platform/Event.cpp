#include "platform/Event.h"

#include "platform/Clock.h"
#include "platform/Descriptors.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace plat {

namespace {

// Waits are timed on the real monotonic clock: the injectable clock is for the
// logic above us, a blocked wait has to run on kernel time.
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

// Drains an eventfd's counter.
void Drain(int fd)
{
    uint64_t value = 0;
    while (::read(fd, &value, sizeof value) < 0 && errno == EINTR) {
    }
}

void Post(int fd)
{
    const uint64_t one = 1;
    // EAGAIN: the counter is full, which still means readable.
    while (::write(fd, &one, sizeof one) < 0 && errno == EINTR) {
    }
}

int MakeEventFd(unsigned initial)
{
    const int fd = ::eventfd(initial, EFD_NONBLOCK | EFD_CLOEXEC);
    if (fd < 0 && (errno == EMFILE || errno == ENFILE))
        NoteDescriptorShortage();
    return fd;
}

} // namespace

namespace detail {

// One per thread, registered with every event the thread waits on for as long as the
// wait lasts. A plain wait sleeps on the condition variable; a wait with a descriptor
// polls it together with the wake-up eventfd.
struct Waiter
{
    std::mutex lock;
    std::condition_variable cv;
    bool woken = false;               // under lock
    std::atomic<bool> polling{false}; // the wait in progress polls fd
    int fd = -1;                      // made and closed by the owning thread only
    Waiter* nextLate = nullptr;

    ~Waiter()
    {
        if (fd >= 0)
            ::close(fd);
    }

    bool MakeFd()
    {
        if (fd < 0)
            fd = MakeEventFd(0);
        return fd >= 0;
    }

    // By a setter, under the event's lock: the waiter is still registered, so alive.
    void Wake()
    {
        if (polling.load(std::memory_order_relaxed)) {
            Post(fd);
            return;
        }
        {
            std::lock_guard<std::mutex> g(lock);
            woken = true;
        }
        cv.notify_one();
    }
};

} // namespace detail

namespace {

// The thread's waiter lives until the thread's own thread_local objects go; a wait
// after that (a static object's destructor on the main thread) gets a new one, left
// to the process's end.
struct WaiterSlot
{
    detail::Waiter* waiter = nullptr;
    bool gone = false;
    ~WaiterSlot()
    {
        delete waiter;
        waiter = nullptr;
        gone = true;
    }
};
thread_local WaiterSlot t_slot;
std::atomic<detail::Waiter*> g_late{nullptr}; // late waiters, reachable to the end

detail::Waiter& ThisThread()
{
    if (!t_slot.waiter) {
        t_slot.waiter = new detail::Waiter;
        if (t_slot.gone) {
            t_slot.waiter->nextLate = g_late.load();
            while (!g_late.compare_exchange_weak(t_slot.waiter->nextLate, t_slot.waiter)) {
            }
        }
    }
    return *t_slot.waiter;
}

} // namespace

Event::Event(bool manualReset, bool initialState)
    : m_signalled(initialState)
    , m_manual(manualReset)
{
}

Event::~Event()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

void Event::SetStateLocked(bool signalled)
{
    if (m_signalled == signalled)
        return;
    m_signalled = signalled;
    if (m_fd >= 0) {
        if (signalled)
            Post(m_fd);
        else
            Drain(m_fd);
    }
}

bool Event::TakeLocked()
{
    if (!m_signalled)
        return false;
    if (!m_manual)
        SetStateLocked(false);
    return true;
}

bool Event::Set()
{
    std::lock_guard<std::mutex> g(m_lock);
    // Already signalled: every waiter was woken then, or has seen it since.
    if (m_signalled)
        return true;
    SetStateLocked(true);
    for (detail::Waiter* w : m_waiters)
        w->Wake();
    return true;
}

bool Event::Reset()
{
    std::lock_guard<std::mutex> g(m_lock);
    SetStateLocked(false);
    return true;
}

bool Event::Wait(int64_t timeoutMs)
{
    Event* self = this;
    return WaitForAny(&self, 1, timeoutMs) == 0;
}

bool Event::TryWait()
{
    std::lock_guard<std::mutex> g(m_lock);
    return TakeLocked();
}

bool Event::IsSet() const
{
    std::lock_guard<std::mutex> g(m_lock);
    return m_signalled;
}

int Event::Fd() const
{
    std::lock_guard<std::mutex> g(m_lock);
    if (m_fd < 0)
        m_fd = MakeEventFd(m_signalled ? 1 : 0);
    return m_fd;
}

void Event::Attach(detail::Waiter* w)
{
    std::lock_guard<std::mutex> g(m_lock);
    m_waiters.push_back(w);
}

void Event::Detach(detail::Waiter* w)
{
    std::lock_guard<std::mutex> g(m_lock);
    auto it = std::find(m_waiters.begin(), m_waiters.end(), w);
    if (it != m_waiters.end())
        m_waiters.erase(it);
}

bool PrepareWakeFd()
{
    return ThisThread().MakeFd();
}

bool HasWakeFd()
{
    return t_slot.waiter && t_slot.waiter->fd >= 0;
}

namespace {

// The lowest signalled index, consuming an auto-reset event; -1 when none is.
int TakeFirst(Event* const* events, int count)
{
    for (int i = 0; i < count; ++i)
        if (events[i] != nullptr && events[i]->TryWait())
            return i;
    return -1;
}

// One poll of fd alone: 1 ready, 0 not, -1 failed.
int PollNow(int fd, short pollEvents, short* revents)
{
    pollfd p{fd, pollEvents, 0};
    for (;;) {
        const int r = ::poll(&p, 1, 0);
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0)
            return -1;
        if (revents)
            *revents = p.revents;
        return r > 0 ? 1 : 0;
    }
}

} // namespace

int WaitForAnyOrFd(Event* const* events, int count, int fd, short pollEvents, int64_t timeoutMs, short* revents)
{
    if (revents)
        *revents = 0;
    if (count < 0 || (count > 0 && events == nullptr)) {
        errno = EINVAL;
        return kWaitFailed;
    }
    bool anything = fd >= 0;
    for (int i = 0; i < count && !anything; ++i)
        anything = events[i] != nullptr;
    if (!anything && timeoutMs < 0) {
        errno = EINVAL;
        return kWaitFailed; // nothing could ever end this wait
    }

    // Most waits find something at once, or have no time: no registration then.
    int r = TakeFirst(events, count);
    if (r >= 0)
        return r;
    if (fd >= 0) {
        const int ready = PollNow(fd, pollEvents, revents);
        if (ready < 0)
            return kWaitFailed;
        if (ready > 0) {
            if (revents && (*revents & POLLNVAL)) {
                errno = EBADF;
                return kWaitFailed;
            }
            return count;
        }
    }
    if (timeoutMs == 0)
        return kWaitTimeout;

    detail::Waiter& w = ThisThread();
    if (fd >= 0 && !w.MakeFd())
        return kWaitFailed;
    {
        std::lock_guard<std::mutex> g(w.lock);
        w.woken = false;
    }
    w.polling.store(fd >= 0, std::memory_order_relaxed);
    for (int i = 0; i < count; ++i)
        if (events[i] != nullptr)
            events[i]->Attach(&w);

    const int64_t deadline = DeadlineNs(timeoutMs);
    int result = kWaitTimeout;
    int savedErrno = 0;
    for (;;) {
        r = TakeFirst(events, count);
        if (r >= 0) {
            result = r;
            break;
        }
        if (fd >= 0) {
            pollfd p[2] = {{w.fd, POLLIN, 0}, {fd, pollEvents, 0}};
            const int n = ::poll(p, 2, RemainingMs(deadline));
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                savedErrno = errno;
                result = kWaitFailed;
                break;
            }
            if (p[0].revents & POLLIN)
                Drain(w.fd);
            if (p[1].revents != 0) {
                // An event that came at the same time wins over the descriptor.
                r = TakeFirst(events, count);
                if (r >= 0) {
                    result = r;
                } else if (p[1].revents & POLLNVAL) {
                    savedErrno = EBADF;
                    result = kWaitFailed;
                } else {
                    if (revents)
                        *revents = p[1].revents;
                    result = count;
                }
                break;
            }
        } else {
            std::unique_lock<std::mutex> l(w.lock);
            if (deadline < 0) {
                w.cv.wait(l, [&] { return w.woken; });
            } else {
                const int64_t left = deadline - NowNs();
                if (left > 0)
                    w.cv.wait_for(l, std::chrono::nanoseconds(left), [&] { return w.woken; });
            }
            w.woken = false;
        }
        if (deadline >= 0 && NowNs() >= deadline) {
            r = TakeFirst(events, count);
            result = r >= 0 ? r : kWaitTimeout;
            break;
        }
    }

    for (int i = 0; i < count; ++i)
        if (events[i] != nullptr)
            events[i]->Detach(&w);
    w.polling.store(false, std::memory_order_relaxed);
    if (result == kWaitFailed)
        errno = savedErrno;
    return result;
}

int WaitForAny(Event* const* events, int count, int64_t timeoutMs)
{
    return WaitForAnyOrFd(events, count, -1, 0, timeoutMs);
}

} // namespace plat
