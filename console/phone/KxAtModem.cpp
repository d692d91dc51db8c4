/*
 * Runs voice calls over a modem on a serial port, with one worker thread that talks to the modem
 * while callers only leave work for it. MakeCall and Drop put jobs in a queue and set m_wake; the
 * audio sink fills m_tx, which the worker sends at the speed the modem plays. Bytes from the port
 * become tokens, tokens become results, and OnResult moves m_phase on and sends the next command.
 * Outcomes go back through m_events, on the worker thread. m_mutex guards the queues, m_sink and
 * m_playEnd; the phase, step and deadline belong to the worker alone while it runs.
 */
#include "console/phone/KxAtModem.h"

#include "console/phone/KxPhoneCommand.h"
#include "core/base/KxException.h"
#include "core/base/KxLogger.h"
#include "platform/Clock.h"

#include <poll.h>

#include <algorithm>
#include <cstring>

KX_BUILD_STAMP();

namespace {

int64_t Now() { return plat::GetClock().MonotonicMs(); }
constexpr size_t kTxLimit = 16000; // two seconds of sound queued at most
constexpr int64_t kAheadMs = 500;  // sound sent ahead of what the modem has played

// The call's sound on the modem.
class CAtAudioSink : public IKxAudioSink
{
public:
    explicit CAtAudioSink(CKxAtModem* m) : m_modem(m) {}
    int Rate() const override { return 8000; }
    bool Write(const int16_t* samples, size_t count, plat::Event* abort) override
    {
        return m_modem->QueueAudio(samples, count, abort);
    }
    bool Drain(plat::Event* abort) override { return m_modem->WaitAudioPlayed(abort); }
    void Drop() override { m_modem->DropAudio(); }

private:
    // A bare pointer, so the modem must outlive any sink still held by a player.
    CKxAtModem* m_modem;
};

} // namespace

// ---------------------------------------------------------------- reader

void CKxAtReader::Reset()
{
    // The overflow count is left alone: it runs on across a reopened port.
    m_line.clear();
    m_dle = false;
    m_skip = false;
}

// The state between bytes lives in the members, so a DLE that ends one read and a '5' that begins
// the next still give the event '5'.
void CKxAtReader::Feed(const uint8_t* data, size_t n, std::vector<KxAtToken>& out)
{
    for (size_t i = 0; i < n; ++i) {
        const uint8_t b = data[i];
        // This test comes before the line handling: an event in the middle of a result line leaves
        // m_line as it was, and a code after DLE is never taken for a line end.
        if (m_dle) {
            m_dle = false;
            if (b != kDLE) // a doubled DLE is a sound byte, not an event
                out.push_back({KxAtToken::Event, std::string(), static_cast<char>(b)});
            continue;
        }
        if (b == kDLE) {
            m_dle = true;
            continue;
        }
        if (b == '\r' || b == '\n') {
            // With CR LF the CR closes the line and the LF finds it empty, so one answer gives one
            // token.
            if (!m_skip && !m_line.empty())
                out.push_back({KxAtToken::Line, m_line, 0});
            m_line.clear();
            m_skip = false;
            continue;
        }
        if (b < 0x20 || b > 0x7E || m_skip)
            continue;
        // 256 characters fit; the next one drops the line and counts it once, since m_skip then
        // holds until CR or LF.
        if (m_line.size() >= kMaxLine) {
            ++m_overflows;
            m_skip = true;
            m_line.clear();
            continue;
        }
        m_line.push_back(static_cast<char>(b));
    }
}

// The whole line must match, in capitals, apart from trailing spaces. "CONNECT 9600" is Connect
// because of the prefix test, while "CONNECTED" gives None, as does an echoed command.
KxAtResult KxClassifyAtLine(const std::string& line)
{
    static const struct
    {
        const char* text;
        KxAtResult r;
    } kResults[] = {{"OK", KxAtResult::Ok},           {"ERROR", KxAtResult::Error},
                    {"CONNECT", KxAtResult::Connect}, {"VCON", KxAtResult::Vcon},
                    {"BUSY", KxAtResult::Busy},       {"NO CARRIER", KxAtResult::NoCarrier},
                    {"NO DIALTONE", KxAtResult::NoDialtone}, {"NO DIAL TONE", KxAtResult::NoDialtone},
                    {"NO ANSWER", KxAtResult::NoAnswer}, {"RING", KxAtResult::Ring}};
    std::string t = line;
    while (!t.empty() && t.back() == ' ')
        t.pop_back();
    for (const auto& k : kResults)
        if (t == k.text || (k.r == KxAtResult::Connect && t.rfind("CONNECT ", 0) == 0))
            return k.r;
    return KxAtResult::None;
}

