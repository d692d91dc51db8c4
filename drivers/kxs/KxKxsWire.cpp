/*
 * Translates between the sensor's byte formats and the driver's records: target streams,
 * hidden-zone and calibration packets, message payloads and file-system records. Writers append to
 * the caller's vector, and readers compare lengths before they touch the bytes. The payload
 * decoders go through KxsReader, whose position is the state that carries from one field to the
 * next; the stream decoders keep their own position and stop at the first item that is cut off.
 * Byte order differs between formats, so an encoder and its decoder have to be changed together.
 */
#include "drivers/kxs/KxKxsWire.h"

#include "core/base/KxLogger.h"

#include <cmath>
#include <cstdio>
#include <cstring>

KX_BUILD_STAMP();

namespace KXS {

const int kBaudTable[8] = {4800, 9600, 14400, 19200, 38400, 56000, 57600, 115200};

// The position in kBaudTable is the result, so 19200 gives 3; inserting a rate in the middle would
// shift the index of the rates behind it. An unlisted rate gives -1.
int BaudIndex(int baud)
{
    for (int i = 0; i < 8; ++i)
        if (kBaudTable[i] == baud)
            return i;
    return -1;
}

// An unlisted sub gives 1, so the result is never zero and a walk that steps by it keeps moving.
int CameraRecordLength(int sub)
{
    switch (sub) {
    case 1:
    case 2:
        return 7;
    case 3:
    case 4:
    case 5:
    case 12:
    case 15:
        return 4;
    case 6:
    case 8:
    case 10:
    case 11:
        return 3;
    case 7:
    case 9:
        return 2;
    case 13:
    case 14:
        return 8;
    case 16:
    case 17:
        return 35;
    default:
        return 1;
    }
}

} // namespace KXS

// ---- checked reader ----

bool KxsReader::U8(int& v)
{
    // The readers test the length before they change v or m_pos, so a failed read leaves the old
    // value in v and the position where it was.
    if (!Has(1))
        return false;
    v = m_p[m_pos++];
    return true;
}
bool KxsReader::U16(int& v)
{
    if (!Has(2))
        return false;
    v = m_p[m_pos] | (m_p[m_pos + 1] << 8);
    m_pos += 2;
    return true;
}
bool KxsReader::S16(int& v)
{
    if (!U16(v))
        return false;
    // The detour through 16 bits restores the sign: FE FF is read as 65534 and becomes -2.
    v = static_cast<int16_t>(static_cast<uint16_t>(v));
    return true;
}
bool KxsReader::U16BE(int& v)
{
    if (!Has(2))
        return false;
    v = (m_p[m_pos] << 8) | m_p[m_pos + 1];
    m_pos += 2;
    return true;
}
bool KxsReader::S32(int& v)
{
    if (!Has(4))
        return false;
    // Built in an unsigned value, from the highest byte down, so that no shift runs into a sign
    // bit.
    uint32_t u = 0;
    for (int i = 3; i >= 0; --i)
        u = (u << 8) | m_p[m_pos + i];
    m_pos += 4;
    v = static_cast<int32_t>(u);
    return true;
}
bool KxsReader::U32BE(uint32_t& v)
{
    if (!Has(4))
        return false;
    v = 0;
    for (int i = 0; i < 4; ++i)
        v = (v << 8) | m_p[m_pos + i];
    m_pos += 4;
    return true;
}
bool KxsReader::F64(double& v)
{
    if (!Has(8))
        return false;
    // Copied rather than cast, because m_pos need not be aligned for a double. The eight bytes are
    // taken in the host's own order, as KxsPutF64 writes them.
    std::memcpy(&v, m_p + m_pos, 8);
    m_pos += 8;
    return true;
}
bool KxsReader::Bytes(void* dest, int n)
{
    if (!Has(n))
        return false;
    // With n of 0 memcpy is not called, so dest may then be null.
    if (n > 0)
        std::memcpy(dest, m_p + m_pos, static_cast<size_t>(n));
    m_pos += n;
    return true;
}
bool KxsReader::Skip(int n)
{
    if (!Has(n))
        return false;
    m_pos += n;
    return true;
}

