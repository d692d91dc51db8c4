// Event, manual or auto reset, that costs no descriptor: a site has thousands of them
// (every queue has one) and only a few threads wait. A waiting thread registers with
// the events it waits on; a Set wakes the threads registered with it. A wait that also
// watches a file descriptor polls it together with the thread's one wake-up eventfd.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

namespace plat {

inline constexpr int kWaitTimeout = -1;
inline constexpr int kWaitFailed = -2;
inline constexpr int64_t kInfinite = -1;

namespace detail {
struct Waiter;
}

class Event
{
public:
    explicit Event(bool manualReset = false, bool initialState = false);
    ~Event();
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    // Nothing can fail in making an event.
    bool IsValid() const { return true; }
    bool IsManualReset() const { return m_manual; }
    bool Set();
    bool Reset();
    // Waits until signalled; an auto-reset event is consumed by the wait that sees it.
    // Returns true when signalled, false on time-out. timeoutMs < 0 waits for ever.
    bool Wait(int64_t timeoutMs);
    // Non-blocking test; consumes an auto-reset event.
    bool TryWait();
    // Signalled state without consuming anything.
    bool IsSet() const;
    // A descriptor that is readable exactly while the event is signalled, made on the
    // first call, for pollers of one's own; -1 (errno set) when it cannot be made.
    // Waits through WaitForAnyOrFd need none.
    int Fd() const;
    // The event's lock orders what the setter wrote before Set() before what a waiter
    // reads after seeing it; kept for callers that still say so.
    void AfterWait() const {}

private:
    friend struct detail::Waiter;
    friend int WaitForAnyOrFd(Event* const*, int, int, short, int64_t, short*);

    // Under m_lock: a signalled auto-reset event is consumed.
    bool TakeLocked();
    void SetStateLocked(bool signalled);
    void Attach(detail::Waiter* w);
    void Detach(detail::Waiter* w);

    mutable std::mutex m_lock;
    bool m_signalled = false;
    const bool m_manual;
    std::vector<detail::Waiter*> m_waiters; // threads inside a wait on this event
    mutable int m_fd = -1;                  // Fd()'s descriptor, -1 until asked for
};

// Waits for any of the events; returns the lowest signalled index (an auto-reset
// event is consumed), kWaitTimeout after timeoutMs, kWaitFailed on error.
// Null entries are skipped.
int WaitForAny(Event* const* events, int count, int64_t timeoutMs);
inline int WaitForAny(const std::vector<Event*>& events, int64_t timeoutMs)
{
    return WaitForAny(events.data(), static_cast<int>(events.size()), timeoutMs);
}

// Waits for the events and a file descriptor together. Returns the lowest signalled
// event index, or count when only the descriptor is ready for pollEvents (POLLIN...,
// and POLLERR/POLLHUP/POLLNVAL always), kWaitTimeout or kWaitFailed (errno set). When
// revents is given it receives what poll reported for the descriptor.
int WaitForAnyOrFd(Event* const* events, int count, int fd, short pollEvents, int64_t timeoutMs,
                   short* revents = nullptr);

// Makes the calling thread's wake-up descriptor now, which waits with a descriptor
// need; false (errno set) when it cannot be made. Without it the first such wait
// makes it. Threads that must not fail later call it first.
bool PrepareWakeFd();
// Whether the calling thread holds its wake-up descriptor.
bool HasWakeFd();

} // namespace plat