// The high byte of the sample is kept and moved up by 128: 0 becomes 128, -32768 becomes 0 and
// 32767 becomes 255. A sample of -28672 gives -112 + 128 = 16, which is DLE, and so goes out
// twice.
void KxAtEncodeAudio(const int16_t* samples, size_t n, std::vector<uint8_t>& out)
{
    for (size_t i = 0; i < n; ++i) {
        const auto b = static_cast<uint8_t>((samples[i] >> 8) + 128);
        out.push_back(b);
        if (b == kDLE)
            out.push_back(kDLE);
    }
}

// ---------------------------------------------------------------- device

CKxAtModem::CKxAtModem(std::string port, int baud) : m_portName(std::move(port)), m_baud(baud) {}

CKxAtModem::~CKxAtModem() { Close(); }

std::string CKxAtModem::Name() const { return "Voice modem on " + m_portName; }

// A non-null m_events marks the device as open. It is set before the worker starts because the
// worker calls it without a test.
LONG CKxAtModem::Open(IKxLineEvents* events)
{
    if (m_events)
        return LINEERR_INUSE;
    if (!m_port.Open(m_portName.c_str(), m_baud, 8, KX_NOPARITY, KX_ONESTOPBIT, 0, 0))
        return LINEERR_RESOURCEUNAVAIL;
    m_events = events;
    // A modem pulled and put back: the application hears the line go out of service and
    // come back; the worker reopens the port at its pace.
    m_port.SetStateListener([this](int up) {
        if (m_events)
            m_events->OnLineMessage(LINE_LINEDEVSTATE, up ? LINEDEVSTATE_INSERVICE : LINEDEVSTATE_OUTOFSERVICE);
    });
    // The worker uses these fields without a lock, so they are set before it starts.
    m_reader.Reset();
    m_phase = Phase::Idle;
    m_deadline = -1;
    if (!m_worker.Start()) {
        m_port.Close();
        // Back to null, so that a later Open is not refused as in use.
        m_events = nullptr;
        return LINEERR_RESOURCEUNAVAIL;
    }
    return 0;
}

void CKxAtModem::Close()
{
    // Makes a second Close, or the destructor after a Close, do nothing.
    if (!m_events)
        return;
    if (!m_worker.Stop(1)) {
        // The worker still reads the port; both stay as they are.
        CKxLogger::Log(0, KX_ERROR, this, "CKxAtModem::Close", "worker still running on %s", m_portName.c_str());
        return;
    }
    m_port.Close();
    m_events = nullptr;
    std::lock_guard<std::mutex> g(m_mutex);
    m_jobs.clear();
    m_tx.clear();
    m_connected.store(false);
    m_inCall.store(false);
    m_sink.reset();
}

// A return of 0 means only that the dial is queued; the outcome comes later as OnLineReply with
// this requestId.
LONG CKxAtModem::MakeCall(DWORD requestId, const std::string& number)
{
    // The number goes into a command line: nothing that could end or add a command.
    if (!KxIsDialableNumber(number.c_str()))
        return LINEERR_INVALADDRESS;
    if (!m_events)
        return LINEERR_INVALHANDLE;
    // The exchange tests and claims the line in one step, so of two callers at once only one gets
    // through. EndCall or Close gives the line back.
    if (m_inCall.exchange(true))
        return LINEERR_INVALCALLSTATE;
    {
        std::lock_guard<std::mutex> g(m_mutex);
        m_jobs.push_back({false, requestId, number});
    }
    m_wake.Set();
    return 0;
}

// Doesn't ask whether there is a call: on an idle line the worker answers with success and the
// IDLE state.
LONG CKxAtModem::Drop(DWORD requestId)
{
    if (!m_events)
        return LINEERR_INVALHANDLE;
    {
        std::lock_guard<std::mutex> g(m_mutex);
        m_jobs.push_back({true, requestId, std::string()});
    }
    m_wake.Set();
    return 0;
}

// Stops the digit reports only; the call itself goes on until a drop.
void CKxAtModem::Deallocate() { m_monitor.store(false); }

LONG CKxAtModem::MonitorDigits(bool on)
{
    m_monitor.store(on);
    return 0;
}