// Keeps the low 16 bits and drops the rest: 0x1234 goes out as 34 12, and -2 as FE FF, which
// KxsReader::S16 turns back into -2.
void KxsPut16(std::vector<BYTE>& out, int v)
{
    out.push_back(static_cast<BYTE>(v & 0xFF));
    out.push_back(static_cast<BYTE>((v >> 8) & 0xFF));
}
void KxsPut16BE(std::vector<BYTE>& out, int v)
{
    out.push_back(static_cast<BYTE>((v >> 8) & 0xFF));
    out.push_back(static_cast<BYTE>(v & 0xFF));
}
void KxsPut32(std::vector<BYTE>& out, int32_t v)
{
    const auto u = static_cast<uint32_t>(v);
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<BYTE>((u >> (8 * i)) & 0xFF));
}
void KxsPut32BE(std::vector<BYTE>& out, uint32_t v)
{
    for (int i = 3; i >= 0; --i)
        out.push_back(static_cast<BYTE>((v >> (8 * i)) & 0xFF));
}
void KxsPutF64(std::vector<BYTE>& out, double v)
{
    BYTE b[8];
    std::memcpy(b, &v, 8);
    out.insert(out.end(), b, b + 8);
}

// ---- target streams ----

namespace {

inline char HeadChar(int head) { return head == 0 ? 'M' : 'S'; }

void PushError(std::vector<KxsStreamItem>& out, int head, int technical, int type, const char* fmt, int arg)
    __attribute__((format(printf, 5, 0)));

// The one int is passed to every format, so fmt must consume exactly one. Messages without a
// number use %.0d with 0, which prints no characters at all. Text longer than the item's buffer is
// cut by snprintf.
void PushError(std::vector<KxsStreamItem>& out, int head, int technical, int type, const char* fmt, int arg)
{
    KxsStreamItem it;
    it.kind = KxsStreamItem::ERROR;
    it.head = head;
    it.technical = technical;
    it.type = type;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    std::snprintf(it.text, sizeof(it.text), fmt, arg);
#pragma GCC diagnostic pop
    out.push_back(it);
}

void PushSimple(std::vector<KxsStreamItem>& out, KxsStreamItem::Kind k)
{
    KxsStreamItem it;
    it.kind = k;
    out.push_back(it);
}

// Both limits are exclusive: 5901 to 6099 give 0, while 5900 and 6100 give 1.
inline int AngleTechnical(int v) { return (v > 5900 && v < 6100) ? 0 : 1; }

// 180 / 3.14 on purpose: the sensor's own conversion.
constexpr double kDekartDegrees = 57.324840764331206;
// This is 1 / 2047, so the largest 11-bit distance, 2047, becomes 1.0, the full range.
constexpr double kOver2047 = 0.0004885197850512946;

} // namespace

