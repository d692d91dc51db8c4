/*
 * Takes requests from the device's message queue, passes them on as bus commands, and reports
 * answers and sensor news as messages to other objects. Each pass of DeviceProc pops at most one
 * request, notes its sender in m_nRequester, hands it to ServeCamera or ServeKxs, and then gives
 * the bus its write and read turn. The OnEvt methods build their message in the shared m_out, and
 * Route then addresses it to the requester or to the parent. Camera requests go one at a time:
 * m_nPtzInFlight marks the slot as taken, later ones wait in m_parking, and ReleaseCamera brings
 * them back. In host mode another master owns the bus, so requests are answered on the spot and
 * the device just listens.
 */
#include "drivers/kxs/KxNetDeviceKXS.h"

#include "core/base/KxException.h"
#include "core/base/KxLogger.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

KX_BUILD_STAMP();

namespace {

// Codes 12 and 17 lie outside both this set and the 18 to 52 range of ServeKxs, so DeviceProc
// answers them as unknown commands. ServeCamera has a case for each of the 14 codes accepted here,
// with its default branches standing for the last one; a code added here needs its own case there.
inline bool IsCameraCode(int code) { return (code >= 2 && code <= 11) || (code >= 13 && code <= 16); }

// ServeCamera and ServeKxs log under this name too, since they run as steps of DeviceProc.
constexpr const char* kProc = "CKxNetDeviceKXS::DeviceProc";

} // namespace

CKxNetDeviceKXS::CKxNetDeviceKXS()
{
    CKxLogger::Log(4, KX_INFO, this, "CKxNetDeviceKXS::CKxNetDeviceKXS", "%s", "");
}

CKxNetDeviceKXS::~CKxNetDeviceKXS()
{
    // Off the line first: the line thread must not run this device while it goes.
    UnlinkSocket();
    CKxLogger::Log(4, KX_INFO, this, "CKxNetDeviceKXS::~CKxNetDeviceKXS", "%s", "");
}

// Succeeds only when the base class accepts the link and the parent is not null; otherwise it
// returns 0 and the parent ID stored earlier stays as it was. The ID is atomic because Route reads
// it on the line thread while linking may happen on another.
int CKxNetDeviceKXS::LinkParent(CKxNetObject* parent)
{
    // Only the ID is kept here: the output message belongs to the line thread.
    const int r = CKxNetObject::LinkParent(parent);
    if (r && parent) {
        m_nParentID.store(parent->GetID());
        return 1;
    }
    return 0;
}

// News the sensor gives unasked goes to the parent, and so does an answer when no requester is
// known (ID 0). With requester 7, an answer goes to 7 and an alarm still goes to the parent.
void CKxNetDeviceKXS::Route(bool unsolicited)
{
    m_out.SetDestination(unsolicited || m_nRequester == 0 ? m_nParentID.load() : m_nRequester);
    m_out.SetSource(GetID());
}

// Expects m_out to be built already. The address is set here, just before sending, because m_out
// is reused and may still carry the destination of the message before.
void CKxNetDeviceKXS::Send(bool unsolicited)
{
    Route(unsolicited);
    SendMessageToParent(m_out);
}

// Frees the camera slot and, with requeue set, moves one parked request back to the device's own
// queue, where a later DeviceProc pass serves it like a new one. One is enough, because the slot
// holds a single request and the release after that one fetches the next. Without requeue the
// parked requests stay where they are.
void CKxNetDeviceKXS::ReleaseCamera(bool requeue)
{
    m_nPtzInFlight = 0;
    if (!requeue)
        return;
    CKxNetMessage parked;
    if (m_parking.PopMessage(parked))
        PushMessage(parked);
}

// ---------------------------------------------------------------- serving requests

