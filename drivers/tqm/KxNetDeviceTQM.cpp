/*
 * Runs one TQM sensor on a shared bus, one exchange per call of DeviceProc. A turn first takes a
 * queued request if none is in progress, then either sends it (or the idle poll) and reads the
 * answer, or in host mode just listens. A request stays current over failed turns until an answer
 * or the try limit ends it, and each try is built again from the stored arguments. Answers go to
 * the requester through m_OutMsg, whose destination must stay put for that time, while idle items
 * and link changes go to the parent.
 */
#include "drivers/tqm/KxNetDeviceTQM.h"

#include "core/base/KxLogger.h"
#include "drivers/base/KxDevice.h"
#include "drivers/base/KxProtocol.h"
#include "platform/Clock.h"

KX_BUILD_STAMP();

namespace {
const char* const kProc = "CKxNetDeviceTQM::DeviceProc";
}

CKxNetDeviceTQM::CKxNetDeviceTQM()
{
    CKxLogger::Log(4, KX_INFO, this, "CKxNetDeviceTQM::CKxNetDeviceTQM", "%s", "");
}

CKxNetDeviceTQM::~CKxNetDeviceTQM()
{
    CKxLogger::Log(4, KX_INFO, this, "CKxNetDeviceTQM::~CKxNetDeviceTQM", "%s", "");
    // Leave the tree from the parent's side, the order linking takes the two locks in.
    if (CKxNetObject* parent = GetParent())
        parent->UnlinkChild(this);
}

int CKxNetDeviceTQM::LinkParent(CKxNetObject* parent)
{
    // Only the atomic is touched here: the line thread may be running already.
    const int r = CKxNetObject::LinkParent(parent);
    // The ID is stored only after the base class has accepted the link, and SendEvent reads it
    // without a lock.
    if (r && parent)
        m_nParentID.store(parent->GetID());
    return r;
}

int CKxNetDeviceTQM::UnlinkParent(CKxNetObject* parent)
{
    const int r = CKxNetObject::UnlinkParent(parent);
    if (r)
        m_nParentID.store(-1);
    return r;
}

int CKxNetDeviceTQM::SendEvent(int code, const void* args, int length, bool unsolicited)
{
    m_OutMsg.SetSource(GetID());
    const int parent = m_nParentID.load();
    if (unsolicited && parent >= 0)
    {
        // A separate message keeps the requester's address in m_OutMsg intact when a connection or
        // failure event goes out while a request is still being tried.
        CKxNetMessageTQM msg;
        msg.SetSource(GetID());
        msg.SetDestination(parent);
        if (!msg.Build(code, args, length, 1))
            return 0;
        return SendMessageToParent(msg);
    }
    if (!m_OutMsg.Build(code, args, length, 1))
        return 0;
    return SendMessageToParent(m_OutMsg);
}

// TakeRequest must have set the destination of m_OutMsg. The text goes through %s so that a
// percent sign in it is not read as a format.
void CKxNetDeviceTQM::SendError(int code, const char* text)
{
    m_OutMsg.SetSource(GetID());
    if (m_OutMsg.BuildEvtErrorF(code, "%s", text))
        SendMessageToParent(m_OutMsg);
}

void CKxNetDeviceTQM::TakeRequest()
{
    // While m_nReady is 0 the queue is not popped here, so a second request waits until
    // EndRequest.
    if (!m_nReady || !PopMessage(m_InMsg) || !m_InMsg.HasData())
        return;
    m_OutMsg.SetSource(GetID());
    m_OutMsg.SetDestination(m_InMsg.GetSource());
    const int code = m_InMsg.GetCode();
    const int length = tqmwire::ArgumentLength(code);
    if (length < 0)
    {
        // Not a TQM request: nothing is answered, the poll goes on.
        CKxLogger::Log(8, KX_WARNING, this, kProc, "ignored request %d", code);
        return;
    }
    BYTE args[40] = {};
    if (length > 0 && !m_InMsg.GetArgs(args, length))
    {
        CKxLogger::Log(0, KX_ERROR, this, kProc, "request %d without its %d argument bytes", code, length);
        return;
    }
    // Checked before anything is stored, so a refused list leaves m_Store as it was.
    if (const char* why = tqmwire::CheckArguments(code, args))
    {
        CKxLogger::Log(0, KX_ERROR, this, kProc, "request %d refused: %s", code, why);
        SendError(code, KX_TEXT_BAD_ARGUMENTS);
        return;
    }
    if (const char* note = tqmwire::StoreArguments(code, args, m_Store))
        CKxLogger::Log(0, KX_WARNING, this, kProc, "request %d: %s", code, note);

    if (GetHostMode())
    {
        // Another master drives the bus: nothing is written, so every request, a reset
        // too, is refused rather than confirmed as if the sensor had carried it out.
        SendError(code, KX_TEXT_SPY_MODE);
        return;
    }
    m_nReady = 0;
    m_nRequest = code;
    m_nTries = 0;
}

void CKxNetDeviceTQM::EndRequest()
{
    m_nReady = 1;
    m_nRequest = tqmwire::kIdle;
    m_nTries = 0;
}

