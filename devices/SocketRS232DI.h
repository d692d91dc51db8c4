// Dry contacts on an RS-232 port: the four modem-status inputs (DSR, CTS, DCD, RING) are
// input pins 0 to 3, debounced 25 ms on the monotonic clock; DTR is output pin 0. The
// object is device, line and both facets at once.
#pragma once

#include "core/base/KxThread.h"
#include "core/net/KxConnection.h"
#include "devices/Device.h"
#include "devices/DeviceIO.h"
#include "devices/Socket.h"

#include <atomic>
#include <cstdint>
#include <string>

class CSocketRS232DI : public CDevice, public CSocket, public CDeviceDI, public CDeviceDO
{
public:
    static constexpr int kInputs = 4;
    static constexpr int kOutputs = 1;
    static constexpr int64_t kDebounceMs = 25;
    // The modem lines are sampled this often while the line runs (no modem-change wait
    // on Linux wakes on a stop).
    static constexpr int64_t kSampleMs = 2;
    static constexpr int64_t kReopenRetryMs = 1000;

    CSocketRS232DI();
    ~CSocketRS232DI() override;

    static constexpr int kBaud = 9600;
    // Stores owner and self-test settings, opens and posts the creation event.
    int Create(ISocketOwner* owner, const char* port, int selfTest, int selfTestPeriodMs);
    // Closes first; opens the port at kBaud 8N1 (none in demo mode), starts the thread. A
    // port missing now gives 0 and is watched by the thread (CConnectionRS232::WatchMissing).
    int Open(const char* port);
    // Test seam: modem lines instead of a port (not owned); the thread starts on them.
    int OpenOnLines(plat::ModemLines* lines, const char* name);
    // The same without the thread, for tests that drive the steps themselves.
    void AttachLines(plat::ModemLines* lines, const char* name);
    void SetSelfTest(int on, int periodMs);
    void Close();
    int Run() override;
    int Stop() override;
    void SetReopenRetryMs(int64_t ms) { m_nRetryMs.store(ms); }
    // Test seam: the port is opened as always, but its modem lines are these (a pty has
    // none). Not owned; before Create.
    void SetPortLines(plat::ModemLines* lines) { m_port.SetModemLines(lines); }

    // The thread's steps, on the injectable clock; tests drive them without the thread.
    // Line started (all levels reported at once) or stopped.
    void OnRunChange(int running);
    // Serves the queued output commands; DTR reports what was read back.
    void ServeOutputs();
    // One pass: edges start a 25 ms deadline, a level stable past it is reported.
    // 0 when the lines cannot be read.
    int PollInputs();
    // One self-test period: every input toggles.
    void SelfTestStep();

private:
    class CLineThread : public CKxThread
    {
    public:
        explicit CLineThread(CSocketRS232DI* owner) : m_owner(owner) {}
        ~CLineThread() override { Stop(1); }

    protected:
        unsigned ThreadProc() override { return m_owner->ThreadProc(); }

    private:
        CSocketRS232DI* m_owner;
    };
    // Exposes the modem lines of the connection (test lines or the port's own).
    class CPort : public CConnectionRS232
    {
    public:
        plat::ModemLines* ModemLines() { return Lines(); }
    };

    unsigned ThreadProc();
    // missing: the port did not open, its red record is posted.
    int StartThread(bool missing = false);
    bool ReadLevels(int levels[kInputs]);
    int ReadDtr(int* level);
    // A port whose lines cannot be read: reopened, retried slowly with one red event and
    // the links told; when the lines are read again, one green event and every level.
    bool Recover();
    int Wait(int64_t ms); // 0 stop, 1 run change, 2 output command, 3 time-out
    std::string LineText(int ok) const;
    int IsDemo() const;

    CPort m_port;
    bool m_bLinesOnly = false;
    std::string m_portName;
    plat::Event m_stop{true, false};
    plat::Event m_runChange{false, false};
    std::atomic<int> m_nRun{0};
    std::atomic<int> m_nSelfTest{0};
    std::atomic<int> m_nSelfTestPeriod{1000};
    std::atomic<int64_t> m_nRetryMs{kReopenRetryMs};
    // Thread (or test) only.
    int m_nRunning = 0;
    bool m_bTold = false; // the red record of a loss stands (a port missing at creation too)
    int m_seen[kInputs] = {};
    int m_reported[kInputs] = {};
    int64_t m_deadline[kInputs] = {}; // 0: none pending
    CLineThread m_thread{this};
};
