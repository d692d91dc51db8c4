// The one injectable clock: monotonic milliseconds for every duration and time-out,
// local wall time for stamps that are shown or stored.
#pragma once

#include "platform/WinTypes.h"

#include <atomic>
#include <cstdint>
#include <mutex>

namespace plat {

class Clock
{
public:
    virtual ~Clock() = default;
    virtual int64_t MonotonicMs() const = 0;
    virtual SYSTEMTIME LocalTime() const = 0;
};

class SystemClock final : public Clock
{
public:
    int64_t MonotonicMs() const override;
    SYSTEMTIME LocalTime() const override;
};

// Tests advance it by hand; local time moves with the monotonic time.
class FakeClock final : public Clock
{
public:
    explicit FakeClock(int64_t startMs = 1000000);
    int64_t MonotonicMs() const override;
    SYSTEMTIME LocalTime() const override;
    void Advance(int64_t ms);
    void SetLocalTime(const SYSTEMTIME& st); // the wall time at the current monotonic time

private:
    std::atomic<int64_t> m_now;
    mutable std::mutex m_mutex;
    SYSTEMTIME m_base{};
    int64_t m_baseMs = 0;
};

Clock& GetClock();
// Installs a clock for the whole process (tests); nullptr restores the system clock.
void SetClock(Clock* clock);

// Wall-clock helpers shared by stamps and the event records.
// Local SYSTEMTIME <-> FILETIME of that local time (no zone shift).
FILETIME SystemTimeToFileTime(const SYSTEMTIME& st);
SYSTEMTIME FileTimeToSystemTime(const FILETIME& ft);
uint64_t FileTimeToU64(const FILETIME& ft);
FILETIME U64ToFileTime(uint64_t v);

// Kernel thread id of the caller.
uint32_t CurrentThreadId();

// High-resolution counter for stopwatches: nanoseconds on the monotonic clock.
int64_t PerformanceCounter();
inline constexpr int64_t kPerformanceFrequency = 1000000000;

} // namespace plat