void CKxNetDeviceKXS::ServeCamera(int code)
{
    // Arguments are read before the host-mode and slot checks, so a request that is too short is
    // dropped with a log line and no answer, and never gets parked. The array is zeroed, and each
    // code fills just as many values as it uses.
    int v[3] = {0, 0, 0};
    DOPLER_MASK mask;
    bool ok = true;
    switch (code) {
    case CMD_SET_PTZ:
    case CMD_SET_DOPLER:
        ok = m_in.GetInts(v, 3);
        break;
    case CMD_MOVE_PAN:
    case CMD_MOVE_TILT:
    case CMD_MOVE_ZOOM:
    case CMD_MOVE_FOCUS:
        ok = m_in.GetInts(v, 2);
        break;
    case CMD_SET_IRIS:
    case CMD_SET_FOCUS:
    case CMD_WIPER:
        ok = m_in.GetInts(v, 1);
        break;
    case CMD_SET_DOPLER_MASK:
        ok = m_in.GetDoplerMask(mask);
        break;
    // The four codes that only read something carry no arguments, so ok stays true for them.
    default:
        break;
    }
    if (!ok) {
        CKxLogger::Log(0, KX_WARNING, this, kProc, "request %d too short (%d bytes), dropped", code, m_in.GetSize());
        return;
    }
    if (GetHostMode()) {
        // Another master drives the bus: answer at once, write nothing.
        switch (code) {
        // Set and move requests get their own values back as if carried out, while the get
        // requests are answered with zeros. Each of these events passes through ReleaseCamera, so
        // requests parked before host mode began also drain here, one for each answer.
        case CMD_GET_PTZ: OnEvtGetPTZ(0, 0, 0); break;
        case CMD_SET_PTZ: OnEvtSetPTZ(v[0], v[1], v[2]); break;
        case CMD_SET_IRIS: OnEvtSetIris(v[0]); break;
        case CMD_SET_FOCUS: OnEvtSetFocus(v[0]); break;
        case CMD_GET_FOCUS: OnEvtGetFocus(0); break;
        case CMD_MOVE_PAN: OnEvtMovePan(v[0], v[1]); break;
        case CMD_MOVE_TILT: OnEvtMoveTilt(v[0], v[1]); break;
        case CMD_MOVE_ZOOM: OnEvtMoveZoom(v[0], v[1]); break;
        case CMD_MOVE_FOCUS: OnEvtMoveFocus(v[0], v[1]); break;
        case CMD_WIPER: OnEvtWiper(v[0]); break;
        case CMD_SET_DOPLER: OnEvtSetDopler(v[0], v[1], v[2]); break;
        case CMD_GET_DOPLER: OnEvtGetDopler(0, 0, 0); break;
        case CMD_SET_DOPLER_MASK: OnEvtSetDoplerMask(mask); break;
        // Of the camera codes only CMD_GET_DOPLER_MASK is left for this branch, as in the switch
        // below.
        default: OnEvtGetDoplerMask(DOPLER_MASK{}); break;
        }
        return;
    }
    // The slot is taken, so this request waits. When ReleaseCamera puts it back in the queue it
    // comes through DeviceProc again, which sets the requester anew and reads the arguments once
    // more.
    if (m_nPtzInFlight) {
        m_parking.PushMessage(m_in);
        return;
    }
    int r = 0;
    switch (code) {
    case CMD_GET_PTZ: r = CmdGetPTZ(); break;
    case CMD_SET_PTZ: r = CmdSetPTZ(v[0], v[1], v[2]); break;
    case CMD_SET_IRIS: r = CmdSetIris(v[0]); break;
    case CMD_SET_FOCUS: r = CmdSetFocus(v[0]); break;
    case CMD_GET_FOCUS: r = CmdGetFocus(); break;
    case CMD_MOVE_PAN: r = CmdMovePan(v[0], v[1]); break;
    case CMD_MOVE_TILT: r = CmdMoveTilt(v[0], v[1]); break;
    case CMD_MOVE_ZOOM: r = CmdMoveZoom(v[0], v[1]); break;
    case CMD_MOVE_FOCUS: r = CmdMoveFocus(v[0], v[1]); break;
    case CMD_WIPER: r = CmdWiper(v[0]); break;
    case CMD_SET_DOPLER: r = CmdSetDopler(v[0], v[1], v[2]); break;
    case CMD_GET_DOPLER: r = CmdGetDopler(); break;
    case CMD_SET_DOPLER_MASK: r = CmdSetDoplerMask(mask); break;
    default: r = CmdGetDoplerMask(); break;
    }
    // Non-zero means an answer is awaited and keeps the slot taken until an event clears it; zero
    // leaves the slot free for the next request. This assignment comes after the Cmd call, so a
    // Cmd that already reported its result from inside the call must return 0, or the slot would
    // be taken again with nothing left to free it.
    m_nPtzInFlight = r;
}

