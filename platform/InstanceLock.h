// Single-instance lock: flock on a file of mode 0600 in the runtime folder,
// released by the kernel when the process ends.
#pragma once

#include <string>

namespace plat {

enum class InstanceLockResult { Acquired, HeldElsewhere, Error };

class InstanceLockFile
{
public:
    InstanceLockFile() = default;
    ~InstanceLockFile();
    InstanceLockFile(const InstanceLockFile&) = delete;
    InstanceLockFile& operator=(const InstanceLockFile&) = delete;

    // name is the mutex name; the file is <runtime>/<name>.lock. dir overrides the folder.
    InstanceLockResult Acquire(const std::string& name, const std::string& dir = std::string());
    void Release();
    bool IsHeld() const { return m_fd >= 0; }
    int LastError() const { return m_errno; }

private:
    int m_fd = -1;
    int m_errno = 0;
};

} // namespace plat
