/*
 * Runs one outgoing call at a time over a line application and feeds sound into it. Dial opens a
 * line and requests the call; the message thread later receives the reply and moves the state from
 * pending to up or back to idle. Audio and digit monitoring are refused until the call is up.
 * Hanging up sends a drop request, waits for its reply in steps and then closes call and line.
 * Handles, request ids and state changes are kept under m_lock, which must be free during waits
 * because the reply handler needs it.
 */
#include "console/phone/KxModem.h"

#include "core/base/KxException.h"
#include "core/base/KxLogger.h"
#include "platform/Clock.h"

#include <cerrno>
#include <cstring>

KX_BUILD_STAMP();

namespace {
int64_t Now() { return plat::GetClock().MonotonicMs(); }

// The version both sides speak and the device's name, as Dial and GetDeviceName ask for
// them; logs the call that failed.
bool NegotiateAndName(CKxLineApp* app, const void* who, DWORD device, DWORD& version, std::string& name)
{
    // A null application counts as an unavailable service, so GetDeviceName can be called before
    // Create. Failures are logged under Dial's name for both callers.
    LONG rc = app ? app->NegotiateAPIVersion(device, kLineApiLow, kLineApiHigh, &version) : LINEERR_OPERATIONUNAVAIL;
    if (rc != 0) {
        CKxLogger::Log(0, KX_ERROR, who, "CKxModem::Dial", "lineNegotiateAPIVersion failed with 0x%08X(%s)",
                       static_cast<unsigned>(rc), LineErrorName(rc));
        return false;
    }
    rc = app->GetDevCaps(device, version, &name);
    if (rc != 0) {
        CKxLogger::Log(0, KX_ERROR, who, "CKxModem::Dial", "lineGetDevCaps failed with 0x%08X(%s)",
                       static_cast<unsigned>(rc), LineErrorName(rc));
        return false;
    }
    return true;
}
} // namespace

CKxModem::CKxModem() = default;

CKxModem::~CKxModem() { Destroy(); }

BOOL CKxModem::Create()
{
    // Ends an earlier thread and application first, so Create can be called again.
    Destroy();
    DWORD devices = 0;
    std::unique_ptr<CKxLineApp> app;
    const LONG rc = CKxLineApp::Initialize("KxModem", &app, &devices);
    if (rc != 0) {
        CKxLogger::Log(0, KX_ERROR, this, "CKxModem::Create", "lineInitializeEx failed with 0x%08X(%s)",
                       static_cast<unsigned>(rc), LineErrorName(rc));
        return FALSE;
    }
    {
        CKxLock lock(m_lock);
        m_app = std::move(app);
        m_devices = devices;
    }
    // Started only once m_app is set: the thread looks up the application's event before each wait
    // and would not notice one that came later.
    return m_thread.Start() ? TRUE : FALSE;
}

void CKxModem::Destroy()
{
    // Set before the drop, so that a hang-up waiting in another thread gives up its wait.
    m_stop.Set();
    Drop(TRUE);
    if (!m_thread.Stop(1)) {
        // The thread still reads the application: it stays until the thread is gone.
        CKxLogger::Log(0, KX_ERROR, this, "CKxModem::Destroy", "message thread still running");
        return;
    }
    CKxLock lock(m_lock);
    // Possible only now that the thread is gone: it waits on an event inside the application and
    // reads its queue through a plain pointer.
    m_app.reset();
    // Without this the next waiting hang-up would end at its first wait.
    m_stop.Reset();
    m_devices = 0;
}

unsigned CKxModem::CKxModemThread::ThreadProc()
{
    try {
        for (;;) {
            plat::Event* events[2] = {GetStopEvent(), nullptr};
            {
                // Held for the lookup only. Keeping it during the endless wait would block Dial
                // and every hang-up.
                CKxLock lock(m_modem->m_lock);
                events[1] = m_modem->m_app ? m_modem->m_app->MessageEvent() : nullptr;
            }
            const int r = plat::WaitForAny(events, 2, plat::kInfinite);
            // Anything but the message event, be it the stop event or a failed wait, ends the
            // thread.
            if (r != 1)
                break;
            events[1]->AfterWait();
            m_modem->DispatchMessages();
        }
    } catch (...) {
        // The exception ends the loop as well, so from here on no replies are handled.
        KxLogException(0, KX_ERROR, m_modem, "CKxModem::CKxModemThread::ThreadProc");
    }
    return 0;
}