void CKxNetDeviceKXS::ServeKxs(int code)
{
    // Argument bytes each request must bring, indexed by message code: code 18 needs 4, code 25
    // needs 520. There are 53 entries for codes 0 to 52, and DeviceProc lets only 18 to 52
    // through. An entry of -1 skips the fixed-size read just as 0 does; the hidden-zone and
    // calibration tables vary in size and are decoded straight from m_in further down.
    static const int kArgs[53] = {
        // 0..17
        0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
        4, 14, 1, 0, 0, 0, 0, 520, 0, 0, 4, 0, 0, 262, 262, 0, 6, 0, 4, 550, 262, 0, 34, 0, 1, 4,
        -1, 4, -1, 0, 2, 0, 11, 0, 11,
    };
    // Sized for the largest entry of kArgs, 550 bytes; a larger entry needs a larger buffer. The
    // zero fill gives defined values to a case that reads bytes its entry did not ask for.
    BYTE args[550] = {};
    const int need = kArgs[code];
    // A request that is too short is logged and dropped without an answer, in host mode too,
    // because this check comes first.
    if (need > 0 && !m_in.GetArgs(args, need)) {
        CKxLogger::Log(0, KX_WARNING, this, kProc, "request %d too short (%d bytes), dropped", code, m_in.GetSize());
        return;
    }
    if (GetHostMode()) {
        // The other master's requests are not ours: nothing was done here, so say so.
        OnEvtCommandError(code, "%s", KX_TEXT_SPY_MODE);
        return;
    }
    // Copies rather than casts, because args is a plain byte array with no alignment promise for
    // an int. The value is taken in the machine's own byte order.
    auto i32 = [&](int at) {
        int v = 0;
        std::memcpy(&v, args + at, sizeof(v));
        return v;
    };
    switch (code) {
    case CMD_GET_PARAMETERS: CmdGetParameters(i32(0)); break;
    // The structures are copied out of args as raw bytes, so the sender must use the same layout.
    // If one grows, its kArgs entry must grow with it, or the new tail is read as zeros. The
    // pointers handed to the Cmd methods in this switch lead to locals of this function, so a
    // command that finishes later has to keep its own copy.
    case CMD_SET_PARAMETERS: {
        KXS_PARAMETERS p;
        std::memcpy(&p, args, sizeof(p));
        CmdSetParameters(&p);
        break;
    }
    case CMD_SEND_BOARD_DATA: CmdSendBoardData(args[0]); break;
    case CMD_RESET: CmdReset(); break;
    case CMD_RESTART: CmdRestart(); break;
    case CMD_QUIT: CmdQuit(); break;
    case CMD_DETECTOR: CmdDetector(); break;
    // The 520 argument bytes are two fields of 260, the local name first and the remote name
    // second. The last byte of each is forced to 0, so an unterminated field ends after 259
    // characters instead of running on past its buffer.
    case CMD_GET_FILE: {
        char local[260], remote[260];
        std::memcpy(local, args, 260);
        std::memcpy(remote, args + 260, 260);
        local[259] = 0;
        remote[259] = 0;
        CmdGetFile(local, remote);
        break;
    }
    case CMD_BORDER: CmdBorder(); break;
    case CMD_FULL_BORDER: CmdFullBorder(); break;
    case CMD_SET_COMM_BAUDRATE: CmdSetCommBaudrate(i32(0)); break;
    case CMD_GET_SOFTWARE_VERSION: CmdGetSoftwareVersion(); break;
    case CMD_FULL_RESET: CmdFullReset(); break;
    case CMD_GET_SERIAL_NUMBER: CmdGetSerialNumber(args[0]); break;
    // Byte 0 is the head, byte 1 the data length and the data starts at byte 2, the same layout
    // BuildBlock writes for the events. Even a length of 255 ends at byte 256, well inside args.
    case CMD_SET_SERIAL_NUMBER: CmdSetSerialNumber(args[0], args + 2, args[1]); break;
    case CMD_SET_ADDRESS: CmdSetAddress(args[0], args + 2, args[1]); break;
    case CMD_GET_CAMERA_PARAMETERS: CmdGetCameraParameters(); break;
    case CMD_SET_CAMERA_PARAMETERS: {
        KXS_CAMERA_PARAMETERS p;
        std::memcpy(&p, args, sizeof(p));
        CmdSetCameraParameters(&p);
        break;
    }
    case CMD_GET_RELAY_PARAMETERS: CmdGetRelayParameters(); break;
    case CMD_SET_RELAY_PARAMETERS: {
        KXS_RELAY_PARAMETERS p;
        std::memcpy(&p, args, sizeof(p));
        CmdSetRelayParameters(&p);
        break;
    }
    // Passes the record size from kArgs, not the number of bytes the message held.
    case CMD_FS_COMMAND: CmdFSCommand(args, need); break;
    case CMD_GET_WIDTH_TABLE: CmdGetWidthTable(); break;
    case CMD_SET_WIDTH_TABLE: {
        KXS_WIDTH_TABLE t;
        std::memcpy(&t, args, sizeof(t));
        CmdSetWidthTable(&t);
        break;
    }
    case CMD_GET_VOLTAGE_PARAMETERS: CmdGetVoltageParameters(); break;
    case CMD_SET_VOLTAGE_PARAMETERS: CmdSetVoltageParameters(args); break;
    case CMD_GET_HZ_DATA: CmdGetHzData(i32(0)); break;
    // The array has no fixed size, so it is decoded from the message itself rather than from args.
    // When decoding fails, no command is issued and no event is sent from here.
    case CMD_SET_HZ_DATA: {
        KXS_HZ_ARRAY a;
        if (m_in.GetEvtGetHzData(a))
            CmdSetHzData(&a);
        break;
    }
    case CMD_GET_CALIBRATION_TABLE: CmdGetCalibrationTable(i32(0)); break;
    case CMD_SET_CALIBRATION_TABLE: {
        KXS_CALIBRATION_TABLE t;
        if (m_in.GetCmdSetCalibrationTable(t))
            CmdSetCalibrationTable(&t);
        break;
    }
    case CMD_GET_LRF_DISABLE: CmdGetLRFDisable(); break;
    case CMD_SET_LRF_DISABLE: {
        // Low byte first: the bytes 0x34, 0x12 give 0x1234.
        WORD w = static_cast<WORD>(args[0] | (args[1] << 8));
        CmdSetLRFDisable(&w);
        break;
    }
    case CMD_GET_ZOOM_TABLE: CmdGetZoomTable(); break;
    // Both tables have the same type and size, so they share the copy and the code decides which
    // one is set.
    case CMD_SET_ZOOM_TABLE:
    case CMD_SET_TILT_TABLE: {
        KXS_BYTE_TABLE t;
        std::memcpy(&t, args, sizeof(t));
        if (code == CMD_SET_ZOOM_TABLE)
            CmdSetZoomTable(&t);
        else
            CmdSetTiltTable(&t);
        break;
    }
    case CMD_GET_TILT_TABLE: CmdGetTiltTable(); break;
    default: break;
    }
}

// One turn of this device on the line: at most one request, then a write, then a read. The result
// is that of ReadProc, or 0 when there was nothing to read for or an exception ended the turn.
int CKxNetDeviceKXS::DeviceProc(CKxNetSocket* socket, CKxProtocol* protocol)
{
    (void)socket;
    try {
        // The order of the tests matters: while the device is not ready nothing is popped and
        // requests stay queued. A message without data is taken out and ignored, and leaves the
        // requester unchanged.
        if (IsReady() && PopMessage(m_in) && m_in.HasData()) {
            // Must be set before the request is served, since host mode answers from inside
            // ServeCamera and ServeKxs, and Route looks here for the destination.
            m_nRequester = m_in.GetSource();
            const int code = m_in.GetCode();
            if (IsCameraCode(code))
                ServeCamera(code);
            else if (code >= 18 && code <= 52)
                ServeKxs(code);
            else
                OnEvtCommandError(-1, "%s", KX_TEXT_UNKNOWN_COMMAND);
        }
        // WriteProc is not reached in host mode, so this device puts nothing on a bus that another
        // master drives.
        if (GetHostMode())
            return ReadProc(protocol, 100, 1);
        // Handed over by address, so WriteProc can change the delay that ReadProc then uses. If
        // WriteProc returns 0 there is no read in this turn.
        int delay = kReadDelayMs;
        if (WriteProc(protocol, &delay))
            return ReadProc(protocol, delay, 1);
        return 0;
    } catch (...) {
        // Nothing may escape into the line thread that calls this. The exception is logged and
        // only this turn is lost.
        KxLogException(4, KX_INFO, this, kProc);
        return 0;
    }
}

