#include "platform/InstanceLock.h"

#include "platform/Files.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace plat {

InstanceLockFile::~InstanceLockFile()
{
    Release();
}

InstanceLockResult InstanceLockFile::Acquire(const std::string& name, const std::string& dir)
{
    Release();
    m_errno = 0;
    if (name.empty() || name == "." || name == "..") {
        m_errno = EINVAL;
        return InstanceLockResult::Error;
    }
    // Mutex names may hold path separators; the file name must not.
    std::string file = name;
    for (char& c : file)
        if (c == '/' || c == '\0')
            c = '_';
    const std::string folder = dir.empty() ? RuntimeDir() : dir;
    const std::string path = JoinPath(folder, file + ".lock");

    // O_NOFOLLOW: the folder may be shared, a planted symlink must not be followed.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        m_errno = errno;
        return InstanceLockResult::Error;
    }
    struct stat st{};
    const bool statted = ::fstat(fd, &st) == 0;
    if (!statted || !S_ISREG(st.st_mode)) {
        m_errno = statted ? EINVAL : errno;
        ::close(fd);
        return InstanceLockResult::Error;
    }
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
            break;
        if (errno == EINTR)
            continue;
        m_errno = errno;
        ::close(fd);
        return m_errno == EWOULDBLOCK ? InstanceLockResult::HeldElsewhere : InstanceLockResult::Error;
    }
    m_fd = fd;
    return InstanceLockResult::Acquired;
}

void InstanceLockFile::Release()
{
    // The file stays: removing it would race with a process that just opened it.
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
}

} // namespace plat