void CKxModem::DispatchMessages()
{
    // The pointer is used after the lock is released, because OnReply takes m_lock itself. It
    // stays valid since Destroy frees the application only after this thread has stopped.
    CKxLineApp* app;
    {
        CKxLock lock(m_lock);
        app = m_app.get();
    }
    if (!app)
        return;
    LINEMESSAGE m;
    // One signal may stand for several messages, so the queue is read until it is empty.
    while (app->GetMessage(&m) == 0) {
        // Handled messages continue with the next one; a break falls through to the log line
        // below, which records what has no handler.
        switch (m.message) {
        case LINE_CALLSTATE:
            switch (m.param1) {
            case LINECALLSTATE_IDLE: OnModemIdle(); continue;
            case LINECALLSTATE_DIALTONE: OnModemDialTone(); continue;
            case LINECALLSTATE_DIALING: OnModemDialing(); continue;
            case LINECALLSTATE_PROCEEDING: OnModemProceeding(); continue;
            case LINECALLSTATE_CONNECTED: OnModemConnect(); continue;
            case LINECALLSTATE_BUSY: OnModemBusy(); continue;
            case LINECALLSTATE_DISCONNECTED: OnModemDisconnect(); continue;
            default: break;
            }
            break;
        // Turns the character code into its value: '5' is 53 and gives 5. The other keys come out
        // negative, '*' (42) as -6 and '#' (35) as -13.
        case LINE_MONITORDIGITS: OnModemDigit(static_cast<int>(m.param1) - 48); continue;
        case LINE_REPLY: OnReply(m.param1, m.param2); continue;
        default: break;
        }
        CKxLogger::Log(0, KX_INFO, this, "CKxModem::CKxModemThread::ThreadProc", "lineGetMessage returns <%s>",
                       LineMessageName(m).c_str());
    }
}

// TRUE means only that the request was taken. The state is then pending, and the reply decides
// whether the call comes up.
BOOL CKxModem::Dial(DWORD device, const char* number)
{
    CKxLogger::Log(8, KX_INFO, this, "CKxModem::Dial", "begin");
    // Done before m_lock is taken: the hang-up may wait for a reply, and OnReply needs the lock to
    // record it.
    if (!Hangup()) {
        CKxLogger::Log(0, KX_ERROR, this, "CKxModem::Dial", "Drop failed");
        return FALSE;
    }
    CKxLock lock(m_lock);
    if (!m_app) {
        CKxLogger::Log(0, KX_ERROR, this, "CKxModem::Dial", "lineOpen failed with 0x%08X(%s)",
                       static_cast<unsigned>(LINEERR_OPERATIONUNAVAIL), LineErrorName(LINEERR_OPERATIONUNAVAIL));
        return FALSE;
    }
    DWORD version = 0;
    std::string name;
    if (!NegotiateAndName(m_app.get(), this, device, version, name))
        return FALSE;
    CKxLogger::Log(4, KX_INFO, this, "CKxModem::Dial", "Device name is <%s>", name.c_str());
    LONG rc = m_app->Open(device, version, &m_hLine);
    if (rc != 0) {
        CKxLogger::Log(0, KX_ERROR, this, "CKxModem::Dial", "lineOpen failed with 0x%08X(%s)",
                       static_cast<unsigned>(rc), LineErrorName(rc));
        m_hLine = 0;
        return FALSE;
    }
    // The reply can arrive before this returns. As m_lock is held until the id and the pending
    // state are stored, OnReply then finds both in place.
    rc = m_app->MakeCall(m_hLine, &m_hCall, number);
    if (rc >= 0) {
        m_makeCallId = rc;
        m_callState.store(STATE_PENDING);
        CKxLogger::Log(4, KX_INFO, this, "CKxModem::Dial", "Call ID is %d", static_cast<int>(rc));
        CKxLogger::Log(8, KX_INFO, this, "CKxModem::Dial", "end");
        return TRUE;
    }
    // The line stays open and m_hLine keeps its handle; the next Drop finds the idle state and
    // closes it.
    m_callState.store(STATE_IDLE);
    CKxLogger::Log(0, KX_ERROR, this, "CKxModem::Dial", "lineMakeCall failed with 0x%08X(%s)",
                   static_cast<unsigned>(rc), LineErrorName(rc));
    return FALSE;
}

