#include "core/net/KxConnection.h"

#include "core/base/KxException.h"
#include "core/base/KxLogger.h"
#include "platform/Clock.h"
#include "platform/Ini.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <mutex>
#include <thread>

#include <poll.h>

KX_BUILD_STAMP();

namespace {

std::mutex g_mapMutex;
std::string g_mapFile;

int64_t Now() { return plat::GetClock().MonotonicMs(); }

bool ParseCom(const std::string& name, int* n)
{
    if (name.size() < 4 || name.size() > 7)
        return false;
    if (std::toupper(static_cast<unsigned char>(name[0])) != 'C' ||
        std::toupper(static_cast<unsigned char>(name[1])) != 'O' ||
        std::toupper(static_cast<unsigned char>(name[2])) != 'M')
        return false;
    int v = 0;
    for (size_t i = 3; i < name.size(); ++i) {
        if (!std::isdigit(static_cast<unsigned char>(name[i])))
            return false;
        v = v * 10 + (name[i] - '0');
    }
    if (v < 1 || v > 256)
        return false;
    *n = v;
    return true;
}

} // namespace

void KxSetPortMapFile(const std::string& iniPath)
{
    std::lock_guard<std::mutex> g(g_mapMutex);
    g_mapFile = iniPath;
}

std::string KxResolvePortName(const char* name)
{
    if (!name || !*name)
        return std::string();
    std::string key(name);
    if (key.rfind("\\\\.\\", 0) == 0) // "\\.\COM10"
        key = key.substr(4);
    std::string ini;
    {
        std::lock_guard<std::mutex> g(g_mapMutex);
        ini = g_mapFile;
    }
    if (ini.empty())
        ini = CKxLogger::GetIniPath();
    if (!ini.empty()) {
        const std::string mapped = plat::IniGetString(ini, "PORTS", key, "");
        if (!mapped.empty())
            return mapped;
    }
    if (key[0] == '/')
        return key;
    int n = 0;
    if (ParseCom(key, &n))
        return "/dev/ttyS" + std::to_string(n - 1);
    return std::string();
}

// ---------------------------------------------------------------- RS-232

CConnectionRS232::CConnectionRS232() = default;

CConnectionRS232::~CConnectionRS232() { Close(); }

plat::ModemLines* CConnectionRS232::Lines()
{
    if (m_pLinesOverride)
        return m_pLinesOverride;
    m_ttyLines.SetFd(m_port.Fd());
    return &m_ttyLines;
}

plat::SerialSettings CConnectionRS232::Settings() const
{
    plat::SerialSettings s;
    s.baud = m_nBaudRate;
    s.dataBits = m_nDataBits;
    s.parity = m_nParity;
    s.stopBits = m_nStopBits;
    // A byte that broke its parity is dropped; the codecs resync on what follows.
    s.dropParityErrors = m_nParity != KX_NOPARITY;
    return s;
}

int CConnectionRS232::Open(const char* port, int baud, int dataBits, int parity, int stopBits, int inQueue,
                           int outQueue)
{
    Close();
    std::memset(m_szPort, 0, sizeof m_szPort);
    if (port)
        std::strncpy(m_szPort, port, sizeof m_szPort - 1);
    m_nBaudRate = baud;
    m_nDataBits = dataBits;
    m_nParity = parity;
    m_nStopBits = stopBits;
    m_nInQueue = inQueue;
    m_nOutQueue = outQueue;
    m_bRefused = true; // until the port itself is tried
    // A fresh open by the owner: what an earlier device did is no longer held against it.
    m_opened = plat::SerialDeviceId {};
    m_openedPath.clear();
    m_bPtyClosed = false;
    m_bStaleTold = false;
    if (dataBits < 5 || dataBits > 8 || parity < 0 || parity > 4 || stopBits < 0 || stopBits > 2 || baud <= 0) {
        CKxLogger::Log(0, KX_ERROR, this, "CConnectionRS232::Create", "SetCommState failed with 0x%08X",
                       static_cast<unsigned>(EINVAL));
        return 0;
    }
    if (stopBits == KX_ONE5STOPBITS)
        CKxLogger::Log(4, KX_WARNING, this, "CConnectionRS232::Open", "%s: 1.5 stop bits sent as 2", m_szPort);
    return Create();
}

int CConnectionRS232::Create()
{
    if (!CreatePort(false))
        return 0;
    if (m_bLost.exchange(false))
        Found();
    return 1;
}

