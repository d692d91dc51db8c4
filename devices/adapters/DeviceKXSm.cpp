/*
 * Runs a scanning sensor and the camera wired to it as one device on a shared line. Callers queue
 * commands on two facets; each turn lets the net device work, drains both queues into messages
 * sent through m_node, then pops the events that reached the node and hands them to the sensor
 * model, the camera model or the site's event queue. On a demo site the demo step answers the
 * commands itself and the turn ends there. m_request is one shared buffer, so a message must be
 * built and sent before the next one is built.
 */
#include "devices/adapters/DeviceKXSm.h"

#include "core/base/KxException.h"
#include "core/base/KxLogger.h"
#include "devices/Socket.h"

#include <cstdio>
#include <cstring>
#include <string>

KX_BUILD_STAMP();

namespace {

constexpr const char* kProc = "CDeviceKXSm::DeviceProc";
constexpr const char* kDispatcher = "CDeviceKXSm::DeviceProcDispatcher_";
constexpr COLORREF kErrorColor = 0x0000FF;

using M = CKxNetMessageKXS;

// The sensor model is only given heads 0 and 1; target and blind reports for another head are
// refused with a warning.
bool IsHead(int head)
{
    return head == 0 || head == 1;
}

// Runs one step of a turn; an exception is logged under the step's name.
template <class F>
void Step(const void* self, const char* step, F&& body)
{
    // Catching here keeps a failing step from cancelling the steps after it in the same turn.
    try {
        body();
    } catch (...) {
        CKxLogger::Log(0, KX_ERROR, self, kProc, "%s rises exception 0x%08X", step,
                       static_cast<unsigned>(KxCurrentExceptionCode()));
    }
}

} // namespace

CDeviceKXSm::CDeviceKXSm() : CDeviceMD(DEVICE_KIND_KXS_MD)
{
    // Links the net device under the node; its events are addressed to the node.
    m_node.LinkChild(static_cast<CKxNetDeviceKXS*>(this));
    CKxLogger::Log(4, KX_INFO, static_cast<CDevice*>(this), "CDeviceKXSm::CDeviceKXSm", "%s", "");
}

CDeviceKXSm::~CDeviceKXSm()
{
    CKxLogger::Log(4, KX_INFO, static_cast<CDevice*>(this), "CDeviceKXSm::~CDeviceKXSm", "%s", "");
    // Off the line before any part goes: this waits for a transaction in progress.
    CKxNetSocketDevice::UnlinkSocket();
    m_node.UnlinkChild(nullptr);
}

// ---------------------------------------------------------------- facets

int CDeviceKXSm::Woken(int pushed)
{
    // The line is woken whether the command was queued or not, and pushed goes back unchanged, so
    // the caller still learns which it was. Without a line there is nothing to wake.
    if (CSocket* line = CDevice::GetSocket())
        line->Wake();
    return pushed;
}

int CDeviceKXSm::Commanded(int code, int pushed)
{
    // Init, reset and the Doppler records stay queued for the next turn; the moves wake.
    switch (code) {
    case PTZC_INIT:
    case PTZC_RESET:
    case PTZC_GET_DOPLER_HZ:
    case PTZC_DOPLER:
        return pushed;
    default:
        return Woken(pushed);
    }
}

// Passes the current spy flag to a new sensor at once; later changes reach it through SetHostMode.
// A null owner detaches the sensor and gets no call.
void CDeviceKXSm::SetOwner(IDeviceKXSOwner* owner)
{
    CDeviceKXS::SetOwner(owner);
    if (owner)
        owner->SetSpyMode(GetHostMode());
}

// The init command is what brings the new camera model its first ready report: DeviceProcPTZ_
// answers PTZC_INIT itself and sends nothing to the device.
void CDeviceKXSm::SetOwner(IDevicePTZOwner* owner)
{
    CDevicePTZ::SetOwner(owner);
    CDevicePTZ::CmdInit();
}

void CDeviceKXSm::SetHostMode(int spy)
{
    CKxNetDeviceMD::SetHostMode(spy);
    if (IDeviceKXSOwner* sensor = CDeviceKXS::GetOwner())
        sensor->SetSpyMode(spy);
}

