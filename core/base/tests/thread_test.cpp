/*
 * Exercises the thread base class, the single-instance lock, the power lock and the performance
 * timer. Small thread classes supply bodies that obey a stop, ignore it or throw, and the tests
 * check the return codes, the state left behind and the log lines. Stopping has two halves, a
 * request and a join, and most thread tests turn on that difference. Tests that would disturb the
 * process, or that need a second one, do that part in a child.
 */
#include "core/base/KxLocks.h"
#include "core/base/KxLogCapture.h"
#include "core/base/KxThread.h"
#include "platform/Files.h"
#include "platform/PowerInhibit.h"
#include "tests/kit/OpenFiles.h"
#include "tests/kit/Waits.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Runs until asked to stop. With trySelfStop set before Start, it first tries to stop and join
// itself and keeps the answer in selfStop, where -1 means not tried yet.
class Loop : public CKxThread
{
public:
    std::atomic<int> turns{0};
    std::atomic<int> selfStop{-1};
    bool trySelfStop = false;

protected:
    unsigned ThreadProc() override
    {
        if (trySelfStop)
            selfStop = Stop(1);
        while (!IsStopRequested()) {
            ++turns;
            // Waiting on the stop event lets a stop end the pause at once; otherwise the loop
            // turns again after 5 ms.
            GetStopEvent()->Wait(5);
        }
        return 0;
    }
};

TEST(KxThread, StartAndStop)
{
    CKxLogCapture log(4);
    Loop t;
    EXPECT_EQ(1, t.IsStopped());
    EXPECT_EQ(1, t.Stop(1)); // never started
    ASSERT_EQ(1, t.Start());
    EXPECT_EQ(1, log.Count("CThread::Create", "thread id "));
    EXPECT_EQ(0, t.IsStopped());
    EXPECT_NE(0u, t.GetThreadId());
    EXPECT_EQ(1, t.Stop(1));
    EXPECT_EQ(1, t.IsStopped());
    EXPECT_EQ(nullptr, t.GetStopEvent());
    // A restart stops nothing and runs anew.
    ASSERT_EQ(1, t.Start());
    // Starting a thread that already runs succeeds too, and a single Stop is enough afterwards.
    ASSERT_EQ(1, t.Start());
    EXPECT_EQ(1, t.Stop(1));
}

TEST(KxThread, StopWithoutWaitThenJoin)
{
    Loop t;
    ASSERT_EQ(1, t.Start());
    // Stop(0) only asks and returns. The request stays set, even if the body has already ended,
    // until Stop(1) joins the thread and clears it.
    EXPECT_EQ(1, t.Stop(0));
    EXPECT_EQ(1, t.IsStopRequested());
    EXPECT_EQ(1, t.Stop(1));
    EXPECT_EQ(0, t.IsStopRequested());
}

TEST(KxThread, SelfStopWithWaitIsRefused)
{
    CKxLogCapture log(0);
    Loop t;
    t.trySelfStop = true;
    ASSERT_EQ(1, t.Start());
    // Start can return before the body has made its attempt, so wait for the answer before reading
    // it.
    while (t.selfStop.load() == -1)
        std::this_thread::yield();
    EXPECT_EQ(0, t.selfStop.load());
    EXPECT_TRUE(log.Has("CThread::Stop", "thread stop with wait from itself (deadlock)"));
    EXPECT_EQ(1, t.Stop(1));
}

