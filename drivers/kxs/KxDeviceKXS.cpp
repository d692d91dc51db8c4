// The polling core of CKxDeviceKXS: the posters, the requests, the link and the replies.
// The hidden-zone and calibration transfers are in KxDeviceKXSTransfer.cpp, the file
// upload and the file-system exchange in KxDeviceKXSFiles.cpp, the border scans in
// KxDeviceKXSBorder.cpp.
#include "drivers/kxs/KxDeviceKXS.h"

#include "core/base/KxException.h"
#include "core/base/KxLogger.h"
#include "drivers/kxs/KxDeviceKXSLocal.h"

#include <cstring>

// Drives a sensor by turns: WriteProc sends one frame, ReadProc takes the reply, and HandleReply
// turns it into OnEvt calls. The Cmd methods check their arguments, post a command code and keep
// the data in members from which BuildRequest later makes the frame. One request is active at a
// time, in m_nActive, and it is sent turn after turn until a reply, a refusal or a limit ends it
// through OnPerformCmd. Turns without a request carry health checks or target polls.
// m_bLastWritten ties a reply to the frame before it.
KX_BUILD_STAMP();

using namespace KxsDeviceLocal;

CKxDeviceKXS::CKxDeviceKXS()
{
    CKxLogger::Log(4, KX_INFO, this, "CKxDeviceKXS::CKxDeviceKXS", "%s", "");
}

CKxDeviceKXS::~CKxDeviceKXS()
{
    // An upload cut short by destruction still has its local file open, and this is where it gets
    // closed.
    if (m_pUploadFile)
        std::fclose(m_pUploadFile);
    CKxLogger::Log(4, KX_INFO, this, "CKxDeviceKXS::~CKxDeviceKXS", "%s", "");
}

// Reports a request that failed its argument check before it was posted. The log gets the specific
// reason while the requester gets the general bad-arguments text, from within its own Cmd call.
// The result is 0 so that a poster can return it directly.
int CKxDeviceKXS::Refuse(int code, const char* what)
{
    CKxLogger::Log(0, KX_ERROR, this, "CKxDeviceKXS::Refuse", "request %d refused: %s", code, what);
    OnEvtCommandError(code, "%s", KX_TEXT_BAD_ARGUMENTS);
    return 0;
}

// ---------------------------------------------------------------- posters

int CKxDeviceKXS::Post(const char* name, int code, const char* text)
{
    CKxLogger::Log(8, KX_INFO, this, name, "%s", text);
    return PostCommand(code) ? 1 : 0;
}

// Common path of the setters that carry one fixed record. The caller works out fits beforehand,
// and since arguments are evaluated before this null check runs, a caller that looks inside the
// record has to test the pointer itself.
template <class T>
int CKxDeviceKXS::PostRecord(const char* name, int code, const T* record, T& stored, bool fits, const char* what)
{
    if (!record || !fits)
        return Refuse(code, what);
    if (!Post(name, code))
        return 0;
    // The copy is made only once the code has been accepted, so a post that is turned away leaves
    // the earlier record as it was.
    stored = *record;
    return 1;
}

// Serial number and address requests share m_serial as their outgoing block, so the later of two
// accepted posts decides what it holds. A length of 0 is valid even with null data and sends a
// block with only its head and length. Bytes beyond the new length keep their old content, and
// bLength marks where the valid part ends.
int CKxDeviceKXS::PostBlock(const char* name, int code, int head, const BYTE* data, int length, const char* what)
{
    if (length < 0 || length > kMaxBlockData || (length > 0 && !data))
        return Refuse(code, what);
    if (!Post(name, code))
        return 0;
    m_serial.bHead = static_cast<BYTE>(head);
    m_serial.bLength = static_cast<BYTE>(length);
    if (length > 0)
        std::memcpy(m_serial.data, data, static_cast<size_t>(length));
    return 1;
}

int CKxDeviceKXS::CmdGetParameters(int head)
{
    if (!Post("CKxDeviceKXS::CmdGetParameters", CMD_GET_PARAMETERS))
        return 0;
    m_parameters.bHead = static_cast<BYTE>(head);
    // Reading and writing parameters use the same wire command, so the reply does not tell them
    // apart. This flag makes HandleReply raise the get event; CmdSetParameters clears it to get
    // the set event.
    m_nParametersRead = 1;
    return 1;
}

int CKxDeviceKXS::CmdSetParameters(const KXS_PARAMETERS* p)
{
    if (!PostRecord("CKxDeviceKXS::CmdSetParameters", CMD_SET_PARAMETERS, p, m_parameters, true, "no record"))
        return 0;
    m_nParametersRead = 0;
    return 1;
}

int CKxDeviceKXS::CmdSendBoardData(int flag)
{
    if (!Post("CKxDeviceKXS::CmdSendBoardData", CMD_SEND_BOARD_DATA))
        return 0;
    m_bBoardData = static_cast<BYTE>(flag);
    return 1;
}

int CKxDeviceKXS::CmdReset() { return Post("CKxDeviceKXS::CmdReset", CMD_RESET); }
int CKxDeviceKXS::CmdRestart() { return Post("CKxDeviceKXS::CmdRestart", CMD_RESTART); }
int CKxDeviceKXS::CmdQuit() { return Post("CKxDeviceKXS::CmdQuit", CMD_QUIT); }
int CKxDeviceKXS::CmdDetector() { return Post("CKxDeviceKXS::CmdDetector", CMD_DETECTOR); }
int CKxDeviceKXS::CmdGetSoftwareVersion()
{
    return Post("CKxDeviceKXS::CmdGetSoftwareVersion", CMD_GET_SOFTWARE_VERSION);
}
int CKxDeviceKXS::CmdFullReset() { return Post("CKxDeviceKXS::CmdFullReset", CMD_FULL_RESET); }
int CKxDeviceKXS::CmdGetCameraParameters()
{
    return Post("CKxDeviceKXS::CmdGetCameraParameters", CMD_GET_CAMERA_PARAMETERS);
}
int CKxDeviceKXS::CmdGetRelayParameters()
{
    return Post("CKxDeviceKXS::CmdGetRelayParameters", CMD_GET_RELAY_PARAMETERS);
}
int CKxDeviceKXS::CmdGetWidthTable() { return Post("CKxDeviceKXS::CmdGetWidthTable", CMD_GET_WIDTH_TABLE); }
int CKxDeviceKXS::CmdGetVoltageParameters()
{
    return Post("CKxDeviceKXS::CmdGetVoltageParameters", CMD_GET_VOLTAGE_PARAMETERS);
}
int CKxDeviceKXS::CmdGetLRFDisable() { return Post("CKxDeviceKXS::CmdGetLRFDisable", CMD_GET_LRF_DISABLE); }
int CKxDeviceKXS::CmdGetZoomTable() { return Post("CKxDeviceKXS::CmdGetZoomTable", CMD_GET_ZOOM_TABLE); }
int CKxDeviceKXS::CmdGetTiltTable() { return Post("CKxDeviceKXS::CmdGetTiltTable", CMD_GET_TILT_TABLE); }

int CKxDeviceKXS::CmdGetFile(const char* localFile, const char* remoteName)
{
    if (!localFile || !remoteName)
        return Refuse(CMD_GET_FILE, "no file name");
    // The scan stops at 260, so an unterminated name is not followed without end. A result of 260
    // means no terminator was found in range, which is refused below; the longest local name
    // accepted is 259 characters. The length test also comes before the strcmp calls, which need a
    // terminated string.
    const size_t localLen = strnlen(localFile, 260);
    const size_t remoteLen = strnlen(remoteName, 260);
    // The local name is a plain name inside the upload folder; the remote one must
    // fit the first request frame.
    if (localLen == 0 || localLen >= 260 || std::memchr(localFile, '/', localLen) || std::strcmp(localFile, ".") == 0 ||
        std::strcmp(localFile, "..") == 0)
        return Refuse(CMD_GET_FILE, "bad local file name");
    if (remoteLen == 0 || remoteLen > static_cast<size_t>(kMaxBlockData))
        return Refuse(CMD_GET_FILE, "remote name too long");
    if (!Post("CKxDeviceKXS::CmdGetFile", CMD_GET_FILE))
        return 0;
    m_sLocalFile.assign(localFile, localLen);
    m_sRemoteName.assign(remoteName, remoteLen);
    return 1;
}

