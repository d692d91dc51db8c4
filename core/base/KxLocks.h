// Single-instance lock, power lock and the performance stopwatch.
#pragma once

#include "platform/InstanceLock.h"

#include <cstdint>
#include <string>

class CKxInstanceLock
{
public:
    CKxInstanceLock();
    ~CKxInstanceLock();
    CKxInstanceLock(const CKxInstanceLock&) = delete;
    CKxInstanceLock& operator=(const CKxInstanceLock&) = delete;

    // 1 in the first running copy, 0 in any later one and on a failure to create the
    // lock; GetLastResult tells the two apart.
    int Lock(const char* name);
    void Unlock();
    plat::InstanceLockResult GetLastResult() const { return m_last; }
    // Folder of the lock file; empty means the runtime folder.
    void SetDirectory(const char* dir);

private:
    plat::InstanceLockFile m_file;
    plat::InstanceLockResult m_last = plat::InstanceLockResult::Error;
    std::string m_dir;
    std::string m_held; // name and folder of the lock held, when one is
};

class CKxPowerLock
{
public:
    CKxPowerLock();
    ~CKxPowerLock();
    CKxPowerLock(const CKxPowerLock&) = delete;
    CKxPowerLock& operator=(const CKxPowerLock&) = delete;

    int Lock();
    void Unlock();
    int IsLocked() const { return m_locked; }

private:
    int m_locked = 0;
};

class CKxPerformanceTimer
{
public:
    CKxPerformanceTimer();
    void StartNow();
    void StopNow();
    double Elapsed() const; // seconds

    int64_t m_Frequency = 0;
    int64_t m_Start = 0;
    int64_t m_Stop = 0;
};