// Bit 7 of an item's first byte chooses between a state item of 1 or 3 bytes and a target item of
// 2 or 7; bit 6 is the head in both. The result counts complete items read, not entries added to
// out: a state byte with several bits set adds several entries, one with none set adds nothing.
int KxsDecodeState(const BYTE* d, int n, std::vector<KxsStreamItem>& out)
{
    int decoded = 0;
    int pos = 0;
    while (pos < n) {
        const int z = d[pos];
        const int head = (z >> 6) & 1;
        if ((z & 0x80) == 0) {
            const int len = (z & 0x01) ? 3 : 1;
            if (pos + len > n)
                break;
            if (z & 0x10)
                PushSimple(out, KxsStreamItem::MODE1);
            if (z & 0x01) {
                // Highest byte first, and 0xFFFF is set aside for the missing zero mark. Bytes 17
                // 70 give 6000, an angle error with technical 0.
                const int v = (d[pos + 1] << 8) | d[pos + 2];
                if (v == 0xFFFF)
                    PushError(out, head, 1, 1, "NO ZERO MARK%.0d", 0);
                else
                    PushError(out, head, AngleTechnical(v), 3, "ERROR ANGLE %3d", v);
            }
            if (z & 0x20)
                PushError(out, head, 1, 2, "NO IRQ FROM BOARD%.0d", 0);
            if (z & 0x04)
                PushError(out, head, 0, 4, "%c TARGET OVERFLOW", HeadChar(head));
            if (z & 0x08)
                PushError(out, head, 0, 5, "%c SST OVERFLOW", HeadChar(head));
            if (z & 0x02)
                PushError(out, head, 1, 6, "%c LRF IS BROKEN", HeadChar(head));
            pos += len;
            ++decoded;
            continue;
        }
        // The kind stays in its place in the byte, so its values are multiples of 4; bits 0 and 1
        // are left for the ninth bits of distance and angle.
        const int kind = z & 0x3C;
        const bool shortItem = kind == 8 || kind == 12 || kind == 16 || kind == 20;
        // The length follows from the kind alone. A new two-byte kind has to join the list above,
        // or the walk would step 7 bytes and read the following items out of place.
        const int len = shortItem ? 2 : 7;
        if (pos + len > n)
            break;
        KxsStreamItem it;
        it.head = head;
        if (shortItem) {
            const int a = d[pos + 1];
            if (kind == KXS::TT_FLIP) {
                it.kind = KxsStreamItem::FLIP;
                it.value = a;
                it.label = "CMD_STATE TT_FLIP";
            } else if (kind == KXS::TT_CAMERA) {
                it.kind = KxsStreamItem::CAMERA_CHECK;
            } else if (kind == KXS::TT_BLIND) {
                it.kind = KxsStreamItem::BLIND;
                it.value = a;
                it.label = "CMD_STATE TT_BLIND";
            } else {
                it.kind = KxsStreamItem::UNKNOWN_TARGET;
                it.targetKind = kind;
                it.angle = a;
                it.label = "CMD_STATE unknown";
            }
        } else {
            // Bits 1 and 0 of the first byte are the ninth bits of angle and distance. Bytes 83 2C
            // 00 give a = 300 and b = 256, which become 288 degrees and half the range.
            const int a = ((z & 0x02) << 7) | d[pos + 1];
            const int b = ((z & 0x01) << 8) | d[pos + 2];
            const uint32_t c = (static_cast<uint32_t>(d[pos + 3]) << 24) | (static_cast<uint32_t>(d[pos + 4]) << 16) |
                               (static_cast<uint32_t>(d[pos + 5]) << 8) | d[pos + 6];
            it.targetKind = kind;
            it.width = static_cast<int>(c);
            if (kind == KXS::TT_NORMAL || kind == KXS::TT_WIDE) {
                it.kind = KxsStreamItem::TARGET;
                it.angle = a * 0.96;
                it.distance = b * 0.001953125;
                it.label = "CMD_STATE TT_WIDE,TT_NORMAL";
            } else {
                // Angle and distance stay raw counts here, without the scaling that known targets
                // get.
                it.kind = KxsStreamItem::UNKNOWN_TARGET;
                it.angle = a;
                it.distance = b;
                it.label = "CMD_STATE unknown";
            }
        }
        out.push_back(it);
        pos += len;
        ++decoded;
    }
    return decoded;
}

namespace {

// The listed types have a fixed body, whatever their length byte says; -1 tells KxsDecodeState2 to
// rely on that byte instead.
int BodyLength(int t)
{
    switch (t) {
    case KXS::S2_IT_TARGET_POLAR:
    case KXS::S2_IT_TARGET_DEKART:
        return 4;
    case KXS::S2_IT_TARGET_POLAR_WIDTH:
    case KXS::S2_IT_TARGET_DEKART_WIDTH:
        return 8;
    case KXS::S2_IT_FLAGS:
        return 1;
    case KXS::S2_IT_HEAD_ALARMS:
    case KXS::S2_IT_ANGLE_ERROR:
    case KXS::S2_IT_BLIND:
        return 2;
    case KXS::S2_IT_FLIP:
        return 3;
    default:
        return -1;
    }
}

} // namespace

