/*
 * Serves the queued alarm calls of one modem with a state machine driven by events and a single
 * deadline. Call and CancelAll change the queue under its lock and set an event, and the modem,
 * wave and speech callbacks set theirs. Pass waits for the stop event, one of these or the
 * deadline, and hands over to Handle or OnWaitTimeout. Both may change m_state and return the
 * milliseconds to the next time-out, which Pass stores in m_deadline. Returning 0 makes the next
 * time-out due at once, so many transitions are a state store followed by a return of 0.
 */
#include "console/phone/KxVoiceModemCallCenter.h"

#include "core/base/KxException.h"
#include "core/base/KxLogger.h"
#include "platform/Clock.h"

#include <cerrno>
#include <cstring>

KX_BUILD_STAMP();

namespace {
int64_t Now() { return plat::GetClock().MonotonicMs(); }
} // namespace

// CurrentCommand can be asked before a call has left the queue, so m_current starts out as a fresh
// command.
CKxVoiceModemCallCenter::CKxVoiceModemCallCenter() { m_current = KxNewPhoneCommand(); }

// Ends the thread while the events, the queue and the overrides it uses still exist.
CKxVoiceModemCallCenter::~CKxVoiceModemCallCenter() { Destroy(); }

BOOL CKxVoiceModemCallCenter::Create(DWORD lineDevice, bool startThread)
{
    // Create may be called again on a running centre, so the old thread is stopped before the line
    // device and the state change.
    Destroy();
    for (CKxEvent& e : m_events) {
        if (!e.Get()) {
            CKxLogger::Log(0, KX_ERROR, this, "CKxVoiceModemCallCenter::Create", "CreateEvent failed with GetLastError %d",
                           errno);
            return FALSE;
        }
    }
    m_lineDevice = lineDevice;
    if (!CKxModem::Create()) {
        CKxLogger::Log(0, KX_ERROR, this, "CKxVoiceModemCallCenter::Create", "CKxVoiceModem::Create failed");
        return FALSE;
    }
    // Both are set before the thread starts, so its first pass finds an idle centre without a
    // time-out.
    m_deadline.store(-1);
    m_state.store(STATE_IDLE);
    return startThread ? (CKxThread::Start() ? TRUE : FALSE) : TRUE;
}

void CKxVoiceModemCallCenter::Destroy()
{
    // The thread goes first because it dials and hangs up on its own; the line and the modem are
    // closed after it.
    if (!CKxThread::Stop(1))
        CKxLogger::Log(0, KX_ERROR, this, "CKxVoiceModemCallCenter::Destroy", "thread still running");
    CKxVoiceModem::Hangup();
    CKxModem::Destroy();
}

BOOL CKxVoiceModemCallCenter::Call(const PHONE_COMMAND* command)
{
    if (!command)
        return FALSE;
    {
        CKxLock lock(m_queue);
        // The queue is kept in falling priority, and equals stay in order of arrival. With 5, 3,
        // 3, 1 queued, a new 3 passes the first three entries and goes in at index 3.
        int at = 0;
        while (at < m_queue.GetCount() && m_queue.GetAt(at).priority >= command->priority)
            ++at;
        if (!m_queue.InsertAt(at, *command)) {
            CKxLogger::Log(0, KX_ERROR, this, "CKxVoiceModemCallCenter::Call", "Can't queue <%s>", command->number);
            return FALSE;
        }
        CKxLogger::Log(8, KX_INFO, this, "CKxVoiceModemCallCenter::Call", "New call added <%s>", command->number);
    }
    // Set after the insert, so the woken thread finds the command in the queue.
    m_events[EV_COMMAND].Set();
    return TRUE;
}

BOOL CKxVoiceModemCallCenter::CancelAll()
{
    {
        // The queue is emptied before the event is set. The other way round, the thread could end
        // the running call and dial a queued one that was about to be removed.
        CKxLock lock(m_queue);
        CKxLogger::Log(8, KX_INFO, this, "CKxVoiceModemCallCenter::CancelAll", "%d command(s) removed",
                       m_queue.GetCount());
        m_queue.RemoveAll();
    }
    m_events[EV_CANCEL].Set();
    return TRUE;
}

std::vector<std::string> CKxVoiceModemCallCenter::QueuedNumbers() const
{
    CKxLock lock(m_queue);
    std::vector<std::string> out;
    for (int i = 0; i < m_queue.GetCount(); ++i)
        out.emplace_back(m_queue.GetAt(i).number);
    return out;
}

PHONE_COMMAND CKxVoiceModemCallCenter::CurrentCommand() const
{
    CKxLock lock(m_currentLock);
    return m_current;
}

