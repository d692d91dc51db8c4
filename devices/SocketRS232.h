// A line that owns its port and thread, driven by a small state machine whose steps
// are virtual hooks: the base of the video matrix line.
#pragma once

#include "core/base/KxThread.h"
#include "core/net/KxConnection.h"
#include "devices/Socket.h"

#include <atomic>
#include <cstdint>
#include <string>

class CSocketRS232 : public CSocket
{
public:
    enum : int { ST_WAIT = 0, ST_IDLE = 1, ST_WRITE = 2, ST_READ = 3, ST_EVENT = 4, ST_SLEEP = 5 };
    // Error codes handed to OnError.
    enum : int {
        ERR_CLEAR_BEFORE_WRITE = 0,
        ERR_WRITE = 1,
        ERR_WAIT_TXEMPTY = 2,
        ERR_NO_TXEMPTY = 3,
        ERR_SHORT_WRITE = 4,
        ERR_CLEAR_DURING_READ = 5,
        ERR_WAIT_READ = 6,
        ERR_READ = 7,
    };
    static constexpr int kBufferSize = 2048;

    explicit CSocketRS232(int type = SOCKET_TYPE_RS232);
    ~CSocketRS232() override;

    // Closes first, opens the port with the settings and starts the thread. 1/0; a port
    // that is missing gives 0 and is watched (CConnectionRS232::WatchMissing) by the thread.
    int Open(const char* port, int baud, int dataBits, int parity, int stopBits);
    // Test seam: the line over any open connection (not owned).
    int OpenOn(CConnectionRS232* connection);
    // Stops the thread (waiting until it has ended) and closes the port. A derived line
    // calls it in its own destructor: the thread runs the derived hooks.
    void Close();
    // Wakes the thread from its wait or its sleep.
    int Wake() override;
    // The line's own port (its reopen pace, its state).
    CConnectionRS232& GetOwnConnection() { return m_ownConnection; }

    // How long a write of length bytes may take at the rate: four times its time on
    // the wire plus 400 ms (450 ms for 12 bytes at 9600 baud).
    static int WriteWaitMs(int length, int baud);

protected:
    // The steps; each int hook returns the next state.
    virtual int OnIdle() { return ST_IDLE; }
    virtual void OnError(int code) { (void)code; }
    virtual void GetWriteData(BYTE* buffer, int* length) { (void)buffer; *length = 0; }
    virtual int OnWritten() { return ST_IDLE; }
    virtual void GetEventMask(int* mask, int* value) { *mask = 0; *value = 0; }
    virtual int OnCommEvent(int mask) { (void)mask; return ST_IDLE; }
    virtual void GetReadParams(int* count, int* timeoutMs) { *count = 0; *timeoutMs = 0; }
    virtual int OnRead(const BYTE* data, int length) { (void)data; (void)length; return ST_IDLE; }
    virtual int GetSleep(int* ms) { *ms = 0; return ST_IDLE; }
    // The kind-17 texts for this line's port (lost: ok 0; back: ok 1); empty: none.
    virtual std::string GetLineText(int ok) const { (void)ok; return std::string(); }

    CConnectionRS232* GetConnection() const { return m_pConnection; }
    bool IsStopping() const;

private:
    class CLineThread : public CKxThread
    {
    public:
        explicit CLineThread(CSocketRS232* owner) : m_owner(owner) {}
        ~CLineThread() override { Stop(1); }

    protected:
        unsigned ThreadProc() override { return m_owner->ThreadProc(); }

    private:
        CSocketRS232* m_owner;
    };

    unsigned ThreadProc();
    // One write step; the next state, or -1 after an error (code set).
    int StepWrite(int* error);
    int StepRead(int* error);
    // After an error the line's own port is reopened, and while it cannot be, retried at
    // the connection's pace. False when the stop came meanwhile.
    bool Recover();
    // Waits for stop or wake up to ms (-1: no limit): 0 stop, 1 wake, 2 time-out.
    int WaitStopOrWake(int64_t ms);
    int StartThread();

    CConnectionRS232 m_ownConnection;
    CConnectionRS232* m_pConnection = &m_ownConnection;
    plat::Event m_stop{true, false};
    plat::Event m_wake{false, false};
    CLineThread m_thread{this};
    BYTE m_buffer[kBufferSize] = {};
};
