/*
 * Converts camera requests, positions and answers to bytes and back, and finds replies in received
 * data. Most builders put the address first and let Finish append the check; BuildAnswer computes
 * its own, which leaves out the first address byte. The encoders clamp or wrap their input and
 * scale it with integers, and the decoders undo this. Nothing is kept between calls, so the caller
 * holds the receive buffer and, for ScanAck, the request last written.
 */
#include "drivers/ptz/ad/AmericanDynamics.h"

#include "drivers/ptz/base/PtzAngles.h"
#include "core/base/KxLogger.h"

KX_BUILD_STAMP();

namespace ad {

namespace {

Frame Finish(Frame f)
{
    // The check covers every byte before it, so it has to be added last. For address 1 a query is
    // 01 A5 and its check 0x5A.
    f.push_back(Check(f.data(), static_cast<int>(f.size())));
    return f;
}

BYTE SpeedByte(int speed)
{
    return static_cast<BYTE>(ptz::ClampInt(speed, 0, 100));
}

void Put16(Frame& f, WORD v)
{
    // High byte first, as Get16 reads it.
    f.push_back(static_cast<BYTE>(v >> 8));
    f.push_back(static_cast<BYTE>(v & 0xFF));
}

WORD Get16(const BYTE* p)
{
    return static_cast<WORD>((p[0] << 8) | p[1]);
}

} // namespace

BYTE Check(const BYTE* bytes, int length)
{
    unsigned sum = 0;
    for (int i = 0; i < length; ++i) {
        sum += bytes[i];
    }
    // The outer mask turns 0x100 into 0 when the sum is a multiple of 256.
    return static_cast<BYTE>((0x100 - (sum & 0xFF)) & 0xFF);
}

Frame BuildQuery(BYTE address)
{
    return Finish({address, kQuery});
}

Frame BuildPosition(BYTE address, WORD rawPan, WORD rawTilt, WORD rawZoom, BYTE iris)
{
    Frame f{address, kPosition};
    Put16(f, rawPan);
    Put16(f, rawTilt);
    Put16(f, rawZoom);
    // The iris lands at byte 10 and the check at byte 12.
    f.insert(f.end(), {0x00, 0x00, iris, 0x00});
    return Finish(f);
}

Frame BuildPanMove(BYTE address, int direction, int speed)
{
    if (speed <= 0) {
        return Finish({address, kPanStop});
    }
    return Finish({address, kMove, direction ? kPanRight : kPanLeft, SpeedByte(speed)});
}

Frame BuildTiltMove(BYTE address, int direction, int speed)
{
    if (speed <= 0) {
        return Finish({address, kTiltStop});
    }
    return Finish({address, kMove, direction ? kTiltUp : kTiltDown, SpeedByte(speed)});
}

Frame BuildZoomMove(BYTE address, int direction, int speed)
{
    // Zoom frames carry no speed, so every positive speed gives the same frame.
    const BYTE code = speed <= 0 ? kZoomStop : (direction ? kZoomIn : kZoomOut);
    return Finish({address, code});
}

void NormalizeSetPTZ(int& pan, int& tilt, int& zoom)
{
    ptz::NormalizeSetPTZ(pan, tilt, zoom, 21);
}

WORD EncodePan(int pan)
{
    return static_cast<WORD>(ptz::WrapAngle360(pan) * 32767 / 360);
}

WORD EncodeTilt(int tilt)
{
    // The scale runs from 21 degrees up (10250) to straight down; 350 is 10 up, not 350 down.
    const int t = ptz::ClampInt(ptz::SignedAngle(tilt), -21, 90);
    // One degree is 23976 / 111 = 216 steps. A tilt of 350 becomes -10, then 11 * 216 + 10250 =
    // 12626. Straight down gives 34226, which fits only as an unsigned value.
    return static_cast<WORD>((t + 21) * 23976 / 111 + 10250);
}

WORD EncodeZoom(int zoom)
{
    const int z = ptz::ClampInt(zoom, 0, 100);
    // A zoom of 75 gives 2988 - 4470 = -1482, sent as 64054.
    return static_cast<WORD>(static_cast<int16_t>(2988 - z * 5960 / 100));
}

BYTE EncodeIris(int iris)
{
    return static_cast<BYTE>(ptz::ClampInt(iris, 0, 100) * 255 / 100);
}

int DecodePan(WORD raw)
{
    // Both directions round down, so a pan can come back one degree lower: 90 is encoded as 8191
    // and decoded as 89.
    return ptz::WrapAngle360(static_cast<int>(raw) * 360 / 32767);
}

int DecodeTilt(WORD raw)
{
    // Signed arithmetic: a raw value below the scale's start is the top end, not a wrap.
    const int t = (static_cast<int>(raw) - 10250) * 111 / 23976 - 21;
    return ptz::WrapAngle360(ptz::ClampInt(t, -21, 90));
}

int DecodeZoom(WORD raw)
{
    // The wire value is signed: zooms above 50 % come back negative.
    const int s = static_cast<int16_t>(raw);
    // The numerator is 2988 * 100 minus the scaled value: -1482 gives 447000 / 5960 = 75.
    return ptz::ClampInt((298800 - s * 100) / 5960, 0, 100);
}

bool ParseAnswer(const BYTE* frame, int length, BYTE address, Answer& out)
{
    if (frame == nullptr || length != kAnswerLength) {
        return false;
    }
    if (frame[0] != address || frame[1] != address) {
        return false;
    }
    if (Check(frame + 1, 11) != frame[12]) {
        return false;
    }
    out.iris = frame[2];
    out.rawTilt = Get16(frame + 4);
    out.rawZoom = Get16(frame + 6);
    out.rawPan = Get16(frame + 10);
    return true;
}

Frame BuildAnswer(BYTE address, const Answer& a)
{
    Frame f{address, address, a.iris, 0x00};
    Put16(f, a.rawTilt);
    Put16(f, a.rawZoom);
    // Two filler bytes keep the pan at bytes 10 and 11, where ParseAnswer reads it.
    Put16(f, 0);
    Put16(f, a.rawPan);
    f.push_back(Check(f.data() + 1, 11));
    return f;
}

Found ScanAnswer(const BYTE* buf, int n, BYTE address)
{
    for (int i = 0; i < n; ++i) {
        if (buf[i] != address) {
            continue;
        }
        if (n - i < 2) {
            // A lone address byte at the end may begin an answer, so its offset is reported and
            // the caller can keep it.
            return {Scan::Incomplete, i, 0};
        }
        if (buf[i + 1] != address) {
            continue;
        }
        if (n - i < kAnswerLength) {
            return {Scan::Incomplete, i, 0};
        }
        // After a wrong check the search moves on by one byte and not by a whole frame, so an
        // answer starting inside the false one is still found.
        if (Check(buf + i + 1, 11) == buf[i + 12]) {
            return {Scan::Frame, i, kAnswerLength};
        }
    }
    return {Scan::None, n, 0};
}

Found ScanAck(const BYTE* buf, int n, BYTE address, const BYTE* written, int writtenLength)
{
    int i = 0;
    while (i < n) {
        // A request of one byte could not be told from an acknowledgement, so echoes are matched
        // only for longer ones. With 01 A5 5A written and 01 A5 5A 01 received, the echo is
        // skipped and the acknowledgement found at offset 3.
        if (written != nullptr && writtenLength > 1 && buf[i] == written[0]) {
            int m = 1;
            while (m < writtenLength && i + m < n && buf[i + m] == written[m]) {
                ++m;
            }
            if (m == writtenLength) {
                i += m; // our own request echoed by the line
                continue;
            }
            // The data ended inside a possible echo. Two or more matching bytes can only wait for
            // the rest; a single one may already be the acknowledgement.
            if (i + m == n) {
                return {m >= 2 ? Scan::Incomplete : Scan::MaybeAck, i, m >= 2 ? 0 : 1};
            }
            if (m >= 2) {
                i += m; // a broken echo
                continue;
            }
        }
        // An address byte followed by something other than the request's second byte is no echo
        // and is taken at once.
        if (buf[i] == address) {
            return {Scan::Frame, i, 1};
        }
        ++i;
    }
    return {Scan::None, n, 0};
}

} // namespace ad