int64_t CKxVoiceModemCallCenter::TimeLeft() const
{
    // Read once, so the test and the subtraction use the same value. An overdue deadline gives 0:
    // at 5200 with a deadline of 5000, a result of -200 would make Pass wait without limit.
    const int64_t deadline = m_deadline.load();
    if (deadline < 0)
        return plat::kInfinite;
    const int64_t left = deadline - Now();
    return left > 0 ? left : 0;
}

unsigned CKxVoiceModemCallCenter::ThreadProc()
{
    // Whether the loop ends by the stop event, a failed wait or an exception, the hang-up below
    // still runs and the line is not left open.
    try {
        while (Pass(-1)) {
        }
    } catch (...) {
        KxLogException(0, KX_ERROR, this, "CKxVoiceModemCallCenter::ThreadProc");
    }
    CKxVoiceModem::Hangup();
    return 0;
}

bool CKxVoiceModemCallCenter::Pass(int64_t maxWaitMs)
{
    // A caller's limit can only shorten the wait. With 30000 ms left, a limit of 100 waits 100 ms
    // and a limit of -1 waits the full 30000; with no time-out running, the limit alone counts.
    int64_t wait = TimeLeft();
    if (maxWaitMs >= 0 && (wait < 0 || wait > maxWaitMs))
        wait = maxWaitMs;
    // The stop event takes index 0, so event k of the enum sits at k + 1 and r - 1 below gives k
    // back.
    plat::Event* events[1 + EV_COUNT];
    events[0] = GetStopEvent();
    for (int i = 0; i < EV_COUNT; ++i)
        events[1 + i] = m_events[i].Get();
    const int r = plat::WaitForAny(events, 1 + EV_COUNT, wait);
    if (r == 0)
        return false;
    if (r == plat::kWaitFailed) {
        CKxLogger::Log(0, KX_ERROR, this, "CKxVoiceModemCallCenter::ThreadProc", "WaitForMultipleObjects failed");
        return false;
    }
    int64_t next;
    if (r == plat::kWaitTimeout) {
        if (m_deadline.load() < 0 || Now() < m_deadline.load())
            return true; // woken early by the caller's limit
        next = OnWaitTimeout();
    } else {
        events[r]->AfterWait();
        // The time left goes in so that a handler with nothing to change can hand it back. At 4000
        // with a deadline of 10000 it gets 6000, and returning that sets the deadline to 10000
        // again.
        next = Handle(r - 1, TimeLeft());
    }
    // A negative result of any size is stored as -1, the one mark for no time-out.
    m_deadline.store(next < 0 ? -1 : Now() + next);
    return true;
}

int CKxVoiceModemCallCenter::PlayPart(bool message)
{
    // Works on a copy, so m_currentLock is not held while the playing starts.
    const PHONE_COMMAND c = CurrentCommand();
    const int kind = message ? c.messageKind : c.welcomeKind;
    const char* what = message ? c.message : c.welcome;
    if (kind == KX_PLAY_WAVE) {
        if (Play(what))
            return 1;
        CKxLogger::Log(0, KX_ERROR, this, "CKxVoiceModemCallCenter::Play",
                       message ? "Can't play message wave" : "Can't play welcome wave");
        return 0;
    }
    if (kind == KX_PLAY_TEXT) {
        if (Speak(what))
            return 1;
        CKxLogger::Log(0, KX_ERROR, this, "CKxVoiceModemCallCenter::Play",
                       message ? "Can't speak message text" : "Can't speak welcome text");
        return 0;
    }
    // Kept apart from a failure: a message that fails ends the call, while one that does not exist
    // leaves the running time-out alone.
    return -1;
}

