#include "drivers/kxs/KxDeviceKXS.h"

#include "core/base/KxException.h"
#include "core/base/KxLogger.h"
#include "platform/Files.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

KX_BUILD_STAMP();

namespace {

constexpr const char* kRead = "CKxDeviceKXS::ReadProc";
constexpr const char* kWriteRead = "CKxDeviceKXS::WriteReadProc";
constexpr const char* kWrite = "CKxDeviceKXS::WriteProc";

inline bool IsCameraCode(int code) { return (code >= 2 && code <= 11) || (code >= 13 && code <= 16); }

inline int Pct(int done, int total) { return total > 0 ? done * 100 / total : 100; }

// True when a percentage differs from the last one reported, which it then becomes.
inline bool Changed(int pct, int& last)
{
    if (pct == last)
        return false;
    last = pct;
    return true;
}

} // namespace

CKxDeviceKXS::CKxDeviceKXS()
{
    m_items.reserve(16);
    CKxLogger::Log(4, KX_INFO, this, "CKxDeviceKXS::CKxDeviceKXS", "%s", "");
}

CKxDeviceKXS::~CKxDeviceKXS()
{
    if (m_pUploadFile)
        std::fclose(m_pUploadFile);
    CKxLogger::Log(4, KX_INFO, this, "CKxDeviceKXS::~CKxDeviceKXS", "%s", "");
}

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

template <class T>
int CKxDeviceKXS::PostRecord(const char* name, int code, const T* record, T& stored, bool fits, const char* what)
{
    if (!record || !fits)
        return Refuse(code, what);
    if (!Post(name, code))
        return 0;
    stored = *record;
    return 1;
}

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
int CKxDeviceKXS::CmdBorder() { return Post("CKxDeviceKXS::CmdBorder", CMD_BORDER); }
int CKxDeviceKXS::CmdFullBorder() { return Post("CKxDeviceKXS::CmdFullBorder", CMD_FULL_BORDER); }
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
    const int length = request[1] | (request[2] << 8);
    if (length < 3 || length > KXS::FS_BUFFER)
        return Refuse(CMD_FS_COMMAND, "request length out of range");
    if (length > size)
        return Refuse(CMD_FS_COMMAND, "request length beyond its buffer");
    if (!Post("CKxDeviceKXS::CmdFSCommand", CMD_FS_COMMAND))
        return 0;
    std::memset(m_fsBuffer, 0, sizeof(m_fsBuffer));
    std::memcpy(m_fsBuffer, request, static_cast<size_t>(length));
    return 1;
}

int CKxDeviceKXS::CmdSetWidthTable(const KXS_WIDTH_TABLE* t)
{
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
    m_hz.Empty();
    m_hz.nRaysValid = raysWanted;
    return 1;
}

int CKxDeviceKXS::CmdSetHzData(const KXS_HZ_ARRAY* data)
{
    const char* what = "no data";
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
    if (!table || table->GetCount() > 255)
        return Refuse(CMD_SET_CALIBRATION_TABLE, "calibration table count above 255");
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
    if (mask.count > KX_DOPLER_MAX_SECTORS)
        return Refuse(CMD_SET_DOPLER_MASK, "sector count above 8");
    return CKxDeviceDopler::CmdSetDoplerMask(mask);
}

void CKxDeviceKXS::OnPerformCmd()
{
    CKxLogger::Log(4, KX_INFO, this, "CKxDeviceKXS::OnPerformCmd", "%s", "");
    SetReady();
    m_nActive = 0;
    m_nTurns = 0;
    Progress();
}