// Gives null until the modem has reported VCON. The same sink is then handed out until the call
// ends.
KxAudioSinkPtr CKxAtModem::AudioOut()
{
    std::lock_guard<std::mutex> g(m_mutex);
    if (!m_connected.load())
        return nullptr;
    if (!m_sink)
        m_sink = std::make_shared<CAtAudioSink>(this);
    return m_sink;
}

// True means that all the sound is queued, not that it has been heard. With an empty queue, 20000
// samples go in as 16000 and then 4000 as room appears. On false, the part already queued stays
// there.
bool CKxAtModem::QueueAudio(const int16_t* samples, size_t n, plat::Event* abort)
{
    std::vector<uint8_t> bytes;
    bytes.reserve(n);
    // DLE is not doubled here but in PumpAudio, so that one byte in m_tx is always one sample and
    // the queue's length gives its playing time.
    for (size_t i = 0; i < n; ++i)
        bytes.push_back(static_cast<uint8_t>((samples[i] >> 8) + 128));
    size_t at = 0;
    while (at < bytes.size()) {
        if (!m_connected.load() || (abort && abort->IsSet()))
            return false;
        {
            std::lock_guard<std::mutex> g(m_mutex);
            const size_t room = m_tx.size() < kTxLimit ? kTxLimit - m_tx.size() : 0;
            const size_t k = std::min(room, bytes.size() - at);
            m_tx.insert(m_tx.end(), bytes.begin() + static_cast<long>(at), bytes.begin() + static_cast<long>(at + k));
            at += k;
        }
        m_wake.Set();
        if (at < bytes.size()) {
            plat::Event* ev[2] = {abort, &m_space};
            // The 100 ms limit matters: the end of a call does not set m_space, so a hang-up is
            // noticed by the test at the top of the loop.
            plat::WaitForAny(ev, 2, 100);
        }
    }
    return true;
}

bool CKxAtModem::WaitAudioPlayed(plat::Event* abort)
{
    for (;;) {
        int64_t left;
        {
            std::lock_guard<std::mutex> g(m_mutex);
            if (!m_connected.load())
                return false;
            // While bytes are still queued the end isn't known yet, and 100 just keeps the loop
            // going. Once the queue is empty, m_playEnd tells the time left: 250 ms is waited out
            // as 100, 100 and 50.
            left = m_tx.empty() ? m_playEnd - Now() : 100;
        }
        if (left <= 0)
            return true;
        plat::Event* ev[2] = {abort, &m_sent};
        if (plat::WaitForAny(ev, 2, std::min<int64_t>(left, 100)) == 0)
            return false;
    }
}

// Clears what has not been sent; sound already passed to the modem is not called back. Moving
// m_playEnd to now lets WaitAudioPlayed return without waiting for it.
void CKxAtModem::DropAudio()
{
    std::lock_guard<std::mutex> g(m_mutex);
    m_tx.clear();
    m_playEnd = Now();
}

unsigned CKxAtModem::CWorker::ThreadProc()
{
    m_modem->Run(GetStopEvent());
    return 0;
}

