/*
 * Listens on a serial line for fixed-size target reports and hands each recognised one to the
 * sensor's owner. The line thread runs ProcessLine under the device lock: bytes collect in a
 * window until a zero lands in its last place, then ParseFrame decodes the text and Report
 * delivers it. Queued commands become flags first and are written only in a step where a frame
 * ended. One event ends the thread; another wakes it when the run flag or the device changes.
 */
#include "devices/SocketKXS.h"

#include "core/base/KxException.h"
#include "core/base/KxLogger.h"

#include <cstring>
#include <thread>

KX_BUILD_STAMP();

namespace kxs1 {

namespace {

bool IsSpace(BYTE c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// One "%03d" field of the string text[at..end): leading white space, then at most three
// characters of an optional sign and digits, at least one digit. Moves at past it.
bool ReadField(const BYTE* text, int end, int* at, int* value)
{
    // White space does not count towards the three characters. In "a045-12", starting at 1, the
    // first call gives 45 and moves at to 4, and the second gives -12.
    int i = *at;
    while (i < end && IsSpace(text[i]))
        ++i;
    // The sign uses up one of the three places: "-123" reads as -12 and leaves the 3 for the next
    // field.
    const int stop = i + 3 < end ? i + 3 : end;
    bool negative = false;
    if (i < stop && (text[i] == '-' || text[i] == '+')) {
        negative = text[i] == '-';
        ++i;
    }
    int v = 0, digits = 0;
    for (; i < stop && text[i] >= '0' && text[i] <= '9'; ++i, ++digits)
        v = v * 10 + (text[i] - '0');
    // Nothing has been written to at or value yet, so a failed field leaves both as they were.
    if (!digits)
        return false;
    *value = negative ? -v : v;
    *at = i;
    return true;
}

} // namespace

int ParseFrame(const BYTE* data, int length, Frame* out)
{
    if (!data || length != kFrameSize || data[kFrameSize - 1] != 0)
        return 0;
    // The frame is a C string: it ends at its first NUL, which the last byte guarantees.
    int end = 0;
    while (data[end] != 0)
        ++end;
    // A zero in the first byte means there is no letter to read.
    if (end == 0)
        return 0;
    // Byte 0 is the letter, so the numbers start at 1. Text after the second number is ignored.
    int at = 1, a = 0, b = 0;
    if (!ReadField(data, end, &at, &a) || !ReadField(data, end, &at, &b))
        return 0;
    if (out) {
        out->letter = static_cast<char>(data[0]);
        out->a = a;
        out->b = b;
    }
    return 1;
}

int TargetOf(char letter, int* head, int* kind)
{
    // An unknown letter leaves head and kind untouched.
    switch (letter) {
    case 'a': *head = 0; *kind = 0; return 1;
    case 'b': *head = 1; *kind = 0; return 1;
    case 'f':
    case 'w': *head = 0; *kind = 4; return 1;
    default: return 0;
    }
}

} // namespace kxs1

// ---------------------------------------------------------------- the device

CDeviceKXSs::CDeviceKXSs()
{
    CKxLogger::Log(4, KX_INFO, static_cast<CDevice*>(this), "CDeviceKXSs::CDeviceKXSs", "%s", "");
}

CDeviceKXSs::~CDeviceKXSs()
{
    CKxLogger::Log(4, KX_INFO, static_cast<CDevice*>(this), "CDeviceKXSs::~CDeviceKXSs", "%s", "");
    // DetachDevice takes the line's device lock, so this waits until a running step has left the
    // device.
    if (auto* line = dynamic_cast<CSocketKXS*>(GetSocket()))
        line->DetachDevice(this);
}

void CDeviceKXSs::Report(const kxs1::Frame& f)
{
    int head = 0, kind = 0;
    if (!kxs1::TargetOf(f.letter, &head, &kind))
        return;
    IDeviceKXSOwner* owner = GetOwner();
    if (!owner)
        return;
    double range = owner->GetRange();
    // Negated so that a NaN range also falls back to the default, which keeps the division below
    // from using zero or NaN.
    if (!(range > 0.0)) {
        if (!m_bRangeWarned) {
            m_bRangeWarned = true;
            CKxLogger::Log(0, KX_WARNING, static_cast<CDevice*>(this), "CDeviceKXSs::ProcessLine",
                           "sensor range %g is not usable; %g m taken", range, kDefaultRange);
        }
        range = kDefaultRange;
    }
    // The distance is passed on as a fraction of the range; nothing limits it to 1, so a target
    // beyond the range gives more.
    owner->OnTarget(head, kind, static_cast<double>(f.a), f.b * kxs1::kDistanceStep / range);
}

int CDeviceKXSs::Consume(const BYTE* data, int length)
{
    int frames = 0;
    for (int i = 0; i < length; ++i) {
        if (m_nFill == kxs1::kFrameSize) {
            std::memmove(m_window, m_window + 1, kxs1::kFrameSize - 1);
            m_window[kxs1::kFrameSize - 1] = data[i];
        } else {
            m_window[m_nFill++] = data[i];
        }
        if (m_nFill < kxs1::kFrameSize)
            continue;
        // Joining three bytes late, the window first ends in the third byte of the next frame. It
        // then drops the stale bytes one at a time until that frame's zero is last.
        if (m_window[kxs1::kFrameSize - 1] != 0) {
            // Not at a frame end yet: slide on by one.
            std::memmove(m_window, m_window + 1, kxs1::kFrameSize - 1);
            --m_nFill;
            continue;
        }
        kxs1::Frame f;
        if (kxs1::ParseFrame(m_window, kxs1::kFrameSize, &f)) {
            m_nFrames.fetch_add(1);
            Report(f);
        } else {
            m_nDropped.fetch_add(1);
            CKxLogger::Log(4, KX_WARNING, static_cast<CDevice*>(this), "CDeviceKXSs::ProcessLine",
                           "bad report dropped (%lld so far)", static_cast<long long>(m_nDropped.load()));
        }
        // Emptied after a bad report too, and that one counts as a frame ended for the caller.
        m_nFill = 0;
        ++frames;
    }
    return frames;
}

void CDeviceKXSs::TakeCommands()
{
    KXSEVENT ev;
    // Draining the queue folds repeats together: three resets queued before the next report send
    // one reset, and of several enables the last one holds.
    while (GetCommandQueue().Pop(ev)) {
        switch (ev.code) {
        case KXSC_ENABLE: m_nEnable.store(ev.arg1); break;
        case KXSC_RESET: m_bReset.store(true); break;
        case KXSC_RESTART: m_bRestart.store(true); break;
        default: break; // no hidden zones or tables on this sensor
        }
    }
}

bool CDeviceKXSs::Pause(int ms)
{
    auto* line = dynamic_cast<CSocketKXS*>(GetSocket());
    // False means the line is stopping. Without a KXS line there is no stop event to wait on, so
    // the answer is true with no delay.
    return line ? line->SleepOrStop(ms) : true;
}

void CDeviceKXSs::OnLineState(int up)
{
    // A frame begun before the loss never ends.
    m_nFill = 0;
    if (IDeviceKXSOwner* owner = GetOwner())
        owner->OnConnection(up);
}

int CDeviceKXSs::ProcessLine(CConnectionRS232* connection)
{
    if (!connection)
        return 0;
    BYTE buf[kxs1::kFrameSize];
    // Only the bytes the window lacks are asked for, so a frame can end no earlier than the last
    // byte read and the loop below leaves none behind. While the window slides, this comes down to
    // one byte per read.
    const int want = kxs1::kFrameSize - m_nFill;
    const int got = connection->Read(buf, want, kReadTimeoutMs);
    // The step stops looking at a read once a frame ended in it.
    int frames = 0;
    for (int i = 0; i < got && frames == 0; ++i)
        frames = Consume(buf + i, 1);
    // Done even when no frame ended, so a silent sensor does not let the command queue fill up.
    TakeCommands();
    if (frames == 0)
        return 1;
    static const BYTE kRestart[3] = {'q', 'q', 'q'};
    static const BYTE kReset[3] = {'r', 'r', 'r'};
    // One command is written per step and restart goes first; a reset pending as well waits for a
    // later frame. Each flag is cleared only when all three bytes went out.
    if (m_bRestart.load()) {
        if (connection->Write(kRestart, 3, kWriteTimeoutMs) == 3)
            m_bRestart.store(false);
        else
            CKxLogger::Log(0, KX_ERROR, static_cast<CDevice*>(this), "CDeviceKXSs::ProcessLine", "%s",
                           "restart not sent; tried again after the next report");
    } else if (m_bReset.load()) {
        // The line is stopping: the reset flag stays set and the step is not counted as a failure.
        if (!Pause(kResetDelayMs))
            return 1;
        if (connection->Write(kReset, 3, kWriteTimeoutMs) == 3) {
            m_bReset.store(false);
            if (IDeviceKXSOwner* owner = GetOwner())
                owner->OnReset();
        } else {
            CKxLogger::Log(0, KX_ERROR, static_cast<CDevice*>(this), "CDeviceKXSs::ProcessLine", "%s",
                           "reset not sent; tried again after the next report");
        }
    }
    return 1;
}

// ---------------------------------------------------------------- the line

CSocketKXS::CSocketKXS() : CSocket(SOCKET_TYPE_KXS)
{
    CKxLogger::Log(4, KX_INFO, this, "CSocketKXS::CSocketKXS", "%s", "");
}

CSocketKXS::~CSocketKXS()
{
    // The thread has ended once Close returns, so the device can be released without the device
    // lock.
    Close();
    if (CDeviceKXSs* d = m_pDevice.exchange(nullptr))
        d->SetSocket(nullptr);
    CKxLogger::Log(4, KX_INFO, this, "CSocketKXS::~CSocketKXS", "%s", "");
}

void CSocketKXS::Close()
{
    m_stop.Set();
    m_runChange.Set();
    // Does not give up, because the thread may still be using the connection that the next lines
    // change.
    while (!m_thread.Stop(1))
        CKxLogger::Log(0, KX_ERROR, this, "CSocketKXS::Close", "%s", "line thread still running");
    // A connection handed in through CreateOn only loses its abort event; the port closed below is
    // the line's own.
    m_pConnection->SetAbortEvent(nullptr);
    m_connection.Close();
}

int CSocketKXS::Start(int ok, const char* port)
{
    const char* p = port ? port : "";
    // A port missing now is watched: the thread listens on it from the time it opens.
    const bool watched = !ok && m_pConnection == &m_connection && m_connection.WatchMissing();
    // Posted before the thread starts, so port news from the thread cannot come ahead of the
    // creation record.
    if (!ok)
        PostCreation(0, SocketText("Can't create \"Single KXS\" line <%s>", p));
    else
        PostCreation(1, "\"One-way\" KXS line created");
    if (!ok && !watched)
        return 0;
    m_stop.Reset();
    m_runChange.Reset();
    m_pConnection->SetAbortEvent(&m_stop);
    // A watched line answers 0 although its thread runs; PortChanged marks it created once the
    // port opens.
    return m_thread.Start(0) && ok ? 1 : 0;
}

int CSocketKXS::Create(ISocketOwner* owner, const char* port)
{
    SetOwner(owner);
    // Comes before the pointer changes, since the old thread reads through it and Close must clear
    // the abort event on the old connection.
    Close();
    m_pConnection = &m_connection;
    WatchPort(m_connection, SocketText("Can't create \"Single KXS\" line <%s>", port ? port : ""),
              "\"One-way\" KXS line created");
    SetSpeed(kBaud);
    return Start(m_connection.Open(port, kBaud, 7, KX_NOPARITY, KX_ONESTOPBIT, 100, 100), port);
}

void CSocketKXS::OnPortState(int up)
{
    // On the line thread inside a step, the device lock held.
    if (CDeviceKXSs* device = m_pDevice.load())
        device->OnLineState(up);
}

int CSocketKXS::CreateOn(ISocketOwner* owner, CConnectionRS232* connection, const char* port)
{
    SetOwner(owner);
    Close();
    // Without a connection the pointer falls back to the line's own, so it is not null, and Start
    // reports the failure.
    m_pConnection = connection ? connection : &m_connection;
    return Start(connection != nullptr, port);
}

void CSocketKXS::DetachDevice(CDeviceKXSs* device)
{
    CKxLock g(m_deviceLock);
    CDeviceKXSs* expected = device;
    // Clears the slot only if this device still holds it; one that was already replaced must not
    // push out its successor.
    if (m_pDevice.compare_exchange_strong(expected, nullptr) && device)
        device->SetSocket(nullptr);
}

int CSocketKXS::AttachDevice(CDeviceKXSs* device)
{
    CKxLock g(m_deviceLock);
    // Attaching the same device again does not cut its link, and null leaves the line without a
    // device.
    if (CDeviceKXSs* old = m_pDevice.exchange(device); old && old != device)
        old->SetSocket(nullptr);
    if (device)
        device->SetSocket(this);
    m_runChange.Set(); // a thread waiting for a device goes on
    return 1;
}

int CSocketKXS::Run()
{
    // Stored before the event is set: the thread copies the flag when woken and would otherwise
    // sleep on with the old value.
    m_nRun.store(1);
    return m_runChange.Set() ? 1 : 0;
}

int CSocketKXS::Stop()
{
    m_nRun.store(0);
    return m_runChange.Set() ? 1 : 0;
}

bool CSocketKXS::SleepOrStop(int ms)
{
    return !m_stop.Wait(ms);
}

unsigned CSocketKXS::ThreadProc()
{
    int running = 0;
    plat::Event* events[2] = {&m_stop, &m_runChange};
    for (;;) {
        try {
            CDeviceKXSs* device = m_pDevice.load();
            // Stopped, or nothing to listen for: sleep until told otherwise.
            const int64_t timeout = running && device ? 0 : plat::kInfinite;
            // While running with a device this only glances at the events, and the read timeout in
            // ProcessLine sets the pace. Index 0 is the stop event.
            const int r = plat::WaitForAny(events, 2, timeout);
            if (r == 0 || r == plat::kWaitFailed)
                break;
            if (r == 1)
                running = m_nRun.load();
            // A device going or coming waits for no more than the running step: the
            // lock is taken again at once, faster than a woken waiter could.
            while (m_deviceLock.Waiting() > 0 && !m_stop.IsSet())
                std::this_thread::yield();
            CKxLock g(m_deviceLock);
            // Read again under the lock, as the device seen above may have been detached or
            // replaced meanwhile.
            device = m_pDevice.load();
            if (running && device) {
                // Reports count as successes, frames that do not parse as failures.
                const int64_t frames = device->GetFrameCount(), dropped = device->GetDroppedCount();
                // The result is 0 only without a connection; a read that brings nothing is no
                // failure.
                if (!device->ProcessLine(m_pConnection))
                    CountFailure();
                m_nSuccess.fetch_add(device->GetFrameCount() - frames);
                m_nFailure.fetch_add(device->GetDroppedCount() - dropped);
            }
        } catch (...) {
            KxLogException(0, KX_ERROR, this, "CSocketKXS::ThreadProc");
            // The short wait keeps a repeating exception from spinning the thread and still reacts
            // to a stop at once.
            if (m_stop.Wait(10))
                break;
        }
    }
    return 0;
}
