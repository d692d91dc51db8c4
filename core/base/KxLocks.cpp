/*
 * Puts logging and held-state tracking around the platform layer's instance lock file and power
 * inhibitor, and times intervals with its performance counter. Both lock classes remember what
 * they hold, so a repeated Lock keeps it, and both let go in their destructors. The stopwatch only
 * stores two readings, so StartNow and StopNow must both have run before Elapsed is meaningful.
 */
#include "core/base/KxLocks.h"

#include "core/base/KxLogger.h"
#include "platform/Clock.h"
#include "platform/PowerInhibit.h"

KX_BUILD_STAMP();

CKxInstanceLock::CKxInstanceLock()
{
    CKxLogger::Log(4, KX_INFO, this, "CKxInstanceLock::CKxInstanceLock", "%s", "");
}

CKxInstanceLock::~CKxInstanceLock()
{
    CKxLogger::Log(4, KX_INFO, this, "CKxInstanceLock::~CKxInstanceLock", "%s", "");
    Unlock();
}

void CKxInstanceLock::SetDirectory(const char* dir)
{
    // A lock already held stays as it is; the new folder counts from the next Lock, where it makes
    // the wanted key differ.
    m_dir = dir ? dir : "";
}

int CKxInstanceLock::Lock(const char* name)
{
    CKxLogger::Log(4, KX_INFO, this, "CKxInstanceLock::Lock", "%s", "");
    // The line break keeps name and folder apart, so "ab" with "c" and "a" with "bc" give
    // different keys.
    const std::string wanted = std::string(name ? name : "") + '\n' + m_dir;
    // The holder asking again keeps what it has; another name lets the old lock go.
    if (m_file.IsHeld() && wanted == m_held) {
        m_last = plat::InstanceLockResult::Acquired;
        return 1;
    }
    // Cleared before the attempt, so a failed one can't leave the old key behind.
    m_held.clear();
    m_last = m_file.Acquire(name ? name : "", m_dir);
    if (m_last == plat::InstanceLockResult::Acquired)
        m_held = wanted;
    // Only a real error is logged; any other refusal just returns 0.
    if (m_last == plat::InstanceLockResult::Error)
        CKxLogger::Log(0, KX_ERROR, this, "CKxInstanceLock::Lock", "Can't create the instance lock %s: error %d", name ? name : "",
                       m_file.LastError());
    return m_last == plat::InstanceLockResult::Acquired ? 1 : 0;
}

void CKxInstanceLock::Unlock()
{
    CKxLogger::Log(4, KX_INFO, this, "CKxInstanceLock::Unlock", "%s", "");
    m_file.Release();
    m_held.clear();
}

CKxPowerLock::CKxPowerLock()
{
    CKxLogger::Log(4, KX_INFO, this, "CKxPowerLock::CKxPowerLock", "%s", "");
}

CKxPowerLock::~CKxPowerLock()
{
    CKxLogger::Log(4, KX_INFO, this, "CKxPowerLock::~CKxPowerLock", "%s", "");
    Unlock();
}

int CKxPowerLock::Lock()
{
    CKxLogger::Log(4, KX_INFO, this, "CKxPowerLock::Lock", "%s", "");
    if (m_locked)
        return 1;
    // A refusal is only a warning: the object still counts as locked, and Unlock will still call
    // Release.
    if (!plat::GetPowerInhibitor().Inhibit())
        CKxLogger::Log(0, KX_WARNING, this, "CKxPowerLock::Lock", "Screen saver and power saving could not be inhibited");
    m_locked = 1;
    return 1;
}

void CKxPowerLock::Unlock()
{
    CKxLogger::Log(4, KX_INFO, this, "CKxPowerLock::Unlock", "%s", "");
    // Locks don't nest: after two Lock calls one Unlock releases, and a further one does nothing.
    if (!m_locked)
        return;
    plat::GetPowerInhibitor().Release();
    m_locked = 0;
}

CKxPerformanceTimer::CKxPerformanceTimer() : m_Frequency(plat::kPerformanceFrequency) {}
void CKxPerformanceTimer::StartNow() { m_Start = plat::PerformanceCounter(); }
void CKxPerformanceTimer::StopNow() { m_Stop = plat::PerformanceCounter(); }
double CKxPerformanceTimer::Elapsed() const
{
    // A zero frequency yields 0.0 instead of a division by zero.
    return m_Frequency ? static_cast<double>(m_Stop - m_Start) / static_cast<double>(m_Frequency) : 0.0;
}
