/*
 * Serves time through a replaceable process-wide clock and converts between calendar fields and
 * 100 ns ticks counted from 1601. Real readings come from the kernel's monotonic and realtime
 * clocks; the fake clock derives its wall time from a base stamp plus the monotonic time elapsed
 * since that stamp was set. Conversions go through day counts, so the two civil-date functions
 * must stay exact inverses.
 */
#include "platform/Clock.h"

#include <ctime>
#include <sys/syscall.h>
#include <unistd.h>

namespace plat {

namespace {

constexpr int64_t kTicksPerMs = 10000;
constexpr int64_t kTicksPerDay = 864000000000LL;
// Days from 1601-01-01 (the FILETIME epoch) to 1970-01-01.
constexpr int64_t kEpochShiftDays = 134774;

// Proleptic Gregorian day count relative to 1970-01-01.
constexpr int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d)
{
    // The year is taken to start in March, which puts the leap day last; January and February
    // count with the year before.
    y -= m <= 2 ? 1 : 0;
    // Rounds down for negative years too, so that yoe stays within 0..399.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    // Days since 1 March. For 1970-01-01, y is 1969, era 4, yoe 369 and doy 306, so doe is 135080
    // and the result 584388 + 135080 - 719468 = 0.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

constexpr void CivilFromDays(int64_t z, int64_t& y, unsigned& m, unsigned& d)
{
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    // Takes the leap days out before dividing by 365. The last day of an era, 146096, gives
    // (146096 - 100 + 4 - 1) / 365 = 399, not 400.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    y = static_cast<int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    // mp counts months from March, so 10 and 11 are January and February, which belong to the next
    // calendar year.
    m = mp < 10 ? mp + 3 : mp - 9;
    y += m <= 2 ? 1 : 0;
}

static_assert(DaysFromCivil(1601, 1, 1) == -kEpochShiftDays);

bool IsLeap(unsigned y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// m must be 1..12, as it indexes the table.
unsigned DaysInMonth(unsigned y, unsigned m)
{
    static const unsigned kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && IsLeap(y) ? 29 : kDays[m - 1];
}

SYSTEMTIME FromTm(const tm& t, long nsec)
{
    SYSTEMTIME st;
    st.wYear = static_cast<WORD>(t.tm_year + 1900);
    st.wMonth = static_cast<WORD>(t.tm_mon + 1);
    st.wDayOfWeek = static_cast<WORD>(t.tm_wday);
    st.wDay = static_cast<WORD>(t.tm_mday);
    st.wHour = static_cast<WORD>(t.tm_hour);
    st.wMinute = static_cast<WORD>(t.tm_min);
    st.wSecond = static_cast<WORD>(t.tm_sec > 59 ? 59 : t.tm_sec); // a leap second shows as :59
    st.wMilliseconds = static_cast<WORD>(nsec / 1000000);
    return st;
}

SystemClock g_systemClock;
std::atomic<Clock*> g_clock{&g_systemClock};

} // namespace

int64_t SystemClock::MonotonicMs() const
{
    // Whole milliseconds; the rest of the nanoseconds is dropped.
    return PerformanceCounter() / 1000000;
}

SYSTEMTIME SystemClock::LocalTime() const
{
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    tm t{};
    const time_t secs = ts.tv_sec;
    if (localtime_r(&secs, &t) == nullptr)
        return SYSTEMTIME{};
    return FromTm(t, ts.tv_nsec);
}

FakeClock::FakeClock(int64_t startMs)
    : m_now(startMs), m_baseMs(startMs)
{
    // A fixed wall time (Friday 1 January 2010, midnight) so runs are repeatable.
    m_base.wYear = 2010;
    m_base.wMonth = 1;
    m_base.wDay = 1;
    m_base.wDayOfWeek = 5;
}

int64_t FakeClock::MonotonicMs() const
{
    return m_now.load();
}

SYSTEMTIME FakeClock::LocalTime() const
{
    // Keeps m_base and m_baseMs a matching pair while SetLocalTime may be replacing them.
    std::lock_guard<std::mutex> lock(m_mutex);
    const int64_t base = static_cast<int64_t>(FileTimeToU64(SystemTimeToFileTime(m_base)));
    // After Advance(1500) on a new clock this is the base plus 15,000,000 ticks, which reads
    // 00:00:01.500.
    int64_t ticks = base + (m_now.load() - m_baseMs) * kTicksPerMs;
    // A clock moved back past 1601 stops there; a negative count would turn into a huge unsigned
    // one.
    if (ticks < 0)
        ticks = 0;
    return FileTimeToSystemTime(U64ToFileTime(static_cast<uint64_t>(ticks)));
}

void FakeClock::Advance(int64_t ms)
{
    m_now.fetch_add(ms);
}

void FakeClock::SetLocalTime(const SYSTEMTIME& st)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_base = st;
    m_baseMs = m_now.load();
}

Clock& GetClock()
{
    return *g_clock.load(std::memory_order_acquire);
}

void SetClock(Clock* clock)
{
    // Only the pointer is stored, so an installed clock must outlive its use. The release pairs
    // with the acquire in GetClock, so a thread that sees the pointer also sees the finished
    // object.
    g_clock.store(clock != nullptr ? clock : &g_systemClock, std::memory_order_release);
}

// Fields out of range (or years outside 1601..30827, as the Windows call) give a zero FILETIME.
FILETIME SystemTimeToFileTime(const SYSTEMTIME& st)
{
    // The month is checked before DaysInMonth uses it as an index. wDayOfWeek is neither checked
    // nor used.
    if (st.wYear < 1601 || st.wYear > 30827 || st.wMonth < 1 || st.wMonth > 12 || st.wDay < 1
        || st.wDay > DaysInMonth(st.wYear, st.wMonth) || st.wHour > 23 || st.wMinute > 59
        || st.wSecond > 59 || st.wMilliseconds > 999)
        return FILETIME{};
    const int64_t days = DaysFromCivil(st.wYear, st.wMonth, st.wDay) + kEpochShiftDays;
    const int64_t ms = ((static_cast<int64_t>(st.wHour) * 60 + st.wMinute) * 60 + st.wSecond) * 1000
                       + st.wMilliseconds;
    return U64ToFileTime(static_cast<uint64_t>(days * kTicksPerDay + ms * kTicksPerMs));
}

SYSTEMTIME FileTimeToSystemTime(const FILETIME& ft)
{
    const uint64_t ticks = FileTimeToU64(ft);
    const int64_t days = static_cast<int64_t>(ticks / kTicksPerDay);
    // Ticks below a millisecond are dropped, so a round trip keeps milliseconds only.
    const uint64_t msOfDay = (ticks % kTicksPerDay) / kTicksPerMs;
    int64_t y = 0;
    unsigned m = 0;
    unsigned d = 0;
    CivilFromDays(days - kEpochShiftDays, y, m, d);
    SYSTEMTIME st;
    st.wYear = static_cast<WORD>(y);
    st.wMonth = static_cast<WORD>(m);
    st.wDay = static_cast<WORD>(d);
    // For 2010-01-01 days is 149384, and 149385 % 7 = 5, a Friday.
    st.wDayOfWeek = static_cast<WORD>((days + 1) % 7); // 1601-01-01 was a Monday
    st.wHour = static_cast<WORD>(msOfDay / 3600000);
    st.wMinute = static_cast<WORD>(msOfDay / 60000 % 60);
    st.wSecond = static_cast<WORD>(msOfDay / 1000 % 60);
    st.wMilliseconds = static_cast<WORD>(msOfDay % 1000);
    return st;
}

uint64_t FileTimeToU64(const FILETIME& ft)
{
    // Widened before the shift, since shifting a 32-bit value by 32 is undefined.
    return (static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}

FILETIME U64ToFileTime(uint64_t v)
{
    FILETIME ft;
    ft.dwLowDateTime = static_cast<DWORD>(v & 0xFFFFFFFFu);
    ft.dwHighDateTime = static_cast<DWORD>(v >> 32);
    return ft;
}

uint32_t CurrentThreadId()
{
    return static_cast<uint32_t>(::gettid());
}

int64_t PerformanceCounter()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

} // namespace plat