// ---------------------------------------------------------------- notifications

int CKxNetDeviceKXS::OnEvtCommandError(int code, const char* format, ...)
{
    // The error is sent first and the camera slot is released afterwards, and only when the code
    // is a camera code and the slot is taken. An error for any other code, such as the -1 for an
    // unknown command, leaves a waiting camera request alone. The result is that of the send.
    va_list ap;
    va_start(ap, format);
    m_out.BuildEvtError(code, format, ap);
    va_end(ap);
    Route(false);
    const int r = SendMessageToParent(m_out);
    CKxLogger::Log(8, KX_INFO, this, "CKxNetDeviceKXS::OnEvtCommandError", "%d", code);
    // Whatever ended a camera request, the next one may go.
    if (IsCameraCode(code) && m_nPtzInFlight)
        ReleaseCamera(true);
    return r;
}

// Common body of the camera answers: free the slot, build the message, send it to the requester.
// The argument is pasted behind m_out, so it must be a call of one of its methods. It expands to
// several statements and is therefore fit only as a whole function body, not behind an if without
// braces.
#define KXS_PTZ_EVENT(build)                                                                                         \
    ReleaseCamera(true);                                                                                             \
    m_out.build;                                                                                                     \
    Send(false);

void CKxNetDeviceKXS::OnEvtGetPTZ(int pan, int tilt, int zoom) { KXS_PTZ_EVENT(BuildEvtGetPTZ(pan, tilt, zoom)) }
void CKxNetDeviceKXS::OnEvtSetPTZ(int pan, int tilt, int zoom) { KXS_PTZ_EVENT(BuildEvtSetPTZ(pan, tilt, zoom)) }
void CKxNetDeviceKXS::OnEvtSetIris(int iris) { KXS_PTZ_EVENT(BuildEvtSetIris(iris)) }
void CKxNetDeviceKXS::OnEvtSetFocus(int focus) { KXS_PTZ_EVENT(BuildEvtSetFocus(focus)) }
void CKxNetDeviceKXS::OnEvtGetFocus(int focus) { KXS_PTZ_EVENT(BuildEvtGetFocus(focus)) }
void CKxNetDeviceKXS::OnEvtMoveTilt(int d, int s) { KXS_PTZ_EVENT(BuildEvtMoveTilt(d, s)) }
void CKxNetDeviceKXS::OnEvtMovePan(int d, int s) { KXS_PTZ_EVENT(BuildEvtMovePan(d, s)) }
void CKxNetDeviceKXS::OnEvtMoveZoom(int d, int s) { KXS_PTZ_EVENT(BuildEvtMoveZoom(d, s)) }
void CKxNetDeviceKXS::OnEvtMoveFocus(int d, int s) { KXS_PTZ_EVENT(BuildEvtMoveFocus(d, s)) }
void CKxNetDeviceKXS::OnEvtWiper(int value) { KXS_PTZ_EVENT(BuildEvtWiper(value)) }
void CKxNetDeviceKXS::OnEvtSetDopler(int on, int p1, int p2) { KXS_PTZ_EVENT(BuildEvtSetDopler(on, p1, p2)) }
void CKxNetDeviceKXS::OnEvtGetDopler(int on, int p1, int p2) { KXS_PTZ_EVENT(BuildEvtGetDopler(on, p1, p2)) }
void CKxNetDeviceKXS::OnEvtSetDoplerMask(const DOPLER_MASK& mask) { KXS_PTZ_EVENT(BuildEvtSetDoplerMask(mask)) }
void CKxNetDeviceKXS::OnEvtGetDoplerMask(const DOPLER_MASK& mask) { KXS_PTZ_EVENT(BuildEvtGetDoplerMask(mask)) }

#undef KXS_PTZ_EVENT

void CKxNetDeviceKXS::OnEvtDoplerAlarm(int value, int angle)
{
    ReleaseCamera(true);
    m_out.BuildEvtDoplerAlarm(value, angle);
    Send(true);
}

// The events from here to OnEvtSetLRFDisable answer a request and go to the requester. Those from
// OnEvtTarget on report news and go to the parent, except that OnEvtCameraError chooses between
// the two.
void CKxNetDeviceKXS::OnEvtReset()
{
    m_out.BuildCode(CKxNetMessageKXS::EVT_RESET);
    Send(false);
}
void CKxNetDeviceKXS::OnEvtFullReset()
{
    m_out.BuildCode(CKxNetMessageKXS::EVT_FULL_RESET);
    Send(false);
}
void CKxNetDeviceKXS::OnEvtRestart()
{
    m_out.BuildCode(CKxNetMessageKXS::EVT_RESTART);
    Send(false);
}
void CKxNetDeviceKXS::OnEvtQuit()
{
    m_out.BuildCode(CKxNetMessageKXS::EVT_QUIT);
    Send(false);
}
// The structure travels as its raw bytes, so receiver and sender must agree on its layout, just as
// for the requests copied in ServeKxs.
void CKxNetDeviceKXS::OnEvtGetParameters(const KXS_PARAMETERS* p)
{
    m_out.Build(CKxNetMessageKXS::EVT_GET_PARAMETERS, p, sizeof(*p));
    Send(false);
}
void CKxNetDeviceKXS::OnEvtSetParameters(const KXS_PARAMETERS* p)
{
    m_out.Build(CKxNetMessageKXS::EVT_SET_PARAMETERS, p, sizeof(*p));
    Send(false);
}

