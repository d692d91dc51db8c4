#include "devices/SocketRS232.h"

#include "core/base/KxException.h"
#include "core/base/KxLogger.h"

#include <algorithm>
#include <cstring>

KX_BUILD_STAMP();

CSocketRS232::CSocketRS232(int type) : CSocket(type) {}

CSocketRS232::~CSocketRS232()
{
    Close();
    CKxLogger::Log(4, KX_INFO, this, "CSocketRS232::~CSocketRS232", "%s", "");
}

int CSocketRS232::WriteWaitMs(int length, int baud)
{
    if (baud <= 0)
        baud = 9600;
    const int64_t wire = (static_cast<int64_t>(std::max(length, 0)) * 10 * 1000 * 4 + baud - 1) / baud;
    return static_cast<int>(std::min<int64_t>(wire + 400, 60000));
}

int CSocketRS232::Open(const char* port, int baud, int dataBits, int parity, int stopBits)
{
    Close();
    m_pConnection = &m_ownConnection;
    // The hooks give the texts; the thread runs them, so the line is whole by then.
    m_ownConnection.SetStateListener([this](int up) { PortChanged(up, GetLineText(up)); });
    if (!m_ownConnection.Open(port, baud, dataBits, parity, stopBits, kBufferSize, kBufferSize)) {
        // A port missing now is watched: the thread runs and opens it when it comes.
        if (m_ownConnection.WatchMissing())
            StartThread();
        return 0;
    }
    return StartThread();
}

int CSocketRS232::OpenOn(CConnectionRS232* connection)
{
    Close();
    if (!connection)
        return 0;
    m_pConnection = connection;
    return StartThread();
}

int CSocketRS232::StartThread()
{
    m_stop.Reset();
    m_wake.Reset();
    m_pConnection->SetAbortEvent(&m_stop);
    return m_thread.Start(0);
}

void CSocketRS232::Close()
{
    m_stop.Set();
    // The thread must be gone before the port goes (never freed under a running body).
    while (!m_thread.Stop(1))
        CKxLogger::Log(0, KX_ERROR, this, "CSocketRS232::Close", "%s", "line thread still running");
    m_pConnection->SetAbortEvent(nullptr);
    m_ownConnection.Close();
}

int CSocketRS232::Wake()
{
    return m_wake.Set() ? 1 : 0;
}

bool CSocketRS232::IsStopping() const
{
    return m_stop.IsSet();
}

int CSocketRS232::WaitStopOrWake(int64_t ms)
{
    plat::Event* events[2] = {&m_stop, &m_wake};
    const int r = plat::WaitForAny(events, 2, ms);
    if (r == 0 || r == plat::kWaitFailed)
        return 0;
    return r == 1 ? 1 : 2;
}

int CSocketRS232::StepWrite(int* error)
{
    int length = 0;
    GetWriteData(m_buffer, &length);
    length = std::clamp(length, 0, kBufferSize);
    if (length == 0)
        return OnWritten();
    // An answer that came after its time-out must not pass for the next one's.
    m_pConnection->PurgeInput();
    const int written = m_pConnection->Write(m_buffer, length, WriteWaitMs(length, m_pConnection->GetBaudRate()));
    if (written == length)
        return OnWritten();
    *error = written <= 0 ? ERR_WRITE : ERR_SHORT_WRITE;
    return -1;
}

int CSocketRS232::StepRead(int* error)
{
    int count = 0, timeoutMs = 0;
    GetReadParams(&count, &timeoutMs);
    count = std::clamp(count, 0, kBufferSize);
    std::memset(m_buffer, 0, sizeof m_buffer);
    int got = 0;
    if (count > 0)
        got = m_pConnection->Read(m_buffer, count, std::max(timeoutMs, 0));
    // Then everything queued with it: one arrival is handed over whole, never split
    // over two turns.
    if (got == count && !IsStopping())
        got += m_pConnection->Read(m_buffer + got, kBufferSize - got, 0);
    if (IsStopping())
        return ST_WAIT;
    if (!m_pConnection->IsOpen()) {
        *error = ERR_READ;
        return -1;
    }
    return OnRead(m_buffer, got);
}

bool CSocketRS232::Recover()
{
    // A connection handed in is its owner's to mend: a short pause, so no spin.
    if (m_pConnection != &m_ownConnection)
        return WaitStopOrWake(10) != 0;
    // The reopen after an error; a port that stays away is lost (its listener posts the
    // red record) and tried again at the connection's pace until it is back (green).
    if (m_ownConnection.Reopen())
        return true;
    while (!IsStopping()) {
        const int64_t pace = m_ownConnection.GetReopenPaceMs();
        if (WaitStopOrWake(pace) == 0)
            return false;
        if (m_ownConnection.Revive())
            return true;
    }
    return false;
}

unsigned CSocketRS232::ThreadProc()
{
    int state = ST_IDLE;
    for (;;) {
        try {
            const int w = WaitStopOrWake(state == ST_WAIT ? plat::kInfinite : 0);
            if (w == 0)
                break;
            if (w == 1 && state == ST_WAIT)
                state = ST_IDLE;
            int error = -1;
            switch (state) {
            case ST_IDLE:
                state = OnIdle();
                break;
            case ST_WRITE:
                state = StepWrite(&error);
                break;
            case ST_READ:
                state = StepRead(&error);
                break;
            case ST_EVENT: {
                int mask = 0, value = 0;
                GetEventMask(&mask, &value);
                state = OnCommEvent(value);
                break;
            }
            case ST_SLEEP: {
                int ms = 0;
                const int next = GetSleep(&ms);
                const int r = WaitStopOrWake(std::max(ms, 0));
                if (r == 0)
                    return 0;
                state = r == 1 ? ST_IDLE : next;
                break;
            }
            default:
                state = ST_WAIT;
                break;
            }
            if (state == -1) {
                OnError(error);
                if (!Recover())
                    break;
                state = ST_IDLE;
            }
        } catch (...) {
            KxLogException(0, KX_ERROR, this, "CSocketRS232::ThreadProc");
            state = ST_IDLE;
            if (WaitStopOrWake(10) == 0)
                break;
        }
    }
    return 0;
}
