#include "platform/Event.h"

#include "platform/Descriptors.h"
#include "tests/kit/OpenFiles.h"
#include "tests/kit/Waits.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <poll.h>
#include <sys/resource.h>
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
    ASSERT_TRUE(ready.Wait(kit::kEventuallyMs));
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
            const int r = WaitForAny(events, 2, kit::kEventuallyMs);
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
        ASSERT_EQ(WaitForAny(events, 1, kit::kEventuallyMs), 0);
        EXPECT_EQ(payload, round + 1);
        setter.join();
    }
}

// A site has thousands of events (every queue has one): they, their Sets and their
// plain waits must not cost descriptors, or the open-files limit runs out.
TEST(Event, EventsAndPlainWaitsCostNoDescriptor)
{
    const int before = kit::OpenFileCount();
    std::vector<std::unique_ptr<Event>> events;
    for (int i = 0; i < 2000; ++i)
        events.push_back(std::make_unique<Event>(i % 2 == 0, i % 3 == 0));
    for (int i = 0; i < 2000; i += 7)
        events[static_cast<size_t>(i)]->Set();
    Event* some[] = {events[1].get(), events[5].get(), events[11].get()};
    EXPECT_EQ(WaitForAny(some, 3, 2), kWaitTimeout);
    EXPECT_FALSE(events[1]->Wait(1));
    EXPECT_TRUE(events[14]->Wait(0));
    EXPECT_EQ(kit::OpenFileCount(), before);
}

// Fd() is for pollers of one's own: readable exactly while the event is signalled,
// whoever sets, resets or consumes it.
TEST(Event, FdIsReadableExactlyWhileSignalled)
{
    auto readable = [](int fd) {
        pollfd p{fd, POLLIN, 0};
        return ::poll(&p, 1, 0) == 1 && (p.revents & POLLIN) != 0;
    };
    struct Step
    {
        const char* what;
        bool signalled;
    };
    for (const bool manual : {false, true}) {
        SCOPED_TRACE(manual ? "manual" : "auto");
        Event ev(manual, true);
        const int fd = ev.Fd();
        ASSERT_GE(fd, 0);
        EXPECT_EQ(ev.Fd(), fd); // made once
        const Step steps[] = {{"initial", true}, {"reset", false}, {"set", true}, {"set again", true},
                              {"try", manual}, {"reset", false}, {"set", true}, {"wait", manual}};
        for (const Step& s : steps) {
            SCOPED_TRACE(s.what);
            const std::string what = s.what;
            if (what == "reset") {
                ev.Reset();
            } else if (what == "set" || what == "set again") {
                ev.Set();
            } else if (what == "try") {
                EXPECT_TRUE(ev.TryWait());
            } else if (what == "wait") {
                EXPECT_TRUE(ev.Wait(0));
            }
            EXPECT_EQ(readable(fd), s.signalled);
            EXPECT_EQ(ev.IsSet(), s.signalled);
        }
    }
}

// A wait on events and a descriptor sleeps in poll on the thread's wake-up eventfd:
// one for the thread however many waits and events, woken by a Set from elsewhere.
TEST(EventThreads, WaitsWithADescriptorShareTheThreadsOneWakeFd)
{
    int p[2];
    ASSERT_EQ(::pipe(p), 0);
    Event e0;
    Event e1(true);
    Event e2;
    Event asleep(true);
    std::atomic<int> got[3] = {-9, -9, -9};
    std::atomic<int> opened{-1};
    std::thread waiter([&] {
        const int before = kit::OpenFileCount();
        Event* events[] = {&e0, &e1, &e2};
        if (WaitForAnyOrFd(events, 3, p[0], POLLIN, 5) != kWaitTimeout) // surely asleep once
            return;
        for (auto& g : got) {
            asleep.Set();
            g = WaitForAnyOrFd(events, 3, p[0], POLLIN, kit::kEventuallyMs);
        }
        opened = kit::OpenFileCount() - before;
    });
    Event* ready[] = {&asleep};
    ASSERT_EQ(WaitForAny(ready, 1, kit::kEventuallyMs), 0);
    asleep.Reset();
    e2.Set();
    while (got[0].load() == -9)
        std::this_thread::yield();
    ASSERT_EQ(WaitForAny(ready, 1, kit::kEventuallyMs), 0);
    asleep.Reset();
    e1.Set(); // manual: stays set, so the third wait returns at once too
    waiter.join();
    EXPECT_EQ(got[0].load(), 2);
    EXPECT_EQ(got[1].load(), 1);
    EXPECT_EQ(got[2].load(), 1);
    EXPECT_EQ(opened.load(), 1);
    EXPECT_FALSE(e2.IsSet());
    ::close(p[0]);
    ::close(p[1]);
}