void CConnectionRS232::NoteHangUp()
{
    if (!m_port.IsOpen() || !m_opened.pty)
        return;
    pollfd p{m_port.Fd(), 0, 0};
    if (::poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)))
        m_bPtyClosed = true;
}

bool CConnectionRS232::MayFollowClosedPty()
{
    if (m_devicePath != m_openedPath)
        return true; // the name maps elsewhere now
    if (!m_opened.link)
        return false; // named by its number
    const plat::SerialDeviceId now = plat::SerialIdentify(m_devicePath);
    if (!plat::SerialSameLinkAndDevice(m_opened, now))
        return true;
    if (now.valid && !m_bStaleTold) {
        m_bStaleTold = true;
        CKxLogger::Log(0, KX_WARNING, this, "CConnectionRS232::Reopen",
                       "Port %s: %s still leads to %s, the number of the pseudo-terminal that closed; it is "
                       "not followed until the link is made anew",
                       m_szPort, m_devicePath.c_str(), now.device.c_str());
    }
    return false;
}

int CConnectionRS232::CreatePort(bool quiet)
{
    NoteHangUp();
    m_port.Close();
    DropReadAhead();
    m_bOutputEmpty = false;
    m_bAnswerDue = false;
    m_bRefused = false;
    m_devicePath = KxResolvePortName(m_szPort);
    if (m_devicePath.empty()) {
        if (quiet)
            return 0;
        CKxLogger::Log(0, KX_WARNING, this, "CConnectionRS232::Create", "CreateFile(%s) failed with 0x%08X",
                       m_szPort, static_cast<unsigned>(ENOENT));
        CKxLogger::Log(0, KX_ERROR, this, "CConnectionRS232::Create", "Port %s has no device", m_szPort);
        return 0;
    }
    // Quiet either way: the loss tells why.
    if (m_bPtyClosed && !MayFollowClosedPty())
        return 0;
    plat::SerialOpenError err = plat::SerialOpenError::None;
    int code = 0;
    if (!m_port.Open(m_devicePath, Settings(), &err, &code)) {
        m_bRefused = err == plat::SerialOpenError::Settings || err == plat::SerialOpenError::NotCharDevice ||
                     err == plat::SerialOpenError::NotTerminal;
        if (quiet)
            return 0;
        if (err == plat::SerialOpenError::Settings) {
            CKxLogger::Log(0, KX_ERROR, this, "CConnectionRS232::Create", "SetCommState failed with 0x%08X",
                           static_cast<unsigned>(code));
            return 0;
        }
        CKxLogger::Log(0, KX_WARNING, this, "CConnectionRS232::Create", "CreateFile(%s) failed with 0x%08X",
                       m_szPort, static_cast<unsigned>(code));
        if (err == plat::SerialOpenError::NotCharDevice || err == plat::SerialOpenError::NotTerminal)
            CKxLogger::Log(0, KX_ERROR, this, "CConnectionRS232::Create", "Port %s refused: %s is %s", m_szPort,
                           m_devicePath.c_str(), plat::SerialOpenErrorText(err));
        return 0;
    }
    m_opened = m_port.Device();
    m_openedPath = m_devicePath;
    m_bPtyClosed = false;
    m_bStaleTold = false;
    // Linux raises DTR and RTS on open; the line wants both off at rest. A port that
    // refuses this has no modem lines (a pty, some adapters): nothing to key on it.
    m_bModemLines = Lines()->Drop(plat::kLineDTR | plat::kLineRTS);
    if (!m_bModemLines)
        CKxLogger::Log(4, KX_INFO, this, "CConnectionRS232::Create", "%s has no modem lines: RTS is not keyed",
                       m_szPort);
    OnOpened();
    m_port.PurgeInput();
    m_port.PurgeOutput();
    return 1;
}

void CConnectionRS232::Close()
{
    m_port.Close();
    DropReadAhead();
    m_ttyLines.SetFd(-1);
    m_bLost.store(false);
    m_bMissing = false;
}

int CConnectionRS232::WatchMissing()
{
    if (m_port.IsOpen() || m_bRefused)
        return 0;
    m_bMissing = true;
    m_bLost.store(true);
    m_nNextTryMs = Now() + m_nPaceMs.load();
    CKxLogger::Log(0, KX_WARNING, this, "CConnectionRS232::Reopen", "Port %s missing; tried every %lld ms", m_szPort,
                   static_cast<long long>(m_nPaceMs.load()));
    return 1;
}