// The result can be null, so it must be tested before use. exchange(1) returns the old flag: the
// first miss reads 0 and logs, later ones read 1 and stay silent. The flag is not set back when a
// sensor is attached.
IDeviceKXSOwner* CDeviceKXSm::Sensor()
{
    IDeviceKXSOwner* sensor = CDeviceKXS::GetOwner();
    if (!sensor && !m_nNoSensorLogged.exchange(1))
        CKxLogger::Log(0, KX_WARNING, static_cast<CDevice*>(this), kProc, "%s", "no sensor: report dropped");
    return sensor;
}

// ---------------------------------------------------------------- turn

int CDeviceKXSm::DeviceProc(CKxNetSocket* socket, CKxProtocol* protocol)
{
    try {
        if (DeviceProcDemo_())
            return 1;
        const int result = NetDeviceProc(socket, protocol);
        Step(this, "DeviceProcKXS_", [&] { DeviceProcKXS_(); });
        Step(this, "DeviceProcPTZ_", [&] { DeviceProcPTZ_(); });
        Step(this, "DeviceProcDispatcher_", [&] { DeviceProcDispatcher_(); });
        return result;
    } catch (...) {
        CKxLogger::Log(0, KX_ERROR, this, kProc, "Exception 0x%08X", static_cast<unsigned>(KxCurrentExceptionCode()));
    }
    return 1;
}

int CDeviceKXSm::NetDeviceProc(CKxNetSocket* socket, CKxProtocol* protocol)
{
    // The base is named on purpose: an unqualified DeviceProc() would call this class's own
    // override, which calls this method again without end.
    return CKxNetDeviceKXS::DeviceProc(socket, protocol);
}

// Needs a message already built in m_request and adds the addresses: to the net device, from the
// node on which the events arrive.
void CDeviceKXSm::SendRequest()
{
    m_request.SetDestination(GetID());
    m_request.SetSource(m_node.GetID());
    m_node.SendMessageToChild(m_request);
}

// Empties the queue in one turn. A zone or calibration table command is sent only if its data
// could be packed into the message; otherwise it is dropped and the loop goes on.
void CDeviceKXSm::DeviceProcKXS_()
{
    KXSEVENT ev;
    while (CDeviceKXS::GetCommandQueue().Pop(ev)) {
        switch (ev.code) {
        case KXSC_RESET:
            m_request.BuildCode(M::CMD_RESET);
            SendRequest();
            CKxLogger::Log(4, KX_INFO, this, kProc, "%s", "received KXSC_RESET");
            break;
        case KXSC_RESTART:
            m_request.BuildCode(M::CMD_RESTART);
            SendRequest();
            CKxLogger::Log(4, KX_INFO, this, kProc, "%s", "received KXSC_RESTART");
            break;
        case KXSC_GET_HZ:
            m_request.BuildInt(M::CMD_GET_HZ_DATA, 0); // the sensor's rays are not wanted
            SendRequest();
            break;
        case KXSC_SET_HZ:
            if (m_request.BuildHzDataCommand(M::CMD_SET_HZ_DATA, ev.hz))
                SendRequest();
            break;
        case KXSC_GET_CT:
            m_request.BuildInt(M::CMD_GET_CALIBRATION_TABLE, ev.table.nIndex);
            SendRequest();
            break;
        case KXSC_SET_CT:
            if (m_request.BuildCalibrationTableCommand(M::CMD_SET_CALIBRATION_TABLE, ev.table))
                SendRequest();
            break;
        default:
            break; // enable has no request on this device
        }
    }
}

