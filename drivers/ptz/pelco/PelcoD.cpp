/*
 * Converts between degrees or percent and the 16-bit values on the wire, and builds and checks the
 * frames that carry them. Every request passes through BuildFrame, which adds the check byte with
 * the same Checksum that CheckReply later applies to replies. Nothing here keeps state, so each
 * result depends on the arguments alone.
 */
#include "drivers/ptz/pelco/PelcoD.h"

#include "drivers/ptz/base/PtzAngles.h"
#include "core/base/KxLogger.h"

KX_BUILD_STAMP();

namespace pelco {

BYTE Checksum(const BYTE* frame, int length)
{
    unsigned sum = 0;
    // Skips the sync at index 0 and the check byte at the end. For FF 01 00 4B 69 77 the sum is
    // 0x12C, so the check byte is 2C.
    for (int i = 1; i < length - 1; ++i) {
        sum += frame[i];
    }
    return static_cast<BYTE>(sum & 0xFF);
}

Frame BuildFrame(BYTE address, BYTE command1, BYTE command2, BYTE data1, BYTE data2)
{
    Frame f{kSync, address, command1, command2, data1, data2, 0};
    f[6] = Checksum(f.data(), kFrameLength);
    return f;
}

Frame BuildExtended(BYTE address, BYTE command2, WORD value)
{
    return BuildFrame(address, 0x00, command2, static_cast<BYTE>(value >> 8), static_cast<BYTE>(value & 0xFF));
}

BYTE MotionCommand2(const Motion& m)
{
    BYTE c = 0;
    // Each axis sets at most one of its two bits and a stopped axis sets none; right with up gives
    // 0x0A.
    if (m.panCode == kPanRight) c |= 0x02;
    else if (m.panCode == kPanLeft) c |= 0x04;
    if (m.tiltCode == kTiltUp) c |= 0x08;
    else if (m.tiltCode == kTiltDown) c |= 0x10;
    if (m.zoomCode == kZoomTele) c |= 0x20;
    else if (m.zoomCode == kZoomWide) c |= 0x40;
    return c;
}

Frame BuildMotion(BYTE address, const Motion& m)
{
    return BuildFrame(address, kMotionCommand1, MotionCommand2(m), m.panSpeed, m.tiltSpeed);
}

BYTE SpeedByte(int speed)
{
    // The division truncates: 50 percent gives 31 and 100 gives 63.
    return static_cast<BYTE>(ptz::ClampInt(speed, 0, 100) * 63 / 100);
}

void NormalizeSetPTZ(int& pan, int& tilt, int& zoom)
{
    ptz::NormalizeSetPTZ(pan, tilt, zoom, 5);
}

WORD EncodePan(int pan, int panReverse)
{
    const int p = ptz::WrapAngle360(pan);
    // Without reversal the angle is mirrored: pan 90 becomes 270 * 35999 / 360 = 26999, while
    // reversed it is 8999.
    const int v = panReverse ? p * 35999 / 360 : (360 - p) * 35999 / 360;
    return static_cast<WORD>(v);
}

WORD EncodeTilt(int tilt)
{
    const int t = ptz::SignedAngle(tilt);
    // A tilt of -5 becomes -499, sent as 0xFE0D. The cast through int16_t keeps the sign in the
    // bit pattern that DecodeTilt reads back.
    return static_cast<WORD>(static_cast<int16_t>(t * 35999 / 360));
}

WORD EncodeZoom(int zoom, int maxOpticalZoom)
{
    // Whole wire units per percent: 11397 gives 113, so zoom 50 sends 5650.
    const int scale = maxOpticalZoom / 100;
    const long v = static_cast<long>(scale) * ptz::ClampInt(zoom, 0, 100);
    return static_cast<WORD>(v < 0 ? 0 : (v > 0xFFFF ? 0xFFFF : v));
}

int DecodePan(WORD value, int panReverse)
{
    int pan = static_cast<int>(value) * 360 / 35999;
    if (!panReverse) {
        // Undoes the mirroring of EncodePan. A value of 0 gives 360 here, which the wrap turns
        // into 0.
        pan = 360 - pan;
    }
    return ptz::WrapAngle360(pan);
}

int DecodeTilt(WORD value)
{
    // The camera answers up tilts in the signed form it is sent them in.
    const int signedValue = static_cast<int16_t>(value);
    return ptz::WrapAngle360(signedValue * 360 / 35999);
}

int DecodeZoom(WORD value)
{
    // A value of 11041 gives 0 and 22082 gives 100; anything beyond either end is limited.
    const double z = (static_cast<double>(value) - 11041.0) * 100.0 / 11041.0;
    return ptz::ClampInt(static_cast<int>(z), 0, 100);
}

ReplyCheck CheckReply(const BYTE* reply, int length, int expectedLength, BYTE address)
{
    // Must come first, as the tests below index the reply. Three bytes is the least that holds
    // sync, address and sum.
    if (reply == nullptr || length < expectedLength || expectedLength < 3) return ReplyCheck::Short;
    if (reply[0] != kSync) return ReplyCheck::BadSync;
    if (reply[1] != address) return ReplyCheck::BadAddress;
    if (reply[expectedLength - 1] != Checksum(reply, expectedLength)) return ReplyCheck::BadChecksum;
    return ReplyCheck::Ok;
}

const char* ReplyCheckText(ReplyCheck check)
{
    switch (check) {
    case ReplyCheck::Ok: return "ok";
    case ReplyCheck::Short: return "short reply";
    case ReplyCheck::BadSync: return "bad sync";
    case ReplyCheck::BadAddress: return "wrong address";
    case ReplyCheck::BadChecksum: return "bad checksum";
    }
    return "?";
}

} // namespace pelco