// Each item is a length byte, a type byte and a body. As in KxsDecodeState, the result counts
// items passed over, including those that add nothing to out, and a cut-off item at the end is not
// counted.
int KxsDecodeState2(const BYTE* d, int n, std::vector<KxsStreamItem>& out)
{
    int decoded = 0;
    int pos = 0;
    while (pos + 2 <= n) {
        const int L = d[pos];
        const int T = d[pos + 1];
        const BYTE* b = d + pos + 2;
        int body = BodyLength(T);
        if (body < 0)
            body = L;
        if (pos + 2 + body > n)
            break;
        // The position moves on before the switch, so a case may break early without upsetting the
        // walk. Even an unknown item with L = 0 advances by 2, so the loop ends.
        pos += 2 + body;
        ++decoded;
        switch (T) {
        case KXS::S2_IT_TARGET_POLAR:
        case KXS::S2_IT_TARGET_POLAR_WIDTH:
        case KXS::S2_IT_TARGET_DEKART:
        case KXS::S2_IT_TARGET_DEKART_WIDTH: {
            // The high nibble gives the class, 0x00 normal and 0x10 wide, and the low nibble the
            // head. A target of another class is counted but not reported.
            const int cls = b[0] & 0xF0;
            if (cls != 0x00 && cls != 0x10)
                break;
            KxsStreamItem it;
            it.kind = KxsStreamItem::TARGET;
            it.head = b[0] & 0x0F;
            it.targetKind = cls == 0x10 ? KXS::TT_WIDE : KXS::TT_NORMAL;
            if (T == KXS::S2_IT_TARGET_POLAR || T == KXS::S2_IT_TARGET_POLAR_WIDTH) {
                // b[1] holds the top 5 bits of a 13-bit angle and the top 3 of an 11-bit distance.
                // Bytes 5C B8 00 from b[1] on give angle 3000 and distance 1024, so 180 degrees
                // and just over half the range.
                const int angle = (((b[1] >> 3) & 0x1F) << 8) | b[2];
                const int dist = ((b[1] & 0x07) << 8) | b[3];
                it.angle = angle * 0.06;
                it.distance = dist * kOver2047;
                it.label = T == KXS::S2_IT_TARGET_POLAR ? "CMD_STATE_2 S2_IT_TARGET_POLAR"
                                                        : "CMD_STATE_2 S2_IT_TARGET_POLAR_WIDTH";
            } else {
                // Here b[1] is split differently: bits 7 and 6 are the signs of x and y, bits 5 to
                // 3 and 2 to 0 their top bits. The values are magnitude and sign, not two's
                // complement.
                int x = (((b[1] >> 3) & 0x07) << 8) | b[2];
                int y = ((b[1] & 0x07) << 8) | b[3];
                if (b[1] & 0x80)
                    x = -x;
                if (b[1] & 0x40)
                    y = -y;
                // atan2 gives negative angles for the lower half plane, which are lifted by a full
                // turn: x = 0, y = -100 gives about -90.05 and then 269.95.
                double a = std::atan2(static_cast<double>(y), static_cast<double>(x)) * kDekartDegrees;
                if (a < 0)
                    a += 360.0;
                it.angle = a;
                // The result is not limited to 1: x and y both at 2047 give about 1.41.
                it.distance = std::sqrt(static_cast<double>(x) * x + static_cast<double>(y) * y) * kOver2047;
                it.label = T == KXS::S2_IT_TARGET_DEKART ? "CMD_STATE_2 S2_IT_TARGET_DEKART"
                                                         : "CMD_STATE_2 S2_IT_TARGET_DEKART_WIDTH";
            }
            // b[4] to b[7] belong to the item only in the two width types; in the others they
            // would already be the next item's bytes or lie past the end.
            if (T == KXS::S2_IT_TARGET_POLAR_WIDTH || T == KXS::S2_IT_TARGET_DEKART_WIDTH)
                it.width = static_cast<int>((static_cast<uint32_t>(b[4]) << 24) | (static_cast<uint32_t>(b[5]) << 16) |
                                            (static_cast<uint32_t>(b[6]) << 8) | b[7]);
            out.push_back(it);
            break;
        }
        case KXS::S2_IT_FLAGS: {
            // The bits are independent and each adds its own entry. This item names no head, so
            // its errors are filed under head 0.
            const int f = b[0];
            if (f & 0x01)
                PushSimple(out, KxsStreamItem::MODE1);
            if (f & 0x02)
                PushError(out, 0, 1, 2, "NO IRQ FROM BOARD%.0d", 0);
            if (f & 0x04)
                PushError(out, 0, 1, 1, "NO ZERO MARK%.0d", 0);
            if (f & 0x10)
                PushSimple(out, KxsStreamItem::VOLTAGE_CHECK);
            if (f & 0x08)
                PushSimple(out, KxsStreamItem::CAMERA_CHECK);
            break;
        }
        case KXS::S2_IT_HEAD_ALARMS: {
            const int head = b[0];
            const int f = b[1];
            if (f & 0x01)
                PushError(out, head, 1, 6, "%c LRF IS BROKEN", HeadChar(head));
            if (f & 0x02)
                PushError(out, head, 0, 4, "%c TARGETS OVERFLOW", HeadChar(head));
            if (f & 0x04)
                PushError(out, head, 0, 5, "%c SST OVERFLOW", HeadChar(head));
            break;
        }
        case KXS::S2_IT_ANGLE_ERROR: {
            // The 13 bits are packed as in a polar target's angle, and the low three bits of b[0]
            // are ignored. Bytes B8 70 give 6000.
            const int v = (((b[0] >> 3) & 0x1F) << 8) | b[1];
            PushError(out, 0, AngleTechnical(v), 3, "ERROR ANGLE %d", v);
            break;
        }
        case KXS::S2_IT_FLIP: {
            KxsStreamItem it;
            it.kind = KxsStreamItem::FLIP;
            it.head = b[0];
            it.value = (b[1] << 8) | b[2];
            it.label = "CMD_STATE_2 S2_IT_FLIP";
            out.push_back(it);
            break;
        }
        case KXS::S2_IT_BLIND: {
            const int c = b[1];
            const int s = (c >> 7) & 1;
            int code = -1;
            // The low 7 bits choose a pair of codes and bit 7 picks one of the two: 1 gives 0 or
            // 1, 2 gives 2 or 7, 3 gives 3 or 4, 4 gives 5 or 6. So 0x82 becomes 7 and 0x83
            // becomes 4. Other values leave code at -1 and report nothing.
            switch (c & 0x7F) {
            case 1:
                code = s;
                break;
            case 2:
                code = s ? 7 : 2;
                break;
            case 3:
                code = 3 + s;
                break;
            case 4:
                code = 5 + s;
                break;
            default:
                break;
            }
            if (code >= 0) {
                KxsStreamItem it;
                it.kind = KxsStreamItem::BLIND;
                it.head = b[0];
                it.value = code;
                it.label = "CMD_STATE_2 S2_IT_BLIND";
                out.push_back(it);
            }
            break;
        }
        default:
            break; // unknown item type: its L bytes were skipped
        }
    }
    return decoded;
}

