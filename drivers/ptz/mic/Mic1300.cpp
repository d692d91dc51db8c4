/*
 * Builds and reads the ASCII hex frames. The Build functions encode values and pass them to
 * BuildFrame, which adds the header and check; ScanFrame finds frames in raw bytes, and
 * IsAcceptedReply and ParsePosition then judge and decode them. Nothing here keeps state between
 * calls.
 */
#include "drivers/ptz/mic/Mic1300.h"

#include "drivers/ptz/base/PtzAngles.h"
#include "core/base/KxLogger.h"

#include <cstring>

KX_BUILD_STAMP();

namespace mic1300 {

namespace {

const char kHex[] = "0123456789ABCDEF";

void PutHex2(std::string& s, int v)
{
    s.push_back(kHex[(v >> 4) & 0xF]);
    s.push_back(kHex[v & 0xF]);
}

void PutHex3(std::string& s, int v)
{
    s.push_back(kHex[(v >> 8) & 0xF]);
    s.push_back(kHex[(v >> 4) & 0xF]);
    s.push_back(kHex[v & 0xF]);
}

int HexDigit(BYTE c)
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    return -1;
}

// Two hex digits; -1 when either is not a digit.
int StrictHex2(const BYTE* p)
{
    const int h = HexDigit(p[0]);
    const int l = HexDigit(p[1]);
    return (h < 0 || l < 0) ? -1 : h * 16 + l;
}

} // namespace

// Bit 7 keeps the check apart from the ASCII characters and from the line feed that starts a
// frame.
BYTE Check(const BYTE* bytes, int length)
{
    BYTE x = 0;
    for (int i = 0; i < length; ++i) {
        x ^= bytes[i];
    }
    return static_cast<BYTE>(x | 0x80);
}

Frame BuildFrame(BYTE address, char letter, const std::string& data, char kind)
{
    std::string s;
    s.push_back(static_cast<char>(kStart));
    PutHex2(s, address);
    // The length counts the whole frame, check included: a query has no data and sends 08, a goto
    // has 12 digits and sends 14 (20 bytes). Two digits hold at most 255, so data must stay within
    // 247 characters.
    PutHex2(s, static_cast<int>(data.size()) + kMinFrame);
    s.push_back(kind);
    s.push_back(letter);
    s += data;
    Frame f(s.begin(), s.end());
    f.push_back(Check(f.data(), static_cast<int>(f.size())));
    return f;
}

Frame BuildQuery(BYTE address)
{
    return BuildFrame(address, 'O', "");
}

Frame BuildGoto(BYTE address, int pan, int tilt, int zoom)
{
    std::string d;
    PutHex3(d, EncodePan(pan));
    PutHex3(d, EncodeTilt(tilt));
    PutHex3(d, EncodeZoom(zoom));
    d += "000";
    return BuildFrame(address, 'N', d);
}

Frame BuildMotion(BYTE address, const Motion& m)
{
    std::string d;
    PutHex2(d, MotionB1(m));
    PutHex2(d, 0xB2);
    PutHex2(d, MotionB2(m));
    PutHex2(d, m.panSpeed);
    PutHex2(d, m.tiltSpeed);
    return BuildFrame(address, 'G', d);
}

Frame BuildRaw(BYTE address, BYTE xx, BYTE yy)
{
    std::string d;
    for (int b : {0x81, 0x01, 0x04, static_cast<int>(xx), static_cast<int>(yy), 0xFF}) {
        PutHex2(d, b);
    }
    return BuildFrame(address, 'r', d);
}

Frame BuildSetAddress(BYTE address, BYTE newAddress)
{
    std::string d;
    PutHex2(d, newAddress);
    return BuildFrame(address, 's', d);
}

Frame BuildProbe(BYTE address)
{
    return BuildFrame(address, 'a', "");
}

Frame BuildSetup(BYTE address, BYTE data)
{
    std::string d;
    PutHex2(d, data);
    return BuildFrame(address, 'q', d);
}

// A tilt alone in direction 0 gives 0x08 + 0x04 = 0x0C.
BYTE MotionB1(const Motion& m)
{
    int b = 0;
    b |= m.zoomActive ? 0x20 : 0;
    b |= m.zoomDirIsZero ? 0x10 : 0;
    b |= m.tiltActive ? 0x08 : 0;
    b |= m.tiltDirIsZero ? 0x04 : 0;
    b |= m.panActive ? 0x02 : 0;
    b |= m.panDirection ? 0x01 : 0;
    return static_cast<BYTE>(b);
}

// Iris high with the wiper on gives 0x1A + 0x40 = 0x5A.
BYTE MotionB2(const Motion& m)
{
    int b = m.irisHigh ? 0x1A : 0x02;
    if (m.wiper) {
        b += 0x40;
    }
    return static_cast<BYTE>(b);
}