void CKxDeviceKXS::SetOperationMode(int mode)
{
    CKxLogger::Log(8, KX_INFO, this, "CKxDeviceKXS::SetOperationMode", "%s",
                   mode == 1 ? "DETECTION" : (mode == 2 ? "STUDY" : "UNKNOWN"));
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
        m_nChunkLength = static_cast<int>(m_sRemoteName.size());
        std::memcpy(m_chunk, m_sRemoteName.data(), static_cast<size_t>(m_nChunkLength));
        m_nUploadPercent = -1;
        break;
    case CMD_BORDER:
        m_nBorderCount = 0;
        m_nBorderPercent = -1;
        break;
    case CMD_FULL_BORDER:
        m_nFullBorderCount = 0;
        m_nFullBorderPercent = -1;
        break;
    case CMD_FS_COMMAND:
        m_nFsOffset = 0;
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

void CKxDeviceKXS::BuildHzRequest(std::vector<BYTE>& p)
{
    const bool get = m_nActive == CMD_GET_HZ_DATA;
    const char* verb = get ? "KXS::CMD_GET_HZ_DATA" : "KXS::CMD_SET_HZ_DATA";
    p.push_back(static_cast<BYTE>(get ? KXS::CMD_GET_HZ_DATA : KXS::CMD_SET_HZ_DATA));
    std::vector<BYTE> body;
    int type = 0;
    switch (m_nHzState) {
    case HZ_HEADER:
        CKxLogger::Log(12, KX_INFO, this, kWrite, "%s HZ_STATE_HEADER", verb);
        if (get) {
            type = KXS::HZ_GET_HEADER;
        } else {
            type = KXS::HZ_SET_HEADER;
            uint32_t mask = 0;
            for (int i = 0; i < KXS_ZONES; ++i)
                if (m_hz.nZoneFlags[i])
                    mask |= 1u << i;
            KxsPut16(body, m_hz.GetCount());
            KxsPut16(body, KXS_RAYS);
            KxsPut32(body, static_cast<int32_t>(mask));
        }
        break;
    case HZ_RAY:
        CKxLogger::Log(12, KX_INFO, this, kWrite, "%s HZ_STATE_RAY (index %d)", verb, m_nHzRay);
        type = get ? KXS::HZ_GET_RAY : KXS::HZ_SET_RAY;
        KxsPut16(body, m_nHzRay);
        if (!get)
            KxsPut16(body, m_hz.rays[m_nHzRay].GetCount());
        break;
    case HZ_RAY_LINE:
        CKxLogger::Log(12, KX_INFO, this, kWrite, "%s HZ_STATE_RAY_LINE (row %d, line %d)", verb, m_nHzRay, m_nHzLine);
        type = get ? KXS::HZ_GET_RAY_LINE : KXS::HZ_SET_RAY_LINE;
        KxsPut16(body, m_nHzRay);
        KxsPut16(body, m_nHzLine);
        if (!get) {
            const KXS_HZ_LINE& l = m_hz.rays[m_nHzRay].GetAt(m_nHzLine);
            uint16_t s = 0, e = 0;
            KxsDistanceToWire(l.dStart, s);
            KxsDistanceToWire(l.dEnd, e);
            body.push_back(l.bZone);
            KxsPut16(body, s);
            KxsPut16(body, e);
        }
        break;
    case HZ_POLYGON:
        CKxLogger::Log(12, KX_INFO, this, kWrite, "%s HZ_STATE_POLYGON (index %d)", verb, m_nHzPolygon);
        type = get ? KXS::HZ_GET_POLYGON : KXS::HZ_SET_POLYGON;
        KxsPut16(body, m_nHzPolygon);
        if (!get) {
            const KXS_HZ_POLYGON& poly = m_hz.GetAt(m_nHzPolygon);
            body.push_back(static_cast<BYTE>(poly.nZone));
            KxsPut16(body, poly.GetCount());
        }
        break;
    case HZ_POINT:
        CKxLogger::Log(12, KX_INFO, this, kWrite, "%s HZ_STATE_POLYGON_POINT (polygon %d, point %d)", verb,
                       m_nHzPolygon, m_nHzPoint);
        type = get ? KXS::HZ_GET_POLYGON_POINT : KXS::HZ_SET_POLYGON_POINT;
        KxsPut16(body, m_nHzPolygon);
        KxsPut16(body, m_nHzPoint);
        if (!get) {
            const CKxDPoint& pt = m_hz.GetAt(m_nHzPolygon).GetAt(m_nHzPoint);
            int16_t x = 0, y = 0;
            KxsCoordToWire(pt.x, x);
            KxsCoordToWire(pt.y, y);
            KxsPut16(body, x);
            KxsPut16(body, y);
        }
        break;
    default:
        CKxLogger::Log(12, KX_INFO, this, kWrite, "%s HZ_STATE_DONE", verb);
        type = KXS::HZ_SET_DONE;
        break;
    }
    KxsWriteHzPacket(p, type, m_bHzSeq, body);
}

void CKxDeviceKXS::BuildCalRequest(std::vector<BYTE>& p)
{
    const bool get = m_nActive == CMD_GET_CALIBRATION_TABLE;
    p.push_back(static_cast<BYTE>(get ? KXS::CMD_GET_CALIBRATION_TABLE : KXS::CMD_SET_CALIBRATION_TABLE));
    p.push_back(static_cast<BYTE>(m_cal.nIndex));
    std::vector<BYTE> body;
    int type = 0;
    if (get) {
        if (m_nCalState == CT_HEADER) {
            CKxLogger::Log(12, KX_INFO, this, kWrite, "%s", "KXS::CMD_GET_CALIBRATION_TABLE CT_STATE_HEADER");
            type = KXS::CT_GET_HEADER;
        } else {
            CKxLogger::Log(12, KX_INFO, this, kWrite, "KXS::CMD_GET_CALIBRATION_TABLE CT_STATE_ITEM (index %d)", m_nCalItem);
            type = KXS::CT_GET_ITEM;
            body.push_back(static_cast<BYTE>(m_nCalItem));
        }
    } else if (m_nCalState == CT_HEADER) {
        CKxLogger::Log(12, KX_INFO, this, kWrite, "%s", "KXS::CMD_SET_CALIBRATION_TABLE CT_STATE_HEADER");
        type = KXS::CT_SET_HEADER;
        body.push_back(static_cast<BYTE>(m_cal.GetCount()));
    } else if (m_nCalState == CT_ITEM) {
        CKxLogger::Log(12, KX_INFO, this, kWrite, "KXS::CMD_SET_CALIBRATION_TABLE CT_STATE_ITEM (index %d)", m_nCalItem);
        type = KXS::CT_SET_ITEM;
        const KXS_CALIBRATION_ITEM& it = m_cal.GetAt(m_nCalItem);
        uint16_t v0 = 0, v1 = 0;
        KxsCalToWire(it.dValue0, v0);
        KxsCalToWire(it.dValue1, v1);
        body.push_back(static_cast<BYTE>(m_nCalItem));
        KxsPut16(body, v1);
        KxsPut16(body, v0);
    } else {
        CKxLogger::Log(12, KX_INFO, this, kWrite, "%s", "KXS::CMD_SET_CALIBRATION_TABLE CT_STATE_DONE");
        type = KXS::CT_SET_DONE;
    }
    KxsWriteCalPacket(p, type, m_bCalSeq, body);
}

void CKxDeviceKXS::BuildFsRequest(std::vector<BYTE>& p)
{
    p.push_back(KXS::CMD_FS);
    if (m_nFsSending) {
        const int last = m_nFsRemaining <= KXS::FS_CHUNK ? 1 : 0;
        const int n = last ? m_nFsRemaining : KXS::FS_CHUNK;
        KxsWriteFsChunk(p, m_bFsSeq, last, m_nFsOffset & 0xFFFF, m_fsBuffer + m_nFsOffset, n);
    } else {
        KxsWriteFsFetch(p, m_bFsSeq, m_nFsOffset & 0xFFFF);
    }
}

int CKxDeviceKXS::BuildRequest(std::vector<BYTE>& p)
{
    if (IsCameraCode(m_nActive))
        return BuildCameraRequest(p);
    auto block = [&](int wire, const KXS_SERIAL_BLOCK& b) {
        p.push_back(static_cast<BYTE>(wire));
        p.push_back(b.bHead);
        p.push_back(b.bLength);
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
        p.push_back(static_cast<BYTE>(0x80 | (m_parameters.bHead ? 0x40 : 0)));
        for (WORD v : m_parameters.wValues)
            KxsPut16BE(p, v);
        p.push_back(m_parameters.bValue);
        break;
    case CMD_SEND_BOARD_DATA:
        p.push_back(KXS::CMD_SET_MODE);
        p.push_back(static_cast<BYTE>(0x80 | (5 + (m_bBoardData != 0))));
        break;
    case CMD_RESTART:
        p.push_back(KXS::CMD_RESTART);
        CKxLogger::Log(8, KX_INFO, this, kWrite, "%s", "sent KXS::CMD_RESTART");
        break;
    case CMD_GET_FILE:
        p.push_back(KXS::CMD_GETFILE);
        p.push_back(m_bUploadState);
        if (m_bUploadState & 0x03) {
            p.push_back(static_cast<BYTE>(m_nChunkLength));
            p.insert(p.end(), m_chunk, m_chunk + m_nChunkLength);
        }
        break;
    case CMD_BORDER:
        p.push_back(KXS::CMD_BORDER);
        p.push_back(static_cast<BYTE>((m_nBorderCount >> 4) & 0x10));
        p.push_back(static_cast<BYTE>(m_nBorderCount & 0xFF));
        p.push_back(0);
        p.push_back(0);
        break;
    case CMD_FULL_BORDER:
        p.push_back(KXS::CMD_FULL_BORDER);
        KxsPut16BE(p, m_nFullBorderCount);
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
        p.insert(p.end(), t.bValues, t.bValues + (t.bCount <= 10 ? t.bCount : 0));
        break;
    }
    default:
        return 0;
    }
    return 1;
}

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
                OnPerformCmd();
                OnEvtCommandError(code, "%s", KX_TEXT_UNSUPPORTED_COMMAND);
            } else if (code == CMD_DETECTOR) {
                OnPerformCmd();
            } else if (code > 0) {
                m_nActive = code;
                m_nTurns = 0;
                PrepareRequest(code);
            }
        }
        if (m_nModePending) {
            p.push_back(KXS::CMD_SET_MODE);
            p.push_back(static_cast<BYTE>(0x80 | (m_nRequestedMode & 0x0F)));
            CKxLogger::Log(12, KX_INFO, this, kWrite, "turn KXS to mode %d", m_nRequestedMode);
        } else if (m_nActive) {
            if (!BuildRequest(p)) {
                const int code = m_nActive;
                OnPerformCmd();
                OnEvtCommandError(code, "%s", KX_TEXT_UNSUPPORTED_COMMAND);
                p.resize(1);
            }
        }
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
        if (m_nLost > kLostLimit) {
            m_nConnected = 0;
            m_nConnectionPending = 0;
            OnEvtConnection(0);
            Study("NO CONNECTION 1");
        } else {
            ++m_nLost;
        }
    }
    if (++m_nFailedReads > kFailedReadLimit) {
        m_nFailedReads = 0;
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
            m_nCameraCheck = 1;
            m_nVoltageCheck = 1;
            Study("CONNECTION");
        }
        m_nLost = 0;
        m_nFailedReads = 0;
        m_nAutoBaudFailures = 0;
        m_bProgress = false;
        HandleReply(d, n);
        // A sensor that answers but never confirms the mode, the request or a health
        // check does not hold the driver (and the target polls) for ever.
        const bool checks = !m_nActive && (m_nVoltageCheck || m_nCameraCheck);
        if ((m_nModePending || m_nActive || checks) && !m_bProgress) {
            if (++m_nTurns >= kTurnLimit) {
                m_nTurns = 0;
                const bool mode = m_nModePending != 0;
                if (mode) {
                    CKxLogger::Log(0, KX_ERROR, this, kRead, "mode %d not confirmed", m_nRequestedMode);
                    m_nModePending = 0;
                }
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
            m_nTurns = 0;
        }
        return 1;
    } catch (...) {
        KxLogException(0, KX_ERROR, this, kRead);
        return 0;
    }
}

