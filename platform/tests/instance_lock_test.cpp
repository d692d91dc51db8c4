/*
 * Checks that a named lock file has one holder at a time, between processes as well as between two
 * lock objects of one process. A lock held by someone else and a lock that cannot be taken must
 * come back as different results. The second process is a real forked child, and its result
 * returns as an exit code.
 */
#include "platform/InstanceLock.h"

#include "platform/Files.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace plat;

namespace {

// Result of Acquire in a forked child, as its exit code.
int AcquireInChild(const std::string& name, const std::string& dir)
{
    const pid_t pid = ::fork();
    // _exit ends the child at once, so it neither runs destructors, such as that of the caller's
    // TempDir, nor goes on with the remaining tests.
    if (pid == 0) {
        InstanceLockFile lock;
        _exit(static_cast<int>(lock.Acquire(name, dir)));
    }
    int status = 0;
    // Exit codes lie between 0 and 255, so -1 cannot be mistaken for a result of the child.
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

} // namespace

TEST(InstanceLock, SecondProcessIsRefusedWhileTheFirstHoldsIt)
{
    TempDir tmp;
    InstanceLockFile lock;
    ASSERT_EQ(lock.Acquire("OVRA", tmp.Path()), InstanceLockResult::Acquired);
    EXPECT_TRUE(lock.IsHeld());
    struct stat st{};
    ASSERT_EQ(::stat(JoinPath(tmp.Path(), "OVRA.lock").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);

    EXPECT_EQ(AcquireInChild("OVRA", tmp.Path()), static_cast<int>(InstanceLockResult::HeldElsewhere));
    // Another name in the same folder is another lock and is not blocked.
    EXPECT_EQ(AcquireInChild("OTHER", tmp.Path()), static_cast<int>(InstanceLockResult::Acquired));

    // A second open in this process is refused just the same.
    InstanceLockFile second;
    EXPECT_EQ(second.Acquire("OVRA", tmp.Path()), InstanceLockResult::HeldElsewhere);
    EXPECT_EQ(second.LastError(), EWOULDBLOCK);
    EXPECT_FALSE(second.IsHeld());

    // The lock must be free although its object still exists. The child's own hold ends with its
    // process, which lets second, refused before, acquire it afterwards.
    lock.Release();
    EXPECT_FALSE(lock.IsHeld());
    EXPECT_EQ(AcquireInChild("OVRA", tmp.Path()), static_cast<int>(InstanceLockResult::Acquired));
    EXPECT_EQ(second.Acquire("OVRA", tmp.Path()), InstanceLockResult::Acquired);
}

TEST(InstanceLock, FailuresAreErrorsNotAnotherCopy)
{
    TempDir tmp;
    InstanceLockFile lock;
    // The missing folder is reported, not created.
    EXPECT_EQ(lock.Acquire("OVRA", JoinPath(tmp.Path(), "no/such/folder")), InstanceLockResult::Error);
    EXPECT_EQ(lock.LastError(), ENOENT);
    EXPECT_FALSE(lock.IsHeld());

    // A planted symbolic link is not followed.
    const std::string target = JoinPath(tmp.Path(), "victim");
    ASSERT_EQ(::symlink(target.c_str(), JoinPath(tmp.Path(), "OVRA.lock").c_str()), 0);
    EXPECT_EQ(lock.Acquire("OVRA", tmp.Path()), InstanceLockResult::Error);
    EXPECT_EQ(lock.LastError(), ELOOP);
    struct stat st{};
    // The link pointed to a file that did not exist; if it exists now, Acquire created it through
    // the link.
    EXPECT_NE(::lstat(target.c_str(), &st), 0);

    EXPECT_EQ(lock.Acquire("", tmp.Path()), InstanceLockResult::Error);
    EXPECT_EQ(lock.LastError(), EINVAL);

    // A folder in place of the file.
    ASSERT_TRUE(MakeDirs(JoinPath(tmp.Path(), "DIR.lock")));
    EXPECT_EQ(lock.Acquire("DIR", tmp.Path()), InstanceLockResult::Error);

    // Separators in the mutex name stay inside the folder.
    EXPECT_EQ(lock.Acquire("Global/OVRA", tmp.Path()), InstanceLockResult::Acquired);
    // The slash becomes an underscore, so no folder named Global is needed.
    EXPECT_EQ(::stat(JoinPath(tmp.Path(), "Global_OVRA.lock").c_str(), &st), 0);
}