namespace {

// Fills a block of fixed size: head, length, data, then zeros. Head 1 with three data bytes gives
// 1, 3, d0, d1, d2 and zeros to the end. The message has full size whatever the length, so the
// receiver must go by byte 1. With null data the length byte is still written, but the bytes
// behind it are zeros.
void BuildBlock(CKxNetMessageKXS& m, int code, BYTE head, const BYTE* data, BYTE length)
{
    BYTE b[CKxNetMessageKXS::kSerialArgs] = {};
    const int n = length; // at most 255: the 0 byte behind the data always fits
    b[0] = head;
    b[1] = static_cast<BYTE>(n);
    if (data && n > 0)
        std::memcpy(b + 2, data, static_cast<size_t>(n));
    m.Build(code, b, sizeof(b));
}

} // namespace

void CKxNetDeviceKXS::OnEvtGetSerialNumber(BYTE head, const BYTE* data, BYTE length)
{
    BuildBlock(m_out, CKxNetMessageKXS::EVT_GET_SERIAL_NUMBER, head, data, length);
    Send(false);
}
void CKxNetDeviceKXS::OnEvtSetSerialNumber(BYTE head, const BYTE* data, BYTE length)
{
    BuildBlock(m_out, CKxNetMessageKXS::EVT_SET_SERIAL_NUMBER, head, data, length);
    Send(false);
}
void CKxNetDeviceKXS::OnEvtSetAddress(BYTE head, const BYTE* data, BYTE length)
{
    BuildBlock(m_out, CKxNetMessageKXS::EVT_SET_ADDRESS, head, data, length);
    Send(false);
}
void CKxNetDeviceKXS::OnEvtSetCommBaudrate(int baud)
{
    m_out.BuildInt(CKxNetMessageKXS::EVT_SET_COMM_BAUDRATE, baud);
    Send(false);
}
void CKxNetDeviceKXS::OnEvtGetSoftwareVersion(const char* text, BYTE length)
{
    // Byte 0 is the text length, the text follows, and zeros fill the rest. A text of 255
    // characters takes 256 bytes, so kVersionArgs must not be smaller than that.
    BYTE b[CKxNetMessageKXS::kVersionArgs] = {};
    const int n = length;
    b[0] = static_cast<BYTE>(n);
    if (text && n > 0)
        std::memcpy(b + 1, text, static_cast<size_t>(n));
    m_out.Build(CKxNetMessageKXS::EVT_GET_SOFTWARE_VERSION, b, sizeof(b));
    Send(false);
}
void CKxNetDeviceKXS::OnEvtGetCameraParameters(const KXS_CAMERA_PARAMETERS* p)
{
    CKxLogger::Log(8, KX_INFO, this, "CKxNetDeviceKXS::OnEvtGetCameraParameters", "(%d,%d,%d,%d)", p->bParam1,
                   p->wParam2, p->bParam3, p->wParam4);
    m_out.Build(CKxNetMessageKXS::EVT_GET_CAMERA_PARAMETERS, p, sizeof(*p));
    Send(false);
}
void CKxNetDeviceKXS::OnEvtSetCameraParameters(const KXS_CAMERA_PARAMETERS* p)
{
    CKxLogger::Log(8, KX_INFO, this, "CKxNetDeviceKXS::OnEvtSetCameraParameters", "(%d,%d,%d,%d)", p->bParam1,
                   p->wParam2, p->bParam3, p->wParam4);
    m_out.Build(CKxNetMessageKXS::EVT_SET_CAMERA_PARAMETERS, p, sizeof(*p));
    Send(false);
}
void CKxNetDeviceKXS::OnEvtGetRelayParameters(const KXS_RELAY_PARAMETERS* p)
{
    CKxLogger::Log(8, KX_INFO, this, "CKxNetDeviceKXS::OnEvtGetRelayParameters", "(%d,%d)", p->bParam1, p->wParam2);
    m_out.Build(CKxNetMessageKXS::EVT_GET_RELAY_PARAMETERS, p, sizeof(*p));
    Send(false);
}
void CKxNetDeviceKXS::OnEvtSetRelayParameters(const KXS_RELAY_PARAMETERS* p)
{
    CKxLogger::Log(8, KX_INFO, this, "CKxNetDeviceKXS::OnEvtSetRelayParameters", "(%d,%d)", p->bParam1, p->wParam2);
    m_out.Build(CKxNetMessageKXS::EVT_SET_RELAY_PARAMETERS, p, sizeof(*p));
    Send(false);
}
void CKxNetDeviceKXS::OnEvtGetWidthTable(const KXS_WIDTH_TABLE* t)
{
    CKxLogger::Log(8, KX_INFO, this, " CKxNetDeviceKXS::OnEvtGetWidthTable", "%s", "");
    m_out.Build(CKxNetMessageKXS::EVT_GET_WIDTH_TABLE, t, sizeof(*t));
    Send(false);
}
void CKxNetDeviceKXS::OnEvtSetWidthTable(const KXS_WIDTH_TABLE* t)
{
    CKxLogger::Log(8, KX_INFO, this, " CKxNetDeviceKXS::OnEvtSetWidthTable", "%s", "");
    m_out.Build(CKxNetMessageKXS::EVT_SET_WIDTH_TABLE, t, sizeof(*t));
    Send(false);
}
void CKxNetDeviceKXS::OnEvtGetZoomTable(const KXS_BYTE_TABLE* t)
{
    CKxLogger::Log(8, KX_INFO, this, " CKxNetDeviceKXS::OnEvtGetZoomTable", "%s", "");
    m_out.Build(CKxNetMessageKXS::EVT_GET_ZOOM_TABLE, t, sizeof(*t));
    Send(false);
}
void CKxNetDeviceKXS::OnEvtSetZoomTable(const KXS_BYTE_TABLE* t)
{
    CKxLogger::Log(8, KX_INFO, this, " CKxNetDeviceKXS::OnEvtSetZoomTable", "%s", "");
    m_out.Build(CKxNetMessageKXS::EVT_SET_ZOOM_TABLE, t, sizeof(*t));
    Send(false);
}
void CKxNetDeviceKXS::OnEvtGetTiltTable(const KXS_BYTE_TABLE* t)
{
    CKxLogger::Log(8, KX_INFO, this, " CKxNetDeviceKXS::OnEvtGetTiltTable", "%s", "");
    m_out.Build(CKxNetMessageKXS::EVT_GET_TILT_TABLE, t, sizeof(*t));
    Send(false);
}
void CKxNetDeviceKXS::OnEvtSetTiltTable(const KXS_BYTE_TABLE* t)
{
    CKxLogger::Log(8, KX_INFO, this, " CKxNetDeviceKXS::OnEvtSetTiltTable", "%s", "");
    m_out.Build(CKxNetMessageKXS::EVT_SET_TILT_TABLE, t, sizeof(*t));
    Send(false);
}
void CKxNetDeviceKXS::OnEvtGetVoltageParameters(const BYTE* value)
{
    CKxLogger::Log(4, KX_INFO, this, "CKxNetDeviceKXS::OnEvtGetVoltageParameters", "%s", "");
    m_out.Build(CKxNetMessageKXS::EVT_GET_VOLTAGE_PARAMETERS, value, 1);
    Send(false);
}
void CKxNetDeviceKXS::OnEvtSetVoltageParameters(const BYTE* value)
{
    CKxLogger::Log(4, KX_INFO, this, "CKxNetDeviceKXS::OnEvtSetVoltageParameters", "%s", "");
    m_out.Build(CKxNetMessageKXS::EVT_SET_VOLTAGE_PARAMETERS, value, 1);
    Send(false);
}
void CKxNetDeviceKXS::OnEvtGetFile(BYTE result)
{
    m_out.Build(CKxNetMessageKXS::EVT_GET_FILE, &result, 1);
    Send(false);
}
void CKxNetDeviceKXS::OnEvtGetFileProgress(int percent)
{
    m_out.BuildInt(CKxNetMessageKXS::EVT_GET_FILE_PROGRESS, percent);
    Send(false);
}
// The caller must supply 720 floats (2 x 360), which makes a payload of 2880 bytes.
void CKxNetDeviceKXS::OnEvtBorder(const float* values)
{
    m_out.Build(CKxNetMessageKXS::EVT_BORDER, values, 2 * 360 * sizeof(float));
    Send(false);
}
// One method serves two messages: ok picks progress or failure, and value is the payload of
// either.
void CKxNetDeviceKXS::OnEvtBorderProgress(int ok, int value)
{
    m_out.BuildInt(ok ? CKxNetMessageKXS::EVT_BORDER_PROGRESS : CKxNetMessageKXS::EVT_BORDER_FAILURE, value);
    Send(false);
}
// Same form as OnEvtBorder but with 12000 floats (2 x 6000), a payload of 48000 bytes.
void CKxNetDeviceKXS::OnEvtFullBorder(const float* values)
{
    m_out.Build(CKxNetMessageKXS::EVT_FULL_BORDER, values, 2 * 6000 * sizeof(float));
    Send(false);
}
void CKxNetDeviceKXS::OnEvtFullBorderProgress(int ok, int value)
{
    m_out.BuildInt(ok ? CKxNetMessageKXS::EVT_FULL_BORDER_PROGRESS : CKxNetMessageKXS::EVT_FULL_BORDER_FAILURE, value);
    Send(false);
}
// Building can fail, and then nothing is sent, so m_out never goes out half built. The other
// events that carry a hidden-zone array or a calibration table work the same way.
void CKxNetDeviceKXS::OnEvtGetHzData(const KXS_HZ_ARRAY* data)
{
    CKxLogger::Log(8, KX_INFO, this, "CKxNetDeviceKXS::OnEvtGetHzData", "%s", "");
    if (m_out.BuildHzDataCommand(CKxNetMessageKXS::EVT_GET_HZ_DATA, *data))
        Send(false);
}
void CKxNetDeviceKXS::OnEvtGetHzDataProgress(int percent)
{
    CKxLogger::Log(8, KX_INFO, this, "CKxNetDeviceKXS::OnEvtGetHzDataProgress", "%d%%", percent);
    m_out.BuildInt(CKxNetMessageKXS::EVT_GET_HZ_DATA_PROGRESS, percent);
    Send(false);
}
void CKxNetDeviceKXS::OnEvtSetHzData(const KXS_HZ_ARRAY* data)
{
    CKxLogger::Log(8, KX_INFO, this, "CKxNetDeviceKXS::OnEvtSetHzData", "%s", "");
    if (m_out.BuildHzDataCommand(CKxNetMessageKXS::EVT_SET_HZ_DATA, *data))
        Send(false);
}
void CKxNetDeviceKXS::OnEvtSetHzDataProgress(int percent)
{
    CKxLogger::Log(8, KX_INFO, this, "CKxNetDeviceKXS::OnEvtSetHzDataProgress", "%d%%", percent);
    m_out.BuildInt(CKxNetMessageKXS::EVT_SET_HZ_DATA_PROGRESS, percent);
    Send(false);
}
void CKxNetDeviceKXS::OnEvtGetCalibrationTable(const KXS_CALIBRATION_TABLE* table)
{
    CKxLogger::Log(8, KX_INFO, this, "CKxNetDeviceKXS::OnEvtGetCalibrationTable", "%s", "");
    if (m_out.BuildCalibrationTableCommand(CKxNetMessageKXS::EVT_GET_CALIBRATION_TABLE, *table))
        Send(false);
}
void CKxNetDeviceKXS::OnEvtGetCalibrationTableProgress(int percent)
{
    CKxLogger::Log(8, KX_INFO, this, "CKxNetDeviceKXS::OnEvtGetCalibrationTable", "%d%%", percent);
    m_out.BuildInt(CKxNetMessageKXS::EVT_GET_CALIBRATION_TABLE_PROGRESS, percent);
    Send(false);
}
void CKxNetDeviceKXS::OnEvtSetCalibrationTable(const KXS_CALIBRATION_TABLE* table)
{
    // Table index 0 stands for the master, as head 0 does in OnEvtTarget.
    CKxLogger::Log(8, KX_INFO, this, "CKxNetDeviceKXS::OnEvtSetCalibrationTable", "%s",
                   table->nIndex == 0 ? "Master" : "Slave");
    if (m_out.BuildCalibrationTableCommand(CKxNetMessageKXS::EVT_SET_CALIBRATION_TABLE, *table))
        Send(false);
}
void CKxNetDeviceKXS::OnEvtSetCalibrationTableProgress(int percent)
{
    CKxLogger::Log(8, KX_INFO, this, "CKxNetDeviceKXS::OnEvtSetCalibrationTableProgress", "%d%%", percent);
    m_out.BuildInt(CKxNetMessageKXS::EVT_SET_CALIBRATION_TABLE_PROGRESS, percent);
    Send(false);
}
// Sends the two bytes as they lie in memory, which on a little-endian machine is the
// low-byte-first order ServeKxs expects in the matching set request.
void CKxNetDeviceKXS::OnEvtGetLRFDisable(const WORD* value)
{
    CKxLogger::Log(8, KX_INFO, this, "CKxNetDeviceKXS::OnEvtGetLRFDisable", "%s", "");
    m_out.Build(CKxNetMessageKXS::EVT_GET_LRF_DISABLE, value, 2);
    Send(false);
}
void CKxNetDeviceKXS::OnEvtSetLRFDisable(const WORD* value)
{
    CKxLogger::Log(8, KX_INFO, this, "CKxNetDeviceKXS::OnEvtSetLRFDisable", "%s", "");
    m_out.Build(CKxNetMessageKXS::EVT_SET_LRF_DISABLE, value, 2);
    Send(false);
}