void CKxDeviceKXS::HandleReply(const BYTE* d, int n)
{
    if (!d || n <= 0)
        return;
    if (d[0] != BusAddressByte() && d[0] != 0)
        return;
    if (n < 2)
        return;
    const int t = d[1];
    if (t != KXS::CMD_STATE && t != KXS::CMD_UNSUPPORTED && t != KXS::CMD_STATE_2 && t != m_bLastWritten) {
        CKxLogger::Log(4, KX_WARNING, this, kWriteRead, "Sent 0x%08X, but received 0x%08X", m_bLastWritten, t);
        return;
    }
    const BYTE* b = d + 2;
    const int len = n - 2;
    KxsReader r(b, len);
    auto ends = [&]() { OnPerformCmd(); };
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
        KXS_SERIAL_BLOCK& blk = t == KXS::CMD_SET_ADDRESS ? m_address : m_serial;
        blk.bHead = static_cast<BYTE>(head);
        blk.bLength = static_cast<BYTE>(l);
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
        m_nState2Polling = 0;
    } else if (m_bLastWritten == KXS::CMD_GET_VOLTAGE) {
        m_nVoltageCheck = 0;
    } else if (m_bLastWritten == KXS::CMD_CAMERA) {
        // A sensor without a camera: asking again would replace the target polls.
        m_nCameraCheck = 0;
    }
}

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