int CKxDeviceKXS::CmdSetCommBaudrate(int baud)
{
    // The rate must be in the table here and is looked up again when the sensor echoes it, because
    // the echo is what makes the host switch.
    if (KXS::BaudIndex(baud) < 0)
        return Refuse(CMD_SET_COMM_BAUDRATE, "baud rate not in the table");
    if (!Post("CKxDeviceKXS::CmdSetCommBaudrate", CMD_SET_COMM_BAUDRATE))
        return 0;
    m_nBaudRate = baud;
    return 1;
}

int CKxDeviceKXS::CmdGetSerialNumber(int head)
{
    if (!Post("CKxDeviceKXS::CmdGetSerialNumber", CMD_GET_SERIAL_NUMBER))
        return 0;
    m_serial.bHead = static_cast<BYTE>(head);
    return 1;
}

int CKxDeviceKXS::CmdSetSerialNumber(int head, const BYTE* data, int length)
{
    return PostBlock("CKxDeviceKXS::CmdSetSerialNumber", CMD_SET_SERIAL_NUMBER, head, data, length,
                     "serial number too long");
}

int CKxDeviceKXS::CmdSetAddress(int head, const BYTE* data, int length)
{
    return PostBlock("CKxDeviceKXS::CmdSetAddress", CMD_SET_ADDRESS, head, data, length, "address data too long");
}

int CKxDeviceKXS::CmdSetCameraParameters(const KXS_CAMERA_PARAMETERS* p)
{
    return PostRecord("CKxDeviceKXS::CmdSetCameraParameters", CMD_SET_CAMERA_PARAMETERS, p, m_camera, true,
                      "no record");
}

int CKxDeviceKXS::CmdSetRelayParameters(const KXS_RELAY_PARAMETERS* p)
{
    return PostRecord("CKxDeviceKXS::CmdSetRelayParameters", CMD_SET_RELAY_PARAMETERS, p, m_relay, true, "no record");
}

int CKxDeviceKXS::CmdFSCommand(const BYTE* request, int size)
{
    if (!request || size < 3)
        return Refuse(CMD_FS_COMMAND, "no request");
    // The request states its own length in bytes 1 and 2, low byte first: 0x2C, 0x01 gives 0x012C
    // = 300. The minimum of 3 covers the byte before the length and the length itself. The stated
    // length must fit both the driver's buffer and the caller's, so a 200-byte buffer that claims
    // 300 is refused.
    const int length = request[1] | (request[2] << 8);
    if (length < 3 || length > KXS::FS_BUFFER)
        return Refuse(CMD_FS_COMMAND, "request length out of range");
    if (length > size)
        return Refuse(CMD_FS_COMMAND, "request length beyond its buffer");
    if (!Post("CKxDeviceKXS::CmdFSCommand", CMD_FS_COMMAND))
        return 0;
    // Clearing first keeps the tail of an earlier, longer request out of this one. PrepareRequest
    // reads the length again from this copy.
    std::memset(m_fsBuffer, 0, sizeof(m_fsBuffer));
    std::memcpy(m_fsBuffer, request, static_cast<size_t>(length));
    return 1;
}

int CKxDeviceKXS::CmdSetWidthTable(const KXS_WIDTH_TABLE* t)
{
    // The null test is repeated in the argument because bCount is read before PostRecord gets to
    // look at the pointer. Sixteen is also the limit that BuildRequest and the reply handler apply
    // to this table.
    return PostRecord("CKxDeviceKXS::CmdSetWidthTable", CMD_SET_WIDTH_TABLE, t, m_width, t && t->bCount <= 16,
                      "width table count above 16");
}

int CKxDeviceKXS::CmdSetVoltageParameters(const BYTE* value)
{
    return PostRecord("CKxDeviceKXS::CmdSetVoltageParameters", CMD_SET_VOLTAGE_PARAMETERS, value,
                      m_bVoltageParameter, true, "no value");
}

int CKxDeviceKXS::CmdGetHzData(int raysWanted)
{
    if (!Post("CKxDeviceKXS::CmdGetHzData", CMD_GET_HZ_DATA))
        return 0;
    // The table is emptied at posting time so that rows of an earlier read do not mix with the new
    // ones. Empty comes first and the wanted ray count second, so that the count is the value left
    // in place for the transfer.
    m_hz.Empty();
    m_hz.nRaysValid = raysWanted;
    return 1;
}

int CKxDeviceKXS::CmdSetHzData(const KXS_HZ_ARRAY* data)
{
    const char* what = "no data";
    // KxsHzArrayFitsWire receives the address of what and can replace the text with its own
    // reason; with null data it is not called and "no data" stands.
    const bool fits = data && KxsHzArrayFitsWire(*data, &what);
    return PostRecord("CKxDeviceKXS::CmdSetHzData", CMD_SET_HZ_DATA, data, m_hz, fits, what);
}

int CKxDeviceKXS::CmdGetCalibrationTable(int index)
{
    if (!Post("CKxDeviceKXS::CmdGetCalibrationTable", CMD_GET_CALIBRATION_TABLE, index == 0 ? "Master" : "Slave"))
        return 0;
    m_cal.nIndex = index;
    return 1;
}

int CKxDeviceKXS::CmdSetCalibrationTable(const KXS_CALIBRATION_TABLE* table)
{
    // The limit of 255 is the largest count a single byte can hold.
    if (!table || table->GetCount() > 255)
        return Refuse(CMD_SET_CALIBRATION_TABLE, "calibration table count above 255");
    // The whole list is checked before anything is posted, so one bad value refuses the table
    // instead of stopping a transfer halfway. The converted value in w is not used here; only the
    // success of the conversion counts.
    uint16_t w = 0;
    for (const auto* n = table->Head(); n; n = n->next)
        if (!KxsCalToWire(n->item.dValue0, w) || !KxsCalToWire(n->item.dValue1, w))
            return Refuse(CMD_SET_CALIBRATION_TABLE, "calibration value outside 0..65535");
    if (!Post("CKxDeviceKXS::CmdSetCalibrationTable", CMD_SET_CALIBRATION_TABLE,
              table->nIndex == 0 ? "Master" : "Slave"))
        return 0;
    m_cal = *table;
    return 1;
}

int CKxDeviceKXS::CmdSetLRFDisable(const WORD* value)
{
    return PostRecord("CKxDeviceKXS::CmdSetLRFDisable", CMD_SET_LRF_DISABLE, value, m_wLRFDisable, true, "no value");
}

int CKxDeviceKXS::CmdSetZoomTable(const KXS_BYTE_TABLE* t)
{
    return PostRecord("CKxDeviceKXS::CmdSetZoomTable", CMD_SET_ZOOM_TABLE, t, m_zoom, t && t->bCount <= 10,
                      "zoom table count above 10");
}

int CKxDeviceKXS::CmdSetTiltTable(const KXS_BYTE_TABLE* t)
{
    return PostRecord("CKxDeviceKXS::CmdSetTiltTable", CMD_SET_TILT_TABLE, t, m_tilt, t && t->bCount <= 10,
                      "tilt table count above 10");
}

int CKxDeviceKXS::CmdSetDoplerMask(const DOPLER_MASK& mask)
{
    // The sector count is checked here because BuildCameraRequest sends a fixed number of sector
    // slots; a larger count would promise sectors that the frame does not carry.
    if (mask.count > KX_DOPLER_MAX_SECTORS)
        return Refuse(CMD_SET_DOPLER_MASK, "sector count above 8");
    return CKxDeviceDopler::CmdSetDoplerMask(mask);
}