void CConnectionRS232::Found()
{
    CKxLogger::Log(0, KX_INFO, this, "CConnectionRS232::Reopen", m_bMissing ? "Port %s opened" : "Port %s back",
                   m_szPort);
    m_bMissing = false;
    if (m_listener)
        m_listener(1);
}

void CConnectionRS232::Lose()
{
    NoteHangUp();
    m_port.Close();
    DropReadAhead();
    m_ttyLines.SetFd(-1);
    m_nNextTryMs = Now() + m_nPaceMs.load();
    if (m_bLost.exchange(true))
        return;
    if (m_bPtyClosed && !m_opened.link)
        CKxLogger::Log(0, KX_ERROR, this, "CConnectionRS232::Reopen",
                       "Port %s (%s) was a pseudo-terminal and has closed; a pseudo-terminal's number is reused by "
                       "other terminals, so it is not reopened; name it through a link that its bridge re-creates",
                       m_szPort, m_openedPath.c_str());
    else
        CKxLogger::Log(0, KX_ERROR, this, "CConnectionRS232::Reopen", "Port %s lost; reopened every %lld ms",
                       m_szPort, static_cast<long long>(m_nPaceMs.load()));
    if (m_listener)
        m_listener(0);
}

int CConnectionRS232::Reopen()
{
    if (m_bLost.load())
        return Revive();
    if (Create())
        return 1;
    Lose();
    return 0;
}

int CConnectionRS232::Revive()
{
    if (m_port.IsOpen())
        return 1;
    if (!m_bLost.load() || Now() < m_nNextTryMs)
        return 0;
    m_nTries.fetch_add(1);
    // Quiet: a port that stays away for an hour must not write an hour of log.
    if (CreatePort(true)) {
        m_bLost.store(false);
        Found();
        return 1;
    }
    m_nNextTryMs = Now() + m_nPaceMs.load();
    return 0;
}

int CConnectionRS232::WaitRevive(int64_t ms)
{
    if (Revive())
        return 1;
    if (!m_bLost.load() || ms <= 0)
        return 0;
    const int64_t untilTurn = m_nNextTryMs - Now();
    if (!WaitOrAbort(std::min(ms, std::max<int64_t>(untilTurn, 0))))
        return 0;
    return Revive();
}

int CConnectionRS232::Watch()
{
    if (!m_port.IsOpen())
        return Revive();
    pollfd p{m_port.Fd(), 0, 0};
    if (::poll(&p, 1, 0) <= 0 || !(p.revents & (POLLHUP | POLLERR | POLLNVAL)))
        return 1;
    CKxLogger::Log(0, KX_ERROR, this, "CConnectionRS232::Watch", "Port %s hung up", m_szPort);
    return Reopen();
}

bool CConnectionRS232::WaitOrAbort(int64_t ms)
{
    if (ms > 60000)
        ms = 60000;
    if (ms < 0)
        ms = 0;
    if (!m_pAbort) {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        return true;
    }
    return !m_pAbort->Wait(ms);
}

int CConnectionRS232::Read(BYTE* buffer, int count, int timeoutMs) { return CommRead(buffer, count, timeoutMs); }

// The port keys RTS for every frame, as a toggling driver would: RS-485 converters on
// an RS-232 port take their transmit enable from it.
int CConnectionRS232::Write(const BYTE* buffer, int length, int timeoutMs)
{
    return KeyedWrite(buffer, length, timeoutMs);
}

int CConnectionRS232::KeyedWrite(const BYTE* buffer, int length, int timeoutMs)
{
    plat::ModemLines* lines = Lines();
    if (!m_bModemLines) {
        // Keying would fail on every frame, and the hold below would only cost a wake-up.
        lines->Note("write");
        return CommWrite(buffer, length, timeoutMs);
    }
    lines->Raise(plat::kLineRTS);
    lines->Note("write");
    // CommWrite returns drained, or purged after a failure: no second drain wait here.
    const int written = CommWrite(buffer, length, timeoutMs);
    lines->Note("drain");
    // USB adapters report an empty transmitter early: hold the line one more character.
    if (m_port.IsOpen()) {
        const int64_t us = m_port.CharTimeUs();
        if (us > 0)
            std::this_thread::sleep_for(std::chrono::microseconds(us));
    }
    lines->Drop(plat::kLineRTS);
    return written;
}