BOOL CKxModem::Hangup() { return Drop(FALSE); }

// The caller holds m_lock. The call goes before the line that carries it. Failures are only logged
// and the handles are cleared regardless, so calling it again with nothing open does no more than
// set the idle state.
void CKxModem::CloseCall()
{
    if (m_app && m_hCall) {
        const LONG rc = m_app->Deallocate(m_hCall);
        if (rc != 0)
            CKxLogger::Log(0, KX_ERROR, this, "CKxModem::Drop", "lineDeallocateCall failed with 0x%08X(%s)",
                           static_cast<unsigned>(rc), LineErrorName(rc));
    }
    if (m_app && m_hLine) {
        const LONG rc = m_app->Close(m_hLine);
        if (rc != 0)
            CKxLogger::Log(0, KX_ERROR, this, "CKxModem::Drop", "lineClose failed with 0x%08X(%s)",
                           static_cast<unsigned>(rc), LineErrorName(rc));
    }
    m_hCall = 0;
    m_hLine = 0;
    m_callState.store(STATE_IDLE);
}

// One step of the waiting hang-up; true when the call and the line are closed.
bool CKxModem::DropStep()
{
    CKxLock lock(m_lock);
    switch (m_callState.load()) {
    case STATE_UP: {
        const LONG rc = m_app ? m_app->Drop(m_hCall) : LINEERR_OPERATIONUNAVAIL;
        if (rc < 0) {
            // Refused at once: no reply will come, the call counts as dropped and is
            // closed now rather than after a wait for nothing.
            CKxLogger::Log(0, KX_ERROR, this, "CKxModem::Drop", "lineDrop failed with 0x%08X(%s)",
                           static_cast<unsigned>(rc), LineErrorName(rc));
            CloseCall();
            return true;
        }
        // Stored under the lock, so a quick reply is matched with this id and not taken for an
        // unexpected one.
        m_dropId = rc;
        CKxLogger::Log(4, KX_INFO, this, "CKxModem::Drop", "Drop ID is %d", static_cast<int>(rc));
        m_callState.store(STATE_DROPPING);
        return false;
    }
    // A reply is still due. A pending dial must be answered before it can be dropped: it then
    // turns up and gets its drop request, or idle and is closed.
    case STATE_PENDING:
    case STATE_DROPPING:
        return false;
    default:
        CloseCall();
        return true;
    }
}

// Returns 0 when either stop event is set and 1 for a reply; a timeout or a failed wait is passed
// on as it came.
int CKxModem::WaitDropStep(int64_t ms)
{
    plat::Event* events[3] = {m_stop.Get(), m_reply.Get(), ExtraStopEvent()};
    const int r = plat::WaitForAny(events, 3, ms);
    return r == 2 ? 0 : r;
}

BOOL CKxModem::Drop(BOOL immediate)
{
    CKxLogger::Log(8, KX_INFO, this, "CKxModem::Drop", "begin");
    if (immediate) {
        CKxLock lock(m_lock);
        // The drop request is sent without waiting for its reply, and its result does not matter
        // since the call is closed right after.
        if (m_app && m_hCall && m_callState.load() == STATE_UP)
            (void)m_app->Drop(m_hCall);
        CloseCall();
        CKxLogger::Log(8, KX_INFO, this, "CKxModem::Drop", "end");
        return TRUE;
    }
    // One limit covers the whole hang-up, including the time a pending dial takes to be answered.
    const int64_t deadline = Now() + kDropLimitMs;
    while (!DropStep()) {
        const int64_t left = deadline - Now();
        if (left <= 0) {
            // A modem that never answers must not hold the call centre: close anyway.
            CKxLogger::Log(0, KX_ERROR, this, "CKxModem::Drop", "No reply within %d ms, call closed (state %d)",
                           static_cast<int>(kDropLimitMs), m_callState.load());
            CKxLock lock(m_lock);
            CloseCall();
            break;
        }
        // Waits at most kDropStepMs at a time and never past the deadline; after a timeout
        // DropStep simply looks at the state again.
        const int r = WaitDropStep(left < kDropStepMs ? left : kDropStepMs);
        // A stop leaves call and line as they are. In Destroy the immediate drop that follows
        // closes them.
        if (r == 0)
            break;
        if (r == plat::kWaitFailed) {
            CKxLogger::Log(0, KX_ERROR, this, "CKxModem::Drop", "WaitForSingleObject failed with 0x%08X",
                           static_cast<unsigned>(errno));
            break;
        }
    }
    CKxLogger::Log(8, KX_INFO, this, "CKxModem::Drop", "end");
    return TRUE;
}