// The single exit for a request, whether it was answered, refused or given up. It makes the device
// ready for the next command, clears the active code and the turn count, and drops any border scan
// under way. It raises no result event itself, so each caller does that, and a caller that still
// needs the code must copy m_nActive first.
void CKxDeviceKXS::OnPerformCmd()
{
    CKxLogger::Log(4, KX_INFO, this, "CKxDeviceKXS::OnPerformCmd", "%s", "");
    SetReady();
    m_nActive = 0;
    m_nTurns = 0;
    m_pBorder.reset();
    m_pFullBorder.reset();
    Progress();
}

void CKxDeviceKXS::SetOperationMode(int mode)
{
    CKxLogger::Log(8, KX_INFO, this, "CKxDeviceKXS::SetOperationMode", "%s",
                   mode == 1 ? "DETECTION" : (mode == 2 ? "STUDY" : "UNKNOWN"));
    // The event is raised on a change alone. Every decoded target, flip or blind item passes
    // through here, so a steady stream in one mode gives one event and not one for each item.
    if (mode != m_nOperationMode) {
        m_nOperationMode = mode;
        OnEvtOperationMode(mode);
    }
}

void CKxDeviceKXS::ModeOn(const char* label, int mode)
{
    CKxLogger::Log(8, KX_INFO, this, kRead, "SetOperationMode on '%s'", label);
    SetOperationMode(mode);
}

// ---------------------------------------------------------------- request side

void CKxDeviceKXS::PrepareRequest(int code)
{
    switch (code) {
    case CMD_RESTART:
        CKxLogger::Log(8, KX_INFO, this, kWrite, "%s", "received command CMD_RESTART");
        break;
    case CMD_GET_FILE:
        m_bUploadState = 1;
        // The first frame of a file request carries the remote name as its chunk. CmdGetFile has
        // limited the name to kMaxBlockData bytes.
        m_nChunkLength = static_cast<int>(m_sRemoteName.size());
        std::memcpy(m_chunk, m_sRemoteName.data(), static_cast<size_t>(m_nChunkLength));
        m_nUploadPercent = -1;
        break;
    case CMD_BORDER:
    case CMD_FULL_BORDER:
        StartBorder(code);
        break;
    case CMD_FS_COMMAND:
        m_nFsOffset = 0;
        // The length is read from the copied request in the same low-byte-first form that
        // CmdFSCommand checked, so it lies between 3 and FS_BUFFER.
        m_nFsRemaining = m_fsBuffer[1] | (m_fsBuffer[2] << 8);
        m_bFsSeq = 0;
        m_nFsSending = 1;
        break;
    case CMD_GET_HZ_DATA:
    case CMD_SET_HZ_DATA:
        m_nHzState = HZ_HEADER;
        m_bHzSeq = 0;
        m_nHzPercent = -1;
        m_nHzRay = m_nHzLine = m_nHzPolygon = m_nHzPoint = 0;
        break;
    case CMD_GET_CALIBRATION_TABLE:
    case CMD_SET_CALIBRATION_TABLE:
        m_nCalState = CT_HEADER;
        m_bCalSeq = 0;
        m_nCalItem = 0;
        m_nCalPercent = -1;
        break;
    default:
        break;
    }
}

// Appends the camera command, a sub-command and its operands. A result of 0 means that the code
// has no camera form; the command byte is already in the frame by then, and WriteProc removes it
// by cutting back to the address.
int CKxDeviceKXS::BuildCameraRequest(std::vector<BYTE>& p)
{
    p.push_back(KXS::CMD_CAMERA);
    switch (m_nActive) {
    case CMD_GET_PTZ:
        p.push_back(KXS::CMD_CAMERA_GET_POSITION);
        break;
    case CMD_SET_PTZ:
        p.push_back(KXS::CMD_CAMERA_GOTO_POSITION);
        KxsPut16(p, m_nPan);
        KxsPut16(p, m_nTilt);
        KxsPut16(p, m_nZoom);
        break;
    case CMD_MOVE_PAN:
    case CMD_MOVE_TILT:
    case CMD_MOVE_ZOOM:
    case CMD_MOVE_FOCUS: {
        // Four moves share one layout: sub-command, 16-bit speed, then a direction byte. Pan
        // provides the defaults and the other three replace them. HandleCamera reads the reply in
        // the same order.
        int sub = KXS::CMD_CAMERA_PAN, speed = m_nPanSpeed, dir = m_nPanDirection;
        if (m_nActive == CMD_MOVE_TILT)
            sub = KXS::CMD_CAMERA_TILT, speed = m_nTiltSpeed, dir = m_nTiltDirection;
        else if (m_nActive == CMD_MOVE_ZOOM)
            sub = KXS::CMD_CAMERA_ZOOM, speed = m_nZoomSpeed, dir = m_nZoomDirection;
        else if (m_nActive == CMD_MOVE_FOCUS)
            sub = KXS::CMD_CAMERA_FOCUS, speed = m_nFocusSpeed, dir = m_nFocusDirection;
        p.push_back(static_cast<BYTE>(sub));
        KxsPut16(p, speed);
        p.push_back(static_cast<BYTE>(dir));
        break;
    }
    case CMD_SET_IRIS:
        p.push_back(KXS::CMD_CAMERA_IRIS);
        KxsPut16(p, m_nIris);
        break;
    case CMD_SET_FOCUS:
        p.push_back(KXS::CMD_CAMERA_SET_FOCUS);
        KxsPut16(p, m_nFocus);
        break;
    case CMD_GET_FOCUS:
        p.push_back(KXS::CMD_CAMERA_GET_FOCUS);
        break;
    case CMD_WIPER:
        p.push_back(KXS::CMD_CAMERA_WIPER);
        p.push_back(static_cast<BYTE>(m_nWiper));
        break;
    case CMD_SET_DOPLER:
        p.push_back(KXS::CMD_CAMERA_SET_DOPLER);
        p.push_back(static_cast<BYTE>(m_nDoplerOn));
        KxsPut16(p, m_nDoplerParameter1);
        KxsPut32(p, m_nDoplerParameter2);
        break;
    case CMD_GET_DOPLER:
        p.push_back(KXS::CMD_CAMERA_GET_DOPLER);
        break;
    case CMD_SET_DOPLER_MASK: {
        p.push_back(KXS::CMD_CAMERA_SET_DOPLER_MASK);
        p.push_back(m_doplerMask.tag);
        p.push_back(m_doplerMask.count);
        // All sector slots are sent whatever the count, with zeros for the unused ones, so the
        // mask has a fixed size: tag, count and 8 sectors of 4 bytes make 34. The reply is decoded
        // with the same 34. With a count of 2, sectors 0 and 1 carry values and the other six are
        // zero.
        for (int i = 0; i < KX_DOPLER_MAX_SECTORS; ++i) {
            const bool used = i < m_doplerMask.count;
            KxsPut16(p, used ? m_doplerMask.sector[i].first : 0);
            KxsPut16(p, used ? m_doplerMask.sector[i].second : 0);
        }
        break;
    }
    case CMD_GET_DOPLER_MASK:
        p.push_back(KXS::CMD_CAMERA_GET_DOPLER_MASK);
        break;
    default:
        return 0;
    }
    return 1;
}

