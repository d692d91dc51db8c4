/*
 * Reads four dry contacts from the modem input lines of a serial port and drives DTR as its single
 * output. One line thread does the work: it waits for a stop, a run change or a queued output
 * command, and a time-out while running makes it sample the contacts or step the self-test.
 * Changed levels pass a debounce before SetBit reports them. When the lines cannot be read, the
 * thread stays in Recover until they can be or the stop comes.
 */
#include "devices/SocketRS232DI.h"

#include "core/base/KxException.h"
#include "core/base/KxLogger.h"
#include "platform/Clock.h"

#include <algorithm>
#include <utility>

KX_BUILD_STAMP();

namespace {

// Pins 0..3.
constexpr unsigned kPinLine[CSocketRS232DI::kInputs] = {plat::kLineDSR, plat::kLineCTS, plat::kLineDCD, plat::kLineRI};

// Monotonic time, so setting the system clock cannot stretch or cut short a debounce.
int64_t Now()
{
    return plat::GetClock().MonotonicMs();
}

} // namespace

CSocketRS232DI::CSocketRS232DI() : CDevice(DEVICE_KIND_RS232_DI), CSocket(SOCKET_TYPE_RS232_DI)
{
    CreateInputs(kInputs);
    CreateOutputs(kOutputs);
    SetSocket(this); // device and line at once
}

CSocketRS232DI::~CSocketRS232DI()
{
    // The thread uses this object's members, so it must have ended before they are destroyed.
    Close();
}

int CSocketRS232DI::IsDemo() const
{
    ISocketOwner* owner = GetOwner();
    return owner ? owner->IsDemo() : 0;
}

std::string CSocketRS232DI::LineText(int ok) const
{
    return ok ? SocketText("'Dry-contacts on RS232' line <%s> created", m_portName.c_str())
              : SocketText("Can't create 'Dry-contacts on RS232' line <%s>", m_portName.c_str());
}

int CSocketRS232DI::Create(ISocketOwner* owner, const char* port, int selfTest, int selfTestPeriodMs)
{
    SetOwner(owner);
    SetSelfTest(selfTest, selfTestPeriodMs);
    m_portName = port ? port : "";
    SetSpeed(kBaud);
    const int ok = Open(port);
    return PostCreation(ok, LineText(ok));
}

// In demo mode no port is opened, but the thread still starts and serves the output commands.
// Close also clears the run flag, so Run has to be called after each Open.
int CSocketRS232DI::Open(const char* port)
{
    Close();
    m_portName = port ? port : "";
    m_bLinesOnly = false;
    if (!IsDemo()) {
        m_port.SetReopenPaceMs(m_nRetryMs.load());
        if (!m_port.Open(port, kBaud, 8, KX_NOPARITY, KX_ONESTOPBIT, 2048, 2048)) {
            // A port missing now is watched: the thread reads the contacts once it comes,
            // and the creation's red record stands for the loss.
            if (m_port.WatchMissing())
                StartThread(true);
            return 0;
        }
        // RTS feeds the contacts; DTR follows output 0 once the thread runs.
        m_port.SetRTS(1);
    }
    return StartThread();
}

int CSocketRS232DI::OpenOnLines(plat::ModemLines* lines, const char* name)
{
    Close();
    AttachLines(lines, name);
    return StartThread();
}

// The thread reads these members without a lock, which is why OpenOnLines closes the line first.
// With null lines m_bLinesOnly stays false and reading depends on an open port again.
void CSocketRS232DI::AttachLines(plat::ModemLines* lines, const char* name)
{
    m_portName = name ? name : "";
    m_port.SetModemLines(lines);
    m_bLinesOnly = lines != nullptr;
    if (lines)
        lines->Raise(plat::kLineRTS);
}

void CSocketRS232DI::SetSelfTest(int on, int periodMs)
{
    m_nSelfTest.store(on ? 1 : 0);
    // A zero or negative period becomes 1000 ms.
    m_nSelfTestPeriod.store(periodMs > 0 ? periodMs : 1000);
}

int CSocketRS232DI::StartThread(bool missing)
{
    // Close leaves the stop event set; without this reset the new thread would end at its first
    // wait.
    m_stop.Reset();
    m_runChange.Reset();
    m_nRunning = 0;
    // When true, Recover skips the loss report but still reports the port's return.
    m_bTold = missing;
    return m_thread.Start(0);
}

void CSocketRS232DI::Close()
{
    m_stop.Set();
    // The port may be closed only after the thread has ended, because the thread reads and
    // switches its lines.
    while (!m_thread.Stop(1))
        CKxLogger::Log(0, KX_ERROR, static_cast<CSocket*>(this), "CSocketRS232DI::Close", "%s",
                       "line thread still running");
    m_port.Close();
    m_nRun.store(0);
}