// Writes the 7-byte target item that KxsDecodeState reads. A kind of 8, 12, 16 or 20 must not be
// passed, because the decoder takes those for two-byte items and would lose its place.
void KxsEncodeState0Target(std::vector<BYTE>& out, int head, int kind, double angle, double distance, int width)
{
    int a = static_cast<int>(angle / 0.96 + 0.5);
    int b = static_cast<int>(distance / 0.001953125 + 0.5);
    // Both values have 9 bits. A distance of 1.0 rounds to 512 and is held at 511, so it reads
    // back as about 0.998; without the limit its low byte would be 0.
    a = a < 0 ? 0 : (a > 511 ? 511 : a);
    b = b < 0 ? 0 : (b > 511 ? 511 : b);
    out.push_back(static_cast<BYTE>(0x80 | (head ? 0x40 : 0) | (kind & 0x3C) | ((a >> 7) & 0x02) | ((b >> 8) & 0x01)));
    out.push_back(static_cast<BYTE>(a & 0xFF));
    out.push_back(static_cast<BYTE>(b & 0xFF));
    KxsPut32BE(out, static_cast<uint32_t>(width));
}

// Counterpart of the polar branch in KxsDecodeState2. A width of 0 selects the 4-byte body without
// width, and the decoder then leaves the item's width at its default.
void KxsEncodeState2Polar(std::vector<BYTE>& out, int head, int kind, double angle, double distance, int width)
{
    int a = static_cast<int>(angle / 0.06 + 0.5);
    int d = static_cast<int>(distance * 2047.0 + 0.5);
    // An angle of 360 becomes 6000, well inside the 13 bits. The limits keep a too large value
    // from spilling into the neighbouring field of the shared byte below.
    a = a < 0 ? 0 : (a > 0x1FFF ? 0x1FFF : a);
    d = d < 0 ? 0 : (d > 0x7FF ? 0x7FF : d);
    const bool withWidth = width != 0;
    out.push_back(withWidth ? 8 : 4);
    out.push_back(withWidth ? KXS::S2_IT_TARGET_POLAR_WIDTH : KXS::S2_IT_TARGET_POLAR);
    out.push_back(static_cast<BYTE>((kind == KXS::TT_WIDE ? 0x10 : 0x00) | (head & 0x0F)));
    out.push_back(static_cast<BYTE>(((a >> 8) << 3) | (d >> 8)));
    out.push_back(static_cast<BYTE>(a & 0xFF));
    out.push_back(static_cast<BYTE>(d & 0xFF));
    if (withWidth)
        KxsPut32BE(out, static_cast<uint32_t>(width));
}

// The bits of flags are the ones KxsDecodeState2 tests under S2_IT_FLAGS; those above the low byte
// are dropped.
void KxsEncodeState2Flags(std::vector<BYTE>& out, int flags)
{
    out.push_back(1);
    out.push_back(KXS::S2_IT_FLAGS);
    out.push_back(static_cast<BYTE>(flags));
}

