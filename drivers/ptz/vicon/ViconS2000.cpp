/*
 * Turns pan, tilt, zoom and speed values into Vicon S2000 byte frames and reads a position answer
 * back. Pan and tilt use two steps per degree and zoom runs from 0 to 176; the builders apply
 * these scales before splitting the numbers over 7-bit bytes. Reading undoes the same steps, so a
 * change to a scale or to the packing has to be made in both directions. The functions keep no
 * state.
 */
#include "drivers/ptz/vicon/ViconS2000.h"

#include "drivers/ptz/base/PtzAngles.h"
#include "core/base/KxLogger.h"

KX_BUILD_STAMP();

namespace vicon {

namespace {

// P, Q, R, Z of a position frame or answer.
void Pack(int p, int t, int z, BYTE out[4])
{
    // Ten bits of p, eight of t and nine of z are spread so that bit 7 stays clear in the four
    // bytes. For p = 180, t = 180, z = 88 they become 0x16, 0x4B, 0x20, 0x58.
    out[0] = static_cast<BYTE>((p >> 3) & 0x7F);
    out[1] = static_cast<BYTE>(((p & 7) << 4) + ((t & 0xFF) >> 4));
    out[2] = static_cast<BYTE>(((t & 0x0F) << 3) + ((z >> 7) & 3));
    out[3] = static_cast<BYTE>(z & 0x7F);
}

} // namespace

Frame BuildSelect(BYTE a)
{
    return {static_cast<BYTE>(0x80 + (a >> 4)), static_cast<BYTE>(0x50 + (a & 0x0F))};
}

Frame BuildQuery(BYTE a)
{
    return {static_cast<BYTE>(0x80 + (a >> 4)), static_cast<BYTE>(a & 0x0F)};
}

Frame BuildPosition(int pan, int tilt, int zoom)
{
    BYTE pqrz[4];
    Pack(EncodePan(pan), EncodeTilt(tilt), EncodeZoom(zoom), pqrz);
    return {0x00, 0x00, 0x00, 0x00, 0x17, pqrz[0], pqrz[1], pqrz[2], pqrz[3]};
}

Frame BuildInit()
{
    return {0x00, 0x00, 0x00, 0x00, 0x13, 0x04, 0x00, 0x00};
}

Frame BuildMotion(const Motion& m)
{
    int b0 = 0x02;
    b0 += m.panCode == kPanRight ? 0x20 : (m.panCode == kPanLeft ? 0x40 : 0);
    b0 += m.tiltCode == kTiltDown ? 0x08 : (m.tiltCode == kTiltUp ? 0x10 : 0);
    int b1 = 0x01;
    b1 += m.zoomCode == kZoomIn ? 0x20 : (m.zoomCode == kZoomOut ? 0x40 : 0);
    return {static_cast<BYTE>(b0), static_cast<BYTE>(b1), 0x00, 0x00,
            static_cast<BYTE>((m.panSpeed >> 7) & 0x0F), static_cast<BYTE>(m.panSpeed & 0x7F),
            static_cast<BYTE>((m.tiltSpeed >> 7) & 0x0F), static_cast<BYTE>(m.tiltSpeed & 0x7F)};
}

WORD SpeedValue(int speed)
{
    return static_cast<WORD>(ptz::ClampInt(speed, 0, 100) * 1023 / 100);
}

void NormalizeSetPTZ(int& pan, int& tilt, int& zoom)
{
    ptz::NormalizeSetPTZ(pan, tilt, zoom, 5);
}

int EncodePan(int pan)
{
    return ptz::WrapAngle360(pan) * 720 / 360;
}

int EncodeTilt(int tilt)
{
    // 90 - tilt must stay positive: 356 is 4 degrees up, t = 188.
    const int t = ptz::ClampInt(ptz::SignedAngle(tilt), -5, 90);
    // 90 gives 0, 0 gives 180 and -5 gives 190.
    return (90 - t) * 190 / 95;
}

int EncodeZoom(int zoom)
{
    return ptz::ClampInt(zoom, 0, 100) * 176 / 100;
}

bool ParseAnswer(const BYTE* b, int length, Position& out)
{
    if (b == nullptr || length != kQueryReply) {
        return false;
    }
    const int p = ((b[4] & 0x7F) << 3) + ((b[5] >> 4) & 7);
    const int t = ((b[5] << 4) & 0xFF) + ((b[6] >> 3) & 0x0F);
    // One bit above the low seven is taken, enough for the largest encoded zoom of 176.
    const int z = (b[7] & 0x7F) + ((b[6] << 7) & 0xFF);
    out.pan = ptz::WrapAngle360(p * 360 / 720);
    // t can arrive as high as 255, so the angle is clamped before wrapping: t = 190 is -5 and is
    // returned as 355.
    out.tilt = ptz::WrapAngle360(ptz::ClampInt(90 - t * 95 / 190, -5, 90));
    out.zoom = ptz::ClampInt(z * 100 / 176, 0, 100);
    return true;
}

Frame BuildAnswer(int pan, int tilt, int zoom)
{
    BYTE pqrz[4];
    Pack(EncodePan(pan), EncodeTilt(tilt), EncodeZoom(zoom), pqrz);
    return {0x00, 0x00, 0x00, 0x17, pqrz[0], pqrz[1], pqrz[2], pqrz[3], 0x00, 0x00, 0x00};
}

} // namespace vicon
