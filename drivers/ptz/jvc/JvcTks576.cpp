/*
 * Builds the camera's command frames, converts degrees and percentages to its scales and back, and
 * finds answers in received bytes. Values travel as two 7-bit halves, high half first. The scan
 * functions locate an answer and report its extent, and ParseAnswer then takes the value out of a
 * complete one. The functions keep no state between calls.
 */
#include "drivers/ptz/jvc/JvcTks576.h"

#include "drivers/ptz/base/PtzAngles.h"
#include "core/base/KxLogger.h"

KX_BUILD_STAMP();

namespace tks576 {

namespace {

const BYTE kHead[] = {0xB1, 0x01};

Frame Head(BYTE address)
{
    return {kHead[0], kHead[1], address};
}

struct MoveCodes
{
    BYTE on;
    BYTE off;
    BYTE stop;
    bool panTiltScale;
};

MoveCodes CodesOf(Axis axis)
{
    switch (axis) {
    case Axis::Pan: return {0x00, 0x01, 0x02, true};
    case Axis::Tilt: return {0x03, 0x04, 0x05, true};
    case Axis::Zoom: return {0x0C, 0x0D, 0x0E, false};
    case Axis::Focus: break;
    }
    return {0x09, 0x0A, 0x0B, false};
}

} // namespace

Frame BuildSetValue(BYTE address, BYTE selector, int value)
{
    Frame f = Head(address);
    // The low digit of the third byte is the number of bytes after it, here four. Pan 359 encodes
    // to 6381 and is sent as 49 and 109, since 49 * 128 + 109 = 6381.
    f.insert(f.end(), {0x84, 0x43, selector, static_cast<BYTE>((value >> 7) & 0xFF), static_cast<BYTE>(value % 128)});
    return f;
}

Frame BuildQuery(BYTE address, BYTE selector)
{
    Frame f = Head(address);
    f.insert(f.end(), {0x82, 0x03, selector});
    return f;
}

Frame BuildMove(BYTE address, Axis axis, int direction, int speed)
{
    const MoveCodes c = CodesOf(axis);
    Frame f = Head(address);
    if (speed <= 0) {
        f.insert(f.end(), {0x82, 0x45, c.stop});
        return f;
    }
    const int s = ptz::ClampInt(speed, 0, 100);
    // Pan and tilt speeds 1..100 become 16..31, zoom and focus 0..3. Integer division makes coarse
    // steps: zoom speed 33 still gives 0, and 34 gives 1.
    const BYTE sb = static_cast<BYTE>(c.panTiltScale ? s * 15 / 100 + 16 : s * 3 / 100);
    f.insert(f.end(), {0x83, 0x45, direction ? c.on : c.off, sb});
    return f;
}

Frame BuildInit(BYTE address)
{
    Frame f = Head(address);
    f.insert(f.end(), {0x81, 0x1F});
    return f;
}

void NormalizeSetPTZ(int& pan, int& tilt, int& zoom)
{
    pan = ptz::WrapAngle360(pan);
    const int t = ptz::WrapAngle360(tilt);
    if (t > 180) {
        // Tilt 269 is 89 past 180 and 91 short of 360, so it becomes 180; 270 is a tie and becomes
        // 0.
        tilt = (t - 180 < 360 - t) ? 180 : 0;
    } else {
        tilt = t;
    }
    zoom = ptz::ClampInt(zoom, 0, 100);
}

// The encoders also limit their input, so no value can set bit 7 of a data byte.
int EncodePan(int pan)
{
    return ptz::WrapAngle360(pan) * 6399 / 360;
}

int EncodeTilt(int tilt)
{
    return ptz::ClampInt(tilt, 0, 180) * 6400 / 180;
}

int EncodeZoom(int zoom)
{
    return ptz::ClampInt(zoom, 0, 100) * 6088 / 100 + 32;
}

int EncodeFocus(int focus)
{
    // The focus scale runs backwards: 0 becomes 1408 and 100 becomes 32. DecodeFocus undoes the
    // same inversion.
    return (100 - ptz::ClampInt(focus, 0, 100)) * 1376 / 100 + 32;
}

int DecodePan(int v)
{
    // Both directions truncate, so a round trip can lose a degree: 359 is sent as 6381 and reads
    // back as 358.
    return ptz::WrapAngle360(v * 360 / 6399);
}

int DecodeTilt(int v)
{
    return ptz::ClampInt(v * 180 / 6400, 0, 180);
}

int DecodeZoom(int v)
{
    return ptz::ClampInt((v - 32) * 100 / 6088, 0, 100);
}

int DecodeFocus(int v)
{
    return ptz::ClampInt((32 - v) * 100 / 1376 + 100, 0, 100);
}

int AnswerLength(BYTE second)
{
    if ((second & 0xF0) != 0x80) {
        return 0;
    }
    // 0x84 gives 5 * 6 + 1 = 31 bytes; 0x85 would give 37, above kMaxAnswer, and is rejected.
    const int len = ((second & 0x0F) + 1) * 6 + 1;
    return len <= kMaxAnswer ? len : 0;
}

bool ParseAnswer(const BYTE* f, int length, int& value)
{
    if (f == nullptr || length < 2 || f[0] != kAck) {
        return false;
    }
    const int len = AnswerLength(f[1]);
    if (len == 0 || length != len) {
        return false;
    }
    // The shortest accepted answer has 7 bytes, so indexes 4 and 5 exist here.
    value = (f[1] & 0x0F) == 4 ? (f[4] << 7) + f[5] : f[4];
    return true;
}

Frame BuildAnswer(int value)
{
    Frame f(31, 0x00);
    f[0] = kAck;
    f[1] = 0x84;
    f[4] = static_cast<BYTE>((value >> 7) & 0x7F);
    f[5] = static_cast<BYTE>(value & 0x7F);
    return f;
}

Found ScanAck(const BYTE* buf, int n)
{
    for (int i = 0; i < n; ++i) {
        if (buf[i] == kAck) {
            return {Scan::Frame, i, 1};
        }
    }
    return {Scan::None, n, 0};
}

Found ScanAnswer(const BYTE* buf, int n)
{
    for (int i = 0; i < n; ++i) {
        if (buf[i] != kAck) {
            continue;
        }
        if (i + 1 >= n) {
            // The second byte decides the length, so a trailing 0xA0 is reported with length 0
            // until more arrives.
            return {Scan::Incomplete, i, 0};
        }
        const int len = AnswerLength(buf[i + 1]);
        if (len == 0) {
            continue;
        }
        if (len > n - i) {
            return {Scan::Incomplete, i, len};
        }
        return {Scan::Frame, i, len};
    }
    return {Scan::None, n, 0};
}

} // namespace tks576