void CKxNetDeviceTQM::GoodTransaction()
{
    // m_nNewsPending starts at 1, so the first good turn reports the link; later turns report it
    // again only after a loss.
    if (m_nNewsPending || !m_nConnected)
    {
        const int one = 1;
        SendEvent(CKxNetMessageTQM::EVT_CONNECTION, &one, 4, true);
        m_nConnected = 1;
        m_nNewsPending = 0;
    }
    m_nFailures = 0;
}

void CKxNetDeviceTQM::FailedTransaction()
{
    const int one = 1;
    SendEvent(CKxNetMessageTQM::EVT_TRANSACTION_FAILED, &one, 4, true);
    if (m_nConnected || m_nNewsPending)
    {
        // The count is tested before it is raised: failures 1 to 41 bring it to 41 and the 42nd in
        // a row reports the loss. Both flags are then 0, so the loss is reported once and counting
        // stops until a good turn.
        if (m_nFailures > kLostAfter)
        {
            const int zero = 0;
            SendEvent(CKxNetMessageTQM::EVT_CONNECTION, &zero, 4, true);
            m_nConnected = 0;
            m_nNewsPending = 0;
        }
        else
            ++m_nFailures;
    }
    CKxLogger::Log(8, KX_WARNING, this, kProc, "Transaction failed");
}

int CKxNetDeviceTQM::ListenTurn(CKxProtocol* protocol)
{
    BYTE* reply = nullptr;
    int length = 0;
    if (!protocol || !protocol->Read(&reply, &length, kReadTimeoutMs, 1))
    {
        FailedTransaction();
        return 0;
    }
    TQM_EVENT ev;
    const char* note = nullptr;
    const tqmwire::Answer a = tqmwire::ParseHeardAnswer(GetBusAddress(), reply, length, ev, &note);
    if (note)
        CKxLogger::Log(0, KX_WARNING, this, kProc, "%s", note);
    if (a == tqmwire::Answer::Rejected || a == tqmwire::Answer::Short)
    {
        FailedTransaction();
        return 0;
    }
    GoodTransaction();
    if (a == tqmwire::Answer::Event)
        SendEvent(ev.code, ev.args, ev.length, true);
    return 1;
}

int CKxNetDeviceTQM::MasterTurn(CKxNetSocket* socket, CKxProtocol* protocol)
{
    const int64_t start = plat::GetClock().MonotonicMs();
    BYTE payload[tqmwire::kMaxPayload];
    const int n = tqmwire::BuildRequest(m_nRequest, GetBusAddress(), m_Store, payload);
    BYTE* reply = nullptr;
    int length = 0;
    // Each step runs only if the one before worked; a payload length of 0 means the request could
    // not be built and counts as a failed try.
    int ok = protocol && n > 0 && protocol->Write(payload, n, kWriteTimeoutMs, 1);
    if (ok)
        ok = protocol->Read(&reply, &length, kReadTimeoutMs, 1);

    tqmwire::Answer a = tqmwire::Answer::Rejected;
    TQM_EVENT ev;
    const char* note = nullptr;
    if (ok)
    {
        a = tqmwire::ParseAnswer(m_nRequest, GetBusAddress(), reply, length, m_Store, ev, &note);
        if (note)
            CKxLogger::Log(0, KX_WARNING, this, kProc, "answer to %d: %s", m_nRequest, note);
    }

    if (a == tqmwire::Answer::Event || a == tqmwire::Answer::NoEvent)
    {
        GoodTransaction();
        // Taken before EndRequest resets the request: idle items go to the parent, answers to the
        // requester.
        const bool idle = m_nRequest == tqmwire::kIdle;
        if (a == tqmwire::Answer::Event)
            SendEvent(ev.code, ev.args, ev.length, idle);
        EndRequest();
        return 1;
    }

    // No answer, a broken frame, someone else's answer or a short one: a failed try.
    FailedTransaction();
    // The 101st failure ends the request, since the count must exceed 100. Idle polls have no
    // limit.
    if (m_nRequest != tqmwire::kIdle && ++m_nTries > kMaxTries)
    {
        const int code = m_nRequest;
        CKxLogger::Log(0, KX_WARNING, this, kProc, "request %d not answered after %d tries", code, kMaxTries + 1);
        SendError(code, KX_TEXT_NO_RESPONSE);
        EndRequest();
    }
    else if (m_nRequest == tqmwire::kIdle)
        m_nTries = 0;

    // A dead port or a line without one fails at once: keep such turns from spinning.
    if (socket)
    {
        // A failure after 3 ms sleeps 7 more; one that used up the 100 ms read time-out adds no
        // wait.
        const int64_t spent = plat::GetClock().MonotonicMs() - start;
        if (spent < kFailPaceMs)
            socket->SleepOrStop(kFailPaceMs - spent);
    }
    return 0;
}

int CKxNetDeviceTQM::DeviceProc(CKxNetSocket* socket, CKxProtocol* protocol)
{
    // Runs first so that a request taken now goes out in this same turn.
    TakeRequest();
    if (GetHostMode())
        return ListenTurn(protocol);
    return MasterTurn(socket, protocol);
}