// Each pass sleeps until the stop event, a wake, modem bytes or the nearest timer, then runs all
// the steps below whatever woke it.
void CKxAtModem::Run(plat::Event* stop)
{
    m_port.SetAbortEvent(stop);
    try {
        for (;;) {
            int64_t wait = plat::kInfinite;
            if (m_deadline >= 0)
                wait = std::max<int64_t>(0, m_deadline - Now());
            if (m_pumpAt >= 0) {
                const int64_t p = std::max<int64_t>(0, m_pumpAt - Now());
                // A negative wait means no limit, and min alone would keep it. With the deadline
                // 4000 ms off and the next sound 120 ms off, the wait is 120.
                wait = wait < 0 ? p : std::min(wait, p);
            }
            if (m_port.IsLost()) {
                const int64_t pace = m_port.GetReopenPaceMs();
                wait = wait < 0 ? pace : std::min(wait, pace);
            }
            plat::Event* ev[2] = {stop, &m_wake};
            const int r = plat::WaitForAnyOrFd(ev, 2, m_port.GetFd(), POLLIN, wait);
            if (r == 0 || r == plat::kWaitFailed)
                break;
            // Half a line from before the loss must not be joined to the first bytes after it.
            if (m_port.IsLost() && m_port.Revive())
                m_reader.Reset();
            // The descriptor counts after the two events, so 2 means bytes to read.
            if (r == 2) {
                BYTE buf[512];
                const int n = m_port.Read(buf, sizeof buf, 0);
                std::vector<KxAtToken> tokens;
                m_reader.Feed(buf, static_cast<size_t>(n > 0 ? n : 0), tokens);
                for (const KxAtToken& t : tokens)
                    OnToken(t);
            }
            // A modem pulled in the middle of a call: the call is gone with it.
            if (m_port.IsLost() && m_phase != Phase::Idle)
                AbandonCall();
            // Jobs go before sound, so a drop clears the queue and leaves Streaming before another
            // block is sent.
            StartJobs();
            PumpAudio();
            if (m_deadline >= 0 && Now() >= m_deadline) {
                // Cleared first, because OnResult may send a command and set a new deadline. The
                // time-out passes as an Error answer, so each phase handles silence by its usual
                // path.
                m_deadline = -1;
                CKxLogger::Log(0, KX_ERROR, this, "CKxAtModem::Run", "No answer from the modem on %s",
                               m_portName.c_str());
                OnResult(KxAtResult::Error, "(time-out)");
            }
        }
    } catch (...) {
        KxLogException(0, KX_ERROR, this, "CKxAtModem::Run");
    }
    m_port.SetAbortEvent(nullptr);
}

// Starts the reply limit, which OnResult has to clear or replace when the answer comes.
void CKxAtModem::Send(const std::string& command)
{
    CKxLogger::Log(8, KX_INFO, this, "CKxAtModem::Send", "%s", command.c_str());
    const std::string line = command + "\r";
    SendRaw(reinterpret_cast<const uint8_t*>(line.data()), line.size());
    m_deadline = Now() + kReplyLimitMs;
}

// A short write is only logged. For a command, the missing answer then runs into the deadline.
void CKxAtModem::SendRaw(const uint8_t* data, size_t n)
{
    if (m_port.Write(data, static_cast<int>(n), 1000) != static_cast<int>(n))
        CKxLogger::Log(0, KX_ERROR, this, "CKxAtModem::Send", "Write to %s failed", m_portName.c_str());
}

void CKxAtModem::StartJobs()
{
    for (;;) {
        Job job;
        {
            std::lock_guard<std::mutex> g(m_mutex);
            if (m_jobs.empty())
                return;
            // A dial waits until the line is idle; a drop goes ahead of it.
            if (!m_jobs.front().drop && m_phase != Phase::Idle)
                return;
            // The job is copied out so that the lock is free below: EndCall and DropAudio take the
            // same mutex, which can't be locked twice by one thread.
            job = m_jobs.front();
            m_jobs.pop_front();
        }
        if (job.drop) {
            // Kept for EndCall, which answers the drop once the modem is on hook. A drop that
            // arrives in EndVtx or Hanging needs no more than this.
            m_dropId = job.id;
            m_dropping = true;
            if (m_phase == Phase::Idle) {
                EndCall(0);
            } else if (m_phase == Phase::Streaming) {
                DropAudio();
                // DLE ETX ends the sound stream. It goes through SendRaw, without the CR that Send
                // adds, so the deadline is set by hand.
                const uint8_t end[2] = {kDLE, kETX};
                SendRaw(end, 2);
                m_deadline = Now() + kReplyLimitMs;
                m_phase = Phase::EndVtx;
            } else if (m_phase != Phase::EndVtx && m_phase != Phase::Hanging) {
                // A dial cut short still owes its reply, and it is given before that of the drop.
                if (!m_callReplied && m_phase != Phase::Idle) {
                    m_events->OnLineReply(m_callId, LINEERR_OPERATIONFAILED);
                    m_callReplied = true;
                }
                Send("ATH");
                m_phase = Phase::Hanging;
            }
            continue;
        }
        m_callId = job.id;
        m_callReplied = false;
        m_dropping = false;
        // The dial command must stay last: OnResult sends the others one by one, each after an OK,
        // and takes the last as the start of dialling.
        m_setup = {"AT+FCLASS=8", "AT+VSM=1,8000", "AT+VLS=1", "ATDT" + job.number};
        m_step = 0;
        m_phase = Phase::Setup;
        Send(m_setup[0]);
    }
}