// Never looks at the stop request, so a stop with wait has to time out until release is set.
class Stubborn : public CKxThread
{
public:
    std::atomic<bool> release{false};

protected:
    unsigned ThreadProc() override
    {
        while (!release.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return 0;
    }
};

TEST(KxThread, StopTimeoutNeverKills)
{
    CKxLogCapture log(0);
    CKxThread::SetStopTimeoutForTest(50);
    Stubborn t;
    ASSERT_EQ(1, t.Start());
    EXPECT_EQ(0, t.Stop(1));
    EXPECT_TRUE(log.Has("CKxThread::Stop", "WaitForSingleObject failed"));
    EXPECT_EQ(0, t.IsStopped()); // still running, still owned
    t.release = true;
    // The timeout is static, shared by all threads and kept after this test. It is raised again so
    // that the final join has ample time and later tests don't inherit the 50 ms.
    CKxThread::SetStopTimeoutForTest(10000);
    EXPECT_EQ(1, t.Stop(1));
}

// Lives outside the object because the count is read after the thread object has deleted itself.
std::atomic<int> g_deleted{0};

class Thrower : public CKxThread
{
public:
    ~Thrower() override { ++g_deleted; }

protected:
    unsigned ThreadProc() override { throw std::runtime_error("boom"); }
};

TEST(KxThread, ThrowingBodyIsLoggedAndAutoDeleted)
{
    CKxLogCapture log(4);
    g_deleted = 0;
    auto* t = new Thrower();
    // Start(1) hands the object to its own thread, which deletes it when the body ends, even by an
    // exception. The pointer must not be used after this call.
    ASSERT_EQ(1, t->Start(1));
    for (int i = 0; i < kit::kEventuallyMs && g_deleted.load() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(1, g_deleted.load());
    EXPECT_TRUE(log.Has("CThread::ThreadProc_", "Exception 0xE0000001"));
    EXPECT_TRUE(log.Has("CThread::ThreadProc_", "C++ Exception: boom"));

    // Started without the flag, a thread whose body throws is not deleted, so it can live on the
    // stack and be joined as usual.
    Thrower owned;
    ASSERT_EQ(1, owned.Start());
    EXPECT_EQ(1, owned.Stop(1)); // the owner still joins it
}

// Each thread costs one descriptor, its wake-up eventfd, made before the body runs: a
// thread that cannot have one does not start and says why, instead of running with
// serial waits its stop could never end.
TEST(KxThread, NoDescriptorLeftForItsWakeUpMeansNoStart)
{
    // The lowered limit would hit every later test in this process, so it is set in a child. The
    // result names the step that failed, 10 to 14, or is 0.
    const int r = kit::InChild([] {
        CKxLogCapture log(4);
        Loop t;
        {
            Loop spare; // the limit below leaves room for exactly one thread
            if (!kit::LimitOpenFiles(1))
                return 10;
            if (t.Start() != 1)
                return 11;
            // A refused start must leave nothing behind: no turn of the body, no stop event, and a
            // state that reads as stopped.
            if (spare.Start() != 0 || spare.turns.load() != 0 || spare.IsStopped() != 1 || spare.GetStopEvent())
                return 12;
        }
        if (log.Count("CKxThread::Start", "Can't make the thread's wake-up descriptor") != 1 ||
            log.Count("CKxThread::Start", "open files limit") != 1)
            return 13;
        return t.Stop(1) == 1 ? 0 : 14;
    });
    EXPECT_EQ(r, 0);
}

TEST(KxInstanceLock, SecondProcessIsRefused)
{
    plat::TempDir dir;
    CKxInstanceLock lock;
    lock.SetDirectory(dir.Path().c_str());
    ASSERT_EQ(1, lock.Lock("TEST_INSTANCE_LOCK"));
    EXPECT_EQ(1, lock.Lock("TEST_INSTANCE_LOCK")); // the holder asking again
    const pid_t child = fork();
    if (child == 0) {
        CKxInstanceLock second;
        second.SetDirectory(dir.Path().c_str());
        const int got = second.Lock("TEST_INSTANCE_LOCK");
        // _exit skips the destructors and exit handlers the child inherited by fork, so it cannot
        // remove the parent's folder or finish the parent's test run.
        _exit(got == 0 && second.GetLastResult() == plat::InstanceLockResult::HeldElsewhere ? 0 : 1);
    }
    // Starting from -1 makes a failed waitpid fail the check below, since that value does not read
    // as a normal exit.
    int status = -1;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    // Locking another name lets the first one go.
    ASSERT_EQ(1, lock.Lock("TEST_OTHER_LOCK"));
    CKxInstanceLock probe;
    probe.SetDirectory(dir.Path().c_str());
    EXPECT_EQ(1, probe.Lock("TEST_INSTANCE_LOCK"));
    // The lock also holds between two objects of one process, not just between processes.
    EXPECT_EQ(0, probe.Lock("TEST_OTHER_LOCK"));
    EXPECT_EQ(plat::InstanceLockResult::HeldElsewhere, probe.GetLastResult());

    CKxInstanceLock broken;
    broken.SetDirectory("/nonexistent/folder");
    EXPECT_EQ(0, broken.Lock("TEST_INSTANCE_LOCK"));
    // A folder that cannot be used is told apart from a lock held by someone else, though Lock
    // returns 0 for both.
    EXPECT_EQ(plat::InstanceLockResult::Error, broken.GetLastResult());
}

TEST(KxPowerLock, LockTwiceUnlockOnce)
{
    plat::FakePowerInhibitor fake;
    plat::SetPowerInhibitor(&fake);
    {
        CKxPowerLock lock;
        EXPECT_EQ(1, lock.Lock());
        EXPECT_EQ(1, lock.Lock());
        // Locks don't nest: the second call succeeds without a new inhibit, and a single Unlock
        // releases it.
        EXPECT_EQ(1, fake.inhibits);
        lock.Unlock();
        EXPECT_FALSE(fake.active);
        EXPECT_EQ(1, fake.releases);
        // Locked again and left so, to give the destructor something to release.
        lock.Lock();
    }
    EXPECT_EQ(2, fake.releases); // the destructor unlocks
    plat::SetPowerInhibitor(nullptr);
}

// Each lifecycle step logs one level-4 INFO line under its own name, with no message.
TEST(KxLocks, LifecycleLinesNameTheirFunctions)
{
    CKxLogCapture log(4);
    plat::TempDir dir;
    plat::FakePowerInhibitor fake;
    plat::SetPowerInhibitor(&fake);
    {
        CKxInstanceLock instance;
        instance.SetDirectory(dir.Path().c_str());
        instance.Lock("TEST_LIFECYCLE_LOCK");
        instance.Unlock();
        CKxPowerLock power;
        power.Lock();
        power.Unlock();
        // Never started, so it adds just its constructor and destructor lines.
        Loop thread;
    }
    plat::SetPowerInhibitor(nullptr);
    const char* names[] = {
        "CKxInstanceLock::CKxInstanceLock", "CKxInstanceLock::Lock", "CKxInstanceLock::Unlock",
        "CKxInstanceLock::~CKxInstanceLock", "CKxPowerLock::CKxPowerLock", "CKxPowerLock::Lock",
        "CKxPowerLock::Unlock", "CKxPowerLock::~CKxPowerLock", "CThread::CThread", "CThread::~CThread",
    };
    for (const char* name : names)
        EXPECT_TRUE(log.Has(std::string(" INFO "), std::string(name) + ": \r\n")) << name;
}

TEST(KxPerformanceTimer, MeasuresForward)
{
    CKxPerformanceTimer t;
    t.StartNow();
    t.StopNow();
    // Zero is allowed, as both readings can fall on the same tick.
    EXPECT_GE(t.Elapsed(), 0.0);
    EXPECT_EQ(1000000000, t.m_Frequency);
}

} // namespace