// Each command must lead to an answer, or the camera model would go on waiting. The branches with
// continue report ready on the spot and skip the send, because continue acts on the while loop.
// The branches with break reach SendRequest(), and their answer comes later as an event through
// Dispatch.
void CDeviceKXSm::DeviceProcPTZ_()
{
    PTZEVENT ev;
    while (CDevicePTZ::GetCommandQueue().Pop(ev)) {
        switch (ev.code) {
        case PTZC_INIT:
            ReportReady();
            CKxLogger::Log(4, KX_INFO, this, kProc, "%s", "received PTZC_INIT");
            continue;
        case PTZC_RESET:
            ReportReady();
            CKxLogger::Log(4, KX_INFO, this, kProc, "%s", "received PTZC_RESET");
            continue;
        case PTZC_WIPER:
            m_request.BuildCmdWiper(ev.On());
            break;
        default:
            if (!CDevicePTZRouted::BuildRequest(ev, m_request)) {
                ReportReady(); // the Doppler records: nothing to ask the sensor's camera
                continue;
            }
            break;
        }
        SendRequest();
    }
}

// An exception that leaves Dispatch ends the loop, and messages still in the node wait for the
// next turn. Handlers wrapped in Row() catch their own, so the loop carries on after them.
int CDeviceKXSm::DeviceProcDispatcher_()
{
    try {
        CKxNetMessageKXS msg;
        while (m_node.PopMessage(msg)) {
            if (msg.HasData())
                Dispatch(msg);
        }
    } catch (...) {
        CKxLogger::Log(0, KX_ERROR, this, kDispatcher, "%s", "Exception");
    }
    return 1;
}

namespace {

// The handler of one row; an exception there is logged and the loop goes on.
template <class F>
void Row(const void* self, const char* text, F&& body)
{
    try {
        body();
    } catch (...) {
        CKxLogger::Log(0, KX_ERROR, self, kDispatcher, "%s", text);
    }
}

} // namespace