// Appends the wire form of the active request after the address byte. It runs again on every turn
// the request stays active, so anything that has to advance between frames lives in members that
// the reply handlers move on. Camera codes go to their own builder, bare commands come from the
// table, and the switch does the rest. A result of 0 means the code has no wire form.
int CKxDeviceKXS::BuildRequest(std::vector<BYTE>& p)
{
    if (IsCameraCode(m_nActive))
        return BuildCameraRequest(p);
    auto block = [&](int wire, const KXS_SERIAL_BLOCK& b) {
        p.push_back(static_cast<BYTE>(wire));
        p.push_back(b.bHead);
        p.push_back(b.bLength);
        // A stored length above kMaxBlockData adds no data bytes, which keeps the copy inside the
        // block.
        p.insert(p.end(), b.data, b.data + (b.bLength <= kMaxBlockData ? b.bLength : 0));
    };
    // Requests that are their wire command alone.
    static constexpr struct
    {
        int code;
        BYTE wire;
    } kPlain[] = {
        {CMD_RESET, KXS::CMD_RESET},
        {CMD_QUIT, KXS::CMD_QUIT},
        {CMD_FULL_RESET, KXS::CMD_FULL_RESET},
        {CMD_GET_CAMERA_PARAMETERS, KXS::CMD_GET_CAMERA_PARAMETERS},
        {CMD_GET_RELAY_PARAMETERS, KXS::CMD_GET_RELAY_PARAMETERS},
        {CMD_GET_WIDTH_TABLE, KXS::CMD_GET_WIDTH_TABLE},
        {CMD_GET_VOLTAGE_PARAMETERS, KXS::CMD_GET_VOLTAGE_PARAMETERS},
        {CMD_GET_LRF_DISABLE, KXS::CMD_GET_LRF_DISABLE},
        {CMD_GET_ZOOM_TABLE, KXS::CMD_GET_ZOOM_TABLE},
        {CMD_GET_TILT_TABLE, KXS::CMD_GET_TILT_TABLE},
    };
    for (const auto& r : kPlain) {
        if (r.code == m_nActive) {
            p.push_back(r.wire);
            return 1;
        }
    }
    switch (m_nActive) {
    case CMD_GET_PARAMETERS:
        p.push_back(KXS::CMD_PARAMETERS);
        p.push_back(m_parameters.bHead ? 0x40 : 0x00);
        break;
    case CMD_SET_PARAMETERS:
        p.push_back(KXS::CMD_PARAMETERS);
        // Bit 0x80 marks a write and 0x40 carries the head, so a write with a nonzero head sends
        // 0xC0 and the matching read sends 0x40. The same two bits are tested in the reply.
        p.push_back(static_cast<BYTE>(0x80 | (m_parameters.bHead ? 0x40 : 0)));
        for (WORD v : m_parameters.wValues)
            KxsPut16BE(p, v);
        p.push_back(m_parameters.bValue);
        break;
    case CMD_SEND_BOARD_DATA:
        p.push_back(KXS::CMD_SET_MODE);
        // The request travels as a mode command: a flag of 0 gives 0x80 | 5 = 0x85, any other flag
        // gives 0x80 | 6 = 0x86. HandleReply compares the low four bits of the echo with the same
        // sum to end the request.
        p.push_back(static_cast<BYTE>(0x80 | (5 + (m_bBoardData != 0))));
        break;
    case CMD_RESTART:
        p.push_back(KXS::CMD_RESTART);
        CKxLogger::Log(8, KX_INFO, this, kWrite, "%s", "sent KXS::CMD_RESTART");
        break;
    case CMD_GET_FILE:
        p.push_back(KXS::CMD_GETFILE);
        p.push_back(m_bUploadState);
        // Only states with one of the two low bits set carry a chunk, preceded by its length; in
        // other states the state byte stands alone. PrepareRequest begins with state 1, so the
        // first frame has the remote name.
        if (m_bUploadState & 0x03) {
            p.push_back(static_cast<BYTE>(m_nChunkLength));
            p.insert(p.end(), m_chunk, m_chunk + m_nChunkLength);
        }
        break;
    case CMD_BORDER:
    case CMD_FULL_BORDER:
        BuildBorderRequest(p);
        break;
    case CMD_SET_COMM_BAUDRATE:
        p.push_back(KXS::CMD_SET_COMM_SPEED);
        KxsPut32(p, m_nBaudRate);
        break;
    case CMD_GET_SOFTWARE_VERSION:
        p.push_back(KXS::CMD_GET_VERSION);
        p.push_back(0);
        break;
    case CMD_GET_SERIAL_NUMBER:
        block(KXS::CMD_GET_SERIAL, m_serial);
        break;
    case CMD_SET_SERIAL_NUMBER:
        block(KXS::CMD_SET_SERIAL, m_serial);
        break;
    case CMD_SET_ADDRESS:
        block(KXS::CMD_SET_ADDRESS, m_serial);
        break;
    case CMD_SET_CAMERA_PARAMETERS: {
        p.push_back(KXS::CMD_SET_CAMERA_PARAMETERS);
        // The record goes out exactly as it lies in memory, so the member order, sizes and padding
        // of the structure are the wire format. A change to the structure changes the frame. The
        // relay record below is sent in the same way.
        const auto* b = reinterpret_cast<const BYTE*>(&m_camera);
        p.insert(p.end(), b, b + sizeof(m_camera));
        break;
    }
    case CMD_SET_RELAY_PARAMETERS: {
        p.push_back(KXS::CMD_SET_RELAY_PARAMETERS);
        const auto* b = reinterpret_cast<const BYTE*>(&m_relay);
        p.insert(p.end(), b, b + sizeof(m_relay));
        break;
    }
    case CMD_FS_COMMAND:
        BuildFsRequest(p);
        break;
    case CMD_SET_WIDTH_TABLE:
        p.push_back(KXS::CMD_SET_WIDTH_TABLE);
        p.push_back(m_width.bCount);
        for (int i = 0; i < m_width.bCount && i < 16; ++i)
            KxsPut16BE(p, m_width.wValues[i]);
        break;
    case CMD_SET_VOLTAGE_PARAMETERS:
        p.push_back(KXS::CMD_VOLTAGE_PARAMETERS);
        p.push_back(m_bVoltageParameter);
        break;
    case CMD_GET_HZ_DATA:
    case CMD_SET_HZ_DATA:
        BuildHzRequest(p);
        break;
    case CMD_GET_CALIBRATION_TABLE:
    case CMD_SET_CALIBRATION_TABLE:
        BuildCalRequest(p);
        break;
    case CMD_SET_LRF_DISABLE:
        p.push_back(KXS::CMD_SET_LRF_DISABLE);
        KxsPut16(p, m_wLRFDisable);
        break;
    case CMD_SET_ZOOM_TABLE:
    case CMD_SET_TILT_TABLE: {
        const KXS_BYTE_TABLE& t = m_nActive == CMD_SET_ZOOM_TABLE ? m_zoom : m_tilt;
        p.push_back(static_cast<BYTE>(m_nActive == CMD_SET_ZOOM_TABLE ? KXS::CMD_SET_ZOOM_TABLE : KXS::CMD_SET_TILT_TABLE));
        p.push_back(t.bCount);
        // The count byte is sent as stored, but values are added only when the count is within the
        // ten the table is checked for, so the copy stays inside it.
        p.insert(p.end(), t.bValues, t.bValues + (t.bCount <= 10 ? t.bCount : 0));
        break;
    }
    default:
        return 0;
    }
    return 1;
}

