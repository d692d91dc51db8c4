/*
 * Tests the line's device list, its round-robin turns and the life of its thread, using fake
 * devices whose DeviceProc is scripted. Some tests call OnTransaction directly, which makes the
 * order and the counters exact; the others call Start and watch the devices' atomic counters and
 * events from the test thread. Waits on another thread's progress have an upper limit, so a broken
 * line fails a test instead of hanging it. The lifetime tests shorten the thread's global stop
 * time-out and must put it back to 10000 for the tests that follow.
 */
#include "core/base/KxLogCapture.h"
#include "core/net/KxNetSocket.h"
#include "tests/kit/PtyPair.h"
#include "tests/kit/Waits.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Records the order in which devices were served. Both methods lock, and Get returns a copy, so a
// test can compare the order while a line thread is still adding to it.
struct Journal
{
    std::mutex mutex;
    std::vector<int> order;
    void Add(int id)
    {
        std::lock_guard<std::mutex> g(mutex);
        order.push_back(id);
    }
    std::vector<int> Get()
    {
        std::lock_guard<std::mutex> g(mutex);
        return order;
    }
};

// A device whose result, exception and blocking are set by the test. Each call is counted and
// journalled before it blocks or throws, so failed turns show up in the record too.
struct FakeDevice : CKxNetSocketDevice
{
    FakeDevice(int id, Journal* j) : id(id), journal(j) {}
    int DeviceProc(CKxNetSocket*, CKxProtocol*) override
    {
        calls.fetch_add(1);
        if (journal)
            journal->Add(id);
        // Only the first call blocks. The count was raised just above, so that call sees 1, and
        // later calls pass straight through even if the gate was never opened.
        if (gate && calls.load() == 1) {
            entered.Set();
            gate->Wait(kit::kEventuallyMs);
        }
        if (throws.load() == 1)
            throw std::runtime_error("device fault");
        if (throws.load() == 2)
            throw 7;
        return result.load();
    }
    int id;
    Journal* journal;
    std::atomic<int> calls{0};
    std::atomic<int> result{1};
    std::atomic<int> throws{0}; // 1: a std::exception, 2: anything else
    plat::Event* gate = nullptr;
    plat::Event entered{true, false};
};

TEST(NetSocket, RoundRobinStartsAtTheSecondDevice)
{
    Journal j;
    FakeDevice d1(1, &j), d2(2, &j), d3(3, &j);
    CKxNetSocket s;
    ASSERT_EQ(1, s.LinkDevice(&d1));
    ASSERT_EQ(1, s.LinkDevice(&d2));
    ASSERT_EQ(1, s.LinkDevice(&d3));
    d3.result = 0;
    // The index starts at 0 and moves before each call, giving 1, 2, 0, 1, 2, which are the ids 2,
    // 3, 1, 2, 3. Device 3 is served twice and fails both times, hence three successes and two
    // failures.
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(0, s.OnTransaction());
    EXPECT_EQ((std::vector<int>{2, 3, 1, 2, 3}), j.Get());
    EXPECT_EQ(3, s.GetSuccessCount());
    EXPECT_EQ(2, s.GetFailureCount());
}

TEST(NetSocket, OneDeviceIsServedEveryTime)
{
    Journal j;
    FakeDevice d(1, &j);
    CKxNetSocket s;
    s.LinkDevice(&d);
    s.OnTransaction();
    s.OnTransaction();
    EXPECT_EQ((std::vector<int>{1, 1}), j.Get());
}

TEST(NetSocket, DeviceLinksAreOneLineOnly)
{
    FakeDevice d(1, nullptr);
    CKxNetSocket a, b;
    EXPECT_EQ(0, a.LinkDevice(nullptr));
    ASSERT_EQ(1, a.LinkDevice(&d));
    // Linking again to the same line reports success but adds no second entry, or the device would
    // get two turns per round.
    EXPECT_EQ(1, a.LinkDevice(&d));
    EXPECT_EQ(1, a.GetDeviceCount());
    // The refused link must leave the device where it was, so the back link is checked against the
    // first line.
    EXPECT_EQ(0, b.LinkDevice(&d));
    EXPECT_EQ(&a, d.GetSocket());
    EXPECT_EQ(1, d.UnlinkSocket());
    EXPECT_EQ(nullptr, d.GetSocket());
    EXPECT_EQ(0, a.GetDeviceCount());
    EXPECT_EQ(1, b.LinkDevice(&d));
    {
        FakeDevice gone(2, nullptr);
        b.LinkDevice(&gone);
        EXPECT_EQ(2, b.GetDeviceCount());
    }
    EXPECT_EQ(1, b.GetDeviceCount()); // a destroyed device leaves its line
}