void CKxModem::OnReply(DWORD requestId, LONG result)
{
    CKxLock lock(m_lock);
    if (result >= 0)
        CKxLogger::Log(4, KX_INFO, this, "CKxModem::OnReply", "Request with ID %d succeeded with 0x%08X",
                       static_cast<int>(requestId), static_cast<unsigned>(result));
    else
        CKxLogger::Log(0, KX_ERROR, this, "CKxModem::OnReply", "Request with ID %d failed with 0x%08X(%s)",
                       static_cast<int>(requestId), static_cast<unsigned>(result), LineErrorName(result));
    // A dial reply counts only while the dial is pending. One that comes after the call was closed
    // at the time limit finds the idle state and is logged as unexpected, so it cannot bring a
    // closed call up.
    if (static_cast<LONG>(requestId) == m_makeCallId && m_callState.load() == STATE_PENDING) {
        m_callState.store(result >= 0 ? STATE_UP : STATE_IDLE);
        m_makeCallId = -1;
        m_reply.Set();
    } else if (static_cast<LONG>(requestId) == m_dropId) {
        // A failed drop also ends idle, so that the waiting hang-up closes the call at its next
        // step.
        m_callState.store(STATE_IDLE);
        // No request has the id -1, so a second reply with the old id does not match.
        m_dropId = -1;
        m_reply.Set();
    } else {
        CKxLogger::Log(0, KX_ERROR, this, "CKxModem::OnReply", "Request with ID %d is unexpected",
                       static_cast<int>(requestId));
    }
}

BOOL CKxModem::GetDeviceID(KxAudioSinkPtr* sink, const char* deviceClass)
{
    CKxLock lock(m_lock);
    if (m_callState.load() != STATE_UP) {
        CKxLogger::Log(0, KX_ERROR, this, "CKxModem::GetDeviceID", "Invalid call state <%d>", m_callState.load());
        return FALSE;
    }
    // Only the class "wave/out" is served; another or a null one fails like a missing application,
    // and sink is left untouched.
    const LONG rc = deviceClass && std::strcmp(deviceClass, "wave/out") == 0 && m_app
                        ? m_app->GetAudioOut(m_hCall, sink)
                        : LINEERR_OPERATIONUNAVAIL;
    if (rc != 0) {
        CKxLogger::Log(0, KX_ERROR, this, "CKxModem::GetDeviceID", "lineGetID failed with 0x%08X(%s)",
                       static_cast<unsigned>(rc), LineErrorName(rc));
        return FALSE;
    }
    return TRUE;
}

void CKxModem::MonitorDigits(BOOL on)
{
    // State check and request share one lock, so the call cannot be closed between them. The
    // digits themselves arrive later, on the message thread.
    CKxLock lock(m_lock);
    if (m_callState.load() != STATE_UP) {
        CKxLogger::Log(0, KX_ERROR, this, "CKxModem::MonitorDigits", "Invalid call state %d", m_callState.load());
        return;
    }
    const LONG rc = m_app ? m_app->MonitorDigits(m_hCall, on != 0) : LINEERR_OPERATIONUNAVAIL;
    if (rc != 0)
        CKxLogger::Log(0, KX_ERROR, this, "CKxModem::MonitorDigits", "lineMonitorDigits failed with 0x%08X(%s)",
                       static_cast<unsigned>(rc), LineErrorName(rc));
}