// Sorts one event by its code: movement answers and positions go to the camera model, the others
// to the sensor model or the event queue. An event whose payload can't be read is dropped without
// a callback, so a model never gets half-read data.
void CDeviceKXSm::Dispatch(const CKxNetMessageKXS& msg)
{
    const int code = msg.GetCode();
    int value = 0;
    switch (code) {
    // A refused command frees the camera just as a finished one does: without the ready report it
    // would keep waiting.
    case EVT_COMMAND_ERROR:
    case EVT_SET_IRIS:
    case EVT_MOVE_TILT:
    case EVT_MOVE_PAN:
    case EVT_MOVE_ZOOM:
    case EVT_WIPER:
        ReportReady();
        return;
    case EVT_GET_PTZ:
    case EVT_SET_PTZ: {
        int pan = 0, tilt = 0, zoom = 0;
        // Zoom comes in hundredths, so 250 is passed on as 2.5; pan and tilt go through as they
        // are.
        if (msg.GetPTZ(pan, tilt, zoom))
            ReportPosition(pan, tilt, zoom * 0.01);
        return;
    }
    case M::EVT_RESET:
    case M::EVT_RESTART:
    case M::EVT_QUIT:
    case M::EVT_FULL_RESET:
        // All four codes look the same to the sensor model, a single OnReset(). They differ only
        // in the log, where EVT_QUIT leaves no line.
        if (IDeviceKXSOwner* sensor = Sensor())
            sensor->OnReset();
        if (code == M::EVT_RESET)
            CKxLogger::Log(4, KX_INFO, this, kProc, "%s", "received CKxNetMessageKXS::EVT_RESET");
        else if (code == M::EVT_RESTART)
            CKxLogger::Log(4, KX_INFO, this, kProc, "%s", "received CKxNetMessageKXS::EVT_RESTART");
        else if (code == M::EVT_FULL_RESET)
            CKxLogger::Log(4, KX_INFO, this, kProc, "%s", "received CKxNetMessageKXS::EVT_FULL_RESET");
        return;
    case M::EVT_TARGET:
        Row(this, "Exception during EVT_TARGET", [&] { OnTargetEvent(msg); });
        return;
    case M::EVT_ERROR:
        Row(this, "Exception during EVT_ERROR", [&] { OnErrorEvent(msg); });
        return;
    case M::EVT_BLIND: {
        int a[2] = {0, 0};
        if (!msg.GetInts(a, 2))
            return;
        if (!IsHead(a[0])) {
            CKxLogger::Log(0, KX_WARNING, this, kProc, "received CKxNetMessageKXS::EVT_BLIND with unknown head %d", a[0]);
            return;
        }
        // A blind report is passed on as a target of kind 20, with the second integer in the
        // angle's place and no distance: {1, 45} becomes OnTarget(1, 20, 45, 0.0).
        if (IDeviceKXSOwner* sensor = Sensor())
            sensor->OnTarget(a[0], 20, a[1], 0.0);
        return;
    }
    case M::EVT_CONNECTION:
        Row(this, "Exception during EVT_CONNECTION", [&] {
            if (msg.GetInt(value))
                if (IDeviceKXSOwner* sensor = Sensor())
                    sensor->OnConnection(value);
        });
        return;
    case M::EVT_VOLTAGE:
    case M::EVT_GET_HZ_DATA_PROGRESS:
    case M::EVT_SET_HZ_DATA_PROGRESS:
    case M::EVT_GET_CALIBRATION_TABLE_PROGRESS:
    case M::EVT_SET_CALIBRATION_TABLE_PROGRESS: {
        // These five events carry one integer each, so it is read once here and the code only
        // picks the callback.
        if (!msg.GetInt(value))
            return;
        IDeviceKXSOwner* sensor = Sensor();
        if (!sensor)
            return;
        if (code == M::EVT_VOLTAGE)
            sensor->OnPower(value);
        else if (code == M::EVT_GET_HZ_DATA_PROGRESS)
            sensor->OnGetHZProgress(value);
        else if (code == M::EVT_SET_HZ_DATA_PROGRESS)
            sensor->OnSetHZProgress(value);
        else if (code == M::EVT_GET_CALIBRATION_TABLE_PROGRESS)
            sensor->OnGetCTProgress(value);
        else
            sensor->OnSetCTProgress(value);
        return;
    }
    case M::EVT_GET_HZ_DATA:
    case M::EVT_SET_HZ_DATA: {
        // Both answers carry a zone array in the same form; only the callback tells a read from a
        // write.
        KXS_HZ_ARRAY zones;
        if (!msg.GetEvtGetHzData(zones))
            return;
        if (IDeviceKXSOwner* sensor = Sensor()) {
            if (code == M::EVT_GET_HZ_DATA)
                sensor->OnGetHZ(zones);
            else
                sensor->OnSetHZ(zones);
        }
        return;
    }
    case M::EVT_GET_CALIBRATION_TABLE: {
        KXS_CALIBRATION_TABLE table;
        // The answer is read with the set command's reader, as the table has the same layout in
        // both directions.
        if (msg.GetCmdSetCalibrationTable(table))
            if (IDeviceKXSOwner* sensor = Sensor())
                sensor->OnGetCT(table);
        return;
    }
    case M::EVT_SET_CALIBRATION_TABLE:
        Row(this, "Exception during EVT_SET_CALIBRATION_TABLE", [&] {
            KXS_CALIBRATION_TABLE table;
            if (msg.GetCmdSetCalibrationTable(table))
                if (IDeviceKXSOwner* sensor = Sensor())
                    sensor->OnSetCT(table);
        });
        return;
    case M::EVT_OPERATION_MODE:
        Row(this, "Exception during EVT_OPERATION_MODE", [&] {
            CKxLogger::Log(8, KX_INFO, this, kDispatcher, "%s", "CKxDeviceKXS::EVT_OPERATION_MODE");
            if (msg.GetInt(value))
                if (IDeviceKXSOwner* sensor = Sensor())
                    sensor->OnOperationMode(value);
        });
        return;
    default:
        CKxLogger::Log(4, KX_INFO, this, kProc, "received unknown message %d", code);
        return;
    }
}

