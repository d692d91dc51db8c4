// A line with its own thread that serves the devices on it one transaction at a time,
// round robin, and the device classes that sit on a line.
#pragma once

#include "core/base/KxSync.h"
#include "core/base/KxThread.h"
#include "core/net/KxNetObject.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

class CKxProtocol; // frame codec (drivers/base); the socket only hands it on
class CKxNetSocket;

class CKxNetDevice : public CKxNetObject
{
public:
    CKxNetDevice() = default;
    ~CKxNetDevice() override = default;
};

// A node on exactly one line; the line's thread calls DeviceProc for one transaction.
class CKxNetSocketDevice : public CKxNetDevice
{
public:
    CKxNetSocketDevice();
    ~CKxNetSocketDevice() override;

    // Runs on the line thread with the device-list lock held. Non-zero = success.
    // May throw: the line logs it and goes on.
    virtual int DeviceProc(CKxNetSocket* socket, CKxProtocol* protocol) = 0;

    CKxNetSocket* GetSocket() const;
    int UnlinkSocket();

private:
    friend class CKxNetSocket;
    CKxNetSocket* m_pSocket = nullptr; // under m_csSocket
    CKxCriticalSection m_csSocket;
};

// A device on a multi-drop bus: bus address and the line's spy-mode flag.
// Concrete devices derive from it virtually.
class CKxNetDeviceMD : public CKxNetSocketDevice
{
public:
    CKxNetDeviceMD();
    ~CKxNetDeviceMD() override;

    // Stores the spy-mode flag; the multi-drop line calls it when it links the device.
    virtual void SetHostMode(int spy) { m_nHostMode.store(spy); }
    int GetHostMode() const { return m_nHostMode.load(); }
    int GetBusAddress() const { return m_nAddress.load(); }
    void SetBusAddress(int address) { m_nAddress.store(address); }

protected:
    std::atomic<int> m_nHostMode{0};
    std::atomic<int> m_nAddress{0};
};

class CKxNetSocket : public CKxNetObject
{
public:
    CKxNetSocket();
    ~CKxNetSocket() override;

    // Stops first, then starts the line thread with the codec. 1 on success.
    virtual int Start(CKxProtocol* protocol);
    // Stops and joins the thread (at most 10 s), clears codec, index and counters.
    virtual int Stop(int wait = 1);
    int IsRunning() const;
    // Manual-reset, set by Stop and cleared by Start; lives as long as the line. Hand it
    // to the line's connection as its abort event; poll it, never consume it.
    plat::Event* GetStopEvent() const { return &m_stop; }
    int IsStopRequested() const { return m_stop.IsSet() ? 1 : 0; }

    // Links the device (its socket link points back) and wakes the thread. 0 when the
    // device is null or already on another line.
    virtual int LinkDevice(CKxNetSocketDevice* device);
    // Null unlinks every device, the last linked first. Waits for a running transaction.
    virtual int UnlinkDevice(CKxNetSocketDevice* device);
    int GetDeviceCount() const;
    CKxNetSocketDevice* GetDevice(int index) const;
    // Held for a whole transaction; take it to walk the device list.
    const CKxCriticalSection& GetDeviceLock() const { return m_csDevices; }

    // 1: paused after the running transaction; 0: resumes at once.
    virtual int SetPause(int pause);
    int IsPaused() const { return m_nPause.load(); }
    // 0 in the base; the multi-drop line changes its port's rate.
    virtual int SetBaudRate(int baud);

    // One pass of the line thread: 1 when there was nothing to do, 0 after a transaction.
    virtual int OnTransaction();

    CKxProtocol* GetProtocol() const { return m_pProtocol.load(); }
    int64_t GetSuccessCount() const { return m_nSuccess.load(); }
    int64_t GetFailureCount() const { return m_nFailure.load(); }

    // Waits up to ms for a stop request without consuming it; true when stop was asked.
    // Use it instead of sleeping inside a DeviceProc.
    bool SleepOrStop(int64_t ms) const;

    // A failed transaction that took less than this is followed by a pause of the
    // remainder, so a dead port never spins the thread.
    static constexpr int64_t kFailBackoffMs = 10;

protected:
    // The line thread's body.
    virtual unsigned ThreadProc();
    // Serves the next device round robin under the device-list lock.
    int PollNextDevice();
    // Counts one transaction (and remembers a failure for the back-off).
    void CountResult(int ok);
    // For destructors: a thread that still runs on this object must end before it is
    // freed, so this waits again after every stop time-out (never from the thread itself).
    void StopBeforeDestruction();
    // Marks the pass as failed without counting it (an exception), for the back-off.
    void MarkFailed() { m_nLastFailed.store(1); }

private:
    class CLineThread : public CKxThread
    {
    public:
        explicit CLineThread(CKxNetSocket* owner) : m_owner(owner) {}
        ~CLineThread() override { Stop(1); }

    protected:
        unsigned ThreadProc() override { return m_owner->ThreadProc(); }

    private:
        CKxNetSocket* m_owner;
    };

    // Between two transactions: a thread waiting for the device list (to link, unlink or
    // walk it) goes first, or it could wait for ever behind the turns.
    void LetWaitersIn() const;
    int AttachDevice(CKxNetSocketDevice* device);
    void DetachDevice(CKxNetSocketDevice* device);

    mutable plat::Event m_stop{true, false};
    CLineThread m_thread{this};
    std::vector<CKxNetSocketDevice*> m_devices; // under m_csDevices, in link order
    CKxCriticalSection m_csDevices;
    plat::Event m_wake{false, false};
    plat::Event m_pauseEvent{false, false};
    std::atomic<int> m_nPause{0};
    int m_nIndex = 0; // under m_csDevices
    std::atomic<CKxProtocol*> m_pProtocol{nullptr};
    std::atomic<int64_t> m_nFailure{0};
    std::atomic<int64_t> m_nSuccess{0};
    std::atomic<int> m_nLastFailed{0};
};