// Every blocked wait still wakes on the event set while it sleeps, whichever slot the
// event is in, with or without a descriptor; a time-out is a time-out.
TEST(EventThreads, BlockedWaitsWakeOnTheirEvents)
{
    int p[2];
    ASSERT_EQ(::pipe(p), 0);
    for (const bool withFd : {false, true}) {
        for (int slot = 0; slot < 3; ++slot) {
            SCOPED_TRACE(testing::Message() << "fd=" << withFd << " slot=" << slot);
            Event e[3];
            Event started(true);
            std::atomic<int> r{-9};
            std::thread waiter([&] {
                Event* events[] = {&e[0], &e[1], &e[2]};
                started.Set();
                r = withFd ? WaitForAnyOrFd(events, 3, p[0], POLLIN, kit::kEventuallyMs) : WaitForAny(events, 3, kit::kEventuallyMs);
            });
            ASSERT_TRUE(started.Wait(kit::kEventuallyMs));
            e[slot].Set();
            waiter.join();
            EXPECT_EQ(r.load(), slot);
        }
    }
    Event quiet;
    Event* events[] = {&quiet};
    EXPECT_EQ(WaitForAnyOrFd(events, 1, p[0], POLLIN, 20), kWaitTimeout);
    ::close(p[0]);
    ::close(p[1]);
}

// A thread that cannot make its wake-up descriptor says so (errno, the shortage count)
// and its waits with a descriptor fail instead of never waking; plain waits still work.
TEST(Event, NoWakeFdLeftFailsTheWaitsThatNeedOne)
{
    const int r = kit::InChild([] {
        int p[2] = {-1, -1};
        if (::pipe(p) != 0 || !kit::LimitOpenFiles(0))
            return 10;
        const uint64_t before = DescriptorShortages();
        int code = 0;
        std::thread t([&] {
            if (::dup(p[0]) >= 0)
                code = 11; // the limit let a descriptor through
            else if (PrepareWakeFd() || errno != EMFILE || HasWakeFd())
                code = 12;
            else if (DescriptorShortages() != before + 1)
                code = 13;
            else {
                Event ev(true, false);
                Event* events[] = {&ev};
                if (WaitForAnyOrFd(events, 1, p[0], POLLIN, 1000) != kWaitFailed)
                    code = 14;
                else if (ev.Fd() != -1)
                    code = 15;
                else if (ev.Wait(1) || !ev.Set() || !ev.Wait(1000))
                    code = 16;
            }
        });
        t.join();
        return code;
    });
    EXPECT_EQ(r, 0);
}

TEST(OpenFiles, TheSoftLimitIsRaisedToTheHardOne)
{
    const int r = kit::InChild([] {
        rlimit lim{};
        if (::getrlimit(RLIMIT_NOFILE, &lim) != 0 || lim.rlim_max < 64)
            return 10;
        rlimit low = lim;
        low.rlim_cur = 64;
        if (::setrlimit(RLIMIT_NOFILE, &low) != 0 || OpenFileLimit() != 64)
            return 11;
        const int64_t hard = lim.rlim_max == RLIM_INFINITY ? INT64_MAX : static_cast<int64_t>(lim.rlim_max);
        if (RaiseOpenFileLimit() != hard || OpenFileLimit() != hard)
            return 12;
        return RaiseOpenFileLimit() == hard ? 0 : 13; // at the hard limit already
    });
    EXPECT_EQ(r, 0);
}