// Filters a report before the sensor sees it. Kinds 8 and 12 are dropped first, without a log and
// whatever the head. Then the head must be 0 or 1, and the kind 0, 4 or 20. So head 1 with kind 4
// passes with its distance, head 2 with kind 4 is refused with a warning, and head 1 with kind 20
// passes with the distance set to 0.0.
void CDeviceKXSm::OnTargetEvent(const CKxNetMessageKXS& msg)
{
    KXS_TARGET t;
    if (!msg.GetTarget(t))
        return;
    const int head = t.bHead;
    const int kind = t.bKind;
    if (kind == 8 || kind == 12)
        return;
    if (kind != 20)
        CKxLogger::Log(8, KX_INFO, this, kProc, "%d %d", head, kind);
    // The sensor keeps data per head: any other head is refused, blind reports included.
    if (!IsHead(head)) {
        CKxLogger::Log(0, KX_WARNING, this, kProc, "received CKxNetMessageKXS::EVT_TARGET with unknown type %d", kind);
        return;
    }
    if (kind != 0 && kind != 4 && kind != 20) {
        CKxLogger::Log(0, KX_WARNING, this, kProc, "received CKxNetMessageKXS::EVT_TARGET of unknown kind %d", kind);
        return;
    }
    if (IDeviceKXSOwner* sensor = Sensor())
        sensor->OnTarget(head, kind, t.dAngle, kind == 20 ? 0.0 : t.dDistance);
}

// Turns a fault reported by the device into an event for the site. The block holds the technical
// flag in bytes 0 to 3, the type in bytes 4 to 7 and the text from byte 8 on.
void CDeviceKXSm::OnErrorEvent(const CKxNetMessageKXS& msg)
{
    BYTE block[M::kErrorArgs];
    if (!msg.GetArgs(block, sizeof block))
        return;
    int technical = 0, type = 0;
    // memcpy avoids reading integers through a cast byte pointer, which could be misaligned. The
    // bytes are taken in the host's own order.
    std::memcpy(&technical, block, 4);
    std::memcpy(&type, block + 4, 4);
    // A device no sensor owns reports nothing, its faults included.
    IDeviceKXSOwner* sensor = Sensor();
    if (!sensor)
        return;
    EVENT ev;
    ClearEvent(ev);
    ev.kind = EVENT_ERRORS;
    GetLocalFileTime(ev.time);
    ev.color = kErrorColor;
    ev.index = 0;
    // The sensor travels in the pointer field, never in a 32-bit one.
    ev.object = sensor;
    // A technical event gets a text made here from the sensor's name and the type; snprintf cuts
    // it at 259 characters plus the terminator. Other events carry the text the device sent.
    if (technical == 1) {
        ev.subState = 1;
        const std::string name = sensor->GetSensorName();
        char text[260];
        std::snprintf(text, sizeof text, "%s technical event type <%d>", name.c_str(), type);
        SetEventText(ev, text);
    } else {
        // The device's own text, bounded: it may come without its terminator.
        const char* text = reinterpret_cast<const char*>(block + 8);
        SetEventText(ev, std::string_view(text, ::strnlen(text, KX_EVT_ERROR_TEXT)));
    }
    // A device can be without a line, a line without a site, or a site without a queue. Each case
    // ends in a null queue and gives the same error log as a refused push.
    CSocket* line = CDevice::GetSocket();
    ISocketOwner* site = line ? line->GetOwner() : nullptr;
    CEventQueue* queue = site ? site->GetEventQueue() : nullptr;
    if (!queue || !queue->Push(&ev))
        CKxLogger::Log(0, KX_ERROR, this, kProc, "error event of type %d not posted", type);
}

// ---------------------------------------------------------------- demo

int CDeviceKXSm::IsDemo() const
{
    CSocket* line = CDevice::GetSocket();
    ISocketOwner* site = line ? line->GetOwner() : nullptr;
    return site && site->IsDemo() ? 1 : 0;
}

// An object with several bases has several addresses: its CDevice and CDeviceKXS parts can lie at
// different places. The record holds a bare pointer, so each form is compared. Null matches
// nothing.
bool CDeviceKXSm::IsDemoTarget(const void* object) const
{
    return object && (object == static_cast<const CDevice*>(this) || object == static_cast<const CDeviceKXS*>(this) ||
                      object == static_cast<const void*>(this));
}

int CDeviceKXSm::PostDemo(const EVENT& ev)
{
    return m_demoInbox.Push(ev);
}

// A demo target looks like an ordinary one of kind 0 on head 0; only the angle and distance come
// from the record.
void CDeviceKXSm::TakeDemo(const EVENT& ev)
{
    const EVENT_DEMO demo = GetEventPayload<EVENT_DEMO>(ev);
    if (IDeviceKXSOwner* sensor = Sensor())
        sensor->OnTarget(0, 0, demo.angle, demo.distance);
}

