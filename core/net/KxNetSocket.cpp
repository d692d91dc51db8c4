/*
 * Runs a thread that serves the linked devices in turn, one transaction at a time. ThreadProc
 * waits on the stop, wake and pause events, then calls OnTransaction, which reaches a device's
 * DeviceProc through PollNextDevice. The list lock is held for that whole call, so linking,
 * unlinking and counting wait until it ends. A device's back link has its own lock, taken after
 * the list lock where both are needed. Start refuses to begin a run until the previous thread has
 * ended.
 */
#include "core/net/KxNetSocket.h"

#include "core/base/KxException.h"
#include "core/base/KxLogger.h"
#include "platform/Clock.h"

#include <algorithm>
#include <thread>

KX_BUILD_STAMP();

// ---------------------------------------------------------------- devices

CKxNetSocketDevice::CKxNetSocketDevice()
{
    CKxLogger::Log(4, KX_INFO, this, "CKxNetSocketDevice::CKxNetSocketDevice", "%s", "");
}

CKxNetSocketDevice::~CKxNetSocketDevice()
{
    UnlinkSocket();
    CKxLogger::Log(4, KX_INFO, this, "CKxNetSocketDevice::~CKxNetSocketDevice", "%s", "");
}

CKxNetSocket* CKxNetSocketDevice::GetSocket() const
{
    CKxLock lock(m_csSocket);
    return m_pSocket;
}

int CKxNetSocketDevice::UnlinkSocket()
{
    // GetSocket has released the device's lock by the time UnlinkDevice takes the list lock.
    // Holding it across the call would reverse the order used in AttachDevice and could deadlock.
    CKxNetSocket* socket = GetSocket();
    return socket ? socket->UnlinkDevice(this) : 1;
}

CKxNetDeviceMD::CKxNetDeviceMD() { CKxLogger::Log(4, KX_INFO, this, "CKxNetDeviceMD::CKxNetDeviceMD", "%s", ""); }

CKxNetDeviceMD::~CKxNetDeviceMD()
{
    CKxLogger::Log(4, KX_INFO, this, "CKxNetDeviceMD::~CKxNetDeviceMD", "%s", "");
}

// ---------------------------------------------------------------- socket

CKxNetSocket::CKxNetSocket() { CKxLogger::Log(4, KX_INFO, this, "CKxNetSocket::CKxNetSocket", "%s", ""); }

CKxNetSocket::~CKxNetSocket()
{
    StopBeforeDestruction();
    {
        CKxLock lock(m_csDevices);
        CKxNetSocket::UnlinkDevice(nullptr);
    }
    CKxLogger::Log(4, KX_INFO, this, "CKxNetSocket::~CKxNetSocket", "%s", "");
}

int CKxNetSocket::Start(CKxProtocol* protocol)
{
    // The old thread must be gone: resetting the stop event under it would let its
    // waits run on and its loop serve the devices again.
    if (!Stop(1))
        return 0;
    // Stop leaves this manual-reset event set, so without the reset the new thread would return at
    // its first wait.
    m_stop.Reset();
    m_wake.Reset();
    m_pauseEvent.Reset();
    m_nPause.store(0);
    {
        CKxLock lock(m_csDevices);
        m_nIndex = 0;
    }
    // Stored before the thread starts, so the first DeviceProc already gets the codec.
    m_pProtocol.store(protocol);
    return m_thread.Start(0);
}

int CKxNetSocket::Stop(int wait)
{
    m_stop.Set(); // ends the line's serial waits at once
    const int stopped = m_thread.Stop(wait);
    // After a time-out, or with wait 0, the thread may still be using the codec and the counters,
    // so they are cleared only after a completed join.
    if (stopped && wait) {
        m_pProtocol.store(nullptr);
        CKxLock lock(m_csDevices);
        m_nIndex = 0;
        m_nFailure.store(0);
        m_nSuccess.store(0);
    }
    return stopped;
}

void CKxNetSocket::StopBeforeDestruction()
{
    while (!Stop(1)) {
        if (m_thread.GetThreadId() == plat::CurrentThreadId())
            return; // deleted from its own thread: nothing can wait for it
        CKxLogger::Log(0, KX_ERROR, this, "CKxNetSocket::~CKxNetSocket", "%s", "line thread still running");
    }
}

int CKxNetSocket::IsRunning() const { return m_thread.IsStopped() ? 0 : 1; }

int CKxNetSocket::AttachDevice(CKxNetSocketDevice* device)
{
    CKxLock lock(m_csDevices);
    if (std::find(m_devices.begin(), m_devices.end(), device) != m_devices.end())
        return 1;
    // The check and the assignment below share one hold of the device's lock, so two lines linking
    // the same device at once cannot both claim it.
    CKxLock devLock(device->m_csSocket);
    if (device->m_pSocket && device->m_pSocket != this)
        return 0; // on another line already
    m_devices.push_back(device);
    device->m_pSocket = this;
    return 1;
}

void CKxNetSocket::DetachDevice(CKxNetSocketDevice* device)
{
    CKxLock devLock(device->m_csSocket);
    if (device->m_pSocket == this)
        device->m_pSocket = nullptr;
}

int CKxNetSocket::LinkDevice(CKxNetSocketDevice* device)
{
    if (!device)
        return 0;
    if (!AttachDevice(device))
        return 0;
    // A thread that found no devices waits without limit, and this event gets it going again.
    return m_wake.Set() ? 1 : 0;
}

