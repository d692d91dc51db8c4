// Event on eventfd: manual or auto reset, pollable together with file descriptors.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

namespace plat {

inline constexpr int kWaitTimeout = -1;
inline constexpr int kWaitFailed = -2;
inline constexpr int64_t kInfinite = -1;

class Event
{
public:
    explicit Event(bool manualReset = false, bool initialState = false);
    ~Event();
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    bool IsValid() const { return m_fd >= 0; }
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
    int Fd() const { return m_fd; }
    // Orders what the setter wrote before Set() before what a successful waiter reads
    // next; the kernel does so already, this tells the race detector too.
    void AfterWait() const { (void)m_sync.load(std::memory_order_acquire); }

private:
    mutable std::atomic<uint64_t> m_sync{0};
    int m_fd = -1;
    bool m_manual = false;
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
// event index, or count when only the descriptor is ready for pollEvents (POLLIN...),
// kWaitTimeout or kWaitFailed.
int WaitForAnyOrFd(Event* const* events, int count, int fd, short pollEvents, int64_t timeoutMs);

} // namespace plat