// Builds and sends the frame of one turn. In order of precedence it is a pending mode change, the
// active request, a voltage check, a camera check, or a target poll. A new command is taken only
// when none is active. The result is 1 when a frame was written and a reply should be read, and
// also after an exception, in which case the read delay falls back to the default.
int CKxDeviceKXS::WriteProc(CKxProtocol* codec, int* delay)
{
    try {
        std::vector<BYTE> p;
        p.reserve(64);
        p.push_back(BusAddressByte());
        if (!m_nActive) {
            const int code = TakeCommand();
            if (code == 1 || code == 12 || code == 17 || code > 52) {
                CKxLogger::Log(0, KX_WARNING, this, kWriteRead, "received unsupported command %d", code);
                // The request is closed before its error is reported, here and in the other error
                // paths, so a handler that reacts to the event finds no active request.
                OnPerformCmd();
                OnEvtCommandError(code, "%s", KX_TEXT_UNSUPPORTED_COMMAND);
            } else if (code == CMD_DETECTOR) {
                // This command sends nothing of its own: it is complete as soon as it is taken,
                // and the turn goes on with an ordinary poll.
                OnPerformCmd();
            } else if (code > 0) {
                m_nActive = code;
                m_nTurns = 0;
                PrepareRequest(code);
            }
        }
        // A pending mode goes ahead of the active request. The request has been taken and prepared
        // by now, so it simply waits, and its first frame leaves once the mode is confirmed or
        // given up.
        if (m_nModePending) {
            p.push_back(KXS::CMD_SET_MODE);
            p.push_back(static_cast<BYTE>(0x80 | (m_nRequestedMode & 0x0F)));
            CKxLogger::Log(12, KX_INFO, this, kWrite, "turn KXS to mode %d", m_nRequestedMode);
        } else if (m_nActive) {
            if (!BuildRequest(p)) {
                const int code = m_nActive;
                OnPerformCmd();
                OnEvtCommandError(code, "%s", KX_TEXT_UNSUPPORTED_COMMAND);
                // Cutting back to the address byte removes whatever the builder had appended, and
                // the size of 1 lets the turn continue as a poll below.
                p.resize(1);
            }
        }
        // A size of 1 means that only the address is present and nothing else claimed the turn.
        // The checks come before the target polls, so while one of them stays set no targets are
        // asked for; that is why ReadProc drops checks that go unanswered.
        if (p.size() == 1) {
            if (m_nVoltageCheck) {
                p.push_back(KXS::CMD_GET_VOLTAGE);
                CKxLogger::Log(8, KX_INFO, this, kWrite, "%s", "sent KXS::CMD_GET_VOLTAGE");
            } else if (m_nCameraCheck) {
                p.push_back(KXS::CMD_CAMERA);
                p.push_back(KXS::CMD_CAMERA_GET_STATUS);
                CKxLogger::Log(8, KX_INFO, this, kWrite, "%s", "sent KXS::CMD_CAMERA with KXS::CMD_CAMERA_GET_STATUS");
            } else if (m_nState2Polling) {
                p.push_back(KXS::CMD_STATE_2);
                p.push_back(2);
            } else {
                p.push_back(KXS::CMD_STATE);
            }
        }
        // Posters keep every request inside the bus limit; one that is not would be
        // refused by the codec on every turn.
        if (p.size() > static_cast<size_t>(KXS::MAX_PAYLOAD) && m_nActive) {
            const int code = m_nActive;
            CKxLogger::Log(0, KX_ERROR, this, kWrite, "request %d of %d bytes does not fit a frame", code,
                           static_cast<int>(p.size()));
            OnPerformCmd();
            OnEvtCommandError(code, "%s", KX_TEXT_UNSUPPORTED_COMMAND);
            return 0;
        }
        // Byte 1 exists on every path, because a frame with nothing but the address has just been
        // given a check or a poll. HandleReply uses this value to reject replies to some other
        // command, and HandleUnsupported uses it to learn what was refused.
        m_bLastWritten = p[1];
        if (codec && codec->Write(p.data(), static_cast<int>(p.size()), kWriteTimeoutMs, 1)) {
            m_nWriteFailed = 0;
            if (delay)
                *delay = m_nReadDelay;
            return 1;
        }
        m_nWriteFailed = 1;
        // A port that cannot write is as dead as one that never answers.
        OnLinkFailure(kWriteTimeoutMs);
        return 0;
    } catch (...) {
        KxLogException(0, KX_ERROR, this, kWrite);
        if (delay)
            *delay = kReadDelayMs;
        return 1;
    }
}

// ---------------------------------------------------------------- reply side

int CKxDeviceKXS::OnLinkFailure(int delay)
{
    OnEvtCommunicationError(1);
    if (m_nConnected || m_nConnectionPending) {
        // The test comes before the increment, so with a limit of 3 the counter climbs to 4 over
        // four failures and the fifth reports the connection as lost. Once that has happened, both
        // flags are 0 and the event is not repeated until a reply has restored the connection.
        if (m_nLost > kLostLimit) {
            m_nConnected = 0;
            m_nConnectionPending = 0;
            OnEvtConnection(0);
            Study("NO CONNECTION 1");
        } else {
            ++m_nLost;
        }
    }
    // Here the increment comes first: with a limit of 3 the fourth failure in a row ends the
    // request. The count restarts from 0, so a request taken later gets a full run of tries.
    if (++m_nFailedReads > kFailedReadLimit) {
        m_nFailedReads = 0;
        // HandleUnsupported turns this polling off when the sensor refuses it. After a long
        // silence it is tried again, as a sensor that comes back may support it.
        m_nState2Polling = 1;
        if (m_nActive) {
            const int code = m_nActive;
            OnPerformCmd();
            OnEvtCommandError(code, "%s", KX_TEXT_NO_RESPONSE);
            Study("NO CONNECTION 2");
        }
        return 1;
    }
    if (m_nAutoBaud) {
        // The sixth failure moves to the next rate and starts the count again. The index wraps, so
        // entry 7 is followed by entry 0, and the whole table is tried in turn for as long as the
        // silence lasts.
        if (++m_nAutoBaudFailures > 5) {
            m_nAutoBaudFailures = 0;
            m_nBaudIndex = (m_nBaudIndex + 1) % 8;
            OnEvtSwitchBaudRate(KXS::kBaudTable[m_nBaudIndex]);
            CKxLogger::Log(8, KX_INFO, this, kRead, "baud rate switched to %d", KXS::kBaudTable[m_nBaudIndex]);
        }
    }
    CKxLogger::Log(12, KX_WARNING, this, kRead, "read failed %d", delay);
    return 0;
}

// Reads the reply of one turn and judges whether the exchange moves forward. Any frame the codec
// delivers counts as a living link, even one that HandleReply then ignores. Exceptions from the
// handlers end here, in the log, and give 0.
int CKxDeviceKXS::ReadProc(CKxProtocol* codec, int delay, int flag)
{
    try {
        BYTE* d = nullptr;
        int n = 0;
        if (!codec || !codec->Read(&d, &n, delay, flag))
            return OnLinkFailure(delay);
        if (m_nConnectionPending || !m_nConnected) {
            m_nConnectionPending = 0;
            m_nConnected = 1;
            OnEvtConnection(1);
            // A new connection schedules both health checks, so the voltage and camera state are
            // asked for again after every loss of the link.
            m_nCameraCheck = 1;
            m_nVoltageCheck = 1;
            Study("CONNECTION");
        }
        m_nLost = 0;
        m_nFailedReads = 0;
        m_nAutoBaudFailures = 0;
        // Cleared just before the reply is handled, so that what is seen afterwards is progress
        // made by this reply and not by an earlier one.
        m_bProgress = false;
        HandleReply(d, n);
        // A sensor that answers but never confirms the mode, the request or a health
        // check does not hold the driver (and the target polls) for ever.
        const bool checks = !m_nActive && (m_nVoltageCheck || m_nCameraCheck);
        if ((m_nModePending || m_nActive || checks) && !m_bProgress) {
            if (++m_nTurns >= kTurnLimit) {
                m_nTurns = 0;
                // Kept in a local because the flag is cleared just below, while the last branch
                // still needs to know that the mode was what held things up. In that case the
                // checks were not sent on those turns and keep their own full run of tries.
                const bool mode = m_nModePending != 0;
                if (mode) {
                    CKxLogger::Log(0, KX_ERROR, this, kRead, "mode %d not confirmed", m_nRequestedMode);
                    m_nModePending = 0;
                }
                // A mode that is not confirmed takes the active request with it, since the request
                // was waiting behind the mode.
                if (m_nActive) {
                    const int code = m_nActive;
                    CKxLogger::Log(0, KX_ERROR, this, kRead, "request %d not confirmed", code);
                    OnPerformCmd();
                    OnEvtCommandError(code, "%s", KX_TEXT_NO_RESPONSE);
                } else if (checks && !mode) {
                    CKxLogger::Log(0, KX_ERROR, this, kRead, "%s", "health checks not answered, dropped");
                    m_nVoltageCheck = 0;
                    m_nCameraCheck = 0;
                }
            }
        } else if (m_bProgress) {
            // Each step forward restores the full number of turns, so a long transfer may take
            // more than kTurnLimit turns in total as long as it keeps moving.
            m_nTurns = 0;
        }
        return 1;
    } catch (...) {
        KxLogException(0, KX_ERROR, this, kRead);
        return 0;
    }
}