// ---- transfer packets ----

namespace {

// Both packet kinds: size byte, type, seq, body. The caller has checked the header
// is there and that the body of bodyLength fits.
int ReadPacket(const BYTE* data, int bodyLength, KxsPacket& out)
{
    out.type = data[1];
    out.seq = data[2];
    // The body is not copied: out points into data and is good only as long as that buffer is.
    out.body = data + 3;
    out.bodyLength = bodyLength;
    out.size = 3 + bodyLength;
    return 1;
}

// The size has to fit one byte, which limits the body to 255 bytes in an Hz packet and to 252 in a
// calibration packet, whose size includes the 3 header bytes.
void WritePacket(std::vector<BYTE>& out, size_t sizeByte, int type, int seq, const std::vector<BYTE>& body)
{
    out.push_back(static_cast<BYTE>(sizeByte));
    out.push_back(static_cast<BYTE>(type));
    out.push_back(static_cast<BYTE>(seq));
    out.insert(out.end(), body.begin(), body.end());
}

bool TruncToU16(double v, uint16_t& out)
{
    const double w = std::trunc(v);
    // Written as a negated range test so that NaN fails too. The test follows the truncation, so
    // -0.9 passes as 0 and 65535.9 as 65535.
    if (!(w >= 0.0 && w <= 65535.0))
        return false;
    out = static_cast<uint16_t>(w);
    return true;
}

} // namespace

// Hz packets count the body in their size byte, calibration packets the whole packet.
int KxsReadHzPacket(const BYTE* data, int length, KxsPacket& out)
{
    if (!data || length < 3)
        return 0;
    const int bodyLen = data[0];
    // A size byte of 5 means 8 bytes in all. Bytes after the packet are allowed, and out.size
    // tells the caller how far to step.
    if (3 + bodyLen > length)
        return 0;
    return ReadPacket(data, bodyLen, out);
}

int KxsReadCalPacket(const BYTE* data, int length, KxsPacket& out)
{
    if (!data || length < 3)
        return 0;
    const int size = data[0];
    // A size below the 3 header bytes would make the body length negative. Here a size byte of 8
    // means a body of 5.
    if (size < 3 || size > length)
        return 0;
    return ReadPacket(data, size - 3, out);
}

void KxsWriteHzPacket(std::vector<BYTE>& out, int type, int seq, const std::vector<BYTE>& body)
{
    WritePacket(out, body.size(), type, seq, body);
}

void KxsWriteCalPacket(std::vector<BYTE>& out, int type, int seq, const std::vector<BYTE>& body)
{
    WritePacket(out, body.size() + 3, type, seq, body);
}

// Scales, cuts off the fraction and accepts what fits a signed 16-bit value. NaN fails the test as
// well, and on failure out keeps its old value.
bool KxsCoordToWire(double v, int16_t& out)
{
    const double w = std::trunc(v * KXS::HZ_SCALE);
    if (!(w >= -32768.0 && w <= 32767.0))
        return false;
    out = static_cast<int16_t>(w);
    return true;
}

bool KxsDistanceToWire(double v, uint16_t& out) { return TruncToU16(v * KXS::HZ_SCALE, out); }

bool KxsCalToWire(double v, uint16_t& out) { return TruncToU16(v, out); }

// A dry run of the conversions: the results in s and u are thrown away and only success counts.
// The counts are held to 16 bits as well. On failure the reason is stored through what, which must
// not be null; on success what is left alone.
bool KxsHzArrayFitsWire(const KXS_HZ_ARRAY& a, const char** what)
{
    int16_t s = 0;
    uint16_t u = 0;
    if (a.GetCount() > 0xFFFF) {
        *what = "too many polygons";
        return false;
    }
    for (const auto* p = a.Head(); p; p = p->next) {
        if (p->item.GetCount() > 0xFFFF) {
            *what = "too many points";
            return false;
        }
        for (const auto* q = p->item.Head(); q; q = q->next)
            if (!KxsCoordToWire(q->item.x, s) || !KxsCoordToWire(q->item.y, s)) {
                *what = "polygon point out of range";
                return false;
            }
    }
    for (const auto& ray : a.rays) {
        if (ray.GetCount() > 0xFFFF) {
            *what = "too many lines";
            return false;
        }
        for (const auto* l = ray.Head(); l; l = l->next)
            if (!KxsDistanceToWire(l->item.dStart, u) || !KxsDistanceToWire(l->item.dEnd, u)) {
                *what = "ray distance out of range";
                return false;
            }
    }
    return true;
}