void CKxNetDeviceKXS::OnEvtTarget(BYTE head, int kind, double angle, double distance, int width)
{
    CKxLogger::Log(4, KX_INFO, this, "CKxNetDeviceKXS::OnEvtTarget", "LRF <%s>", head == 0 ? "MASTER" : "SLAVE");
    // Zeroed first so that no field is sent unset. Narrowing kind to a byte loses nothing for the
    // target kinds of the wire header, the highest of which is 20.
    KXS_TARGET t = {};
    t.bHead = head;
    t.bKind = static_cast<BYTE>(kind);
    t.dAngle = angle;
    t.dDistance = distance;
    t.nWidth = width;
    m_out.BuildTarget(t);
    Send(true);
}
void CKxNetDeviceKXS::OnEvtFlip(BYTE head, int value)
{
    // The head is widened to an int, so the payload is two ints; OnEvtBlind uses the same form.
    const int a[2] = {head, value};
    m_out.Build(CKxNetMessageKXS::EVT_FLIP, a, sizeof(a));
    Send(true);
}
void CKxNetDeviceKXS::OnEvtBlind(BYTE head, int code)
{
    const int a[2] = {head, code};
    m_out.Build(CKxNetMessageKXS::EVT_BLIND, a, sizeof(a));
    Send(true);
}
void CKxNetDeviceKXS::OnEvtConnection(int established)
{
    CKxLogger::Log(4, KX_INFO, this, "CKxNetDeviceKXS::OnEvtConnection", "Connection %s",
                   established ? "established" : "lost");
    m_out.BuildInt(CKxNetMessageKXS::EVT_CONNECTION, established);
    Send(true);
}
void CKxNetDeviceKXS::OnEvtError(int technical, int type, const char* format, ...)
{
    // Layout: technical at byte 0, type at 4, text from 8 in a field of 260, 268 bytes in all,
    // which kErrorArgs must cover. Longer text is cut to 259 characters, and byte 267 is kept as
    // the terminator.
    BYTE b[CKxNetMessageKXS::kErrorArgs] = {};
    std::memcpy(b, &technical, 4);
    std::memcpy(b + 4, &type, 4);
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(reinterpret_cast<char*>(b + 8), 260, format, ap);
    va_end(ap);
    b[8 + 259] = 0;
    m_out.Build(CKxNetMessageKXS::EVT_ERROR, b, sizeof(b));
    Send(true);
}
void CKxNetDeviceKXS::OnEvtVoltage(int normal)
{
    CKxLogger::Log(4, KX_INFO, this, "CKxNetDeviceKXS::OnEvtVoltage", "Voltage %s", normal ? "normal" : "low");
    m_out.BuildInt(CKxNetMessageKXS::EVT_VOLTAGE, normal);
    Send(true);
}
void CKxNetDeviceKXS::OnEvtOperationMode(int mode)
{
    CKxLogger::Log(4, KX_INFO, this, "CKxNetDeviceKXS::OnEvtOperationMode", "%s", "");
    m_out.BuildInt(CKxNetMessageKXS::EVT_OPERATION_MODE, mode);
    Send(true);
}
void CKxNetDeviceKXS::OnEvtCommunicationError(int flag)
{
    CKxLogger::Log(8, KX_INFO, this, "CKxNetDeviceKXS::OnEvtCommunicationError", "%s", "");
    m_out.BuildInt(CKxNetMessageKXS::EVT_COMMUNICATION_ERROR, flag);
    Send(true);
}
void CKxNetDeviceKXS::OnEvtCameraError(WORD code)
{
    // The answer to a camera request, or news from the idle status check.
    const bool answer = m_nPtzInFlight != 0;
    // Cleared only after its old value is saved in answer, because that value picks the
    // destination: the requester if a camera request was waiting, otherwise the parent.
    m_nPtzInFlight = 0;
    m_out.BuildInt(CKxNetMessageKXS::EVT_CAMERA_ERROR, code);
    Send(!answer);
}

