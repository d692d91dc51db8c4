/*
 * Connects applications to the line devices of one installed service. Requests go down from the
 * application to its device under m_mutex, and the device's events come back through Post into a
 * queue with its own lock, which the application empties with GetMessage. A line must be open
 * before a call is made, and the call must be deallocated before the next one on that line.
 * Handles are checked against the open line and the current call, so an old or zero handle is
 * refused.
 */
#include "console/phone/KxLineApi.h"

#include "console/phone/KxPhoneCommand.h"
#include "core/base/KxLogger.h"

KX_BUILD_STAMP();

namespace {
// Guards only the pointer. Each application holds its own reference, so installing another service
// leaves the devices of a running one alive.
std::mutex g_serviceMutex;
std::shared_ptr<CKxLineService> g_service;
} // namespace

const char* LineErrorName(LONG code)
{
    switch (code) {
    case LINEERR_OPERATIONUNAVAIL: return "LINEERR_OPERATIONUNAVAIL";
    case LINEERR_BADDEVICEID: return "LINEERR_BADDEVICEID";
    case LINEERR_INUSE: return "LINEERR_INUSE";
    case LINEERR_INVALADDRESS: return "LINEERR_INVALADDRESS";
    case LINEERR_INVALCALLSTATE: return "LINEERR_INVALCALLSTATE";
    case LINEERR_INVALHANDLE: return "LINEERR_INVALHANDLE";
    case LINEERR_INCOMPATIBLEVERSION: return "LINEERR_INCOMPATIBLEVERSION";
    case LINEERR_OPERATIONFAILED: return "LINEERR_OPERATIONFAILED";
    case LINEERR_NODIALTONE: return "LINEERR_NODIALTONE";
    case LINEERR_TIMEOUT: return "LINEERR_TIMEOUT";
    case LINEERR_NOMESSAGE: return "LINEERR_NOMESSAGE";
    case LINEERR_RESOURCEUNAVAIL: return "LINEERR_RESOURCEUNAVAIL";
    default: return "UNKNOWN";
    }
}

// A call state is named by param1 as well; a state without a case here still shows as a call
// state, not as an unknown message.
std::string LineMessageName(const LINEMESSAGE& m)
{
    switch (m.message) {
    case LINE_CLOSE: return "LINE_CLOSE";
    case LINE_LINEDEVSTATE: return "LINE_LINEDEVSTATE";
    case LINE_MONITORDIGITS: return "LINE_MONITORDIGITS";
    case LINE_REPLY: return "LINE_REPLY";
    case LINE_CALLSTATE:
        switch (m.param1) {
        case LINECALLSTATE_IDLE: return "LINE_CALLSTATE LINECALLSTATE_IDLE";
        case LINECALLSTATE_OFFERING: return "LINE_CALLSTATE LINECALLSTATE_OFFERING";
        case LINECALLSTATE_DIALTONE: return "LINE_CALLSTATE LINECALLSTATE_DIALTONE";
        case LINECALLSTATE_DIALING: return "LINE_CALLSTATE LINECALLSTATE_DIALING";
        case LINECALLSTATE_RINGBACK: return "LINE_CALLSTATE LINECALLSTATE_RINGBACK";
        case LINECALLSTATE_BUSY: return "LINE_CALLSTATE LINECALLSTATE_BUSY";
        case LINECALLSTATE_PROCEEDING: return "LINE_CALLSTATE LINECALLSTATE_PROCEEDING";
        case LINECALLSTATE_CONNECTED: return "LINE_CALLSTATE LINECALLSTATE_CONNECTED";
        case LINECALLSTATE_DISCONNECTED: return "LINE_CALLSTATE LINECALLSTATE_DISCONNECTED";
        default: return "LINE_CALLSTATE LINECALLSTATE_UNKNOWN";
        }
    default: return "UNKNOWN MESSAGE";
    }
}

void CKxLineService::Install(std::shared_ptr<CKxLineService> service)
{
    std::lock_guard<std::mutex> g(g_serviceMutex);
    g_service = std::move(service);
}

std::shared_ptr<CKxLineService> CKxLineService::Current()
{
    std::lock_guard<std::mutex> g(g_serviceMutex);
    return g_service;
}

