// Byte-level pieces of the KXS sensor protocol, free of any driver state: wire
// codes, the two target streams, the hidden-zone and calibration packets, the
// file-system transport records and the message payloads. Both the driver and the
// simulated sensor build on them.
#pragma once

#include "drivers/kxs/KxKxsTypes.h"
#include "platform/WinTypes.h"

#include <cstdint>
#include <vector>

namespace KXS {

// Wire commands (byte 1 of a request) and reply types.
enum : int {
    CMD_STATE = 0,
    CMD_QUIT = 1,
    CMD_RESET = 2,
    CMD_BORDER = 3,
    CMD_SET_MODE = 4,
    CMD_GETFILE = 5,
    CMD_RESTART = 6,
    CMD_PARAMETERS = 7,
    CMD_GET_SERIAL = 8,
    CMD_SET_ADDRESS = 9,
    CMD_GET_VERSION = 10,
    CMD_UNSUPPORTED = 11,
    CMD_SET_COMM_SPEED = 12,
    CMD_FULL_BORDER = 13,
    CMD_FULL_RESET = 14,
    CMD_CAMERA = 15,
    CMD_SET_SERIAL = 16,
    CMD_GET_CAMERA_PARAMETERS = 18,
    CMD_SET_CAMERA_PARAMETERS = 19,
    CMD_GET_RELAY_PARAMETERS = 21,
    CMD_SET_RELAY_PARAMETERS = 22,
    CMD_FS = 23,
    CMD_STATE_2 = 24,
    CMD_GET_WIDTH_TABLE = 25,
    CMD_SET_WIDTH_TABLE = 26,
    CMD_GET_VOLTAGE = 27,
    CMD_GET_VOLTAGE_PARAMETERS = 28,
    CMD_VOLTAGE_PARAMETERS = 29,
    CMD_GET_HZ_DATA = 30,
    CMD_SET_HZ_DATA = 31,
    CMD_GET_CALIBRATION_TABLE = 32,
    CMD_SET_CALIBRATION_TABLE = 33,
    CMD_GET_LRF_DISABLE = 34,
    CMD_SET_LRF_DISABLE = 35,
    CMD_GET_ZOOM_TABLE = 36,
    CMD_SET_ZOOM_TABLE = 37,
    CMD_GET_TILT_TABLE = 38,
    CMD_SET_TILT_TABLE = 39,
};

// Camera sub-commands (the byte after CMD_CAMERA).
enum : int {
    CMD_CAMERA_GET_STATUS = 0,
    CMD_CAMERA_GET_POSITION = 1,
    CMD_CAMERA_GOTO_POSITION = 2,
    CMD_CAMERA_PAN = 3,
    CMD_CAMERA_TILT = 4,
    CMD_CAMERA_ZOOM = 5,
    CMD_CAMERA_IRIS = 6,
    CMD_CAMERA_BUSY = 7,
    CMD_CAMERA_ERROR = 8,
    CMD_CAMERA_WIPER = 9,
    CMD_CAMERA_SET_FOCUS = 10,
    CMD_CAMERA_GET_FOCUS = 11,
    CMD_CAMERA_FOCUS = 12,
    CMD_CAMERA_GET_DOPLER = 13,
    CMD_CAMERA_SET_DOPLER = 14,
    CMD_CAMERA_DOPLER_ALARM = 15,
    CMD_CAMERA_GET_DOPLER_MASK = 16,
    CMD_CAMERA_SET_DOPLER_MASK = 17,
};

// Target kinds.
enum : int { TT_NORMAL = 0, TT_WIDE = 4, TT_FLIP = 8, TT_CAMERA = 12, TT_BLIND = 20 };

// State-2 item types.
enum : int {
    S2_IT_TARGET_POLAR = 0,
    S2_IT_TARGET_DEKART = 1,
    S2_IT_FLAGS = 2,
    S2_IT_HEAD_ALARMS = 3,
    S2_IT_ANGLE_ERROR = 4,
    S2_IT_FLIP = 5,
    S2_IT_BLIND = 6,
    S2_IT_TARGET_POLAR_WIDTH = 7,
    S2_IT_TARGET_DEKART_WIDTH = 8,
};

// Hidden-zone packet types.
enum : int {
    HZ_GET_HEADER = 0,
    HZIT_EVT_GET_HEADER = 1,
    HZ_GET_POLYGON = 2,
    HZIT_EVT_GET_POLYGON = 3,
    HZ_GET_POLYGON_POINT = 4,
    HZIT_EVT_GET_POLYGON_POINT = 5,
    HZ_GET_RAY = 6,
    HZIT_EVT_GET_RAY = 7,
    HZ_GET_RAY_LINE = 8,
    HZIT_EVT_GET_RAY_LINE = 9,
    HZ_SET_HEADER = 10,
    HZIT_EVT_SET_HEADER = 11,
    HZ_SET_POLYGON = 12,
    HZIT_EVT_SET_POLYGON = 13,
    HZ_SET_POLYGON_POINT = 14,
    HZIT_EVT_SET_POLYGON_POINT = 15,
    HZ_SET_RAY = 16,
    HZIT_EVT_SET_RAY = 17,
    HZ_SET_RAY_LINE = 18,
    HZIT_EVT_SET_RAY_LINE = 19,
    HZ_SET_DONE = 20,
    HZIT_EVT_SET_DONE = 21,
    PACKET_ERROR = 255,
};

// Calibration packet types.
enum : int {
    CT_SET_HEADER = 1,
    CIT_EVT_SET_HEADER = 2,
    CIT_EVT_SET_ITEM = 3,
    CT_SET_ITEM = 4,
    CT_SET_DONE = 5,
    CIT_EVT_SET_DONE = 6,
    CT_GET_HEADER = 7,
    CIT_EVT_GET_HEADER = 8,
    CT_GET_ITEM = 9,
    CIT_EVT_GET_ITEM = 10,
};

inline constexpr int MAX_PAYLOAD = 60;    // bus limit of one frame's payload
inline constexpr int FS_BUFFER = 550;     // one file-system record
inline constexpr int FS_CHUNK = 30;       // request bytes per transport record
inline constexpr double HZ_SCALE = 2047.0;

// Length of a camera record, sub-command byte included.
int CameraRecordLength(int sub);

// Baud rates the sensor may be asked for; -1 when not in the table.
extern const int kBaudTable[8];
int BaudIndex(int baud);

} // namespace KXS