int CSocketRS232DI::Run()
{
    // Stored before the event is set, so the woken thread sees the new value. OnRunChange does the
    // actual work on that thread, and quick Run and Stop calls may merge into one wake that takes
    // the latest flag.
    m_nRun.store(1);
    return m_runChange.Set() ? 1 : 0;
}

int CSocketRS232DI::Stop()
{
    m_nRun.store(0);
    return m_runChange.Set() ? 1 : 0;
}

// Levels come in kPinLine order: DSR and DCD on, the others off, gives 1, 0, 1, 0. On false the
// array is left untouched.
bool CSocketRS232DI::ReadLevels(int levels[kInputs])
{
    if (!m_bLinesOnly && !m_port.IsOpen())
        return false;
    unsigned bits = 0;
    if (!m_port.ModemLines()->Get(&bits))
        return false;
    for (int i = 0; i < kInputs; ++i)
        levels[i] = (bits & kPinLine[i]) ? 1 : 0;
    return true;
}

int CSocketRS232DI::ReadDtr(int* level)
{
    unsigned bits = 0;
    if ((!m_bLinesOnly && !m_port.IsOpen()) || !m_port.ModemLines()->Get(&bits))
        return 0;
    *level = (bits & plat::kLineDTR) ? 1 : 0;
    return 1;
}

// m_nRun is the requested state and m_nRunning the one the thread has taken up; only a change from
// stopped to running resets the inputs. In self-test they all start from 0 and the real contacts
// are not read.
void CSocketRS232DI::OnRunChange(int running)
{
    const int was = m_nRunning;
    m_nRunning = running ? 1 : 0;
    if (m_nSelfTest.load()) {
        CKxLogger::Log(4, KX_INFO, static_cast<CSocket*>(this), "CSocketRS232DI::CSocketRS232DI",
                       "Selftest request for <%s>, state <%s>", running ? "RUN" : "STOP", was ? "RUN" : "STOP");
        if (running && !was) {
            for (int i = 0; i < kInputs; ++i) {
                m_reported[i] = 0;
                SetBit(i, 0);
            }
        }
        return;
    }
    if (!running || was)
        return;
    // Drops debounces left over from before the last stop.
    std::fill(std::begin(m_deadline), std::end(m_deadline), 0);
    if (IsDemo() && !m_bLinesOnly) {
        for (int i = 0; i < kInputs; ++i)
            SetBit(i, 0);
        return;
    }
    int levels[kInputs];
    // Left to the next PollInputs: if its read fails too, Recover takes over.
    if (!ReadLevels(levels))
        return;
    for (int i = 0; i < kInputs; ++i) {
        // The first levels are the baseline and are reported at once, without a debounce.
        m_seen[i] = m_reported[i] = levels[i];
        SetBit(i, levels[i]);
    }
}

void CSocketRS232DI::ServeOutputs()
{
    DDOEVENT ev;
    // Empties the whole queue, since one wake may stand for several commands.
    while (GetOutputQueue().Pop(ev)) {
        const bool portless = IsDemo() && !m_bLinesOnly;
        if (ev.code == DDOC_READ_ALL) {
            int dtr = 0;
            if (portless || ReadDtr(&dtr))
                UpdateOutput(0, dtr);
            continue;
        }
        if (ev.code != DDOC_SET_SWITCH)
            continue;
        const int want = ev.value ? 1 : 0;
        if (want == GetOutput(0))
            continue;
        CKxLogger::Log(4, KX_INFO, static_cast<CSocket*>(this), "CSocketRS232DI::ThreadProc",
                       "CDeviceDO::DDOC_SET_SWITCH %s", want ? "ON" : "OFF");
        if (portless) {
            UpdateOutput(0, want);
            continue;
        }
        if (!m_port.SetDTR(want))
            CKxLogger::Log(0, KX_ERROR, static_cast<CSocket*>(this), "CSocketRS232DI::ThreadProc",
                           "DTR of %s could not be switched", m_portName.c_str());
        // The output state comes from the line as read back, not from the request. If DTR did not
        // switch, GetOutput keeps the old value and a repeated command is tried again instead of
        // being skipped as already done.
        int dtr = 0;
        if (ReadDtr(&dtr))
            UpdateOutput(0, dtr);
    }
}

