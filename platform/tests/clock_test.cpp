/*
 * Tests the conversion between calendar fields and 64-bit tick counts, then the clocks that report
 * those fields. The conversion is pinned to known values, checked day by day over chosen years and
 * given invalid fields. The fake clock is stepped by hand and can be installed for the whole
 * process; tests that do so call SetClock(nullptr) while the fake is still alive, because the
 * process refers to that very object.
 */
#include "platform/Clock.h"

#include <gtest/gtest.h>

#include <ctime>
#include <thread>
#include <unistd.h>

using namespace plat;

namespace {

SYSTEMTIME Make(int y, int mo, int d, int h, int mi, int s, int ms)
{
    SYSTEMTIME st;
    st.wYear = static_cast<WORD>(y);
    st.wMonth = static_cast<WORD>(mo);
    st.wDay = static_cast<WORD>(d);
    st.wHour = static_cast<WORD>(h);
    st.wMinute = static_cast<WORD>(mi);
    st.wSecond = static_cast<WORD>(s);
    st.wMilliseconds = static_cast<WORD>(ms);
    return st;
}

// wDayOfWeek is not compared, because Make leaves it at 0 while converted times carry the real
// weekday.
void ExpectSame(const SYSTEMTIME& a, const SYSTEMTIME& b)
{
    EXPECT_EQ(a.wYear, b.wYear);
    EXPECT_EQ(a.wMonth, b.wMonth);
    EXPECT_EQ(a.wDay, b.wDay);
    EXPECT_EQ(a.wHour, b.wHour);
    EXPECT_EQ(a.wMinute, b.wMinute);
    EXPECT_EQ(a.wSecond, b.wSecond);
    EXPECT_EQ(a.wMilliseconds, b.wMilliseconds);
}

} // namespace

TEST(FileTime, PinnedValuesAndRoundTrips)
{
    struct Case
    {
        SYSTEMTIME st;
        uint64_t ticks;
        int dayOfWeek;
    };
    // One tick is 100 ns, so a millisecond is 10000 ticks: the 4 ms of the 2010 case are the final
    // 40000 of its count. The 1970 value is the 134774 days since 1601 times 864000000000 ticks.
    // 1900 is no leap year, so its 1 March follows 28 February.
    const Case cases[] = {
        {Make(1601, 1, 1, 0, 0, 0, 0), 0ull, 1},
        {Make(1970, 1, 1, 0, 0, 0, 0), 116444736000000000ull, 4},
        {Make(2010, 3, 5, 9, 7, 1, 4), 129122536210040000ull, 5},
        {Make(2000, 2, 29, 23, 59, 59, 999), 125963423999990000ull, 2},
        {Make(1900, 3, 1, 0, 0, 0, 0), 94405824000000000ull, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ticks);
        const FILETIME ft = SystemTimeToFileTime(c.st);
        EXPECT_EQ(FileTimeToU64(ft), c.ticks);
        const SYSTEMTIME back = FileTimeToSystemTime(ft);
        ExpectSame(back, c.st);
        EXPECT_EQ(back.wDayOfWeek, c.dayOfWeek);
    }
    // The two halves as stored in files.
    const FILETIME ft = U64ToFileTime(0x0123456789ABCDEFull);
    EXPECT_EQ(ft.dwHighDateTime, 0x01234567u);
    EXPECT_EQ(ft.dwLowDateTime, 0x89ABCDEFu);
    EXPECT_EQ(FileTimeToU64(ft), 0x0123456789ABCDEFull);
}

TEST(FileTime, EveryDayOfSomeYearsRoundTrips)
{
    // 1601 and 30827 are the first and last years accepted; 1900 and 2100 are divisible by 4 yet
    // have no 29 February, while 2000 has one.
    for (int y : {1601, 1899, 1900, 1999, 2000, 2024, 2100, 9999, 30827}) {
        uint64_t prev = 0;
        int prevDow = -1;
        for (int m = 1; m <= 12; ++m) {
            for (int d = 1; d <= 31; ++d) {
                // A time after midnight keeps 1601-01-01 from converting to 0, which the loop
                // reads as an invalid date.
                const SYSTEMTIME st = Make(y, m, d, 12, 34, 56, 789);
                const uint64_t t = FileTimeToU64(SystemTimeToFileTime(st));
                if (t == 0)
                    continue; // not a date
                const SYSTEMTIME back = FileTimeToSystemTime(U64ToFileTime(t));
                ExpectSame(back, st);
                // Skipped dates leave prev alone, so 1 May is compared with 30 April and must lie
                // exactly one day, 86400 s of 10000000 ticks, after it. A valid date wrongly
                // rejected between two others would show as a gap of two days.
                if (prev != 0) {
                    EXPECT_EQ(t - prev, 864000000000ull) << y << "-" << m << "-" << d;
                    EXPECT_EQ(back.wDayOfWeek, (prevDow + 1) % 7);
                }
                prev = t;
                prevDow = back.wDayOfWeek;
            }
        }
    }
}