void CKxAtModem::PumpAudio()
{
    m_pumpAt = -1;
    if (m_phase != Phase::Streaming)
        return;
    std::vector<uint8_t> raw;
    {
        std::lock_guard<std::mutex> g(m_mutex);
        // The modem plays 8000 bytes a second: keep only a little ahead of it.
        const int64_t ahead = m_playEnd - Now();
        if (!m_tx.empty() && ahead > kAheadMs) {
            // With m_playEnd at 10700 and the clock at 10000, 700 ms are ahead, so the next block
            // waits until 10200.
            m_pumpAt = m_playEnd - kAheadMs;
            return;
        }
        const size_t k = std::min<size_t>(m_tx.size(), 1024);
        raw.assign(m_tx.begin(), m_tx.begin() + static_cast<long>(k));
        m_tx.erase(m_tx.begin(), m_tx.begin() + static_cast<long>(k));
        const int64_t now = Now();
        // Eight bytes last one millisecond, so a full block of 1024 adds 128 ms. The max starts
        // from now if the modem has run dry, as time already gone must not count as sound.
        m_playEnd = std::max(m_playEnd, now) + static_cast<int64_t>(k) / 8;
        if (!m_tx.empty())
            m_wake.Set();
    }
    if (raw.empty())
        return;
    std::vector<uint8_t> shielded;
    shielded.reserve(raw.size() + 16);
    for (uint8_t b : raw) {
        shielded.push_back(b);
        if (b == kDLE)
            shielded.push_back(kDLE);
    }
    // Sent outside the lock, so a slow write doesn't hold up the threads that queue sound.
    SendRaw(shielded.data(), shielded.size());
    m_space.Set();
    m_sent.Set();
}

// Lines that are no known result, such as an echo, are logged and dropped. Events never change the
// phase: after busy or dial tone the call stays up until the application drops it.
void CKxAtModem::OnToken(const KxAtToken& t)
{
    if (t.kind == KxAtToken::Line) {
        CKxLogger::Log(8, KX_INFO, this, "CKxAtModem::OnToken", "<%s>", t.text.c_str());
        const KxAtResult r = KxClassifyAtLine(t.text);
        if (r != KxAtResult::None)
            OnResult(r, t.text);
        return;
    }
    const char c = t.code;
    if ((c >= '0' && c <= '9') || c == '*' || c == '#' || (c >= 'A' && c <= 'D')) {
        if (m_monitor.load() && m_connected.load())
            m_events->OnLineDigit(c);
    } else if (c == 'b' && m_connected.load()) {
        m_events->OnLineCallState(LINECALLSTATE_BUSY);
    } else if (c == 'd' && m_connected.load()) {
        m_events->OnLineCallState(LINECALLSTATE_DISCONNECTED); // dial tone: the other side is gone
    }
}

// Used when the dial itself fails. No drop is pending, so EndCall later frees the line without a
// message.
void CKxAtModem::FailDial(LONG code)
{
    if (!m_callReplied)
        m_events->OnLineReply(m_callId, code);
    m_callReplied = true;
    Send("ATH");
    m_phase = Phase::Hanging;
}

void CKxAtModem::AbandonCall()
{
    CKxLogger::Log(0, KX_ERROR, this, "CKxAtModem::Run", "The modem on %s is gone: its call ends", m_portName.c_str());
    m_deadline = -1;
    if (!m_callReplied) {
        m_events->OnLineReply(m_callId, LINEERR_OPERATIONFAILED);
        m_callReplied = true;
    } else if (!m_dropping) {
        m_events->OnLineCallState(LINECALLSTATE_DISCONNECTED);
    }
    // m_inCall stays set, so a new MakeCall is refused until a drop reaches EndCall.
    m_connected.store(false);
    if (m_dropping) {
        // The modem can no longer confirm a hang-up, so a waiting drop is answered here.
        EndCall(0);
        return;
    }
    // On hook for the application once it drops the call (a drop on an idle line ends at once).
    m_phase = Phase::Idle;
}

void CKxAtModem::EndCall(LONG dropResult)
{
    m_deadline = -1;
    m_phase = Phase::Idle;
    m_connected.store(false);
    // Freed before the messages below, and the lock is released too, so the application may place
    // its next call from inside the IDLE message.
    m_inCall.store(false);
    {
        std::lock_guard<std::mutex> g(m_mutex);
        m_tx.clear();
        m_sink.reset();
    }
    // Wakes WaitAudioPlayed, which then finds the call gone and returns false.
    m_sent.Set();
    if (m_dropping) {
        m_dropping = false;
        m_events->OnLineReply(m_dropId, dropResult);
        m_events->OnLineCallState(LINECALLSTATE_IDLE);
    }
}