// ---- message payloads ----
// Each encoder and its decoder walk the same layout, field by field: the likeness is the payload's.

std::vector<BYTE> KxsEncodeHzPayload(int code, const KXS_HZ_ARRAY& a)
{
    std::vector<BYTE> out;
    // The parts are 133 for code, nRaysValid and 32 flags (1 + 4 + 128), 1440 for 360 line counts,
    // 24 a line, 4 for the polygon count, 5 a polygon and 16 a point. An empty set takes 1577
    // bytes.
    out.reserve(static_cast<size_t>(133 + 1440 + 24 * a.LineCount() + 4 + 5 * a.GetCount() + 16 * a.PointCount()));
    out.push_back(static_cast<BYTE>(code));
    KxsPut32(out, a.nRaysValid);
    for (int f : a.nZoneFlags)
        KxsPut32(out, f);
    // A count goes out for each of the 360 rays, even when the set stores none, because the
    // decoder expects exactly that many.
    for (const auto& ray : a.rays) {
        KxsPut32(out, ray.GetCount());
        for (const auto* l = ray.Head(); l; l = l->next) {
            out.push_back(l->item.bZone);
            // Seven zero bytes bring a line to 24 bytes; the decoder skips them.
            out.insert(out.end(), 7, 0);
            KxsPutF64(out, l->item.dStart);
            KxsPutF64(out, l->item.dEnd);
        }
    }
    KxsPut32(out, a.GetCount());
    for (const auto* p = a.Head(); p; p = p->next) {
        // The zone travels as one byte, so only 0 to 255 come back unchanged.
        out.push_back(static_cast<BYTE>(p->item.nZone));
        KxsPut32(out, p->item.GetCount());
        for (const auto* q = p->item.Head(); q; q = q->next) {
            KxsPutF64(out, q->item.x);
            KxsPutF64(out, q->item.y);
        }
    }
    return out;
}

int KxsDecodeHzPayload(const BYTE* data, int length, KXS_HZ_ARRAY& a)
{
    // On a result of 0 the set has no polygons and no lines, but nRaysValid and some zone flags
    // may already hold new values, since Empty does not touch them. The leading code byte is read
    // and not checked.
    a.Empty();
    KxsReader r(data, length);
    int code = 0;
    if (!r.U8(code) || !r.S32(a.nRaysValid))
        return 0;
    for (int& f : a.nZoneFlags)
        if (!r.S32(f))
            return 0;
    for (int ray = 0; ray < KXS_RAYS; ++ray) {
        int n = 0;
        // Limiting n by the bytes left, 24 a line, rejects absurd counts before anything is added
        // and guarantees the reads in the loop below, whose results are therefore not tested.
        if (!r.S32(n) || n < 0 || n > r.Left() / 24) {
            a.Empty();
            return 0;
        }
        for (int i = 0; i < n; ++i) {
            KXS_HZ_LINE l;
            int zone = 0;
            r.U8(zone);
            r.Skip(7);
            r.F64(l.dStart);
            r.F64(l.dEnd);
            l.bZone = static_cast<BYTE>(zone);
            a.rays[ray].Add(l);
        }
    }
    int np = 0;
    // 5 bytes is the smallest polygon, a zone and a count without points. The points are checked
    // polygon by polygon, at 16 bytes each.
    if (!r.S32(np) || np < 0 || np > r.Left() / 5) {
        a.Empty();
        return 0;
    }
    for (int i = 0; i < np; ++i) {
        int zone = 0, pts = 0;
        if (!r.U8(zone) || !r.S32(pts) || pts < 0 || pts > r.Left() / 16) {
            a.Empty();
            return 0;
        }
        KXS_HZ_POLYGON& poly = a.AddEmptyRef();
        poly.nZone = zone;
        for (int k = 0; k < pts; ++k) {
            CKxDPoint pt;
            r.F64(pt.x);
            r.F64(pt.y);
            poly.Add(pt);
        }
    }
    return 1;
}