TEST(FileTime, InvalidFieldsGiveZero)
{
    const SYSTEMTIME bad[] = {
        Make(2011, 2, 29, 0, 0, 0, 0), Make(1900, 2, 29, 0, 0, 0, 0), Make(2010, 13, 1, 0, 0, 0, 0),
        Make(2010, 0, 1, 0, 0, 0, 0),  Make(2010, 4, 31, 0, 0, 0, 0), Make(2010, 1, 0, 0, 0, 0, 0),
        Make(2010, 1, 1, 24, 0, 0, 0), Make(2010, 1, 1, 0, 60, 0, 0), Make(2010, 1, 1, 0, 0, 60, 0),
        Make(2010, 1, 1, 0, 0, 0, 1000), Make(1600, 12, 31, 0, 0, 0, 0), Make(30828, 1, 1, 0, 0, 0, 0),
    };
    for (const SYSTEMTIME& st : bad)
        EXPECT_EQ(FileTimeToU64(SystemTimeToFileTime(st)), 0u) << st.wYear << "-" << st.wMonth << "-" << st.wDay;
    // Any FILETIME converts to some date without overflow.
    const SYSTEMTIME top = FileTimeToSystemTime(U64ToFileTime(~0ull));
    // The largest count lies about 58455 years after 1601, near the year 60056, which still fits
    // the 16-bit wYear.
    EXPECT_GE(top.wYear, 30828);
    EXPECT_LE(top.wMonth, 12);
}

TEST(FakeClock, AdvancesMonotonicAndLocalTimeTogether)
{
    FakeClock clock(5000);
    EXPECT_EQ(clock.MonotonicMs(), 5000);
    const SYSTEMTIME start = clock.LocalTime();
    EXPECT_EQ(start.wYear, 2010);
    EXPECT_EQ(start.wMonth, 1);
    EXPECT_EQ(start.wDay, 1);
    EXPECT_EQ(start.wDayOfWeek, 5);

    clock.SetLocalTime(Make(2010, 3, 5, 9, 7, 1, 4));
    ExpectSame(clock.LocalTime(), Make(2010, 3, 5, 9, 7, 1, 4));
    EXPECT_EQ(clock.LocalTime().wDayOfWeek, 5);
    clock.Advance(999);
    EXPECT_EQ(clock.MonotonicMs(), 5999);
    // 1.004 s plus 0.999 s is 2.003 s, so the milliseconds carry into the seconds.
    ExpectSame(clock.LocalTime(), Make(2010, 3, 5, 9, 7, 2, 3));
    clock.Advance(27 * 86400000LL); // across the end of March
    ExpectSame(clock.LocalTime(), Make(2010, 4, 1, 9, 7, 2, 3));
    EXPECT_EQ(clock.LocalTime().wDayOfWeek, 4);
}

TEST(FakeClock, InstalledForTheProcessAndRestored)
{
    Clock* system = &GetClock();
    FakeClock fake(42);
    SetClock(&fake);
    EXPECT_EQ(&GetClock(), &fake);
    EXPECT_EQ(GetClock().MonotonicMs(), 42);
    fake.Advance(8);
    EXPECT_EQ(GetClock().MonotonicMs(), 50);
    SetClock(nullptr);
    EXPECT_EQ(&GetClock(), system);
}

TEST(SystemClock, AgreesWithTheKernel)
{
    SystemClock clock;
    const int64_t a = clock.MonotonicMs();
    const int64_t pa = PerformanceCounter();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_GE(clock.MonotonicMs() - a, 2);
    // Counted in nanoseconds, so the 2 ms sleep is at least 2000000.
    EXPECT_GE(PerformanceCounter() - pa, 2000000);
    EXPECT_EQ(kPerformanceFrequency, 1000000000);

    const time_t now = time(nullptr);
    tm t{};
    localtime_r(&now, &t);
    const SYSTEMTIME st = clock.LocalTime();
    EXPECT_EQ(st.wYear, t.tm_year + 1900);
    EXPECT_EQ(st.wDayOfWeek, t.tm_wday);
    EXPECT_LE(st.wMilliseconds, 999);
    EXPECT_LE(st.wSecond, 59);
}

TEST(ClockThreads, ThreadIdsAreKernelIds)
{
    const uint32_t mainId = CurrentThreadId();
    // On Linux the main thread's id equals the process id, so this holds only while the test runs
    // on the main thread.
    EXPECT_EQ(mainId, static_cast<uint32_t>(getpid()));
    uint32_t other = 0;
    FakeClock fake;
    SetClock(&fake);
    std::thread t([&] {
        other = CurrentThreadId();
        fake.Advance(10); // the fake may be advanced from any thread
        (void)GetClock().LocalTime();
    });
    fake.Advance(1);
    (void)fake.LocalTime();
    t.join();
    SetClock(nullptr);
    EXPECT_NE(other, 0u);
    EXPECT_NE(other, mainId);
    // The default start of 1000000 ms plus the 10 ms and 1 ms steps, in whichever order the
    // threads made them.
    EXPECT_EQ(fake.MonotonicMs(), 1000011);
}