int64_t CKxVoiceModemCallCenter::Handle(int event, int64_t left)
{
    const int state = m_state.load();
    // The message (again): its time limit runs while it plays; one that cannot play ends the call.
    auto PlayMessage = [&]() -> int64_t {
        const int played = PlayPart(true);
        if (played > 0)
            return kMessageLimitMs;
        if (played == 0) {
            m_state.store(STATE_HANGUP);
            return 0;
        }
        // With no message to play, the time-out already running ends the call.
        return left;
    };
    switch (event) {
    case EV_COMMAND:
        CKxLogger::Log(4, KX_INFO, this, "CKxVoiceModemCallCenter::OnCommand", "%s", "");
        return OnCommand(left);
    case EV_CONNECT:
        CKxLogger::Log(4, KX_INFO, this, "CKxVoiceModemCallCenter::OnConnect", "%s", "");
        // The result is ignored, as the callee can still press a key without having heard the
        // welcome. The deadline is not extended either: dialTime covers both the ringing and the
        // wait for a key.
        PlayPart(false);
        m_state.store(STATE_CALLING);
        return left;
    case EV_DIGIT: {
        CKxLogger::Log(4, KX_INFO, this, "CKxVoiceModemCallCenter::OnDigit", "%s", "");
        // A key counts only during the welcome; during the message it must not start the playing
        // over.
        if (state != STATE_CALLING)
            return left;
        // Both players are stopped before EV_DONE is reset, since a playing that ended after the
        // reset would set it again.
        ResetWave();
        CKxSpeechPlayer::Stop();
        // A welcome that ended just before the key must not count as a message playing.
        m_events[EV_DONE].Reset();
        m_state.store(STATE_MESSAGE);
        return PlayMessage();
    }
    case EV_DONE: {
        CKxLogger::Log(4, KX_INFO, this, "CKxVoiceModemCallCenter::OnPlayDone", "%s", "");
        if (state == STATE_CALLING) {
            // The welcome starts over until a key comes. Returning the time left keeps this loop
            // within the dial time.
            PlayPart(false);
            return left;
        }
        if (state != STATE_MESSAGE)
            return left;
        {
            CKxLock lock(m_currentLock);
            if (m_current.repeat <= 0) {
                m_state.store(STATE_HANGUP);
                return 0;
            }
            // repeat counts the playings after the first. With 2, the message started by the key
            // is followed by two more, and the third end finds 0 and hangs up.
            --m_current.repeat;
        }
        return PlayMessage();
    }
    case EV_DISCONNECT:
    case EV_BUSY:
        CKxLogger::Log(4, KX_INFO, this,
                       event == EV_BUSY ? "CKxVoiceModemCallCenter::OnBusy" : "CKxVoiceModemCallCenter::OnDisconnect",
                       "%s", "");
        // While calling, the time-out at once hangs up and waits to redial.
        if (state == STATE_CALLING)
            return 0;
        // A key was pressed, so the call counts as answered: STATE_HANGUP leads to STATE_IDLE and
        // skips the redials.
        if (state == STATE_MESSAGE) {
            m_state.store(STATE_HANGUP);
            return 0;
        }
        return left;
    case EV_CANCEL:
        CKxLogger::Log(4, KX_INFO, this, "CKxVoiceModemCallCenter::OnCancel", "%s", "");
        if (state == STATE_CALLING || state == STATE_REDIAL || state == STATE_MESSAGE) {
            m_state.store(STATE_HANGUP);
            return 0;
        }
        // When idle, the 0 has the queue looked at again at once, which also finds a call added
        // after the cancel.
        if (state == STATE_IDLE)
            return 0;
        return left;
    default:
        return left;
    }
}

int64_t CKxVoiceModemCallCenter::OnCommand(int64_t left)
{
    // An idle centre takes the command now, even if the pause after the last call is still
    // running. A busy one gives way only to a strictly higher priority: a current 3 goes on
    // against a queued 3 and ends for a 4. The queue is then served after the ended call's pause.
    if (m_state.load() != STATE_IDLE) {
        int first = 0;
        {
            CKxLock lock(m_queue);
            if (m_queue.GetCount() > 0)
                first = m_queue.GetAt(0).priority;
        }
        if (CurrentCommand().priority >= first)
            return left;
        // A more urgent alarm ends this call, which is not taken up again.
        m_state.store(STATE_HANGUP);
    }
    return OnWaitTimeout();
}

bool CKxVoiceModemCallCenter::DialCurrent()
{
    const PHONE_COMMAND c = CurrentCommand();
    // Checked again here: the list file may hold anything.
    if (!KxIsDialableNumber(c.number)) {
        CKxLogger::Log(0, KX_ERROR, this, "CKxVoiceModemCallCenter::OnWaitTimeout", "Number <%s> is not dialable",
                       c.number);
        return false;
    }
    return Dial(m_lineDevice, c.number) != 0;
}