// Multiplying before dividing keeps the small steps: 1 gives 2, 50 gives 127, 100 gives 255.
BYTE SpeedByte(int speed)
{
    return static_cast<BYTE>(ptz::ClampInt(speed, 0, 100) * 255 / 100);
}

void NormalizeSetPTZ(int& pan, int& tilt, int& zoom)
{
    pan = ptz::WrapAngle360(pan);
    tilt = ptz::WrapAngle360(tilt);
    zoom = ptz::ClampInt(zoom, 0, 100);
}

// Pan 0 is wire value 1 and pan 90 is 1024. Both directions truncate, so 1024 decodes to 89;
// comparisons need some tolerance.
int EncodePan(int pan)
{
    return (ptz::WrapAngle360(pan) * 4094 / 360 + 1) & 0xFFF;
}

int EncodeTilt(int tilt)
{
    // The scale wraps every 4095 counts, so an up tilt of 350 lands just above level.
    return ((360 - ptz::WrapAngle360(tilt)) * 4095 / 360 + 1156) & 0xFFF;
}

int EncodeZoom(int zoom)
{
    return (ptz::ClampInt(zoom, 0, 100) * 2339 / 100) & 0xFFF;
}

int DecodePan(int v)
{
    return ptz::WrapAngle360((v - 1) * 360 / 4094);
}

// The difference is negative above 1156; adding 360 makes it positive before wrapping. 1269 gives
// -9 and so 351, one degree off the 350 that was encoded.
int DecodeTilt(int v)
{
    return ptz::WrapAngle360((1156 - v) * 360 / 4095 + 360);
}

// Values beyond 2339 are held at 100.
int DecodeZoom(int v)
{
    return ptz::ClampInt(v * 100 / 2339, 0, 100);
}

int HexValue(const BYTE* digits, int n)
{
    int v = 0;
    for (int i = 0; i < n; ++i) {
        const int d = HexDigit(digits[i]);
        v = v * 16 + (d < 0 ? 0 : d);
    }
    return v;
}

bool IsAcceptedReply(const BYTE* frame, int length)
{
    if (frame == nullptr || length < kMinFrame) {
        return false;
    }
    if (frame[5] != 'E' && frame[5] != 'C') {
        return false;
    }
    // strchr also matches the terminating zero of the list, so a zero byte must be ruled out
    // first.
    return frame[6] != 0 && std::strchr("0GHNOaqrsw", frame[6]) != nullptr;
}

bool ParsePosition(const BYTE* frame, int length, int& pan, int& tilt, int& zoom)
{
    // The last zoom digit is at offset 18 and the check at 19, hence 20 bytes. On failure the
    // outputs are left untouched.
    if (frame == nullptr || length < kPositionAnswerLength) {
        return false;
    }
    tilt = DecodeTilt(HexValue(frame + 10, 3));
    pan = DecodePan(HexValue(frame + 13, 3));
    zoom = DecodeZoom(HexValue(frame + 16, 3));
    return true;
}

// Lays the digits out as ParsePosition reads them; the leading 000 fills offsets 7 to 9.
Frame BuildPositionAnswer(BYTE address, int pan, int tilt, int zoom, char kind)
{
    std::string d = "000";
    PutHex3(d, EncodeTilt(tilt));
    PutHex3(d, EncodePan(pan));
    PutHex3(d, EncodeZoom(zoom));
    return BuildFrame(address, 'O', d, kind);
}

Found ScanFrame(const BYTE* buf, int n, BYTE address, bool acceptAny)
{
    // A rejected candidate moves the scan on by one byte only, so a real frame starting inside
    // noise is still found.
    for (int i = 0; i + kMinFrame <= n; ++i) {
        if (buf[i] != kStart) {
            continue;
        }
        const int a = StrictHex2(buf + i + 1);
        if (a < 0 || (!acceptAny && a != 0 && a != address)) {
            continue;
        }
        const int len = StrictHex2(buf + i + 3);
        if (len < kMinFrame || len > kMaxFrame) {
            continue;
        }
        // The check byte has not arrived yet, so the caller gets the offset to keep and can scan
        // again.
        if (len > n - i) {
            return {Scan::Incomplete, i, len};
        }
        if (Check(buf + i, len - 1) != buf[i + len - 1]) {
            continue;
        }
        const BYTE k = buf[i + 5];
        // BuildFrame marks requests with '4' by default, so our own echo is told from a reply
        // here.
        return {(k == '2' || k == '4' || k == '6') ? Scan::Request : Scan::Reply, i, len};
    }
    // Keep a tail that may still become a frame start.
    int keep = n;
    // Only the last 7 bytes are too short for the loop above. Going backwards leaves keep at the
    // earliest start byte among them, or at n when there is none.
    for (int i = n - 1; i >= 0 && i > n - kMinFrame; --i) {
        if (buf[i] == kStart) {
            keep = i;
        }
    }
    return {Scan::None, keep, 0};
}

} // namespace mic1300