// Sorts one reply by its type in byte 1 and either finishes it here or passes the bytes after the
// type to a specialised handler. Frames that are too short, or that carry neither this device's
// address nor 0, are dropped without an event.
void CKxDeviceKXS::HandleReply(const BYTE* d, int n)
{
    if (!d || n <= 0)
        return;
    if (d[0] != BusAddressByte() && d[0] != 0)
        return;
    if (n < 2)
        return;
    const int t = d[1];
    // State frames and the unsupported notice are accepted at any time; any other type has to
    // match the frame just written. A late serial number reply that arrives after a voltage check,
    // for instance, is logged and dropped instead of ending a request it does not belong to.
    if (t != KXS::CMD_STATE && t != KXS::CMD_UNSUPPORTED && t != KXS::CMD_STATE_2 && t != m_bLastWritten) {
        CKxLogger::Log(4, KX_WARNING, this, kWriteRead, "Sent 0x%08X, but received 0x%08X", m_bLastWritten, t);
        return;
    }
    const BYTE* b = d + 2;
    const int len = n - 2;
    KxsReader r(b, len);
    auto ends = [&]() { OnPerformCmd(); };
    // A short reply is logged and nothing else happens: the request stays active, WriteProc sends
    // it again on the next turn, and the turn limit bounds the repeats. For this to hold, the
    // length checks in each case come before ends() and before any member is changed.
    auto shortReply = [&]() {
        CKxLogger::Log(0, KX_WARNING, this, kRead, "reply %d too short (%d bytes)", t, len);
    };
    switch (t) {
    case KXS::CMD_STATE:
    case KXS::CMD_STATE_2:
        HandleStream(t, b, len);
        break;
    case KXS::CMD_QUIT:
        Answer(&CKxDeviceKXS::OnEvtQuit, "CMD_QUIT");
        break;
    case KXS::CMD_RESET:
        Answer(&CKxDeviceKXS::OnEvtReset, "CMD_RESET");
        break;
    case KXS::CMD_BORDER:
        HandleBorder(b, len);
        break;
    case KXS::CMD_SET_MODE: {
        int m = 0;
        if (!r.U8(m))
            return shortReply();
        // The comparison uses the low four bits, as the request was sent with 0x80 added: mode 2
        // goes out as 0x82 and matches an echo of 0x82 or 0x02. An echo of some other mode leaves
        // the change pending.
        if ((m & 0x0F) == m_nRequestedMode && m_nModePending) {
            m_nModePending = 0;
            // A mode a request asked for is not the request's progress: a sensor that
            // asks for the same mode after every confirmation would loop for ever.
            if (!m_nActive)
                Progress();
        }
        // The board-data request is carried by the mode command: its echo ends it.
        if (m_nActive == CMD_SEND_BOARD_DATA && (m & 0x0F) == 5 + (m_bBoardData != 0))
            ends();
        break;
    }
    case KXS::CMD_GETFILE:
        Study("CMD_GETFILE");
        HandleUpload(b, len);
        break;
    case KXS::CMD_RESTART:
        CKxLogger::Log(8, KX_INFO, this, kRead, "%s", "KXS::CMD_RESTART");
        Answer(&CKxDeviceKXS::OnEvtRestart, "CMD_RESTART");
        break;
    case KXS::CMD_PARAMETERS: {
        int f = 0;
        if (!r.U8(f))
            return shortReply();
        // With bit 0x80 the record must follow in full, 13 bytes after the flag byte. Without the
        // bit, the flag byte alone is a complete reply; the head is then updated and the stored
        // values are kept.
        if ((f & 0x80) && !r.Has(13))
            return shortReply();
        ends();
        m_parameters.bHead = (f & 0x40) ? 1 : 0;
        if (f & 0x80) {
            for (WORD& v : m_parameters.wValues) {
                int x = 0;
                r.U16BE(x);
                v = static_cast<WORD>(x);
            }
            int x = 0;
            r.U8(x);
            m_parameters.bValue = static_cast<BYTE>(x);
        }
        // The flag set by the poster decides the event, since the reply type is the same for a
        // read and a write.
        if (m_nParametersRead) {
            OnEvtGetParameters(&m_parameters);
        } else {
            OnEvtSetParameters(&m_parameters);
            Study("CMD_PARAMETERS");
        }
        break;
    }
    case KXS::CMD_GET_SERIAL:
    case KXS::CMD_SET_ADDRESS:
    case KXS::CMD_SET_SERIAL: {
        int head = 0, l = 0;
        if (!r.U8(head) || !r.U8(l) || !r.Has(l))
            return shortReply();
        ends();
        // An address reply has its own block, although the request went out from m_serial, so the
        // echo of an address does not replace the stored serial number.
        KXS_SERIAL_BLOCK& blk = t == KXS::CMD_SET_ADDRESS ? m_address : m_serial;
        blk.bHead = static_cast<BYTE>(head);
        blk.bLength = static_cast<BYTE>(l);
        // Clearing the block first means that a reply shorter than the one before leaves no old
        // bytes after its end.
        std::memset(blk.data, 0, sizeof(blk.data));
        r.Bytes(blk.data, l);
        if (t == KXS::CMD_GET_SERIAL) {
            OnEvtGetSerialNumber(blk.bHead, blk.data, blk.bLength);
        } else if (t == KXS::CMD_SET_ADDRESS) {
            OnEvtSetAddress(blk.bHead, blk.data, blk.bLength);
            Study("CMD_SET_ADDRESS");
        } else {
            OnEvtSetSerialNumber(blk.bHead, blk.data, blk.bLength);
            Study("CMD_GET_SERIAL_NUMBER");
        }
        break;
    }
    case KXS::CMD_GET_VERSION: {
        int l = 0;
        if (!r.U8(l) || !r.Has(l))
            return shortReply();
        ends();
        std::memset(m_szVersion, 0, sizeof(m_szVersion));
        r.Bytes(m_szVersion, l);
        m_bVersionLength = static_cast<BYTE>(l);
        OnEvtGetSoftwareVersion(m_szVersion, m_bVersionLength);
        break;
    }
    case KXS::CMD_SET_COMM_SPEED: {
        int baud = 0;
        if (!r.S32(baud))
            return shortReply();
        ends();
        if (KXS::BaudIndex(baud) < 0) {
            // Switching the whole bus to an arbitrary rate would cut every device off.
            CKxLogger::Log(0, KX_ERROR, this, kRead, "baud rate %d not in the table, not switched", baud);
            OnEvtCommandError(CMD_SET_COMM_BAUDRATE, "%s", KX_TEXT_UNSUPPORTED);
            break;
        }
        m_nBaudRate = baud;
        // The switch is raised only now, after the sensor has echoed the rate, so both sides stay
        // on the old rate until the request has got through. The requester's own answer follows
        // the switch.
        OnEvtSwitchBaudRate(baud);
        OnEvtSetCommBaudrate(baud);
        Study("CMD_SET_COMM_SPEED");
        break;
    }
    case KXS::CMD_FULL_BORDER:
        HandleFullBorder(b, len);
        break;
    case KXS::CMD_FULL_RESET:
        Answer(&CKxDeviceKXS::OnEvtFullReset, "CMD_FULL_RESET");
        break;
    case KXS::CMD_CAMERA:
        HandleCamera(b, len);
        break;
    case KXS::CMD_GET_CAMERA_PARAMETERS:
    case KXS::CMD_SET_CAMERA_PARAMETERS:
        if (!AnswerRecord(r, t == KXS::CMD_GET_CAMERA_PARAMETERS, &m_camera, &CKxDeviceKXS::OnEvtGetCameraParameters,
                          &CKxDeviceKXS::OnEvtSetCameraParameters, "CMD_SET_CAMERA_PARAMETERS"))
            return shortReply();
        break;
    case KXS::CMD_GET_RELAY_PARAMETERS:
    case KXS::CMD_SET_RELAY_PARAMETERS:
        if (!AnswerRecord(r, t == KXS::CMD_GET_RELAY_PARAMETERS, &m_relay, &CKxDeviceKXS::OnEvtGetRelayParameters,
                          &CKxDeviceKXS::OnEvtSetRelayParameters, "CMD_SET_RELAY_PARAMETERS"))
            return shortReply();
        break;
    case KXS::CMD_FS:
        HandleFs(b, len);
        break;
    case KXS::CMD_GET_WIDTH_TABLE:
    case KXS::CMD_SET_WIDTH_TABLE: {
        int cnt = 0;
        // The frame must hold all the words it announces, even those that will not be kept. A
        // count of 20 needs 40 bytes, of which the first 16 words are stored and bCount becomes
        // 16.
        if (!r.U8(cnt) || !r.Has(2 * cnt))
            return shortReply();
        m_width.bCount = static_cast<BYTE>(cnt < 16 ? cnt : 16);
        for (int i = 0; i < m_width.bCount; ++i) {
            int v = 0;
            r.U16BE(v);
            m_width.wValues[i] = static_cast<WORD>(v);
        }
        Answer(t == KXS::CMD_GET_WIDTH_TABLE, &m_width, &CKxDeviceKXS::OnEvtGetWidthTable,
               &CKxDeviceKXS::OnEvtSetWidthTable, "CMD_SET_WIDTH_TABLE");
        break;
    }
    case KXS::CMD_GET_VOLTAGE: {
        int v = 0;
        if (!r.U8(v))
            return shortReply();
        ends();
        m_nVoltageCheck = 0;
        // A wire value of 0 means normal, so the flag is the inverse: 0 gives 1 and any other
        // value gives 0.
        m_bVoltageNormal = v == 0 ? 1 : 0;
        OnEvtVoltage(m_bVoltageNormal);
        break;
    }
    case KXS::CMD_GET_VOLTAGE_PARAMETERS:
    case KXS::CMD_VOLTAGE_PARAMETERS:
        if (!AnswerRecord(r, t == KXS::CMD_GET_VOLTAGE_PARAMETERS, &m_bVoltageParameter,
                          &CKxDeviceKXS::OnEvtGetVoltageParameters, &CKxDeviceKXS::OnEvtSetVoltageParameters,
                          "CMD_VOLTAGE_PARAMETERS"))
            return shortReply();
        break;
    case KXS::CMD_GET_HZ_DATA:
        HandleGetHz(b, len);
        break;
    case KXS::CMD_SET_HZ_DATA:
        Study("CMD_SET_HZ_DATA");
        HandleSetHz(b, len);
        break;
    case KXS::CMD_GET_CALIBRATION_TABLE:
        HandleGetCal(b, len);
        break;
    case KXS::CMD_SET_CALIBRATION_TABLE:
        Study("CMD_SET_CALIBRATION_TABLE");
        HandleSetCal(b, len);
        break;
    case KXS::CMD_GET_LRF_DISABLE:
    case KXS::CMD_SET_LRF_DISABLE:
        // The word travels little-endian, as the host keeps it.
        if (!AnswerRecord(r, t == KXS::CMD_GET_LRF_DISABLE, &m_wLRFDisable, &CKxDeviceKXS::OnEvtGetLRFDisable,
                          &CKxDeviceKXS::OnEvtSetLRFDisable, "CMD_SET_LRF_DISABLE"))
            return shortReply();
        break;
    case KXS::CMD_GET_ZOOM_TABLE:
    case KXS::CMD_SET_ZOOM_TABLE:
    case KXS::CMD_GET_TILT_TABLE:
    case KXS::CMD_SET_TILT_TABLE: {
        int cnt = 0;
        if (!r.U8(cnt) || !r.Has(cnt))
            return shortReply();
        const bool zoom = t == KXS::CMD_GET_ZOOM_TABLE || t == KXS::CMD_SET_ZOOM_TABLE;
        KXS_BYTE_TABLE& tab = zoom ? m_zoom : m_tilt;
        // As with the width table, the frame is checked against the announced count and the table
        // is then limited to its ten entries: a count of 12 stores ten and reports ten.
        tab.bCount = static_cast<BYTE>(cnt < 10 ? cnt : 10);
        r.Bytes(tab.bValues, tab.bCount);
        const bool get = t == KXS::CMD_GET_ZOOM_TABLE || t == KXS::CMD_GET_TILT_TABLE;
        if (zoom)
            Answer(get, &tab, &CKxDeviceKXS::OnEvtGetZoomTable, &CKxDeviceKXS::OnEvtSetZoomTable, "CMD_SET_ZOOM_TABLE");
        else
            Answer(get, &tab, &CKxDeviceKXS::OnEvtGetTiltTable, &CKxDeviceKXS::OnEvtSetTiltTable, "CMD_SET_TILT_TABLE");
        break;
    }
    default:
        HandleUnsupported();
        break;
    }
}