LONG CKxLineApp::Initialize(const char* appName, std::unique_ptr<CKxLineApp>* app, DWORD* devices)
{
    (void)appName;
    std::shared_ptr<CKxLineService> s = CKxLineService::Current();
    if (!s || !app)
        return LINEERR_OPERATIONUNAVAIL;
    // The constructor is private, so std::make_unique cannot reach it.
    app->reset(new CKxLineApp(s));
    if (devices)
        *devices = static_cast<DWORD>(s->Devices().size());
    return 0;
}

CKxLineApp::~CKxLineApp()
{
    // The device was given this object as its event receiver and must let go of it before the
    // object is gone.
    if (m_open)
        Close(m_open);
}

LONG CKxLineApp::NegotiateAPIVersion(DWORD device, DWORD low, DWORD high, DWORD* version)
{
    if (device >= m_service->Devices().size())
        return LINEERR_BADDEVICEID;
    // The two ranges must overlap, and the answer is the highest version in both: 0x10000 to
    // 0x10004 gives 0x10004, 0x10000 to 0x30000 gives 0x20002, and 0x20003 to 0x30000 is refused.
    if (low > kLineApiHigh || high < kLineApiLow || low > high)
        return LINEERR_INCOMPATIBLEVERSION;
    if (version)
        *version = high < kLineApiHigh ? high : kLineApiHigh;
    return 0;
}

LONG CKxLineApp::GetDevCaps(DWORD device, DWORD version, std::string* name)
{
    if (device >= m_service->Devices().size())
        return LINEERR_BADDEVICEID;
    if (version < kLineApiLow || version > kLineApiHigh)
        return LINEERR_INCOMPATIBLEVERSION;
    if (name)
        *name = m_service->Devices()[device]->Name();
    return 0;
}

LONG CKxLineApp::Open(DWORD device, DWORD version, HLINE* line)
{
    std::lock_guard<std::mutex> g(m_mutex);
    if (device >= m_service->Devices().size())
        return LINEERR_BADDEVICEID;
    if (version < kLineApiLow || version > kLineApiHigh)
        return LINEERR_INCOMPATIBLEVERSION;
    if (m_open)
        return LINEERR_INUSE;
    // The device may refuse with a code of its own, which goes to the caller unchanged; m_open is
    // then still 0.
    const LONG rc = m_service->Devices()[device]->Open(this);
    if (rc != 0)
        return rc;
    // The handle is the index plus one, so that 0 can mean no line: device 0 gets handle 1.
    m_open = device + 1;
    if (line)
        *line = m_open;
    return 0;
}

// Callers hold m_mutex. The plain pointer stays valid because m_service keeps the devices alive.
CKxLineDevice* CKxLineApp::DeviceOf(HLINE line) const
{
    if (!line || line != m_open || line > m_service->Devices().size())
        return nullptr;
    return m_service->Devices()[line - 1].get();
}

LONG CKxLineApp::MakeCall(HLINE line, HCALL* call, const char* number)
{
    std::lock_guard<std::mutex> g(m_mutex);
    CKxLineDevice* d = DeviceOf(line);
    if (!d)
        return LINEERR_INVALHANDLE;
    // The earlier call blocks a new one until Deallocate or Close, even after it was dropped.
    if (m_call)
        return LINEERR_INVALCALLSTATE;
    // Only dialable characters reach a modem: anything else could be a command to it.
    if (!KxIsDialableNumber(number))
        return LINEERR_INVALADDRESS;
    // Clearing the top bit keeps an id from being negative as a LONG, which is how callers tell it
    // from a failure code. After 0x7FFFFFFF comes 0, still a success.
    const DWORD id = m_nextRequest++ & 0x7FFFFFFF;
    const LONG rc = d->MakeCall(id, number);
    if (rc != 0)
        return rc;
    // With one call per line, the call handle is simply the line handle.
    m_call = line;
    if (call)
        *call = m_call;
    return static_cast<LONG>(id);
}

