// The one-way KXS sensor: it sends short ASCII target reports on its own ("a045100" and
// a NUL) and takes "qqq" (restart) and "rrr" (reset) right after one of them. One
// sensor per port, a line thread of its own.
#pragma once

#include "core/base/KxSync.h"
#include "core/base/KxThread.h"
#include "core/net/KxConnection.h"
#include "devices/Device.h"
#include "devices/DeviceKXS.h"
#include "devices/Socket.h"

#include <atomic>
#include <cstdint>
#include <mutex>

namespace kxs1 {

inline constexpr int kFrameSize = 8;
inline constexpr double kDistanceStep = 0.1953125; // metres per unit of B

struct Frame
{
    char letter = 0;
    int a = 0; // degrees, -99..999
    int b = 0; // distance units, -99..999
};
// "%c%03d%03d" on the NUL-terminated 8 bytes, without reading past them: a character,
// then two fields of up to three characters (optional white space first, optional sign,
// at least one digit). 1 when all three convert, else 0.
int ParseFrame(const BYTE* data, int length, Frame* out);
// The target a frame reports: head and kind, or 0 for a letter that reports none.
int TargetOf(char letter, int* head, int* kind);

} // namespace kxs1

class CSocketKXS;

class CDeviceKXSs : public CDevice, public CDeviceKXS
{
public:
    static constexpr int kReadTimeoutMs = 500;
    static constexpr int kWriteTimeoutMs = 200;
    static constexpr int kResetDelayMs = 10;
    static constexpr double kDefaultRange = 100.0;

    CDeviceKXSs();
    ~CDeviceKXSs() override;

    // One listening step on the line thread: 0 without a connection, else 1.
    int ProcessLine(CConnectionRS232* connection) override;
    // The line's port lost (0) or back (1), on the line thread: nothing can be heard
    // while it is lost, so the sensor hears it as its connection.
    void OnLineState(int up);

    // What the step saw, for the statistics and the tests.
    int64_t GetFrameCount() const { return m_nFrames.load(); }
    int64_t GetDroppedCount() const { return m_nDropped.load(); }
    int GetEnable() const { return m_nEnable.load(); }
    bool IsResetPending() const { return m_bReset.load(); }
    bool IsRestartPending() const { return m_bRestart.load(); }

    // Feeds bytes through the window as the step does, reporting frames to the owner;
    // the number of whole frames (good or dropped) seen. Test and fuzz seam.
    int Consume(const BYTE* data, int length);

private:
    void Report(const kxs1::Frame& f);
    void TakeCommands();
    // The 10 ms before "rrr"; false when the line is stopping.
    bool Pause(int ms);

    BYTE m_window[kxs1::kFrameSize] = {};
    int m_nFill = 0;
    std::atomic<int> m_nEnable{1};
    std::atomic<bool> m_bReset{false};
    std::atomic<bool> m_bRestart{false};
    std::atomic<int64_t> m_nFrames{0};
    std::atomic<int64_t> m_nDropped{0};
    bool m_bRangeWarned = false;
};

class CSocketKXS : public CSocket
{
public:
    CSocketKXS();
    ~CSocketKXS() override;

    static constexpr int kBaud = 19200;
    // kBaud 7N1 (in demo mode too), queues 100/100, then the thread; creation event. A
    // port missing now gives 0 and is watched by the thread (CConnectionRS232::WatchMissing).
    int Create(ISocketOwner* owner, const char* port);
    // Test seam: over any open connection (not owned).
    int CreateOn(ISocketOwner* owner, CConnectionRS232* connection, const char* port);
    int AttachDevice(CDeviceKXSs* device);
    // Takes the device off (a device that goes first); waits for a step in progress.
    void DetachDevice(CDeviceKXSs* device);
    int Run() override;
    int Stop() override;
    // The step's wait before "rrr" ends early on the line's stop.
    bool SleepOrStop(int ms);
    void Close();

private:
    class CLineThread : public CKxThread
    {
    public:
        explicit CLineThread(CSocketKXS* owner) : m_owner(owner) {}
        ~CLineThread() override { Stop(1); }

    protected:
        unsigned ThreadProc() override { return m_owner->ThreadProc(); }

    private:
        CSocketKXS* m_owner;
    };

    unsigned ThreadProc();
    int Start(int ok, const char* port);
    void OnPortState(int up) override;

    CConnectionRS485 m_connection;
    CConnectionRS232* m_pConnection = &m_connection;
    std::atomic<int> m_nRun{0};
    plat::Event m_stop{true, false};
    plat::Event m_runChange{false, false};
    std::atomic<CDeviceKXSs*> m_pDevice{nullptr};
    CKxCriticalSection m_deviceLock; // held for each step of the device
    CLineThread m_thread{this};
};
