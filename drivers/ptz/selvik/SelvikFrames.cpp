/*
 * Turns Selvik commands and positions into frames and back, keeping no state. BuildFrame gives
 * them all one shape: address, count, type, data and an 8-bit sum. ScanFrame looks for that shape
 * in raw bytes, and the parsers then read at fixed offsets, relying on the scan for the address
 * and sum. Angles are squeezed into one byte, so a decoded pan or tilt can be a degree or two away
 * from the one encoded.
 */
#include "drivers/ptz/selvik/SelvikFrames.h"

#include "drivers/ptz/base/PtzAngles.h"
#include "core/base/KxLogger.h"

KX_BUILD_STAMP();

namespace selvik {

namespace {

const char kHex[] = "0123456789ABCDEF";

std::string Hex2(int v)
{
    return {kHex[(v >> 4) & 0xF], kHex[v & 0xF]};
}

} // namespace

BYTE Sum(const BYTE* bytes, int length)
{
    unsigned s = 0;
    for (int i = 0; i < length; ++i) {
        s += bytes[i];
    }
    return static_cast<BYTE>(s & 0xFF);
}

Frame BuildFrame(BYTE address, BYTE type, const std::vector<BYTE>& data)
{
    Frame f;
    f.reserve(data.size() + 4);
    f.push_back(address);
    // Counts the type and data but not the address, itself or the sum, so a frame is count + 3
    // bytes long. A query to address 1 is 01 02 04 08 0F.
    f.push_back(static_cast<BYTE>(data.size() + 1));
    f.push_back(type);
    for (BYTE b : data) {
        f.push_back(b);
    }
    f.push_back(Sum(f.data(), static_cast<int>(f.size())));
    return f;
}

Frame BuildQuery(BYTE address)
{
    return BuildFrame(address, 0x04, {0x08});
}

Frame BuildDiscovery()
{
    return BuildFrame(0x00, 0x10, {0x08});
}

Frame BuildMaintenance()
{
    return BuildFrame(0x00, 0x10, {0x20});
}

Frame BuildAssign(const BYTE identity[kIdentityLength], BYTE newAddress)
{
    std::vector<BYTE> d{0x04};
    // The frame goes to address 0, so the identity is what picks out the unit.
    d.insert(d.end(), identity, identity + kIdentityLength);
    d.push_back(newAddress);
    d.push_back(0x04);
    return BuildFrame(0x00, 0x10, d);
}

Frame BuildPosition(BYTE address, int pan, int tilt, int zoom)
{
    const WORD z = EncodeZoom(zoom);
    return BuildFrame(address, 0x04, {0x04, 0x01, EncodePan(pan), EncodeTilt(tilt), 0xFF, 0xFF, 0x00, 0x00,
                                      static_cast<BYTE>(z & 0xFF), static_cast<BYTE>(z >> 8)});
}

Frame BuildFollowUp(BYTE address)
{
    return BuildFrame(address, 0x02, {0x10, 0x01});
}

Frame BuildPanMove(BYTE address, int direction, int speed)
{
    return BuildFrame(address, 0x02, {static_cast<BYTE>(direction ? 0x01 : 0x81), SpeedByte(speed)});
}

Frame BuildTiltMove(BYTE address, int direction, int speed)
{
    return BuildFrame(address, 0x02, {static_cast<BYTE>(direction ? 0x02 : 0x82), SpeedByte(speed)});
}

Frame BuildText(BYTE address, const std::string& text)
{
    // Always eight characters: shorter text is filled with blanks and longer text is cut.
    std::vector<BYTE> d(8, ' ');
    for (size_t i = 0; i < d.size() && i < text.size(); ++i) {
        d[i] = static_cast<BYTE>(text[i]);
    }
    return BuildFrame(address, 0x01, d);
}

std::string AddressGivenText()
{
    return ":WFF0E22";
}

std::string IrisText(int iris)
{
    // Iris 50 gives 127, so the text is ":WFD9E7F", just the eight characters BuildText sends.
    return ":WFD9E" + Hex2(ptz::ClampInt(iris, 0, 100) * 255 / 100);
}

std::string ZoomText(int direction, int speed)
{
    // Speed counts only as zero or not; above zero the direction alone picks the code.
    return std::string(":WFCBB") + (speed <= 0 ? "FE" : (direction ? "99" : "9B"));
}

BYTE SpeedByte(int speed)
{
    return static_cast<BYTE>(ptz::ClampInt(speed, 0, 100) * 255 / 100);
}

BYTE EncodePan(int pan)
{
    // Pan runs backwards in 256 steps: 90 gives 192. Pan 0 gives 256, which the mask folds to 0.
    return static_cast<BYTE>(((360 - ptz::WrapAngle360(pan)) * 256 / 360) & 0xFF);
}

BYTE EncodeTilt(int tilt)
{
    const int t = ptz::ClampInt(ptz::SignedAngle(tilt), -90, 90);
    // Measured down from 90: tilt 90 gives 0, 0 gives 63 and -90 gives 127.
    return static_cast<BYTE>((90 - t) * 255 / 360);
}

WORD EncodeZoom(int zoom)
{
    const int u = ptz::ClampInt((100 - ptz::ClampInt(zoom, 0, 100)) * 8568 / 100, 0, 8568);
    // Zoom runs backwards around a signed offset: 100 gives -4236, 50 gives 48 and 0 gives 4332.
    return static_cast<WORD>(static_cast<int16_t>(u - 4236));
}

int DecodePan(BYTE b)
{
    return ptz::WrapAngle360(360 - b * 360 / 256);
}

int DecodeTilt(BYTE b)
{
    // Bytes past 90 up are outside what the unit can turn to: hold them at its end stop.
    return ptz::WrapAngle360(ptz::ClampInt(90 - b * 360 / 256, -90, 90));
}

int DecodeZoom(WORD v)
{
    // Signed: the unit's own scale puts zooms of about 51 % and more below 0.
    const int s = static_cast<int16_t>(v);
    // 48 reads back as 100 - 4332 * 100 / 8576 = 50. The clamp holds words outside the unit's
    // range to 0..100.
    return ptz::ClampInt(100 - (s + 4284) * 100 / 8576, 0, 100);
}

bool ParsePosition(const BYTE* frame, int n, Position& out)
{
    if (frame == nullptr || n < kPositionAnswerN) {
        return false;
    }
    // The data starts at byte 3 with a fixed code, so pan is byte 4; zoom comes low byte first.
    out.pan = DecodePan(frame[4]);
    out.tilt = DecodeTilt(frame[5]);
    out.zoom = DecodeZoom(static_cast<WORD>(frame[6] | (frame[7] << 8)));
    return true;
}

bool ParseIdentity(const BYTE* frame, int n, BYTE identity[kIdentityLength])
{
    // On a refusal the caller's identity is left untouched.
    if (frame == nullptr || n < kDiscoveryAnswerN) {
        return false;
    }
    for (int i = 0; i < kIdentityLength; ++i) {
        identity[i] = frame[4 + i];
    }
    return true;
}

Frame BuildPositionAnswer(BYTE address, int pan, int tilt, int zoom)
{
    const WORD z = EncodeZoom(zoom);
    return BuildFrame(address, 0x04, {0x08, EncodePan(pan), EncodeTilt(tilt), static_cast<BYTE>(z & 0xFF),
                                      static_cast<BYTE>(z >> 8)});
}

Frame BuildDiscoveryAnswer(const BYTE identity[kIdentityLength])
{
    std::vector<BYTE> d{0x08};
    d.insert(d.end(), identity, identity + kIdentityLength);
    return BuildFrame(0x00, 0x10, d);
}

Found ScanFrame(const BYTE* buf, int n, BYTE address, bool acceptAny)
{
    for (int i = 0; i < n; ++i) {
        // Address 0 passes for every listener, which is how discovery answers get through.
        if (!acceptAny && buf[i] != 0 && buf[i] != address) {
            continue;
        }
        if (n - i < 2) {
            // The count byte is not in yet, so the length is given as 0.
            return {Scan::Incomplete, i, 0};
        }
        const int fn = buf[i + 1];
        if (fn < 1 || fn > kMaxN) {
            continue;
        }
        const int len = fn + 3;
        if (len > n - i) {
            // A stray byte that looks like a start can also end here; once enough bytes are in,
            // its sum fails and the search moves on.
            return {Scan::Incomplete, i, len};
        }
        // After a wrong sum only one byte is skipped, so a good frame that begins inside the false
        // one is not lost.
        if (Sum(buf + i, len - 1) == buf[i + len - 1]) {
            return {Scan::Frame, i, len};
        }
    }
    return {Scan::None, n, 0};
}

} // namespace selvik