// Handles the unsupported notice, and also a reply type that matches the last frame but has no
// case of its own. With a request active, that request is ended and reported. Otherwise the last
// written command tells which poll or check the sensor does not know, and it is switched off so
// that the following turns go to something the sensor can answer. A refused mode change without a
// request clears nothing here and is left to the turn limit in ReadProc.
void CKxDeviceKXS::HandleUnsupported()
{
    CKxLogger::Log(12, KX_INFO, this, kRead, "%s", "Unsupported or unknown command");
    if (m_nActive) {
        if (m_bLastWritten == KXS::CMD_GET_VOLTAGE)
            m_nVoltageCheck = 0;
        const int code = m_nActive;
        OnPerformCmd();
        OnEvtCommandError(code, "%s", KX_TEXT_UNSUPPORTED);
    } else if (m_bLastWritten == KXS::CMD_STATE_2) {
        // From the next turn on the plain state poll is used, until OnLinkFailure turns the second
        // form on again.
        m_nState2Polling = 0;
    } else if (m_bLastWritten == KXS::CMD_GET_VOLTAGE) {
        m_nVoltageCheck = 0;
    } else if (m_bLastWritten == KXS::CMD_CAMERA) {
        // A sensor without a camera: asking again would replace the target polls.
        m_nCameraCheck = 0;
    }
}

// Decodes a state reply into a list of items and raises their events in the order of the list. The
// two poll forms have different decoders but yield the same kind of items, so everything after the
// decoding is shared. The active request is left alone, because state frames can arrive while it
// waits.
void CKxDeviceKXS::HandleStream(int type, const BYTE* d, int n)
{
    m_items.clear();
    if (type == KXS::CMD_STATE)
        KxsDecodeState(d, n, m_items);
    else
        KxsDecodeState2(d, n, m_items);
    for (const KxsStreamItem& it : m_items) {
        switch (it.kind) {
        case KxsStreamItem::TARGET:
            // Targets, flips and blind reports exist only in detection, so each one also shows
            // that the sensor is in mode 1. The mode event, if there is one, goes out before the
            // item's own event.
            ModeOn(it.label, 1);
            OnEvtTarget(static_cast<BYTE>(it.head), it.targetKind, it.angle, it.distance, it.width);
            break;
        case KxsStreamItem::UNKNOWN_TARGET:
            // Raw values of an unknown kind would place a target anywhere.
            CKxLogger::Log(0, KX_WARNING, this, kRead, "target of unknown kind %d dropped", it.targetKind);
            break;
        case KxsStreamItem::FLIP:
            ModeOn(it.label, 1);
            OnEvtFlip(static_cast<BYTE>(it.head), it.value);
            break;
        case KxsStreamItem::BLIND:
            ModeOn(it.label, 1);
            OnEvtBlind(static_cast<BYTE>(it.head), it.value);
            break;
        case KxsStreamItem::ERROR:
            OnEvtError(it.technical, it.type, "%s", it.text);
            break;
        case KxsStreamItem::MODE1:
            RequestMode(1);
            break;
        case KxsStreamItem::CAMERA_CHECK:
            // The sensor reports that something about the camera changed; the question itself goes
            // out from WriteProc on a turn without a pending mode or an active request.
            m_nCameraCheck = 1;
            CKxLogger::Log(8, KX_INFO, this, kWriteRead, "%s",
                           type == KXS::CMD_STATE ? "received KXS::TT_CAMERA" : "received KXS::S2_ITF_CAMERA");
            break;
        case KxsStreamItem::VOLTAGE_CHECK:
            m_nVoltageCheck = 1;
            CKxLogger::Log(8, KX_INFO, this, kWriteRead, "%s", "received KXS::S2_ITF_VOLTAGE");
            break;
        }
    }
}