void CDeviceKXSm::RouteDemo(const EVENT& ev)
{
    // The line has one queue for all its devices: a record for another one goes to it.
    if (CKxNetSocket* line = CKxNetSocketDevice::GetSocket()) {
        // Held over the walk and the push, so the other device is used only under the line's
        // device lock. The push just fills its inbox; its sensor is called later, in that device's
        // own turn.
        CKxLock lock(line->GetDeviceLock());
        const int n = line->GetDeviceCount();
        for (int i = 0; i < n; ++i) {
            // The line can carry devices of other classes; for those the cast gives null and they
            // are passed over.
            auto* other = dynamic_cast<CDeviceKXSm*>(line->GetDevice(i));
            if (other && other != this && other->IsDemoTarget(ev.object)) {
                if (!other->PostDemo(ev))
                    CKxLogger::Log(0, KX_WARNING, this, kProc, "%s", "demo target dropped: inbox full");
                return;
            }
        }
    }
    CKxLogger::Log(4, KX_INFO, this, kProc, "%s", "demo target for no device of the line dropped");
}

// Returns 0 outside demo, so that DeviceProc goes on, and 1 once it has served the whole turn. It
// takes over the queues the normal steps would drain, answering each camera command at once, then
// handles demo targets from the inbox and the line.
int CDeviceKXSm::DeviceProcDemo_()
{
    if (!IsDemo())
        return 0;
    PTZEVENT p;
    while (CDevicePTZ::GetCommandQueue().Pop(p)) {
        // A set position is echoed but not kept: after a set to 30, 10, 2 a get still reports 0,
        // 0, 0.
        if (p.code == PTZC_INIT || p.code == PTZC_GET_PTZ)
            ReportPosition(0, 0, 0);
        else if (p.code == PTZC_SET_PTZ)
            ReportPosition(p.Pan(), p.Tilt(), p.Zoom());
        else
            ReportReady(); // nothing moves in demo, but the camera must not wait for it
    }
    KXSEVENT k;
    while (CDeviceKXS::GetCommandQueue().Pop(k)) {
        // Enable has no answer to give, so it is skipped before Sensor() is asked and can't use up
        // the one-time warning.
        IDeviceKXSOwner* sensor = k.code == KXSC_ENABLE ? nullptr : Sensor();
        if (!sensor)
            continue;
        // Each request is answered as the sensor would, so the sensor model never waits.
        switch (k.code) {
        case KXSC_RESET:
        case KXSC_RESTART: sensor->OnReset(); break;
        case KXSC_GET_HZ: sensor->OnGetHZ(KXS_HZ_ARRAY()); break;
        case KXSC_SET_HZ: sensor->OnSetHZ(k.hz); break;
        case KXSC_GET_CT: sensor->OnGetCT(k.table); break;
        case KXSC_SET_CT: sensor->OnSetCT(k.table); break;
        default: break;
        }
    }
    EVENT ev;
    while (m_demoInbox.Pop(ev))
        TakeDemo(ev);
    if (CSocket* line = CDevice::GetSocket()) {
        // Takes at most one record from the line's queue per turn. The pop comes before the test
        // of the kind, so a record of another kind is consumed as well.
        if (line->GetEventQueue().Pop(&ev) && ev.kind == EVENT_DEMO_TARGET) {
            if (IsDemoTarget(ev.object))
                TakeDemo(ev);
            else
                RouteDemo(ev);
        }
    }
    // The flag starts at 1 and exchange(0) hands that out once, so the mode is announced in the
    // first demo turn only.
    if (m_nReportModeOnce.exchange(0))
        if (IDeviceKXSOwner* sensor = Sensor())
            sensor->OnOperationMode(1);
    // With no wire traffic to slow it down, a demo turn would otherwise be followed at once by the
    // next.
    if (CKxNetSocket* line = CKxNetSocketDevice::GetSocket())
        line->SleepOrStop(10);
    return 1;
}
