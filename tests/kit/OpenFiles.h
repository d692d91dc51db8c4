// Open descriptors of the test process, and a forked child that runs a piece of a test
// under a low open-files limit (the parent's limit and descriptor table stay as they are).
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>

namespace kit {

// Descriptors open in this process now.
inline int OpenFileCount()
{
    DIR* d = ::opendir("/proc/self/fd");
    if (!d)
        return -1;
    int n = 0;
    while (dirent* e = ::readdir(d))
        n += e->d_name[0] != '.';
    ::closedir(d);
    return n - 1; // the directory's own
}

// The soft limit set so that exactly spare more descriptors can be opened (the lowest
// free numbers are used first, and the ones open now are below the count when dense).
inline bool LimitOpenFiles(int spare)
{
    int highest = -1;
    if (DIR* d = ::opendir("/proc/self/fd")) {
        const int own = ::dirfd(d);
        while (dirent* e = ::readdir(d))
            if (e->d_name[0] != '.' && std::atoi(e->d_name) != own && std::atoi(e->d_name) > highest)
                highest = std::atoi(e->d_name);
        ::closedir(d);
    }
    rlimit lim{};
    if (highest < 0 || ::getrlimit(RLIMIT_NOFILE, &lim) != 0)
        return false;
    // Holes below the highest would let more through: fill them first.
    for (int fd = 0; fd < highest; ++fd)
        if (::fcntl(fd, F_GETFD) < 0 && ::dup2(STDERR_FILENO, fd) < 0)
            return false;
    lim.rlim_cur = static_cast<rlim_t>(highest + 1 + spare);
    return ::setrlimit(RLIMIT_NOFILE, &lim) == 0;
}

// Runs body in a forked child and returns its result (the exit code), or -1 when the
// child could not run or died. Keep the body to what the child needs: no gtest
// assertions inside, the result says what went wrong.
inline int InChild(const std::function<int()>& body)
{
    const pid_t pid = ::fork();
    if (pid < 0)
        return -1;
    if (pid == 0)
        ::_exit(body());
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

} // namespace kit