// Decodes a camera reply by its sub-command. Byte 0 of the copy is the sub-command and the
// operands start at byte 1. The request is closed and the camera check cleared before the
// decoding, as any camera reply shows that the camera part responds.
void CKxDeviceKXS::HandleCamera(const BYTE* d, int n)
{
    // The reply is copied into a zeroed buffer of fixed size, so the fixed offsets below can be
    // read whatever the real length; missing bytes read as 0 and an empty reply gives sub-command
    // 0. The size of 35 is the sub-command plus the 34 bytes of a Doppler mask, the longest form
    // read here.
    BYTE c[35] = {};
    if (n > 0)
        std::memcpy(c, d, static_cast<size_t>(n < 35 ? n : 35));
    const int sub = c[0];
    // Saved before OnPerformCmd clears it; the check at the end needs to know whether a camera
    // request was waiting.
    const int active = m_nActive;
    // Positions are signed: the bytes 0x9C, 0xFF make 0xFF9C, which is -100 as a 16-bit integer.
    // The unsigned reader below would give 65436 for the same bytes.
    auto s16 = [&](int at) { return static_cast<int>(static_cast<int16_t>(c[at] | (c[at + 1] << 8))); };
    auto u16 = [&](int at) { return c[at] | (c[at + 1] << 8); };
    OnPerformCmd();
    m_nCameraCheck = 0;
    bool answered = true;
    switch (sub) {
    case KXS::CMD_CAMERA_GET_STATUS:
        CKxLogger::Log(8, KX_INFO, this, kWriteRead, "%s", "received KXS::CMD_CAMERA_GET_STATUS");
        answered = false;
        break;
    case KXS::CMD_CAMERA_GET_POSITION:
    case KXS::CMD_CAMERA_GOTO_POSITION: {
        const int pan = s16(1), tilt = s16(3), zoom = s16(5);
        CKxLogger::Log(8, KX_INFO, this, kWriteRead,
                       sub == 1 ? "received KXS::CMD_CAMERA_GET_POSITION(%d,%d,%d)"
                                : "received KXS::CMD_CAMERA_GOTO_POSITION(%d,%d,%d)",
                       pan, tilt, zoom);
        if (sub == 1)
            OnEvtGetPTZ(pan, tilt, zoom);
        else
            OnEvtSetPTZ(pan, tilt, zoom);
        break;
    }
    case KXS::CMD_CAMERA_PAN:
    case KXS::CMD_CAMERA_TILT:
    case KXS::CMD_CAMERA_ZOOM:
    case KXS::CMD_CAMERA_FOCUS: {
        // The wire has the speed first and the direction after it, while the log and the events
        // take the direction first.
        const int dir = c[3], speed = u16(1);
        const char* fmt = sub == 3 ? "received KXS::CMD_CAMERA_PAN(%d,%d)"
                                   : (sub == 4 ? "received KXS::CMD_CAMERA_TILT(%d,%d)"
                                               : (sub == 5 ? "received KXS::CMD_CAMERA_ZOOM(%d,%d)"
                                                           : "received KXS::CMD_CAMERA_FOCUS(%d,%d)"));
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
        CKxLogger::Log(8, KX_INFO, this, kWriteRead, fmt, dir, speed);
#pragma GCC diagnostic pop
        if (sub == 3)
            OnEvtMovePan(dir, speed);
        else if (sub == 4)
            OnEvtMoveTilt(dir, speed);
        else if (sub == 5)
            OnEvtMoveZoom(dir, speed);
        else
            OnEvtMoveFocus(dir, speed);
        break;
    }
    case KXS::CMD_CAMERA_IRIS:
        CKxLogger::Log(8, KX_INFO, this, kWriteRead, "received KXS::CMD_CAMERA_IRIS(%d)", u16(1));
        OnEvtSetIris(u16(1));
        break;
    case KXS::CMD_CAMERA_SET_FOCUS:
        CKxLogger::Log(8, KX_INFO, this, kWriteRead, "received KXS::CMD_CAMERA_SET_FOCUS(%d)", u16(1));
        OnEvtSetFocus(u16(1));
        break;
    case KXS::CMD_CAMERA_GET_FOCUS:
        CKxLogger::Log(8, KX_INFO, this, kWriteRead, "received KXS::CMD_CAMERA_GET_FOCUS(%d)", u16(1));
        OnEvtGetFocus(u16(1));
        break;
    case KXS::CMD_CAMERA_WIPER:
        CKxLogger::Log(8, KX_INFO, this, kWriteRead, "received KXS::CMD_CAMERA_WIPER(%d)", c[1]);
        OnEvtWiper(c[1]);
        break;
    case KXS::CMD_CAMERA_GET_DOPLER:
    case KXS::CMD_CAMERA_SET_DOPLER: {
        const int on = c[1], p1 = u16(2);
        // The bytes are widened to unsigned before shifting, since a top byte of 0x80 or more
        // shifted by 24 as a plain int would not fit. The conversion to int then gives back the
        // sign.
        const int p2 = static_cast<int>(static_cast<uint32_t>(c[4]) | (static_cast<uint32_t>(c[5]) << 8) |
                                        (static_cast<uint32_t>(c[6]) << 16) | (static_cast<uint32_t>(c[7]) << 24));
        const bool get = sub == KXS::CMD_CAMERA_GET_DOPLER;
        CKxLogger::Log(8, KX_INFO, this, kWriteRead,
                       get ? "received KXS::CMD_CAMERA_GET_DOPLER(%d)" : "received KXS::CMD_CAMERA_SET_DOPLER(%d)", on);
        if (get)
            OnEvtGetDopler(on, p1, p2);
        else
            OnEvtSetDopler(on, p1, p2);
        break;
    }
    case KXS::CMD_CAMERA_DOPLER_ALARM:
        CKxLogger::Log(8, KX_INFO, this, kWriteRead, "received KXS::CMD_CAMERA_SET_DOPLER(%d)", c[1]);
        OnEvtDoplerAlarm(c[1], u16(2));
        break;
    case KXS::CMD_CAMERA_GET_DOPLER_MASK:
    case KXS::CMD_CAMERA_SET_DOPLER_MASK: {
        DOPLER_MASK mask;
        mask.FromBytes(c + 1, 34);
        const bool get = sub == KXS::CMD_CAMERA_GET_DOPLER_MASK;
        CKxLogger::Log(8, KX_INFO, this, kWriteRead,
                       get ? "received KXS::CMD_CAMERA_GET_DOPLER_MASK(%d)"
                           : "received KXS::CMD_CAMERA_SET_DOPLER_MASK(%d)",
                       mask.count);
        if (get)
            OnEvtGetDoplerMask(mask);
        else
            OnEvtSetDoplerMask(mask);
        break;
    }
    case KXS::CMD_CAMERA_BUSY:
        CKxLogger::Log(8, KX_INFO, this, kWriteRead, "%s", "received KXS::CMD_CAMERA_BUSY");
        // Busy is no answer: together with a waiting camera request it becomes a command error
        // with its own text, and the request is not repeated from here.
        answered = false;
        break;
    case KXS::CMD_CAMERA_ERROR:
        CKxLogger::Log(8, KX_INFO, this, kWriteRead, "%s", "received KXS::CMD_CAMERA_ERROR");
        OnEvtCameraError(static_cast<WORD>(u16(1)));
        break;
    default:
        CKxLogger::Log(0, KX_ERROR, this, kWriteRead, "received KXS::unknown command %d", sub);
        answered = false;
        break;
    }
    // A camera request that ends without its answer is reported, so the requester
    // (and the device's in-flight flag) learn it is over.
    if (!answered && IsCameraCode(active))
        OnEvtCommandError(active, "%s", sub == KXS::CMD_CAMERA_BUSY ? "CAMERA BUSY" : KX_TEXT_UNSUPPORTED);
}