void CKxDeviceKXS::HandleBorder(const BYTE* d, int n)
{
    if (m_nActive != CMD_BORDER || n < 1)
        return;
    const int s = d[0];
    if ((s & 0xE0) == 0) {
        if (n < 4)
            return;
        const int a = ((s & 0x0C) << 6) | d[2];
        const int b = ((s & 0x03) << 8) | d[3];
        if (m_nBorderCount < 360) {
            m_fBorder[0][m_nBorderCount] = static_cast<float>(a * 0.0009765625);
            m_fBorder[1][m_nBorderCount] = static_cast<float>(b * 0.0009765625);
            ++m_nBorderCount;
        }
        Progress();
        if (m_nBorderCount >= 360) {
            RequestMode(1);
            OnPerformCmd();
            OnEvtBorder(&m_fBorder[0][0]);
        } else {
            const int pct = static_cast<int>(m_nBorderCount * 0.2777777777777778);
            if (Changed(pct, m_nBorderPercent))
                OnEvtBorderProgress(1, pct);
        }
        return;
    }
    if (s & 0x80)
        RequestMode(2);
    if (s & 0x40)
        OnEvtError(0, 7, "%s", "BORDER ANGLE ERROR");
    OnEvtBorderProgress(0, 0);
}

void CKxDeviceKXS::HandleFullBorder(const BYTE* d, int n)
{
    if (m_nActive != CMD_FULL_BORDER || n < 2)
        return;
    const int s = d[0];
    const int index = ((s & 0x1F) << 8) + d[1];
    if (!(s & 0x80)) {
        OnEvtFullBorderProgress(0, index);
        return;
    }
    if (n < 5)
        return;
    const int a = ((d[2] & 0xF0) << 4) + d[3];
    const int b = ((d[2] & 0x0F) << 8) + d[4];
    if (m_nFullBorderCount >= 0 && m_nFullBorderCount < 6000) {
        m_fFullBorder[0][m_nFullBorderCount] = static_cast<float>(a * (1.0 / 2047.0));
        m_fFullBorder[1][m_nFullBorderCount] = static_cast<float>(b * (1.0 / 2047.0));
        ++m_nFullBorderCount;
    }
    Progress();
    if (m_nFullBorderCount >= 6000) {
        OnPerformCmd();
        OnEvtFullBorder(&m_fFullBorder[0][0]);
        return;
    }
    const int pct = static_cast<int>(m_nFullBorderCount * 0.016666666666666666);
    if (Changed(pct, m_nFullBorderPercent))
        OnEvtFullBorderProgress(1, pct);
}