BOOL CKxModem::GetDeviceName(DWORD device, char* buffer, UINT size)
{
    if (!buffer || size == 0)
        return FALSE;
    CKxLock lock(m_lock);
    DWORD version = 0;
    std::string name;
    if (!NegotiateAndName(m_app.get(), this, device, version, name))
        return FALSE;
    std::memset(buffer, 0, size);
    // Copies at most size - 1 bytes into the zeroed buffer, so the text always ends with a zero:
    // with size 8, "Voice modem" becomes "Voice m".
    std::memcpy(buffer, name.data(), name.size() < size ? name.size() : size - 1);
    return TRUE;
}

// These handlers run on the message thread without m_lock. They only log: the call counts as up
// through the reply to the dial request, not through the connected message.
void CKxModem::OnModemDialTone() { CKxLogger::Log(4, KX_INFO, this, "CKxModem::OnModemDialTone", "%s", ""); }
void CKxModem::OnModemDialing() { CKxLogger::Log(4, KX_INFO, this, "CKxModem::OnModemDialing", "%s", ""); }
void CKxModem::OnModemProceeding() { CKxLogger::Log(4, KX_INFO, this, "CKxModem::OnModemProceeding", "%s", ""); }
void CKxModem::OnModemConnect() { CKxLogger::Log(4, KX_INFO, this, "CKxModem::OnModemConnect", "%s", ""); }
void CKxModem::OnModemDisconnect() { CKxLogger::Log(4, KX_INFO, this, "CKxModem::OnModemDisconnect", "%s", ""); }
void CKxModem::OnModemBusy() { CKxLogger::Log(4, KX_INFO, this, "CKxModem::OnModemBusy", "%s", ""); }
void CKxModem::OnModemIdle() { CKxLogger::Log(4, KX_INFO, this, "CKxModem::OnModemIdle", "%s", ""); }
void CKxModem::OnModemDigit(int digit) { CKxLogger::Log(4, KX_INFO, this, "CKxModem::OnModemDigit", "Digit %d", digit); }

// ---------------------------------------------------------------- voice modem

CKxVoiceModem::~CKxVoiceModem()
{
    // Before the bases go: their threads call back into this object.
    CKxModem::Destroy();
    CKxWavePlayer::ResetWave();
    CKxSpeechPlayer::Stop();
}

BOOL CKxVoiceModem::Hangup()
{
    // Both players are stopped first, so that they no longer feed the call's audio path when it is
    // closed.
    CKxWavePlayer::ResetWave();
    CKxSpeechPlayer::Stop();
    return CKxModem::Hangup();
}

BOOL CKxVoiceModem::Play(const char* waveFile)
{
    // The file is loaded and converted before the call is asked for its audio path, so a bad file
    // fails here whatever state the call is in.
    if (!m_WaveFile.Load(waveFile)) {
        CKxLogger::Log(0, KX_ERROR, this, "CKxVoiceModem::Play", "m_WaveFile.Load( \"%s\" ) failed", waveFile);
        return FALSE;
    }
    if (!m_WaveFile.ConvertToPCM()) {
        CKxLogger::Log(0, KX_ERROR, this, "CKxVoiceModem::Play", "m_WaveFile.ConvertToPCM() failed");
        return FALSE;
    }
    KxAudioSinkPtr sink;
    // Fails unless the call is up. The sink leads to the called party, not to the sound card.
    if (!GetDeviceID(&sink, "wave/out")) {
        CKxLogger::Log(0, KX_ERROR, this, "CKxVoiceModem::Play", "Can't get wave device for %s", waveFile);
        return FALSE;
    }
    if (!PlayWave(&m_WaveFile, sink)) {
        CKxLogger::Log(0, KX_ERROR, this, "CKxVoiceModem::Play", "CKxWavePlayer::Play( %016llX, %d ) failed",
                       KxPtr(&m_WaveFile), 0);
        return FALSE;
    }
    return TRUE;
}

BOOL CKxVoiceModem::Speak(const char* text)
{
    KxAudioSinkPtr sink;
    if (!GetDeviceID(&sink, "wave/out")) {
        CKxLogger::Log(0, KX_ERROR, this, "CKxVoiceModem::Speak", "Can't get wave device for %s", text);
        return FALSE;
    }
    // Speech takes the same path into the call as a wave file, and Hangup stops it in the same
    // way.
    return CKxSpeechPlayer::Create(text, sink, 100, 0, nullptr);
}