// Sends no message: it changes the speed of the line's own socket. Returns 0 when the device is
// not linked to a socket.
int CKxNetDeviceKXS::OnEvtSwitchBaudRate(int baud)
{
    CKxNetSocket* socket = GetSocket();
    return socket ? socket->SetBaudRate(baud) : 0;
}

// ---------------------------------------------------------------- file system

void CKxNetDeviceKXS::OnEvtFSCreateFile(BYTE, int)
{
    // Create, read, write, close and find-close replies are only logged; the two find replies
    // further down are the ones that trigger another step.
    CKxLogger::Log(8, KX_INFO, this, "CKxNetDeviceKXS::OnEvtFSCreateFile", "%s", "");
}
void CKxNetDeviceKXS::OnEvtFSReadFile(BYTE, BYTE, const BYTE*)
{
    CKxLogger::Log(8, KX_INFO, this, "CKxNetDeviceKXS::OnEvtFSReadFile", "%s", "");
}
void CKxNetDeviceKXS::OnEvtFSWriteFile(BYTE, BYTE)
{
    CKxLogger::Log(8, KX_INFO, this, "CKxNetDeviceKXS::OnEvtFSWriteFile", "%s", "");
}
void CKxNetDeviceKXS::OnEvtFSCloseFile(BYTE)
{
    CKxLogger::Log(8, KX_INFO, this, "CKxNetDeviceKXS::OnEvtFSCloseFile", "%s", "");
}
void CKxNetDeviceKXS::OnEvtFSFindClose(BYTE)
{
    CKxLogger::Log(8, KX_INFO, this, "CKxNetDeviceKXS::OnEvtFSFindClose", "%s", "");
}