void CKxDeviceKXS::HandleUpload(const BYTE* d, int n)
{
    if (m_nActive != CMD_GET_FILE || n < 1)
        return;
    const int s = d[0];
    if (s & 0xC0) {
        if (s & 0x80) {
            RequestMode(4);
        } else {
            RequestMode(1);
            OnPerformCmd();
            OnEvtGetFile(0);
        }
        return;
    }
    if (s & 0x03)
        return; // a counted block from the sensor: nothing to do with it
    if (((s ^ m_bUploadState) & 0x3C) != 0)
        return;
    Progress();
    int phase = m_bUploadState & 0x03;
    if (phase == 1) {
        if (m_pUploadFile)
            std::fclose(m_pUploadFile);
        const std::string path = m_sUploadFolder + "/" + m_sLocalFile;
        // A FIFO or a device in the file's place is refused, never waited on.
        const int fd = plat::OpenFile(path, O_RDONLY);
        m_pUploadFile = fd >= 0 ? ::fdopen(fd, "rb") : nullptr;
        if (!m_pUploadFile) {
            const int err = errno;
            if (fd >= 0)
                ::close(fd);
            CKxLogger::Log(0, KX_ERROR, this, kRead, "cannot open \"%s\": %s", path.c_str(),
                           plat::FileErrorText(err));
            RequestMode(1);
            OnPerformCmd();
            OnEvtGetFile(1);
            return;
        }
        std::fseek(m_pUploadFile, 0, SEEK_END);
        m_nUploadSize = std::ftell(m_pUploadFile);
        std::fseek(m_pUploadFile, 0, SEEK_SET);
        m_nUploadSent = 0;
        phase = 2;
    }
    if (phase == 2) {
        const size_t got = m_pUploadFile ? std::fread(m_chunk, 1, 28, m_pUploadFile) : 0;
        const int seq = ((m_bUploadState & 0x3C) + 4) % 60;
        if (got > 0) {
            m_bUploadState = static_cast<BYTE>(seq | 2);
        } else {
            m_bUploadState = static_cast<BYTE>(seq | 3);
            if (m_pUploadFile)
                std::fclose(m_pUploadFile);
            m_pUploadFile = nullptr;
        }
        m_nChunkLength = static_cast<int>(got);
        m_nUploadSent += static_cast<long>(got);
        // An empty file is all sent at once.
        const int pct = m_nUploadSize > 0 ? static_cast<int>(m_nUploadSent * 100.0 / m_nUploadSize) : 100;
        if (Changed(pct, m_nUploadPercent))
            OnEvtGetFileProgress(pct);
        return;
    }
    if (phase == 3) {
        RequestMode(1);
        OnPerformCmd();
        OnEvtGetFile(2);
    }
}

