#include "platform/Event.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <poll.h>
#include <unistd.h>

using namespace plat;

namespace {

int64_t NowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

TEST(Event, ManualAndAutoResetSemantics)
{
    struct Case
    {
        bool manual;
        bool initial;
        int sets;           // Set calls before the first wait
        bool firstWait;     // TryWait after the sets
        bool secondWait;    // TryWait once more
    };
    const Case cases[] = {
        {false, false, 0, false, false},
        {false, true, 0, true, false},
        {false, false, 1, true, false},
        {false, false, 3, true, false}, // several sets leave one signal
        {true, false, 0, false, false},
        {true, true, 0, true, true},
        {true, false, 1, true, true},   // stays signalled until Reset
        {true, false, 5, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "manual=" << c.manual << " initial=" << c.initial
                                        << " sets=" << c.sets);
        Event ev(c.manual, c.initial);
        ASSERT_TRUE(ev.IsValid());
        EXPECT_EQ(ev.IsManualReset(), c.manual);
        for (int i = 0; i < c.sets; ++i)
            EXPECT_TRUE(ev.Set());
        EXPECT_EQ(ev.IsSet(), c.firstWait); // looking does not consume
        EXPECT_EQ(ev.TryWait(), c.firstWait);
        EXPECT_EQ(ev.TryWait(), c.secondWait);
        EXPECT_TRUE(ev.Reset());
        EXPECT_FALSE(ev.IsSet());
        EXPECT_FALSE(ev.Wait(0));
    }
}

TEST(Event, WaitConsumesAutoButNotManual)
{
    Event automatic;
    Event manual(true);
    automatic.Set();
    manual.Set();
    EXPECT_TRUE(automatic.Wait(0));
    EXPECT_FALSE(automatic.Wait(0));
    EXPECT_TRUE(manual.Wait(0));
    EXPECT_TRUE(manual.Wait(kInfinite));
    manual.Reset();
    EXPECT_FALSE(manual.Wait(0));
}

TEST(Event, WaitForAnyReturnsLowestSignalledIndex)
{
    Event e0;
    Event e1;
    Event e2(true);
    Event e3;
    Event* events[] = {&e0, &e1, nullptr, &e2, &e3};
    EXPECT_EQ(WaitForAny(events, 5, 0), kWaitTimeout);

    e3.Set();
    e1.Set();
    e2.Set();
    EXPECT_EQ(WaitForAny(events, 5, 0), 1); // auto-reset e1 consumed
    EXPECT_EQ(WaitForAny(events, 5, 0), 3); // manual e2 stays
    EXPECT_EQ(WaitForAny(events, 5, 0), 3);
    e2.Reset();
    EXPECT_EQ(WaitForAny(events, 5, 0), 4);
    EXPECT_EQ(WaitForAny(events, 5, 0), kWaitTimeout);

    const std::vector<Event*> list = {&e0, &e1};
    e0.Set();
    EXPECT_EQ(WaitForAny(list, 0), 0);
    EXPECT_FALSE(e0.IsSet());
}

TEST(Event, WaitForAnyRejectsBadArguments)
{
    Event e;
    Event* events[] = {&e};
    EXPECT_EQ(WaitForAny(events, -1, 0), kWaitFailed);
    EXPECT_EQ(WaitForAny(nullptr, 1, 0), kWaitFailed);
    EXPECT_EQ(WaitForAny(nullptr, 0, kInfinite), kWaitFailed); // could never end
    EXPECT_EQ(WaitForAny(nullptr, 0, 0), kWaitTimeout);
    Event* nulls[] = {nullptr, nullptr};
    EXPECT_EQ(WaitForAny(nulls, 2, 0), kWaitTimeout);
    EXPECT_EQ(WaitForAny(nulls, 2, kInfinite), kWaitFailed);
}

TEST(Event, TimeOutWaitsAtLeastTheTime)
{
    Event e;
    Event* events[] = {&e};
    const int64_t start = NowMs();
    EXPECT_EQ(WaitForAny(events, 1, 30), kWaitTimeout);
    EXPECT_GE(NowMs() - start, 30);
    EXPECT_FALSE(e.Wait(5));
}

TEST(Event, FdReadinessAndEventsTogether)
{
    int p[2];
    ASSERT_EQ(::pipe(p), 0);
    Event e0;
    Event e1(true);
    Event* events[] = {&e0, &e1};

    EXPECT_EQ(WaitForAnyOrFd(events, 2, p[0], POLLIN, 0), kWaitTimeout);
    ASSERT_EQ(::write(p[1], "x", 1), 1);
    EXPECT_EQ(WaitForAnyOrFd(events, 2, p[0], POLLIN, 0), 2); // only the fd: count
    e1.Set();
    EXPECT_EQ(WaitForAnyOrFd(events, 2, p[0], POLLIN, 0), 1); // an event wins over the fd
    e1.Reset();
    char c = 0;
    ASSERT_EQ(::read(p[0], &c, 1), 1);
    EXPECT_EQ(WaitForAnyOrFd(events, 2, p[0], POLLIN, 0), kWaitTimeout);
    // Writable end: ready for POLLOUT at once.
    EXPECT_EQ(WaitForAnyOrFd(events, 2, p[1], POLLOUT, 0), 2);
    // Without events at all the descriptor alone is waited for.
    EXPECT_EQ(WaitForAnyOrFd(nullptr, 0, p[1], POLLOUT, kInfinite), 0);
    // A closed peer shows as ready so that the owner's read sees the end.
    ::close(p[1]);
    EXPECT_EQ(WaitForAnyOrFd(events, 2, p[0], POLLIN, 0), 2);
    ::close(p[0]);
}

TEST(EventThreads, SetFromAnotherThreadWakesInfiniteWait)
{
    Event ready;
    Event go;
    std::atomic<bool> woke{false};
    std::thread waiter([&] {
        ready.Set();
        woke = go.Wait(kInfinite);
    });
    ASSERT_TRUE(ready.Wait(10000));
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    go.Set();
    waiter.join();
    EXPECT_TRUE(woke);
    EXPECT_FALSE(go.IsSet()); // consumed by the waiter
}

TEST(EventThreads, OneAutoSignalWakesExactlyOneWaiter)
{
    Event ev;
    Event stop(true);
    std::atomic<int> woken{0};
    std::atomic<int> started{0};
    auto body = [&] {
        Event* events[] = {&ev, &stop};
        ++started;
        for (;;) {
            const int r = WaitForAny(events, 2, 10000);
            if (r == 0)
                ++woken;
            else
                return;
        }
    };
    std::thread a(body);
    std::thread b(body);
    while (started.load() < 2)
        std::this_thread::yield();
    constexpr int kSignals = 200;
    for (int i = 0; i < kSignals; ++i) {
        ev.Set();
        // Wait until a waiter took it, so no two Sets merge into one signal.
        while (woken.load() <= i)
            std::this_thread::yield();
    }
    stop.Set();
    a.join();
    b.join();
    EXPECT_EQ(woken.load(), kSignals);
}

TEST(EventThreads, ManualSetPublishesWhatWasWrittenBefore)
{
    // Plain data handed over by a manual event only: the race detector must see the order.
    for (int round = 0; round < 50; ++round) {
        Event done(true);
        int payload = 0;
        std::thread setter([&] {
            payload = round + 1;
            done.Set();
        });
        Event* events[] = {&done};
        ASSERT_EQ(WaitForAny(events, 1, 10000), 0);
        EXPECT_EQ(payload, round + 1);
        setter.join();
    }
}
