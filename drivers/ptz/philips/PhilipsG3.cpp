/*
 * Converts positions, speeds and queries to G3 frames and reads position answers back. The frame
 * builders pass their body to Finish, which adds the leading count and the closing sum. In the
 * other direction ScanFrame finds a frame in raw bytes, and ParseAnswer then reads it at fixed
 * offsets. Values wider than seven bits are split over several bytes, because a set top bit marks
 * the start of a frame. Nothing here keeps state between calls.
 */
#include "drivers/ptz/philips/PhilipsG3.h"

#include "drivers/ptz/base/PtzAngles.h"
#include "core/base/KxLogger.h"

KX_BUILD_STAMP();

namespace pg3ad {

namespace {

// The count goes in before the sum is taken, because the sum covers it. It counts the body plus
// the check byte: the five bytes of a query give 0x86, and for address 1 the check is 0x3B.
Frame Finish(Frame f)
{
    f.insert(f.begin(), static_cast<BYTE>(0x80 + f.size() + 1));
    f.push_back(Check(f.data(), static_cast<int>(f.size())));
    return f;
}

int TiltValue(int tilt)
{
    const int t = ptz::ClampInt(ptz::SignedAngle(tilt), -5, 90);
    // 285 steps a degree from the lower stop: -5 gives 0 and 90 gives 27075, which fits the 15
    // bits sent.
    return (t + 5) * 27075 / 95;
}

} // namespace

BYTE Check(const BYTE* bytes, int length)
{
    unsigned sum = 0;
    for (int i = 0; i < length; ++i) {
        sum += bytes[i];
    }
    return static_cast<BYTE>(sum & 0x7F);
}

BYTE AddressHigh(int address)
{
    return static_cast<BYTE>((address >> 7) & 0x7F);
}

BYTE AddressLow(int address)
{
    return static_cast<BYTE>(address & 0x7F);
}

Frame BuildQuery(int address)
{
    return Finish({AddressHigh(address), AddressLow(address), 0x0C, 0x01, 0x27});
}

Frame BuildPosition(int address, int c, int tilt, int zoom)
{
    const int t = EncodeTilt(tilt);
    const int z = EncodeZoom(zoom);
    // Pan counts travel as 3, 7 and 7 bits: 95999 goes out as 0x05, 0x6D, 0x7F. The lowest zoom
    // bit sits in bit 2 of its own byte, the other seven in the next.
    return Finish({AddressHigh(address), AddressLow(address), 0x0A,
                   static_cast<BYTE>((c >> 14) & 7), static_cast<BYTE>((c >> 7) & 0x7F), static_cast<BYTE>(c & 0x7F),
                   static_cast<BYTE>((t >> 14) & 1), static_cast<BYTE>((t >> 7) & 0x7F), static_cast<BYTE>(t & 0x7F),
                   0x40, 0x40,
                   static_cast<BYTE>(((z & 1) << 2) + 0x11), static_cast<BYTE>((z >> 1) & 0x7F),
                   0x00, 0x7F});
}

Frame BuildIris(int address, int iris)
{
    // Percent to 0..17, split into the low bit and the rest: 100 gives 17, sent as 1 and 8.
    const int i = ptz::ClampInt(iris, 0, 100) * 17 / 100;
    return Finish({AddressHigh(address), AddressLow(address), 0x0A, 0x40, 0x00, 0x00, 0x40, 0x00, 0x00, 0x40, 0x40,
                   static_cast<BYTE>((i & 1) + 0x14), 0x7F, 0x00, static_cast<BYTE>(i >> 1), 0x0E});
}

Frame BuildMotion(int address, const Motion& m)
{
    return Finish({AddressHigh(address), AddressLow(address), 0x05,
                   static_cast<BYTE>(((m.zoomSpeed & 7) << 4) + (m.tiltSpeed & 0x0F)),
                   static_cast<BYTE>((m.panSpeed & 0x0F) << 3), MotionDirections(m)});
}

BYTE MotionDirections(const Motion& m)
{
    int d = 0;
    // An axis that is stopped, or has a code not listed here, leaves its bits clear.
    d += m.panCode == kPanRight ? 0x01 : (m.panCode == kPanLeft ? 0x02 : 0);
    d += m.tiltCode == kTiltDown ? 0x04 : (m.tiltCode == kTiltUp ? 0x08 : 0);
    d += m.zoomCode == kZoomIn ? 0x20 : (m.zoomCode == kZoomOut ? 0x10 : 0);
    return static_cast<BYTE>(d);
}

BYTE PanTiltSpeed(int speed)
{
    // Truncates, so 1 to 6 percent give speed 0 and 7 percent is the first to give 1.
    return static_cast<BYTE>(ptz::ClampInt(speed, 0, 100) * 15 / 100);
}

BYTE ZoomSpeed(int speed)
{
    return static_cast<BYTE>(ptz::ClampInt(speed, 0, 100) * 7 / 100);
}

void NormalizeSetPTZ(int& pan, int& tilt, int& zoom)
{
    ptz::NormalizeSetPTZ(pan, tilt, zoom, 5);
}

int PanToCounts(int pan, PanScale scale)
{
    const int p = ptz::WrapAngle360(pan);
    // Counts run against the pan angle: on the 128000 scale pan 90 gives 270 * 127999 / 360 =
    // 95999, and pan 0 the top count.
    return (360 - p) * (scale == PanScale::Counts102400 ? 102399 : 127999) / 360;
}

int CountsToPan(int counts, PanScale scale)
{
    // Rounded, not truncated: the counts a pan went out as read back as that pan.
    const int turn = scale == PanScale::Counts102400 ? 102400 : 128000;
    return ptz::WrapAngle360(360 - static_cast<int>((static_cast<int64_t>(counts) * 360 + turn / 2) / turn));
}

int EncodeTilt(int tilt)
{
    return TiltValue(tilt);
}

int EncodeZoom(int zoom)
{
    return (100 - ptz::ClampInt(zoom, 0, 100)) * 254 / 100;
}

bool ParseAnswer(const BYTE* b, int length, Position& out)
{
    if (b == nullptr || length < kMinAnswer) {
        return false;
    }
    // Offsets follow BuildAnswer once Finish has put the count in front: pan at 6..8, tilt at
    // 9..11, zoom at 12 and 13.
    out.panCounts = ((b[6] & 7) << 14) + ((b[7] & 0x7F) << 7) + (b[8] & 0x7F);
    const int t = ((b[9] & 1) << 14) + ((b[10] & 0x7F) << 7) + (b[11] & 0x7F);
    out.tilt = ptz::WrapAngle360(ptz::ClampInt(t * 95 / 27075 - 5, -5, 90));
    const int z = ((b[12] >> 2) & 1) + ((b[13] & 0x7F) << 1);
    out.zoom = ptz::ClampInt(100 - z * 100 / 254, 0, 100);
    return true;
}

Frame BuildAnswer(int address, int c, int tilt, int zoom)
{
    const int t = EncodeTilt(tilt);
    const int z = EncodeZoom(zoom);
    // Answers name the camera low part first.
    return Finish({AddressLow(address), AddressHigh(address), 0x0C, 0x01, 0x27,
                   static_cast<BYTE>((c >> 14) & 7), static_cast<BYTE>((c >> 7) & 0x7F), static_cast<BYTE>(c & 0x7F),
                   static_cast<BYTE>((t >> 14) & 1), static_cast<BYTE>((t >> 7) & 0x7F), static_cast<BYTE>(t & 0x7F),
                   static_cast<BYTE>(((z & 1) << 2) + 0x11), static_cast<BYTE>((z >> 1) & 0x7F)});
}

Found ScanFrame(const BYTE* buf, int n, int address, bool acceptAny)
{
    for (int i = 0; i < n; ++i) {
        if ((buf[i] & 0x80) == 0) {
            continue;
        }
        const int len = (buf[i] & 0x7F) + 1;
        if (len < 5 || len > kMaxFrame) {
            continue;
        }
        if (n - i < 3) {
            // Offset i tells the caller where the unfinished frame begins.
            return {Scan::Incomplete, i, len};
        }
        // Checked before the length, so a frame from another camera is not waited for.
        if (!acceptAny && (buf[i + 1] != AddressLow(address) || buf[i + 2] != AddressHigh(address))) {
            continue;
        }
        if (len > n - i) {
            return {Scan::Incomplete, i, len};
        }
        // On a wrong sum the search goes on at the next byte, not past len, so a real frame inside
        // a false one is still found.
        if (Check(buf + i, len - 1) == buf[i + len - 1]) {
            return {Scan::Frame, i, len};
        }
    }
    return {Scan::None, n, 0};
}

} // namespace pg3ad