// One decoded item of the two target streams.
struct KxsStreamItem
{
    enum Kind : int { TARGET, FLIP, BLIND, ERROR, MODE1, CAMERA_CHECK, VOLTAGE_CHECK, UNKNOWN_TARGET };
    Kind kind = TARGET;
    int head = 0;
    int targetKind = 0; // TARGET and UNKNOWN_TARGET
    double angle = 0.0;
    double distance = 0.0;
    int width = 0;
    int value = 0;      // FLIP value, BLIND code
    int technical = 0;  // ERROR
    int type = 0;       // ERROR
    char text[64] = {}; // ERROR
    const char* label = ""; // operation-mode log label of TARGET, FLIP, BLIND
};

// Type-0 and type-24 stream bodies (the bytes after address and reply type).
// Items that run past the end end the stream; the result is the count decoded.
int KxsDecodeState(const BYTE* data, int length, std::vector<KxsStreamItem>& out);
int KxsDecodeState2(const BYTE* data, int length, std::vector<KxsStreamItem>& out);

// Encoders for a simulated sensor: one item appended to out.
void KxsEncodeState0Target(std::vector<BYTE>& out, int head, int kind, double angle, double distance, int width);
void KxsEncodeState2Polar(std::vector<BYTE>& out, int head, int kind, double angle, double distance, int width);
void KxsEncodeState2Flags(std::vector<BYTE>& out, int flags);

