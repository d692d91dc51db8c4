/*
 * Plays the part of a line device in memory: requests are recorded and answered through the
 * listener given to Open, as the behaviour switches direct, while other methods inject remote
 * events and late replies. One mutex guards the listener, the call flag, the request ids and the
 * sink. The listener is called on the requesting thread with that mutex held, so it must not call
 * back into a method that takes the lock. A call begins in MakeCall and lasts until Deallocate or
 * Close.
 */
#include "console/phone/KxSimModem.h"

#include "core/base/KxLogger.h"

KX_BUILD_STAMP();


CKxSimModem::CKxSimModem(std::string name) : m_name(std::move(name)) {}

LONG CKxSimModem::Open(IKxLineEvents* events)
{
    std::lock_guard<std::mutex> g(m_mutex);
    if (m_refuseOpen.load())
        return LINEERR_RESOURCEUNAVAIL;
    if (m_events)
        return LINEERR_INUSE;
    m_events = events;
    return 0;
}

void CKxSimModem::Close()
{
    // The last sink and the list of dialled numbers survive, so they can still be inspected after
    // closing.
    std::lock_guard<std::mutex> g(m_mutex);
    m_events = nullptr;
    m_call = false;
    m_monitor.store(false);
}

bool CKxSimModem::IsOpen() const
{
    std::lock_guard<std::mutex> g(m_mutex);
    return m_events != nullptr;
}

void CKxSimModem::SetDialGate(bool on)
{
    m_gate.store(on);
    // Switching the gate off also sets the event, which lets a dial already waiting go on.
    if (on)
        m_dialRelease.Reset();
    else
        m_dialRelease.Set();
}

void CKxSimModem::ReleaseDial() { m_dialRelease.Set(); }

LONG CKxSimModem::MakeCall(DWORD requestId, const std::string& number)
{
    // Waits before taking the mutex, so Close and the other locking methods still work during a
    // blocked dial. The listener is therefore tested only afterwards, as the device may have been
    // closed meanwhile.
    if (m_gate.load()) {
        m_inDial.store(true);
        m_dialRelease.Wait(plat::kInfinite);
        m_dialRelease.AfterWait();
        m_inDial.store(false);
    }
    std::lock_guard<std::mutex> g(m_mutex);
    if (!m_events)
        return LINEERR_INVALHANDLE;
    // Recorded before the refusal test, so refused attempts are listed as well.
    m_dialled.push_back(number);
    if (m_makeCallReply.load() == Reply::Refuse)
        return LINEERR_OPERATIONFAILED;
    m_call = true;
    m_makeCallId = requestId;
    m_sink = std::make_shared<CKxMemorySink>();
    m_sink->SetHold(m_hold.load());
    // The reply arrives before MakeCall returns, so the listener must be able to handle the id by
    // then. With Never nothing is sent, and the stored id serves a later ReplyMakeCall.
    Reply_(requestId, m_makeCallReply.load());
    if (m_makeCallReply.load() == Reply::Succeed) {
        m_events->OnLineCallState(LINECALLSTATE_DIALING);
        m_events->OnLineCallState(LINECALLSTATE_PROCEEDING);
        if (m_autoAnswer.load()) {
            m_events->OnLineCallState(LINECALLSTATE_CONNECTED);
            // Sent without looking at the monitor flag, unlike PressDigit.
            if (const char digit = m_autoDigit.load())
                m_events->OnLineDigit(digit);
        }
    }
    return 0;
}

LONG CKxSimModem::Drop(DWORD requestId)
{
    std::lock_guard<std::mutex> g(m_mutex);
    // Refused drops count too. An accepted drop leaves the call flag set; Deallocate clears it.
    ++m_drops;
    if (m_dropReply.load() == Reply::Refuse)
        return LINEERR_OPERATIONFAILED;
    m_dropId = requestId;
    Reply_(requestId, m_dropReply.load());
    if (m_dropReply.load() == Reply::Succeed && m_events)
        m_events->OnLineCallState(LINECALLSTATE_IDLE);
    return 0;
}

// The caller holds the mutex. Never and Refuse send nothing.
void CKxSimModem::Reply_(DWORD id, Reply how)
{
    if (!m_events)
        return;
    if (how == Reply::Succeed)
        m_events->OnLineReply(id, 0);
    else if (how == Reply::Fail)
        m_events->OnLineReply(id, LINEERR_OPERATIONFAILED);
}

void CKxSimModem::Deallocate()
{
    std::lock_guard<std::mutex> g(m_mutex);
    ++m_deallocs;
    m_call = false;
    m_monitor.store(false);
}

LONG CKxSimModem::MonitorDigits(bool on)
{
    m_monitor.store(on);
    return 0;
}

KxAudioSinkPtr CKxSimModem::AudioOut()
{
    std::lock_guard<std::mutex> g(m_mutex);
    // Null without a call, whereas LastSink still returns the sink of the call before.
    return m_call ? m_sink : nullptr;
}

void CKxSimModem::State(DWORD state)
{
    std::lock_guard<std::mutex> g(m_mutex);
    if (m_events)
        m_events->OnLineCallState(state);
}

void CKxSimModem::Answer() { State(LINECALLSTATE_CONNECTED); }
void CKxSimModem::HangUpRemote() { State(LINECALLSTATE_DISCONNECTED); }
void CKxSimModem::Busy() { State(LINECALLSTATE_BUSY); }

void CKxSimModem::PressDigit(char digit)
{
    std::lock_guard<std::mutex> g(m_mutex);
    if (m_events && m_monitor.load())
        m_events->OnLineDigit(digit);
}

// Answers the latest accepted request and sends no call state; those have to come from Answer,
// Busy or HangUpRemote.
void CKxSimModem::ReplyMakeCall(LONG result)
{
    std::lock_guard<std::mutex> g(m_mutex);
    if (m_events)
        m_events->OnLineReply(m_makeCallId, result);
}

void CKxSimModem::ReplyDrop(LONG result)
{
    std::lock_guard<std::mutex> g(m_mutex);
    if (m_events)
        m_events->OnLineReply(m_dropId, result);
}

std::vector<std::string> CKxSimModem::Dialled() const
{
    std::lock_guard<std::mutex> g(m_mutex);
    return m_dialled;
}

std::shared_ptr<CKxMemorySink> CKxSimModem::LastSink() const
{
    std::lock_guard<std::mutex> g(m_mutex);
    return m_sink;
}

std::shared_ptr<CKxLineService> KxMakeDemoLineService(int modems)
{
    std::vector<KxLineDevicePtr> devices;
    // Names count from 1; a count of 0 yields a service with no devices.
    for (int i = 0; i < modems; ++i) {
        auto m = std::make_shared<CKxSimModem>("Demo voice modem " + std::to_string(i + 1));
        m->SetAutoAnswer(true);
        m->SetAutoDigit('1');
        devices.push_back(m);
    }
    return std::make_shared<CKxLineService>(std::move(devices));
}