namespace {

// Copies the four bytes because a field inside a byte record need not be aligned for an int.
int EntryInt(const BYTE* e, int at)
{
    int v = 0;
    std::memcpy(&v, e + at, 4);
    return v;
}

} // namespace

// Starts a directory walk: the handle is kept, the next entry is requested, and OnEvtFSFindNext
// keeps asking until a reply has a non-zero status. There is one m_nDirHandle, so a second
// find-first replaces the handle of a walk still under way. The name is logged only on success,
// but the two numbers are read whatever the status, so entry must point to a full record even on
// failure.
void CKxNetDeviceKXS::OnEvtFSFindFirst(BYTE status, int handle, const BYTE* entry)
{
    CKxLogger::Log(8, KX_INFO, this, "CKxNetDeviceKXS::OnEvtFSFindFirst", "%s %d %d",
                   status == 0 ? reinterpret_cast<const char*>(entry + KX_FS_ENTRY_NAME) : "",
                   EntryInt(entry, KX_FS_ENTRY_INT16), EntryInt(entry, KX_FS_ENTRY_INT0));
    if (status == 0) {
        m_nDirHandle = handle;
        FindNext(handle);
    }
}

void CKxNetDeviceKXS::OnEvtFSFindNext(BYTE status, const BYTE* entry)
{
    // As in OnEvtFSFindFirst, entry is read even when the status reports the end of the walk.
    CKxLogger::Log(8, KX_INFO, this, "CKxNetDeviceKXS::OnEvtFSFindNext", "%s %d %d",
                   status == 0 ? reinterpret_cast<const char*>(entry + KX_FS_ENTRY_NAME) : "",
                   EntryInt(entry, KX_FS_ENTRY_INT16), EntryInt(entry, KX_FS_ENTRY_INT0));
    // The reply carries no handle: the walk goes on with the one find-first gave.
    if (status == 0)
        FindNext(m_nDirHandle);
}