// Debounces each input on its own: m_seen is the last sample, m_reported the last level told, and
// a deadline of 0 means none is running. Every change restarts the deadline, and only a level
// still different when it expires is reported. A contact going 0, 1, 0 within kDebounceMs
// therefore reports nothing.
int CSocketRS232DI::PollInputs()
{
    int levels[kInputs];
    if (!ReadLevels(levels))
        return 0;
    const int64_t now = Now();
    for (int i = 0; i < kInputs; ++i) {
        if (levels[i] != m_seen[i]) {
            m_seen[i] = levels[i];
            m_deadline[i] = now + kDebounceMs;
        }
        if (m_deadline[i] && now >= m_deadline[i]) {
            m_deadline[i] = 0;
            if (levels[i] != m_reported[i]) {
                m_reported[i] = levels[i];
                SetBit(i, levels[i]);
            }
        }
    }
    return 1;
}

void CSocketRS232DI::SelfTestStep()
{
    CKxLogger::Log(4, KX_INFO, static_cast<CSocket*>(this), "CSocketRS232DI::CSocketRS232DI", "%s", "Selftest");
    for (int i = 0; i < kInputs; ++i) {
        // All inputs flip together: from the zeros set at the start, the first step gives 1, 1, 1,
        // 1 and the next 0, 0, 0, 0.
        m_reported[i] = m_reported[i] ? 0 : 1;
        SetBit(i, m_reported[i]);
    }
}

// Gives 0 for stop, 1 for a run change, 2 for an output command and 3 for a time-out. A failed
// wait counts as stop, so the thread ends rather than spins.
int CSocketRS232DI::Wait(int64_t ms)
{
    plat::Event* events[3] = {&m_stop, &m_runChange, GetOutputQueue().GetEvent()};
    const int r = plat::WaitForAny(events, 3, ms);
    if (r == plat::kWaitFailed)
        return 0;
    return r == plat::kWaitTimeout ? 3 : r;
}

bool CSocketRS232DI::Recover()
{
    for (;;) {
        if (!m_bLinesOnly) {
            // Reopened at once, then (lost) quietly at the pace until the port is back.
            m_port.SetReopenPaceMs(m_nRetryMs.load());
            if (m_port.Reopen()) {
                m_port.SetRTS(1);
                // Puts DTR back to the last known output state after the reopen.
                m_port.SetDTR(GetOutput(0));
            }
        }
        int levels[kInputs];
        if (ReadLevels(levels)) {
            // The return is reported only if the loss was, so a reopen that works at once posts no
            // record.
            if (std::exchange(m_bTold, false))
                PortChanged(1, LineText(1));
            // Report the contacts afresh: they may have changed while the port was gone.
            m_nRunning = 0;
            // With m_nRunning at 0 this acts as a fresh start. It uses the current flag, so a Stop
            // that came during the loss is respected.
            OnRunChange(m_nRun.load());
            return true;
        }
        if (!m_bTold) {
            m_bTold = true;
            PortChanged(0, LineText(0));
            // Nobody hears the contacts now: each link is told, not left at its last level.
            ReportLost();
            CKxLogger::Log(0, KX_ERROR, static_cast<CSocket*>(this), "CSocketRS232DI::ThreadProc",
                           "modem lines of %s cannot be read; retried every %lld ms", m_portName.c_str(),
                           static_cast<long long>(m_nRetryMs.load()));
        }
        int r;
        // Only a full quiet pace leads to the next try. Output commands are served meanwhile, and
        // a run change needs no action because the flag is read again after recovery.
        while ((r = Wait(m_nRetryMs.load())) != 3) {
            if (r == 0)
                return false;
            if (r == 2)
                ServeOutputs();
        }
    }
}

unsigned CSocketRS232DI::ThreadProc()
{
    const bool portless = IsDemo() && !m_bLinesOnly;
    if (!portless)
        m_port.SetDTR(GetOutput(0));
    for (;;) {
        try {
            // While stopped or in demo mode there is nothing to sample, so only an event wakes the
            // thread.
            int64_t timeout = plat::kInfinite;
            if (m_nRunning && !portless)
                timeout = m_nSelfTest.load() ? m_nSelfTestPeriod.load() : kSampleMs;
            const int r = Wait(timeout);
            if (r == 0)
                break;
            if (r == 1) {
                OnRunChange(m_nRun.load());
            } else if (r == 2) {
                ServeOutputs();
            } else if (m_nRunning) {
                if (m_nSelfTest.load())
                    SelfTestStep();
                else if (!PollInputs() && !Recover())
                    break;
            }
        } catch (...) {
            KxLogException(0, KX_ERROR, static_cast<CSocket*>(this), "CSocketRS232DI::ThreadProc");
            // The short wait keeps an exception that repeats from spinning the thread.
            if (Wait(10) == 0)
                break;
        }
    }
    return 0;
}