std::vector<BYTE> KxsEncodeCalPayload(int code, const KXS_CALIBRATION_TABLE& t)
{
    std::vector<BYTE> out;
    // 9 bytes of code, index and count, then 16 an item: three items take 57 bytes.
    out.reserve(static_cast<size_t>(9 + 16 * t.GetCount()));
    out.push_back(static_cast<BYTE>(code));
    KxsPut32(out, t.nIndex);
    KxsPut32(out, t.GetCount());
    for (const auto* n = t.Head(); n; n = n->next) {
        KxsPutF64(out, n->item.dValue0);
        KxsPutF64(out, n->item.dValue1);
    }
    return out;
}

int KxsDecodeCalPayload(const BYTE* data, int length, KXS_CALIBRATION_TABLE& t)
{
    t.RemoveAll();
    KxsReader r(data, length);
    int code = 0, index = 0, count = 0;
    // Everything is checked before nIndex is set, so a refused payload leaves the table empty with
    // its old index. The division bounds count so that the reads below cannot run out.
    if (!r.U8(code) || !r.S32(index) || !r.S32(count) || count < 0 || count > r.Left() / 16)
        return 0;
    t.nIndex = index;
    for (int i = 0; i < count; ++i) {
        KXS_CALIBRATION_ITEM it;
        r.F64(it.dValue0);
        r.F64(it.dValue1);
        t.Add(it);
    }
    return 1;
}

// ---- file-system transport ----

int KxsReadFsRecord(const BYTE* d, int n, KxsFsRecord& out)
{
    if (!d || n < 1)
        return 0;
    // Fields that a type does not carry keep their defaults instead of values from an earlier
    // record. A record that proves too short still leaves its type in out, with a result of 0.
    out = KxsFsRecord{};
    out.type = d[0];
    switch (out.type) {
    case 0: // chunk of a request: 0, seq, last, u16 offset, n, bytes, 0
        // Header, data and one closing byte must all be there: 10 data bytes need 17 in all.
        // out.data then points into d, without a copy.
        if (n < 6 || 6 + d[5] + 1 > n)
            return 0;
        out.seq = d[1];
        out.last = d[2];
        out.offset = d[3] | (d[4] << 8);
        out.n = d[5];
        out.data = d + 6;
        return 1;
    case 1: // acknowledgement: 1, flags, seq
        if (n < 3)
            return 0;
        out.flags = d[1];
        out.seq = d[2];
        return 1;
    case 2: // fetch: 2, seq, u16 offset
        if (n < 4)
            return 0;
        out.seq = d[1];
        out.offset = d[2] | (d[3] << 8);
        return 1;
    case 3: // reply chunk: 3, -, seq, last, u16 offset, n, bytes, -
        if (n < 7 || 7 + d[6] + 1 > n)
            return 0;
        out.seq = d[2];
        out.last = d[3];
        out.offset = d[4] | (d[5] << 8);
        out.n = d[6];
        out.data = d + 7;
        return 1;
    default:
        // An unknown type also counts as read, with nothing but type filled in, so the caller has
        // to look at type and not at the result alone.
        return 1;
    }
}

// n must be 0 to 255 and offset must fit 16 bits, since the higher bits are dropped on the wire.
// The closing 0 is required: KxsReadFsRecord refuses a chunk without that last byte.
void KxsWriteFsChunk(std::vector<BYTE>& out, int seq, int last, int offset, const BYTE* data, int n)
{
    out.push_back(0);
    out.push_back(static_cast<BYTE>(seq));
    out.push_back(static_cast<BYTE>(last));
    KxsPut16(out, offset);
    out.push_back(static_cast<BYTE>(n));
    out.insert(out.end(), data, data + n);
    out.push_back(0);
}

void KxsWriteFsFetch(std::vector<BYTE>& out, int seq, int offset)
{
    out.push_back(2);
    out.push_back(static_cast<BYTE>(seq));
    KxsPut16(out, offset);
}

// Here the flags come before seq, whereas in a chunk or a fetch seq directly follows the type.
void KxsWriteFsAck(std::vector<BYTE>& out, int flags, int seq)
{
    out.push_back(1);
    out.push_back(static_cast<BYTE>(flags));
    out.push_back(static_cast<BYTE>(seq));
}

// A reply chunk is a request chunk behind type 3.
void KxsWriteFsReplyChunk(std::vector<BYTE>& out, int seq, int last, int offset, const BYTE* data, int n)
{
    // The chunk's own leading 0 lands on the second byte, which KxsReadFsRecord skips for type 3;
    // from there on each field sits one byte later than in a request.
    out.push_back(3);
    KxsWriteFsChunk(out, seq, last, offset, data, n);
}