int CKxNetSocket::UnlinkDevice(CKxNetSocketDevice* device)
{
    CKxLock lock(m_csDevices);
    if (device) {
        auto it = std::find(m_devices.begin(), m_devices.end(), device);
        if (it == m_devices.end())
            return 1;
        // m_nIndex is left alone; the modulo in PollNextDevice brings it back into range. With
        // index 2 and two devices left, the next turn goes to (2 + 1) % 2 = 1.
        m_devices.erase(it);
        DetachDevice(device);
        return 1;
    }
    while (!m_devices.empty()) {
        CKxNetSocketDevice* last = m_devices.back();
        m_devices.pop_back();
        DetachDevice(last);
    }
    return 1;
}

int CKxNetSocket::GetDeviceCount() const
{
    CKxLock lock(m_csDevices);
    return static_cast<int>(m_devices.size());
}

CKxNetSocketDevice* CKxNetSocket::GetDevice(int index) const
{
    CKxLock lock(m_csDevices);
    if (index < 0 || index >= static_cast<int>(m_devices.size()))
        return nullptr;
    return m_devices[static_cast<size_t>(index)];
}

int CKxNetSocket::SetPause(int pause)
{
    // The flag is stored before the event is set, because the thread reads it only after that
    // event wakes it.
    m_nPause.store(pause ? 1 : 0);
    return m_pauseEvent.Set() ? 1 : 0;
}

int CKxNetSocket::SetBaudRate(int) { return 0; }

void CKxNetSocket::CountResult(int ok)
{
    if (ok) {
        m_nSuccess.fetch_add(1);
    } else {
        m_nFailure.fetch_add(1);
        m_nLastFailed.store(1);
    }
}

bool CKxNetSocket::SleepOrStop(int64_t ms) const
{
    if (ms <= 0)
        return m_stop.IsSet();
    return m_stop.Wait(ms); // manual reset: waiting does not consume it
}

void CKxNetSocket::LetWaitersIn() const
{
    while (m_csDevices.Waiting() > 0 && !m_stop.IsSet() && !m_thread.IsStopRequested())
        std::this_thread::yield();
}

int CKxNetSocket::OnTransaction()
{
    try {
        // An exception still ends in 0: returning 1 would tell ThreadProc the line is idle and
        // park it until the next event.
        return PollNextDevice();
    } catch (...) {
        KxLogException(0, KX_ERROR, this, "CKxNetSocket::OnTransaction");
    }
    MarkFailed();
    return 0;
}

int CKxNetSocket::PollNextDevice()
{
    CKxLogger::Log(12, KX_INFO, this, "CKxNetSocket::OnTransaction", "%s", "");
    // A thread waiting for the list went first (LetWaitersIn, before this turn).
    CKxLock lock(m_csDevices);
    if (m_devices.empty())
        return 1;
    const int count = static_cast<int>(m_devices.size());
    // The index moves before the call, so a device that throws does not get the next turn again
    // unless it is alone. Three devices from index 0 are served as 1, 2, 0.
    m_nIndex = (m_nIndex + 1) % count;
    CKxNetSocketDevice* device = m_devices[static_cast<size_t>(m_nIndex)];
    const int ok = device->DeviceProc(this, m_pProtocol.load());
    CountResult(ok);
    return 0;
}

unsigned CKxNetSocket::ThreadProc()
{
    try {
        // The first wait only polls, so devices linked before Start are served without a wake-up.
        int64_t timeout = 0;
        int paused = 0;
        for (;;) {
            // One wait sees both stops, a wake-up and a pause change: a transaction's
            // turn costs a single call when nothing is signalled.
            plat::Event* handles[4] = {&m_stop, m_thread.GetStopEvent(), &m_wake, &m_pauseEvent};
            const int r = plat::WaitForAny(handles, 4, timeout);
            if (r == 0 || r == 1 || r == plat::kWaitFailed)
                return 0;
            if (r == 3)
                paused = m_nPause.load();
            // A wake-up during a pause goes back to waiting, so linking a device does not end the
            // pause. A time-out matches neither event and falls through to the next transaction.
            if ((r == 2 || r == 3) && paused) {
                timeout = plat::kInfinite;
                continue;
            }
            LetWaitersIn();
            m_nLastFailed.store(0);
            const int64_t t0 = plat::PerformanceCounter();
            const int idle = OnTransaction();
            if (idle) {
                timeout = plat::kInfinite;
                continue;
            }
            timeout = 0;
            if (m_nLastFailed.load()) {
                // A pass that failed at once (a dead port, a device that throws) waits
                // out the rest of the back-off instead of spinning on the CPU and the log.
                const int64_t spentMs = (plat::PerformanceCounter() - t0) / (plat::kPerformanceFrequency / 1000);
                // A failure after 3 ms waits 7 ms more; one that took 10 ms or longer is followed
                // by the next turn at once. The wait is on the events, so a stop still cuts it
                // short.
                if (spentMs < kFailBackoffMs)
                    timeout = kFailBackoffMs - spentMs;
            }
        }
    } catch (...) {
        KxLogException(0, KX_ERROR, this, "CKxNetSocket::ThreadProc");
    }
    return 0;
}