void CKxDeviceKXS::HandleCamera(const BYTE* d, int n)
{
    BYTE c[35] = {};
    if (n > 0)
        std::memcpy(c, d, static_cast<size_t>(n < 35 ? n : 35));
    const int sub = c[0];
    const int active = m_nActive;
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

// ---------------------------------------------------------------- hidden zones

// The sensor gave up on a transfer: its error packet carries two codes.
void CKxDeviceKXS::EndWithError(int code, const char* what, const KxsPacket& pk)
{
    KxsReader r(pk.body, pk.bodyLength);
    int c1 = 0, c2 = 0;
    r.U8(c1);
    r.U8(c2);
    OnPerformCmd();
    OnEvtCommandError(code, "%s(%d,%d)", what, c1, c2);
}

void CKxDeviceKXS::HzPercent(int done)
{
    const int pct = Pct(done, m_nHzRays + m_nHzPolygons);
    if (!Changed(pct, m_nHzPercent))
        return;
    if (m_nActive == CMD_GET_HZ_DATA)
        OnEvtGetHzDataProgress(pct);
    else
        OnEvtSetHzDataProgress(pct);
}

// The transfer's walk: rays, then polygons, then the end. Reading ends the request
// with the data; writing still sends its closing packet.
void CKxDeviceKXS::HzEnd(bool read)
{
    if (!read) {
        m_nHzState = HZ_DONE;
        return;
    }
    OnPerformCmd();
    OnEvtGetHzData(&m_hz);
}

void CKxDeviceKXS::HzNextRay(bool read)
{
    if (++m_nHzRay < (read ? m_nHzRays : KXS_RAYS)) {
        m_nHzState = HZ_RAY;
        m_nHzLine = 0;
    } else {
        HzPolygons(read);
    }
}

void CKxDeviceKXS::HzPolygons(bool read)
{
    if ((read ? m_nHzPolygons : m_hz.GetCount()) > 0) {
        m_nHzState = HZ_POLYGON;
        m_nHzPolygon = 0;
        m_nHzPoint = 0;
    } else {
        HzEnd(read);
    }
}

void CKxDeviceKXS::HzNextPolygon(bool read)
{
    HzPercent(m_nHzRays + m_nHzPolygon);
    if (++m_nHzPolygon < (read ? m_nHzPolygons : m_hz.GetCount())) {
        m_nHzState = HZ_POLYGON;
        m_nHzPoint = 0;
    } else {
        HzEnd(read);
    }
}

void CKxDeviceKXS::HandleGetHz(const BYTE* d, int n)
{
    if (m_nActive != CMD_GET_HZ_DATA)
        return;
    const char* fn = kRead;
    KxsPacket pk;
    int at = 0;
    while (m_nActive == CMD_GET_HZ_DATA && KxsReadHzPacket(d + at, n - at, pk)) {
        at += pk.size;
        if (pk.seq != m_bHzSeq)
            continue; // a replay: the current packet goes out again
        KxsReader r(pk.body, pk.bodyLength);
        if (pk.type == KXS::PACKET_ERROR)
            return EndWithError(CMD_GET_HZ_DATA, "GET HZ DATA ERROR ", pk);
        bool ok = false;
        switch (m_nHzState) {
        case HZ_HEADER: {
            int polys = 0, rays = 0;
            uint32_t mask = 0;
            int lo = 0, hi = 0;
            if (pk.type != KXS::HZIT_EVT_GET_HEADER || !r.U16(polys) || !r.U16(rays) || !r.U16(lo) || !r.U16(hi))
                break;
            mask = static_cast<uint32_t>(lo) | (static_cast<uint32_t>(hi) << 16);
            ok = true;
            ++m_bHzSeq;
            if (rays > KXS_RAYS) {
                CKxLogger::Log(0, KX_ERROR, this, fn, "hidden-zone header with %d rays refused", rays);
                OnPerformCmd();
                OnEvtCommandError(CMD_GET_HZ_DATA, "GET HZ DATA ERROR (%d,%d)", rays, polys);
                return;
            }
            m_nHzPolygons = polys;
            m_nHzRays = m_hz.nRaysValid ? rays : 0;
            for (int i = 0; i < KXS_ZONES; ++i)
                m_hz.nZoneFlags[i] = (mask >> i) & 1;
            m_nHzPercent = -1;
            CKxLogger::Log(12, KX_INFO, this, fn, "KXS::CMD_GET_HZ_DATA KXS::HZIT_EVT_GET_HEADER (%d rays, %d polygons)",
                           rays, polys);
            if (m_nHzRays > 0) {
                m_nHzState = HZ_RAY;
                m_nHzRay = 0;
                m_nHzLine = 0;
            } else {
                HzPolygons(true);
            }
            break;
        }
        case HZ_RAY: {
            int lines = 0;
            if (pk.type != KXS::HZIT_EVT_GET_RAY || !r.U16(lines))
                break;
            ok = true;
            ++m_bHzSeq;
            CKxLogger::Log(12, KX_INFO, this, fn, "KXS::CMD_GET_HZ_DATA KXS::HZIT_EVT_GET_RAY (%d, %d lines)", m_nHzRay,
                           lines);
            HzPercent(m_nHzRay);
            if (lines > 0) {
                m_nHzLines = lines;
                m_nHzLine = 0;
                m_nHzState = HZ_RAY_LINE;
            } else {
                HzNextRay(true);
            }
            break;
        }
        case HZ_RAY_LINE: {
            int zone = 0, s = 0, e = 0;
            if (pk.type != KXS::HZIT_EVT_GET_RAY_LINE || !r.U8(zone) || !r.U16(s) || !r.U16(e))
                break;
            ok = true;
            ++m_bHzSeq;
            CKxLogger::Log(12, KX_INFO, this, fn, "KXS::CMD_GET_HZ_DATA KXS::HZIT_EVT_GET_RAY_LINE (%d, %d)", m_nHzRay,
                           m_nHzLine);
            KXS_HZ_LINE l;
            l.bZone = static_cast<BYTE>(zone);
            l.dStart = s / KXS::HZ_SCALE;
            l.dEnd = e / KXS::HZ_SCALE;
            m_hz.rays[m_nHzRay].Add(l);
            if (++m_nHzLine >= m_nHzLines)
                HzNextRay(true);
            break;
        }
        case HZ_POLYGON: {
            int zone = 0, pts = 0;
            if (pk.type != KXS::HZIT_EVT_GET_POLYGON || !r.U8(zone) || !r.U16(pts))
                break;
            ok = true;
            ++m_bHzSeq;
            CKxLogger::Log(12, KX_INFO, this, fn, "KXS::CMD_GET_HZ_DATA KXS::HZIT_EVT_GET_POLYGON (%d points, %d type)",
                           pts, zone);
            KXS_HZ_POLYGON poly;
            poly.nZone = zone < KXS_ZONES ? zone : 0;
            if (!m_hz.Add(poly))
                CKxLogger::Log(0, KX_ERROR, this, fn, "%s",
                               "KXS::CMD_GET_HZ_DATA KXS::HZIT_EVT_GET_POLYGON cant add new polygon");
            if (pts > 0) {
                m_nHzPoints = pts;
                m_nHzPoint = 0;
                m_nHzState = HZ_POINT;
            } else {
                HzNextPolygon(true);
            }
            break;
        }
        case HZ_POINT: {
            int x = 0, y = 0;
            if (pk.type != KXS::HZIT_EVT_GET_POLYGON_POINT || !r.S16(x) || !r.S16(y))
                break;
            ok = true;
            ++m_bHzSeq;
            CKxLogger::Log(12, KX_INFO, this, fn, "KXS::CMD_GET_HZ_DATA KXS::HZIT_EVT_GET_POLYGON_POINT (%d,%d)", x, y);
            CKxDPoint pt(x / KXS::HZ_SCALE, y / KXS::HZ_SCALE);
            if (m_nHzPolygon < m_hz.GetCount())
                m_hz.GetAt(m_nHzPolygon).Add(pt);
            if (++m_nHzPoint >= m_nHzPoints)
                HzNextPolygon(true);
            break;
        }
        default:
            break;
        }
        if (ok)
            Progress();
    }
}

void CKxDeviceKXS::HandleSetHz(const BYTE* d, int n)
{
    if (m_nActive != CMD_SET_HZ_DATA)
        return;
    const char* fn = kRead;
    KxsPacket pk;
    int at = 0;
    while (m_nActive == CMD_SET_HZ_DATA && KxsReadHzPacket(d + at, n - at, pk)) {
        at += pk.size;
        if (pk.seq != m_bHzSeq)
            continue;
        if (pk.type == KXS::PACKET_ERROR)
            return EndWithError(CMD_SET_HZ_DATA, "SET HZ DATA ERROR", pk);
        static const int kAck[] = {KXS::HZIT_EVT_SET_HEADER, KXS::HZIT_EVT_SET_RAY, KXS::HZIT_EVT_SET_RAY_LINE,
                                   KXS::HZIT_EVT_SET_POLYGON, KXS::HZIT_EVT_SET_POLYGON_POINT, KXS::HZIT_EVT_SET_DONE};
        if (pk.type != kAck[m_nHzState])
            continue;
        ++m_bHzSeq;
        Progress();
        switch (m_nHzState) {
        case HZ_HEADER:
            m_nHzPercent = -1;
            m_nHzPolygons = m_hz.GetCount();
            m_nHzRays = m_hz.nRaysValid ? KXS_RAYS : 0;
            CKxLogger::Log(12, KX_INFO, this, fn, "KXS::CMD_SET_HZ_DATA KXS::HZIT_EVT_SET_HEADER (%d rays, %d polygons)",
                           m_nHzRays, m_nHzPolygons);
            if (m_hz.nRaysValid) {
                m_nHzState = HZ_RAY;
                m_nHzRay = 0;
                m_nHzLine = 0;
            } else {
                HzPolygons(false);
            }
            break;
        case HZ_RAY:
            CKxLogger::Log(12, KX_INFO, this, fn, "KXS::CMD_SET_HZ_DATA KXS::HZIT_EVT_SET_RAY (%d, %d lines)", m_nHzRay,
                           m_hz.rays[m_nHzRay].GetCount());
            HzPercent(m_nHzRay);
            if (m_hz.rays[m_nHzRay].GetCount() > 0) {
                m_nHzState = HZ_RAY_LINE;
                m_nHzLine = 0;
            } else {
                HzNextRay(false);
            }
            break;
        case HZ_RAY_LINE:
            CKxLogger::Log(12, KX_INFO, this, fn, "KXS::CMD_SET_HZ_DATA KXS::HZIT_EVT_SET_RAY_LINE (%d, %d)", m_nHzRay,
                           m_nHzLine);
            if (++m_nHzLine >= m_hz.rays[m_nHzRay].GetCount())
                HzNextRay(false);
            break;
        case HZ_POLYGON: {
            const int pts = m_hz.GetAt(m_nHzPolygon).GetCount();
            CKxLogger::Log(12, KX_INFO, this, fn, "KXS::CMD_SET_HZ_DATA KXS::HZIT_EVT_SET_POLYGON (%d, %d points)",
                           m_nHzPolygon, pts);
            if (pts > 0) {
                m_nHzState = HZ_POINT;
                m_nHzPoint = 0;
            } else {
                HzNextPolygon(false);
            }
            break;
        }
        case HZ_POINT:
            CKxLogger::Log(12, KX_INFO, this, fn, "KXS::CMD_SET_HZ_DATA KXS::HZIT_EVT_SET_POLYGON_POINT (%d, %d)",
                           m_nHzPolygon, m_nHzPoint);
            if (++m_nHzPoint >= m_hz.GetAt(m_nHzPolygon).GetCount())
                HzNextPolygon(false);
            break;
        default:
            CKxLogger::Log(12, KX_INFO, this, fn, "%s", "KXS::CMD_SET_HZ_DATA KXS::HZIT_EVT_SET_DONE");
            OnPerformCmd();
            OnEvtSetHzData(&m_hz);
            return;
        }
    }
}

// ---------------------------------------------------------------- calibration

void CKxDeviceKXS::CalPercent(int done, bool read)
{
    const int pct = Pct(done, m_nCalCount);
    if (!Changed(pct, m_nCalPercent))
        return;
    if (read)
        OnEvtGetCalibrationTableProgress(pct);
    else
        OnEvtSetCalibrationTableProgress(pct);
}

void CKxDeviceKXS::HandleGetCal(const BYTE* d, int n)
{
    const char* fn = "CKxDeviceKXS::_OnKxsCmdGetCalibrationTable";
    if (m_nActive != CMD_GET_CALIBRATION_TABLE || n < 1)
        return;
    const int index = d[0];
    KxsPacket pk;
    if (!KxsReadCalPacket(d + 1, n - 1, pk) || pk.seq != m_bCalSeq)
        return;
    KxsReader r(pk.body, pk.bodyLength);
    if (pk.type == KXS::PACKET_ERROR)
        return EndWithError(CMD_GET_CALIBRATION_TABLE, "GET CALIBRATION ERROR ", pk);
    if (m_nCalState == CT_HEADER && pk.type == KXS::CIT_EVT_GET_HEADER) {
        int count = 0;
        if (!r.U8(count))
            return;
        ++m_bCalSeq;
        Progress();
        m_cal.nIndex = index;
        m_nCalPercent = -1;
        m_cal.RemoveAll();
        m_nCalCount = count;
        CKxLogger::Log(12, KX_INFO, this, fn, "KXS::CMD_GET_CCALIBRATION_TABLE KXS::CIT_EVT_GET_HEADER (%d device, %d count)",
                       index, count);
        if (count == 0) {
            OnPerformCmd();
            OnEvtGetCalibrationTable(&m_cal);
            return;
        }
        m_nCalState = CT_ITEM;
        m_nCalItem = 0;
        return;
    }
    if (m_nCalState == CT_ITEM && pk.type == KXS::CIT_EVT_GET_ITEM) {
        int v1 = 0, v0 = 0;
        if (!r.U16(v1) || !r.U16(v0))
            return;
        ++m_bCalSeq;
        Progress();
        KXS_CALIBRATION_ITEM it;
        it.dValue0 = v0;
        it.dValue1 = v1;
        m_cal.Add(it);
        CKxLogger::Log(12, KX_INFO, this, fn, "KXS::CMD_GET_CALIBRATION_TABLE KXS::CIT_EVT_GET_ITEM (%d, %0.3f:%0.3f )",
                       m_nCalItem, it.dValue0, it.dValue1);
        CalPercent(m_nCalItem, true);
        if (++m_nCalItem >= m_nCalCount) {
            OnPerformCmd();
            OnEvtGetCalibrationTable(&m_cal);
        }
        return;
    }
    CKxLogger::Log(0, KX_ERROR, this, fn, "Unknown packet %d", pk.type);
}

void CKxDeviceKXS::HandleSetCal(const BYTE* d, int n)
{
    const char* fn = "CKxDeviceKXS::_OnKxsCmdSetCalibrationTable";
    if (m_nActive != CMD_SET_CALIBRATION_TABLE || n < 1)
        return;
    KxsPacket pk;
    if (!KxsReadCalPacket(d + 1, n - 1, pk))
        return;
    if (pk.seq != m_bCalSeq) {
        CKxLogger::Log(12, KX_WARNING, this, fn, "%s", "Wrong sequence number");
        return;
    }
    KxsReader r(pk.body, pk.bodyLength);
    if (pk.type == KXS::PACKET_ERROR)
        return EndWithError(CMD_SET_CALIBRATION_TABLE, "SET CALIBRATION ERROR ", pk);
    const int want = m_nCalState == CT_HEADER ? KXS::CIT_EVT_SET_HEADER
                                              : (m_nCalState == CT_ITEM ? KXS::CIT_EVT_SET_ITEM : KXS::CIT_EVT_SET_DONE);
    if (pk.type != want) {
        CKxLogger::Log(0, KX_ERROR, this, fn, "Unknown packet %d", pk.type);
        return;
    }
    ++m_bCalSeq;
    Progress();
    if (m_nCalState == CT_HEADER) {
        m_nCalPercent = -1;
        m_nCalCount = m_cal.GetCount();
        CKxLogger::Log(12, KX_INFO, this, fn, "KXS::CMD_SET_CCALIBRATION_TABLE KXS::CIT_EVT_SET_HEADER (%d device, %d count)",
                       m_cal.nIndex, m_nCalCount);
        m_nCalItem = 0;
        m_nCalState = m_nCalCount > 0 ? CT_ITEM : CT_DONE;
    } else if (m_nCalState == CT_ITEM) {
        const KXS_CALIBRATION_ITEM& it = m_cal.GetAt(m_nCalItem);
        CKxLogger::Log(12, KX_INFO, this, fn, "KXS::CMD_SET_CALIBRATION_TABLE KXS::CIT_EVT_SET_ITEM (%d, %0.3f:%0.3f )",
                       m_nCalItem, it.dValue0, it.dValue1);
        CalPercent(m_nCalItem, false);
        if (++m_nCalItem >= m_nCalCount)
            m_nCalState = CT_DONE;
    } else {
        OnPerformCmd();
        OnEvtSetCalibrationTable(&m_cal);
    }
}

// ---------------------------------------------------------------- file system

void CKxDeviceKXS::HandleFs(const BYTE* d, int n)
{
    if (m_nActive != CMD_FS_COMMAND)
        return;
    KxsFsRecord rec;
    if (!KxsReadFsRecord(d, n, rec))
        return;
    if (m_nFsSending) {
        if (rec.type != 1 || rec.seq != m_bFsSeq)
            return;
        if (rec.flags & 0x01) {
            RequestMode(3);
            return;
        }
        Progress();
        const bool last = m_nFsRemaining <= KXS::FS_CHUNK;
        if (last) {
            m_nFsRemaining = 0;
            m_nFsSending = 0;
            m_nFsOffset = 0;
            std::memset(m_fsBuffer, 0, sizeof(m_fsBuffer));
        } else {
            m_nFsOffset += KXS::FS_CHUNK;
            m_nFsRemaining -= KXS::FS_CHUNK;
        }
        m_bFsSeq = static_cast<BYTE>(m_bFsSeq + 1);
        return;
    }
    if (rec.type != 3 || rec.seq != m_bFsSeq || rec.offset != m_nFsOffset)
        return;
    // Empty chunks that never end the reply would hold the exchange for ever.
    if (rec.n > 0 || rec.last)
        Progress();
    if (m_nFsOffset + rec.n > KXS::FS_BUFFER) {
        CKxLogger::Log(0, KX_ERROR, this, kRead, "file-system reply longer than %d bytes", KXS::FS_BUFFER);
        OnPerformCmd();
        OnEvtCommandError(CMD_FS_COMMAND, "%s", "FS REPLY TOO LONG");
        return;
    }
    std::memcpy(m_fsBuffer + m_nFsOffset, rec.data, static_cast<size_t>(rec.n));
    m_nFsOffset += rec.n;
    m_bFsSeq = static_cast<BYTE>(m_bFsSeq + 1);
    if (rec.last) {
        OnPerformCmd();
        RequestMode(1);
        // The callbacks may post the next exchange at once, which reuses the buffer.
        BYTE reply[sizeof(m_fsBuffer)];
        std::memcpy(reply, m_fsBuffer, sizeof(reply));
        OnFSReply(reply, KXS::FS_BUFFER + 1);
    }
}
