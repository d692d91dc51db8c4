// Our own telephone line API: applications, line devices with one outgoing call each,
// asynchronous requests answered by replies, and messages behind one event.
#pragma once

#include "console/phone/KxAudioSink.h"
#include "platform/Event.h"
#include "platform/WinTypes.h"

#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

using HLINE = DWORD;
using HCALL = DWORD;

// Result codes: 0 and request ids are success, these are failures. The "not available"
// code keeps its traditional value, which callers and logs have known for years.
enum : LONG {
    LINEERR_OPERATIONUNAVAIL = static_cast<LONG>(0x80000049),
    LINEERR_BADDEVICEID = static_cast<LONG>(0x80000101),
    LINEERR_INUSE = static_cast<LONG>(0x80000102),
    LINEERR_INVALADDRESS = static_cast<LONG>(0x80000103),
    LINEERR_INVALCALLSTATE = static_cast<LONG>(0x80000104),
    LINEERR_INVALHANDLE = static_cast<LONG>(0x80000105),
    LINEERR_INCOMPATIBLEVERSION = static_cast<LONG>(0x80000106),
    LINEERR_OPERATIONFAILED = static_cast<LONG>(0x80000107),
    LINEERR_NODIALTONE = static_cast<LONG>(0x80000108),
    LINEERR_TIMEOUT = static_cast<LONG>(0x80000109),
    LINEERR_NOMESSAGE = static_cast<LONG>(0x8000010A),
    LINEERR_RESOURCEUNAVAIL = static_cast<LONG>(0x8000010B),
};
const char* LineErrorName(LONG code);

enum : DWORD {
    LINE_CALLSTATE = 2,
    LINE_CLOSE = 3,
    LINE_LINEDEVSTATE = 8,
    LINE_MONITORDIGITS = 9,
    LINE_REPLY = 12,
};
enum : DWORD {
    LINECALLSTATE_IDLE = 0x1,
    LINECALLSTATE_OFFERING = 0x2,
    LINECALLSTATE_DIALTONE = 0x8,
    LINECALLSTATE_DIALING = 0x10,
    LINECALLSTATE_RINGBACK = 0x20,
    LINECALLSTATE_BUSY = 0x40,
    LINECALLSTATE_PROCEEDING = 0x200,
    LINECALLSTATE_CONNECTED = 0x100,
    LINECALLSTATE_DISCONNECTED = 0x4000,
    LINECALLSTATE_UNKNOWN = 0x8000,
};
// LINE_LINEDEVSTATE: the device went out of service (its port lost) or came back.
enum : DWORD {
    LINEDEVSTATE_INSERVICE = 0x40,
    LINEDEVSTATE_OUTOFSERVICE = 0x80,
};
inline constexpr DWORD kLineApiLow = 0x10000;
inline constexpr DWORD kLineApiHigh = 0x20002;

struct LINEMESSAGE
{
    DWORD message = 0;
    DWORD param1 = 0; // call state, digit character, request id
    LONG param2 = 0;  // reply result
};
// Name of a message for the log; call states named as "LINE_CALLSTATE LINECALLSTATE_...".
std::string LineMessageName(const LINEMESSAGE& m);

// What an open device reports; any thread may call, never with a device lock held
// that the application could be waiting for.
class IKxLineEvents
{
public:
    virtual ~IKxLineEvents() = default;
    virtual void OnLineReply(DWORD requestId, LONG result) = 0;
    virtual void OnLineCallState(DWORD state) = 0;
    virtual void OnLineDigit(char digit) = 0;
    virtual void OnLineMessage(DWORD message, DWORD param) = 0;
};

// One line device (a voice modem). A device is open for one application at a time and
// carries at most one call. Requests return at once: 0 when taken (the reply follows
// through the events), a failure code when refused.
class CKxLineDevice
{
public:
    virtual ~CKxLineDevice() = default;
    virtual std::string Name() const = 0;
    virtual LONG Open(IKxLineEvents* events) = 0;
    // No event arrives once Close has returned.
    virtual void Close() = 0;
    virtual LONG MakeCall(DWORD requestId, const std::string& number) = 0;
    virtual LONG Drop(DWORD requestId) = 0;
    virtual void Deallocate() = 0;
    virtual LONG MonitorDigits(bool on) = 0;
    // The call's audio path towards the called party; null without a call.
    virtual KxAudioSinkPtr AudioOut() = 0;
};
using KxLineDevicePtr = std::shared_ptr<CKxLineDevice>;

// The devices the console may dial on. Without an installed service every application
// fails to start with LINEERR_OPERATIONUNAVAIL.
class CKxLineService
{
public:
    explicit CKxLineService(std::vector<KxLineDevicePtr> devices) : m_devices(std::move(devices)) {}
    const std::vector<KxLineDevicePtr>& Devices() const { return m_devices; }

    static void Install(std::shared_ptr<CKxLineService> service);
    static std::shared_ptr<CKxLineService> Current();

private:
    std::vector<KxLineDevicePtr> m_devices;
};

// One application's view of the devices: opens lines, places calls, queues messages.
class CKxLineApp final : private IKxLineEvents
{
public:
    ~CKxLineApp() override;
    // LINEERR_OPERATIONUNAVAIL without a service.
    static LONG Initialize(const char* appName, std::unique_ptr<CKxLineApp>* app, DWORD* devices);

    plat::Event* MessageEvent() { return &m_event; }
    LONG NegotiateAPIVersion(DWORD device, DWORD low, DWORD high, DWORD* version);
    LONG GetDevCaps(DWORD device, DWORD version, std::string* name);
    LONG Open(DWORD device, DWORD version, HLINE* line);
    // A request id (0 or more) or a failure; the number is checked before it goes out.
    LONG MakeCall(HLINE line, HCALL* call, const char* number);
    LONG Drop(HCALL call);
    LONG Deallocate(HCALL call);
    LONG Close(HLINE line);
    LONG MonitorDigits(HCALL call, bool on);
    LONG GetAudioOut(HCALL call, KxAudioSinkPtr* sink);
    // Next queued message, LINEERR_NOMESSAGE when there is none (never waits).
    LONG GetMessage(LINEMESSAGE* msg);
    size_t PendingMessages() const;

private:
    explicit CKxLineApp(std::shared_ptr<CKxLineService> s) : m_service(std::move(s)) {}
    void OnLineReply(DWORD requestId, LONG result) override;
    void OnLineCallState(DWORD state) override;
    void OnLineDigit(char digit) override;
    void OnLineMessage(DWORD message, DWORD param) override;
    void Post(const LINEMESSAGE& m);
    CKxLineDevice* DeviceOf(HLINE line) const;

    std::shared_ptr<CKxLineService> m_service;
    mutable std::mutex m_mutex; // the open lines and the request ids
    mutable std::mutex m_queueMutex;
    std::deque<LINEMESSAGE> m_queue;
    plat::Event m_event{true, false};
    HLINE m_open = 0; // device + 1 of the open line (one line per application)
    HCALL m_call = 0;
    DWORD m_nextRequest = 1;
};