void CKxAtModem::OnResult(KxAtResult r, const std::string& line)
{
    switch (m_phase) {
    case Phase::Setup:
        m_deadline = -1;
        if (r != KxAtResult::Ok) {
            CKxLogger::Log(0, KX_ERROR, this, "CKxAtModem::OnResult", "%s answered <%s>", m_setup[m_step].c_str(),
                           line.c_str());
            FailDial(LINEERR_OPERATIONFAILED);
            return;
        }
        // Of the four commands, steps 1 and 2 are sent here; step 3 is the dial and changes the
        // phase.
        if (++m_step < m_setup.size() - 1) {
            Send(m_setup[m_step]);
            return;
        }
        m_phase = Phase::Dialing;
        Send(m_setup[m_step]);
        return;
    case Phase::Dialing:
    case Phase::Ringing: {
        const bool first = m_phase == Phase::Dialing;
        if (r == KxAtResult::Ring)
            return;
        // These mean that no call was made, so the request fails. Busy is different: the request
        // succeeds and the call then has the busy state.
        if (r == KxAtResult::Error || r == KxAtResult::NoDialtone) {
            m_deadline = -1;
            FailDial(r == KxAtResult::NoDialtone ? LINEERR_NODIALTONE : LINEERR_OPERATIONFAILED);
            return;
        }
        if (first) {
            m_events->OnLineReply(m_callId, 0);
            m_callReplied = true;
            m_events->OnLineCallState(LINECALLSTATE_DIALING);
            m_events->OnLineCallState(LINECALLSTATE_PROCEEDING);
        }
        if (r == KxAtResult::Ok) {
            // Dialled; the answer comes as VCON. The called party may take its time.
            m_phase = Phase::Ringing;
            m_deadline = -1;
            return;
        }
        if (r == KxAtResult::Vcon) {
            // Set before the message, so that AudioOut already gives a sink if the application
            // asks for it from there.
            m_connected.store(true);
            m_events->OnLineCallState(LINECALLSTATE_CONNECTED);
            m_phase = Phase::StartVtx;
            Send("AT+VTX");
            return;
        }
        m_deadline = -1;
        // The phase stays, so the later drop sends ATH.
        m_events->OnLineCallState(r == KxAtResult::Busy ? LINECALLSTATE_BUSY : LINECALLSTATE_DISCONNECTED);
        return;
    }
    case Phase::StartVtx:
        m_deadline = -1;
        if (r == KxAtResult::Connect) {
            m_phase = Phase::Streaming;
            m_wake.Set();
        } else if (r == KxAtResult::NoCarrier || r == KxAtResult::Busy) {
            m_connected.store(false);
            m_events->OnLineCallState(r == KxAtResult::Busy ? LINECALLSTATE_BUSY : LINECALLSTATE_DISCONNECTED);
        } else {
            CKxLogger::Log(0, KX_ERROR, this, "CKxAtModem::OnResult", "AT+VTX answered <%s>", line.c_str());
        }
        return;
    case Phase::Streaming:
        if (r == KxAtResult::NoCarrier || r == KxAtResult::Busy) {
            // The stream is gone with the line: a drop only puts the modem on hook.
            m_phase = Phase::Ringing;
            m_connected.store(false);
            m_events->OnLineCallState(r == KxAtResult::Busy ? LINECALLSTATE_BUSY : LINECALLSTATE_DISCONNECTED);
        }
        return;
    case Phase::EndVtx:
        // The modem closes the sound stream with OK (or anything else): now on hook.
        Send("ATH");
        m_phase = Phase::Hanging;
        return;
    case Phase::Hanging:
        // Any result ends the call, even the time-out, so a silent modem can't keep the line
        // claimed.
        EndCall(r == KxAtResult::Ok ? 0 : LINEERR_OPERATIONFAILED);
        return;
    case Phase::Idle:
        return;
    }
}

std::shared_ptr<CKxLineService> KxMakeAtLineService(const std::vector<std::string>& ports, int baud)
{
    std::vector<KxLineDevicePtr> devices;
    // Making a device only stores its name and speed; the port is opened in Open.
    for (const std::string& p : ports)
        devices.push_back(std::make_shared<CKxAtModem>(p, baud));
    return std::make_shared<CKxLineService>(std::move(devices));
}