TEST(NetSocket, NoDeviceMeansNothingToDoUntilOneIsLinked)
{
    CKxNetSocket s;
    // Called without a thread, an empty list reports idle, the result that makes ThreadProc wait
    // without limit.
    EXPECT_EQ(1, s.OnTransaction());
    ASSERT_EQ(1, s.Start(nullptr));
    // Gives the thread time to reach its unlimited wait, so that the wake-up from LinkDevice is
    // what gets the device served.
    std::this_thread::sleep_for(20ms);
    FakeDevice d(1, nullptr);
    ASSERT_EQ(1, s.LinkDevice(&d));
    EXPECT_TRUE(kit::EventuallyWithin(kit::kEventuallyMs, [&] { return d.calls.load() > 0; }));
    // The device was declared after the line and is destroyed first, so the thread has to be
    // joined here, before the device goes away.
    s.Stop();
}

TEST(NetSocket, ThrowingDeviceIsLoggedAndTheLineGoesOn)
{
    CKxLogCapture log(4);
    FakeDevice bad(1, nullptr), good(2, nullptr);
    bad.throws = 1;
    CKxNetSocket s;
    s.LinkDevice(&bad);
    s.LinkDevice(&good);
    // The throwing device sits at index 0 and the first turn goes to index 1, so the good one is
    // served first.
    EXPECT_EQ(0, s.OnTransaction()); // good
    EXPECT_EQ(0, s.OnTransaction()); // bad: throws
    EXPECT_EQ(1, s.GetSuccessCount());
    EXPECT_EQ(0, s.GetFailureCount()); // neither success nor failure
    EXPECT_TRUE(log.Has("CKxNetSocket::OnTransaction", "Exception 0xE0000001"));
    EXPECT_TRUE(log.Has("CKxNetSocket::OnTransaction", "C++ Exception: device fault"));
    // A thrown int carries no message text, so this checks the code logged for anything that is
    // not a std::exception.
    bad.throws = 2;
    s.OnTransaction(); // good
    EXPECT_EQ(0, s.OnTransaction());
    EXPECT_TRUE(log.Has("CKxNetSocket::OnTransaction", "Exception 0xE0000002"));
    EXPECT_EQ(2, s.GetSuccessCount());
    EXPECT_EQ(0, s.GetFailureCount());
    bool free = false;
    // The transactions ran on this thread, so a lock left held by the exception would belong to it
    // and might let it in again. Only another thread can show that the lock is free.
    std::thread([&] {
        free = s.GetDeviceLock().TryEnter();
        if (free)
            s.GetDeviceLock().Leave();
    }).join();
    EXPECT_TRUE(free);

    ASSERT_EQ(1, s.Start(nullptr));
    // Both devices already have two calls from the direct passes, so a third one proves that the
    // line thread served each of them.
    EXPECT_TRUE(kit::EventuallyWithin(kit::kEventuallyMs, [&] { return bad.calls.load() >= 3 && good.calls.load() >= 3; }));
    s.Stop();
}

TEST(NetSocket, PauseTakesEffectAfterTheRunningTransaction)
{
    plat::Event gate(true, false);
    FakeDevice d(1, nullptr);
    d.gate = &gate;
    CKxNetSocket s;
    s.LinkDevice(&d);
    ASSERT_EQ(1, s.Start(nullptr));
    // The pause must arrive while the transaction is running, so the test waits until the device
    // is inside DeviceProc.
    ASSERT_TRUE(d.entered.Wait(kit::kEventuallyMs));
    EXPECT_EQ(1, s.SetPause(1));
    gate.Set();
    EXPECT_TRUE(kit::EventuallyWithin(kit::kEventuallyMs, [&] { return s.GetSuccessCount() == 1; }));
    // An unpaused line would use this time for many more turns, since the gate is open and
    // successes have no back-off.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(1, d.calls.load()); // the transaction ended, then the line slept
    EXPECT_EQ(1, s.IsPaused());
    s.SetPause(0);
    EXPECT_TRUE(kit::EventuallyWithin(kit::kEventuallyMs, [&] { return d.calls.load() > 3; }));
    s.Stop();
}