// Hidden-zone and calibration transfer packets.
struct KxsPacket
{
    int type = -1;
    int seq = 0;
    const BYTE* body = nullptr; // fields after [length, type, sequence]
    int bodyLength = 0;
    int size = 0;               // whole packet, header included
};
// 0 when the header or the length byte does not fit in the bytes given.
int KxsReadHzPacket(const BYTE* data, int length, KxsPacket& out);
int KxsReadCalPacket(const BYTE* data, int length, KxsPacket& out);
// Appends [length, type, sequence] and the body; the length byte counts the body
// (hidden zones) or the whole packet (calibration).
void KxsWriteHzPacket(std::vector<BYTE>& out, int type, int seq, const std::vector<BYTE>& body);
void KxsWriteCalPacket(std::vector<BYTE>& out, int type, int seq, const std::vector<BYTE>& body);

// Quantisation on the wire: value x 2047, truncated; false when out of range.
bool KxsCoordToWire(double v, int16_t& out);
bool KxsDistanceToWire(double v, uint16_t& out);
bool KxsCalToWire(double v, uint16_t& out);
// Whether every coordinate and ray distance of the array fits the wire.
bool KxsHzArrayFitsWire(const KXS_HZ_ARRAY& a, const char** what);

// Little-endian and big-endian helpers over a checked cursor.
class KxsReader
{
public:
    KxsReader(const BYTE* data, int length) : m_p(data), m_n(length < 0 ? 0 : length) {}
    bool Has(int n) const { return n >= 0 && m_pos + n <= m_n; }
    int Left() const { return m_n - m_pos; }
    int Pos() const { return m_pos; }
    bool U8(int& v);
    bool U16(int& v);   // little-endian
    bool S16(int& v);
    bool U16BE(int& v);
    bool S32(int& v);
    bool U32BE(uint32_t& v);
    bool F64(double& v);
    bool Bytes(void* dest, int n);
    bool Skip(int n);
    const BYTE* Here() const { return m_p + m_pos; }

private:
    const BYTE* m_p;
    int m_n;
    int m_pos = 0;
};

void KxsPut16(std::vector<BYTE>& out, int v);
void KxsPut16BE(std::vector<BYTE>& out, int v);
void KxsPut32(std::vector<BYTE>& out, int32_t v);
void KxsPut32BE(std::vector<BYTE>& out, uint32_t v);
void KxsPutF64(std::vector<BYTE>& out, double v);

// Message payloads (byte 0 the message code). Encoders give the whole block;
// decoders check every count against the bytes there and fill the array or
// table only on success (0 otherwise, the target emptied).
std::vector<BYTE> KxsEncodeHzPayload(int code, const KXS_HZ_ARRAY& a);
int KxsDecodeHzPayload(const BYTE* data, int length, KXS_HZ_ARRAY& a);
std::vector<BYTE> KxsEncodeCalPayload(int code, const KXS_CALIBRATION_TABLE& t);
int KxsDecodeCalPayload(const BYTE* data, int length, KXS_CALIBRATION_TABLE& t);

// File-system transport records (the data of wire command 23).
struct KxsFsRecord
{
    int type = -1;
    int flags = 0;  // acknowledgement
    int seq = 0;
    int last = 0;
    int offset = 0;
    const BYTE* data = nullptr;
    int n = 0;
};
// Reads one record from the data after the reply type; 0 when it does not fit.
int KxsReadFsRecord(const BYTE* data, int length, KxsFsRecord& out);
void KxsWriteFsChunk(std::vector<BYTE>& out, int seq, int last, int offset, const BYTE* data, int n);
void KxsWriteFsFetch(std::vector<BYTE>& out, int seq, int offset);
void KxsWriteFsAck(std::vector<BYTE>& out, int flags, int seq);
void KxsWriteFsReplyChunk(std::vector<BYTE>& out, int seq, int last, int offset, const BYTE* data, int n);