LONG CKxLineApp::Drop(HCALL call)
{
    std::lock_guard<std::mutex> g(m_mutex);
    CKxLineDevice* d = call && call == m_call ? DeviceOf(m_open) : nullptr;
    if (!d)
        return LINEERR_INVALHANDLE;
    const DWORD id = m_nextRequest++ & 0x7FFFFFFF;
    const LONG rc = d->Drop(id);
    // Only asks for the hang-up; m_call stays set, so the caller still has to deallocate the call.
    return rc != 0 ? rc : static_cast<LONG>(id);
}

LONG CKxLineApp::Deallocate(HCALL call)
{
    std::lock_guard<std::mutex> g(m_mutex);
    CKxLineDevice* d = call && call == m_call ? DeviceOf(m_open) : nullptr;
    if (!d)
        return LINEERR_INVALHANDLE;
    d->Deallocate();
    // The line stays open, so another call can be made on it.
    m_call = 0;
    return 0;
}

LONG CKxLineApp::Close(HLINE line)
{
    std::lock_guard<std::mutex> g(m_mutex);
    CKxLineDevice* d = DeviceOf(line);
    if (!d)
        return LINEERR_INVALHANDLE;
    // A call still held is released before its line closes. Messages already queued are kept and
    // can still be read afterwards.
    if (m_call)
        d->Deallocate();
    d->Close();
    m_call = 0;
    m_open = 0;
    return 0;
}

LONG CKxLineApp::MonitorDigits(HCALL call, bool on)
{
    std::lock_guard<std::mutex> g(m_mutex);
    CKxLineDevice* d = call && call == m_call ? DeviceOf(m_open) : nullptr;
    if (!d)
        return LINEERR_INVALHANDLE;
    return d->MonitorDigits(on);
}

LONG CKxLineApp::GetAudioOut(HCALL call, KxAudioSinkPtr* sink)
{
    std::lock_guard<std::mutex> g(m_mutex);
    CKxLineDevice* d = call && call == m_call ? DeviceOf(m_open) : nullptr;
    if (!d)
        return LINEERR_INVALHANDLE;
    KxAudioSinkPtr s = d->AudioOut();
    if (!s)
        return LINEERR_RESOURCEUNAVAIL;
    if (sink)
        *sink = std::move(s);
    return 0;
}

LONG CKxLineApp::GetMessage(LINEMESSAGE* msg)
{
    std::lock_guard<std::mutex> g(m_queueMutex);
    if (m_queue.empty()) {
        // The event stands for a queue that is not empty. It is reset under the lock Post sets it
        // with, so a message arriving at this moment cannot lose its signal.
        m_event.Reset();
        return LINEERR_NOMESSAGE;
    }
    // With a null msg the message is still taken from the queue and lost.
    if (msg)
        *msg = m_queue.front();
    m_queue.pop_front();
    if (m_queue.empty())
        m_event.Reset();
    return 0;
}

size_t CKxLineApp::PendingMessages() const
{
    std::lock_guard<std::mutex> g(m_queueMutex);
    return m_queue.size();
}

// Takes only the queue lock, so a device may report from inside a request that the application
// makes under m_mutex. When the queue is full the new message is dropped and the older ones stay.
void CKxLineApp::Post(const LINEMESSAGE& m)
{
    std::lock_guard<std::mutex> g(m_queueMutex);
    // A runaway device cannot grow the queue without end.
    if (m_queue.size() >= 1000) {
        CKxLogger::Log(0, KX_ERROR, this, "CKxLineApp::Post", "Message queue full, %s dropped",
                       LineMessageName(m).c_str());
        return;
    }
    m_queue.push_back(m);
    m_event.Set();
}

void CKxLineApp::OnLineReply(DWORD requestId, LONG result) { Post({LINE_REPLY, requestId, result}); }
void CKxLineApp::OnLineCallState(DWORD state) { Post({LINE_CALLSTATE, state, 0}); }
// Going through unsigned char keeps a char above 127 from turning into a huge DWORD; the digit '5'
// arrives as 53.
void CKxLineApp::OnLineDigit(char digit) { Post({LINE_MONITORDIGITS, static_cast<unsigned char>(digit), 0}); }
void CKxLineApp::OnLineMessage(DWORD message, DWORD param) { Post({message, param, 0}); }