// The line takes its device list again right after each transaction. A thread that
// wants the list meanwhile (to count, link or unlink) gets it after the running
// transaction, however busy the line: the mutex alone would let it starve.
TEST(NetSocket, AThreadWaitingForTheDeviceListGoesBeforeTheNextTransaction)
{
    struct Busy : CKxNetSocketDevice
    {
        int DeviceProc(CKxNetSocket*, CKxProtocol*) override
        {
            calls.fetch_add(1);
            std::this_thread::sleep_for(2ms); // a transaction's time on the wire
            return 1;
        }
        std::atomic<int> calls{0};
    };
    Busy d;
    CKxNetSocket s;
    s.LinkDevice(&d);
    ASSERT_EQ(1, s.Start(nullptr));
    ASSERT_TRUE(kit::EventuallyWithin(kit::kEventuallyMs, [&] { return d.calls.load() > 0; }));
    int worst = 0;
    for (int i = 0; i < 20; ++i) {
        // The difference counts the transactions that began while GetDeviceCount was waiting. One
        // may still start between this read and the moment the thread queues for the lock, which
        // is why the limit below leaves some room.
        const int before = d.calls.load();
        EXPECT_EQ(1, s.GetDeviceCount());
        worst = std::max(worst, d.calls.load() - before);
    }
    EXPECT_LE(worst, 2) << "transactions run while one count waited";
    s.Stop();
}

TEST(NetSocket, StopClearsTheCounters)
{
    FakeDevice d(1, nullptr);
    CKxNetSocket s;
    s.LinkDevice(&d);
    ASSERT_EQ(1, s.Start(nullptr));
    // Waits for real successes first, otherwise the zeros after Stop would prove nothing.
    EXPECT_TRUE(kit::EventuallyWithin(kit::kEventuallyMs, [&] { return s.GetSuccessCount() > 2; }));
    EXPECT_EQ(1, s.Stop());
    EXPECT_EQ(0, s.GetSuccessCount());
    EXPECT_EQ(0, s.GetFailureCount());
    EXPECT_EQ(0, s.IsRunning());
}

// A device that fails at once must not spin the line: each failure is followed by a
// short back-off.
TEST(NetSocket, InstantFailureBacksOff)
{
    FakeDevice d(1, nullptr);
    d.result = 0;
    CKxNetSocket s;
    s.LinkDevice(&d);
    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_EQ(1, s.Start(nullptr));
    std::this_thread::sleep_for(200ms); // a spinning line would call thousands of times meanwhile
    // On a loaded machine the line may not have had its second turn yet: wait for it.
    ASSERT_TRUE(kit::EventuallyWithin(kit::kEventuallyMs, [&] { return d.calls.load() >= 2; }));
    s.Stop();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
    const int calls = d.calls.load();
    EXPECT_GE(calls, 2);
    // The limit follows the measured time, so a slow machine does not break it: 205 ms allows 205
    // / 10 + 2 = 22 calls. The extra two cover the first call, which has no wait before it, and
    // rounding.
    EXPECT_LE(calls, ms / CKxNetSocket::kFailBackoffMs + 2) << calls << " calls in " << ms << " ms";
}

TEST(NetSocket, SleepOrStopEndsAtStop)
{
    CKxNetSocket s;
    ASSERT_EQ(1, s.Start(nullptr));
    // With no stop requested the wait runs its full time and returns false.
    EXPECT_FALSE(s.SleepOrStop(5));
    std::thread t([&] {
        std::this_thread::sleep_for(20ms);
        s.Stop();
    });
    const auto t0 = std::chrono::steady_clock::now();
    // Stop sets the event before it joins the thread, so this wait ends about 20 ms in, long
    // before its own limit.
    EXPECT_TRUE(s.SleepOrStop(kit::kEventuallyMs));
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(kit::kEventuallyMs / 2)) << "slept it out";
    t.join();
}

struct MdDevice : CKxNetDeviceMD
{
    int DeviceProc(CKxNetSocket*, CKxProtocol*) override { return 1; }
};