int CConnectionRS232::SetRTS(int on)
{
    return (on ? Lines()->Raise(plat::kLineRTS) : Lines()->Drop(plat::kLineRTS)) ? 1 : 0;
}

int CConnectionRS232::SetDTR(int on)
{
    return (on ? Lines()->Raise(plat::kLineDTR) : Lines()->Drop(plat::kLineDTR)) ? 1 : 0;
}

int CConnectionRS232::PurgeInput()
{
    DropReadAhead();
    // Mostly nothing is queued: asking is cheaper than a flush of the line discipline.
    if (m_port.InQueue() == 0)
        return 1;
    return m_port.PurgeInput() ? 1 : 0;
}

void CConnectionRS232::DropReadAhead()
{
    m_nAheadPos = 0;
    m_nAheadCount = 0;
}

int CConnectionRS232::TakeReadAhead(BYTE* buffer, int count)
{
    const int n = count < m_nAheadCount ? count : m_nAheadCount;
    if (n > 0) {
        std::memcpy(buffer, m_ahead + m_nAheadPos, static_cast<size_t>(n));
        m_nAheadPos += n;
        m_nAheadCount -= n;
    }
    return n;
}

long CConnectionRS232::ReadFromPort(BYTE* buffer, int count)
{
    if (count >= static_cast<int>(sizeof m_ahead))
        return m_port.ReadSome(buffer, static_cast<size_t>(count));
    // A short read takes whatever is queued, so the rest of a frame that came at once
    // is served from here by the codec's next read instead of another system call.
    const long n = m_port.ReadSome(m_ahead, sizeof m_ahead);
    if (n <= 0)
        return n;
    m_nAheadPos = 0;
    m_nAheadCount = static_cast<int>(n);
    return TakeReadAhead(buffer, count);
}

int CConnectionRS232::Flush()
{
    if (!m_port.IsOpen())
        return 0;
    const int queued = m_port.OutQueue();
    const int64_t need = queued > 0 ? (m_port.CharTimeUs() * queued) / 1000 : 0;
    return m_port.WaitDrained(need * 2 + 100, m_pAbort) ? 1 : 0;
}

int CConnectionRS232::GetModemStatus(DWORD* status)
{
    unsigned bits = 0;
    if (!Lines()->Get(&bits))
        return 0;
    DWORD s = 0;
    if (bits & plat::kLineCTS) s |= KX_MS_CTS_ON;
    if (bits & plat::kLineDSR) s |= KX_MS_DSR_ON;
    if (bits & plat::kLineRI) s |= KX_MS_RING_ON;
    if (bits & plat::kLineDCD) s |= KX_MS_RLSD_ON;
    if (status)
        *status = s;
    return 1;
}

int CConnectionRS232::SetBaudRate(int baud)
{
    if (baud <= 0 || !m_port.IsOpen() || !m_port.SetBaud(baud))
        return 0;
    // Stored as well, so a reopen after an error keeps the new rate; a change the port
    // refused is not stored, or the next attempt would seem to have nothing to do.
    m_nBaudRate = baud;
    return 1;
}