// With redials 1, dialTime 40000 and pause 10000, an unanswered call is dialled, hung up after 40
// s, dialled again 10 s later with redials down to 0, hung up after another 40 s and given up 10 s
// after that.
int64_t CKxVoiceModemCallCenter::OnWaitTimeout()
{
    CKxLogger::Log(4, KX_INFO, this, "CKxVoiceModemCallCenter::OnWaitTimeout", "state %d", m_state.load());
    switch (m_state.load()) {
    case STATE_IDLE: {
        // The command leaves the queue under its lock; the dial runs outside it, so
        // Call and CancelAll never wait for a modem.
        {
            CKxLock lock(m_queue);
            if (m_queue.GetCount() == 0) {
                CKxLogger::Log(4, KX_INFO, this, "CKxVoiceModemCallCenter::OnWaitTimeout", "Command queue is empty");
                return plat::kInfinite;
            }
            // Taken inside the queue lock. No code here takes the two in the opposite order, which
            // could deadlock; keep it so.
            CKxLock cur(m_currentLock);
            m_current = m_queue.GetAt(0);
            m_queue.RemoveAt(0);
        }
        const PHONE_COMMAND c = CurrentCommand();
        CKxLogger::Log(4, KX_INFO, this, "CKxVoiceModemCallCenter::OnWaitTimeout", "Dial new number <%s>", c.number);
        if (DialCurrent()) {
            m_state.store(STATE_CALLING);
            return c.dialTime;
        }
        // A failed dial, a number refused by the check too, is one attempt. Nothing was
        // connected, so the next attempt needs no pause: a number refused at every dial
        // must not hold up the alarm calls queued behind it.
        CKxLogger::Log(0, KX_ERROR, this, "CKxVoiceModemCallCenter::OnWaitTimeout", "Can not dial");
        m_state.store(STATE_REDIAL);
        return kFailedDialWaitMs;
    }
    case STATE_CALLING:
        CKxVoiceModem::Hangup();
        m_state.store(STATE_REDIAL);
        return CurrentCommand().pause;
    case STATE_REDIAL: {
        PHONE_COMMAND c;
        {
            // The test and the count down share one lock. With no redial left, the 0 lets the next
            // pass take the next queued command without delay.
            CKxLock cur(m_currentLock);
            if (m_current.redials <= 0) {
                m_state.store(STATE_IDLE);
                return 0;
            }
            --m_current.redials;
            c = m_current;
        }
        CKxLogger::Log(4, KX_INFO, this, "CKxVoiceModemCallCenter::OnWaitTimeout", "Redial %d number <%s>", c.redials,
                       c.number);
        if (DialCurrent()) {
            m_state.store(STATE_CALLING);
            return c.dialTime;
        }
        // The state stays STATE_REDIAL, so each further failure uses up one more redial until none
        // is left.
        CKxLogger::Log(0, KX_ERROR, this, "CKxVoiceModemCallCenter::OnWaitTimeout", "Can not dial");
        return kFailedDialWaitMs;
    }
    // Reached when no end of playing came within kMessageLimitMs, or when the dial time ran out
    // with no message to play.
    case STATE_MESSAGE:
        CKxLogger::Log(0, KX_WARNING, this, "CKxVoiceModemCallCenter::OnWaitTimeout", "Unexpected state");
        m_state.store(STATE_HANGUP);
        return 0;
    // STATE_HANGUP: the line is released, and the pause keeps the next queued call off it for a
    // while.
    default:
        CKxVoiceModem::Hangup();
        m_state.store(STATE_IDLE);
        return CurrentCommand().pause;
    }
}

void CKxVoiceModemCallCenter::OnModemProceeding()
{
    CKxModem::OnModemProceeding();
    // The step from welcome to message depends on EV_DIGIT, so digit reports are asked for before
    // the call is connected.
    MonitorDigits(TRUE);
}

void CKxVoiceModemCallCenter::OnModemConnect()
{
    CKxModem::OnModemConnect();
    m_events[EV_CONNECT].Set();
}

void CKxVoiceModemCallCenter::OnModemDisconnect()
{
    CKxModem::OnModemDisconnect();
    m_events[EV_DISCONNECT].Set();
}

void CKxVoiceModemCallCenter::OnModemBusy()
{
    CKxModem::OnModemBusy();
    m_events[EV_BUSY].Set();
}

void CKxVoiceModemCallCenter::OnModemDigit(int digit)
{
    CKxModem::OnModemDigit(digit);
    // The digit itself is not passed on: any key starts the message.
    m_events[EV_DIGIT].Set();
}

void CKxVoiceModemCallCenter::OnWaveDone(BOOL reset)
{
    CKxWavePlayer::OnWaveDone(reset);
    // A playing cut by ResetWave must not set EV_DONE, or Handle would take the cut for the end of
    // a message and count a repeat.
    if (!reset)
        m_events[EV_DONE].Set();
}

void CKxVoiceModemCallCenter::OnSpeechEndInputStream()
{
    CKxSpeechPlayer::OnSpeechEndInputStream();
    // Speech shares EV_DONE with the wave player, so Handle need not know which of them was
    // playing.
    m_events[EV_DONE].Set();
}