TEST(NetSocket, MultiDropDeviceDefaults)
{
    MdDevice d;
    EXPECT_EQ(0, d.GetHostMode());
    EXPECT_EQ(0, d.GetBusAddress());
    d.SetHostMode(1);
    d.SetBusAddress(7);
    EXPECT_EQ(1, d.GetHostMode());
    EXPECT_EQ(7, d.GetBusAddress());
    CKxNetSocket s;
    // The base line has no port whose rate could change, so it answers 0 whatever the rate.
    EXPECT_EQ(0, s.SetBaudRate(9600));
}

} // namespace

namespace {

// A device that ignores the stop until the test lets it go: the line must not be freed
// under it.
struct SlowDevice : CKxNetSocketDevice
{
    // Waits on its own event and not on SleepOrStop, so a stop request cannot end the transaction
    // early. The limit only keeps a failed test from hanging.
    int DeviceProc(CKxNetSocket*, CKxProtocol*) override
    {
        entered.Set();
        release.Wait(kit::kEventuallyMs);
        finished.store(true);
        return 1;
    }
    plat::Event entered{true, false};
    plat::Event release{true, false};
    std::atomic<bool> finished{false};
};

TEST(NetSocketLifetime, DestructorOutwaitsAStopTimeOut)
{
    SlowDevice d;
    std::thread releaser;
    {
        CKxNetSocket s;
        s.LinkDevice(&d);
        ASSERT_EQ(1, s.Start(nullptr));
        ASSERT_TRUE(d.entered.Wait(kit::kEventuallyMs));
        CKxThread::SetStopTimeoutForTest(50);
        EXPECT_EQ(0, s.Stop()); // timed out: reported, the thread still runs
        // Let go once the destructor is (most likely) waiting.
        releaser = std::thread([&] {
            // 200 ms spans several stop time-outs of 50 ms, so the destructor has to go round its
            // waiting loop more than once before the device lets go.
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            d.release.Set();
        });
    }
    releaser.join();
    // The time-out is shared by every CKxThread, so it is put back for later tests.
    CKxThread::SetStopTimeoutForTest(10000);
    EXPECT_TRUE(d.finished.load());
}

// A start while the old thread still runs fails and leaves the stop request standing,
// so the old thread's next wait still ends at once.
TEST(NetSocketLifetime, StartRefusedWhileTheOldThreadRuns)
{
    struct StuckThenWaiting : CKxNetSocketDevice
    {
        int DeviceProc(CKxNetSocket* socket, CKxProtocol*) override
        {
            entered.Set();
            release.Wait(kit::kEventuallyMs); // I/O that ignores stop, until the test lets go
            const auto t0 = std::chrono::steady_clock::now();
            // Runs after the refused Start. Had Start reset the stop event, this would wait its
            // full time and return false.
            stopSeen.store(socket->SleepOrStop(kit::kEventuallyMs));
            waitedMs.store(std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::steady_clock::now() - t0)
                               .count());
            return 1;
        }
        plat::Event entered{true, false};
        plat::Event release{true, false};
        std::atomic<bool> stopSeen{false};
        // Stays at -1 if the device never got past its wait, which the check for at least 0 would
        // catch.
        std::atomic<int64_t> waitedMs{-1};
    } d;
    {
        CKxLogCapture log(0);
        CKxNetSocket s;
        s.LinkDevice(&d);
        ASSERT_EQ(1, s.Start(nullptr));
        ASSERT_TRUE(d.entered.Wait(kit::kEventuallyMs));
        CKxThread::SetStopTimeoutForTest(50);
        EXPECT_EQ(0, s.Stop());
        // Start calls Stop first, which times out again, so it returns before it touches the stop
        // event.
        EXPECT_EQ(0, s.Start(nullptr));
        EXPECT_EQ(1, s.IsStopRequested());
        CKxThread::SetStopTimeoutForTest(10000);
        // Lets the transaction finish before the block ends, so the line's destructor can join the
        // thread. The device is declared outside the block, so its results can still be read
        // afterwards.
        d.release.Set();
    }
    EXPECT_TRUE(d.stopSeen.load());
    EXPECT_GE(d.waitedMs.load(), 0);
    EXPECT_LT(d.waitedMs.load(), kit::kEventuallyMs / 2) << "the wait did not end at the standing stop";
}

} // namespace