int CConnectionRS232::CommRead(BYTE* buffer, int count, int timeoutMs)
{
    if (!buffer || count <= 0)
        return 0;
    try {
        int got = TakeReadAhead(buffer, count);
        if (got >= count)
            return got;
        const int64_t deadline = Now() + (timeoutMs > 0 ? timeoutMs : 0);
        bool reopened = false;
        bool polledReady = false;
        // Right after a request the answer is still on the wire: wait before reading, as
        // a read now would only find nothing.
        bool waitFirst = m_bAnswerDue && timeoutMs > 0 && m_port.IsOpen();
        m_bAnswerDue = false;
        for (;;) {
            if (waitFirst) {
                waitFirst = false;
                const plat::SerialWait w = m_port.WaitReadable(deadline - Now(), m_pAbort);
                if (w == plat::SerialWait::Timeout || w == plat::SerialWait::Aborted)
                    return got;
                polledReady = w == plat::SerialWait::Ready;
            }
            // A lost port is tried again at its pace; in between a read waits out its
            // time quietly, so a listening line neither spins nor floods the log.
            if (!m_port.IsOpen()) {
                if (!WaitRevive(deadline - Now()))
                    return got;
                reopened = true;
                continue;
            }
            long n = ReadFromPort(buffer + got, count - got);
            if (n == 0 && polledReady) {
                n = -1; // readable but empty: the line was hung up
                errno = EIO;
            }
            polledReady = false;
            if (n > 0) {
                got += static_cast<int>(n);
                if (got >= count)
                    return got;
                continue;
            }
            if (n == 0) {
                const int64_t left = deadline - Now();
                if (left <= 0) {
                    // A port that polls readable with nothing to read is hung up: a read
                    // without time (after the owner's own poll) must see that too.
                    if (m_port.WaitReadable(0, -1) == plat::SerialWait::Timeout)
                        return got;
                    polledReady = true;
                    continue;
                }
                const plat::SerialWait w = m_port.WaitReadable(left, m_pAbort);
                if (w == plat::SerialWait::Ready) {
                    polledReady = true;
                    continue;
                }
                if (w == plat::SerialWait::Timeout || w == plat::SerialWait::Aborted)
                    return got;
                errno = EIO; // a hang-up or an error on the port, not the poll's own
            }
            // A failed read or a hang-up: reopen once from the stored settings and go on;
            // a port that cannot be reopened, or fails again at once, is lost.
            CKxLogger::Log(0, KX_ERROR, this, "CConnectionRS232::CommRead", "ReadFile failed with 0x%08X",
                           static_cast<unsigned>(errno));
            if (reopened)
                Lose();
            else if (Reopen())
                reopened = true;
        }
    } catch (...) {
        KxLogException(0, KX_ERROR, this, "CConnectionRS232::CommRead");
    }
    return 0;
}

int CConnectionRS232::CommWrite(const BYTE* buffer, int length, int timeoutMs)
{
    if (!buffer || length <= 0)
        return 0;
    // A lost port is tried again at its pace; in between a write fails at once and the
    // line's own back-off paces its turns.
    if (!m_port.IsOpen() && !Revive())
        return 0;
    const int64_t deadline = Now() + (timeoutMs > 0 ? timeoutMs : 0);
    m_bAnswerDue = false;
    // Earlier output still queued is dropped; after our own drained or purged write
    // there is none, and asking would cost a call per frame.
    if (!m_bOutputEmpty && m_port.OutQueue() > 0)
        m_port.PurgeOutput();
    m_bOutputEmpty = false;
    auto cancel = [&]() {
        m_bOutputEmpty = m_port.PurgeOutput();
        return 0;
    };
    // A port that refuses the write (a hang-up, an adapter pulled) is reopened like a
    // failed read, and the frame goes out once more on the new port.
    bool reopened = false;
    auto broken = [&]() {
        CKxLogger::Log(0, KX_ERROR, this, "CConnectionRS232::CommWrite", "WriteFile failed with 0x%08X",
                       static_cast<unsigned>(errno));
        cancel();
        if (reopened || !Reopen())
            return false;
        reopened = true;
        return true;
    };
    int written = 0;
    while (written < length) {
        const long n = m_port.WriteSome(buffer + written, static_cast<size_t>(length - written));
        if (n < 0) {
            if (!broken())
                return 0;
            written = 0;
            continue;
        }
        if (n > 0) {
            written += static_cast<int>(n);
            continue;
        }
        const int64_t left = deadline - Now();
        if (left <= 0)
            return cancel();
        const plat::SerialWait w = m_port.WaitWritable(left, m_pAbort);
        if (w == plat::SerialWait::Error) {
            errno = EIO;
            if (!broken())
                return 0;
            written = 0;
            continue;
        }
        if (w != plat::SerialWait::Ready)
            return cancel();
    }
    const int64_t left = deadline - Now();
    if (!m_port.WaitDrained(left > 0 ? left : 0, m_pAbort))
        return cancel();
    m_bOutputEmpty = true;
    m_bAnswerDue = true;
    return written;
}

// ---------------------------------------------------------------- RS-485

void CConnectionRS485::OnOpened() { m_bKernelRs485 = Lines()->EnableRs485(true); }

int CConnectionRS485::Write(const BYTE* buffer, int length, int timeoutMs)
{
    if (m_bKernelRs485 && m_port.IsOpen()) {
        Lines()->Note("write");
        return CommWrite(buffer, length, timeoutMs);
    }
    return KeyedWrite(buffer, length, timeoutMs);
}
