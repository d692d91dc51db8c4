/*
 * Turns degrees, percentages and switches into the byte payloads a Dunmere camera takes, and its
 * replies back into such values. Each builder lays down address and code through Head, adds any
 * fields from offset 2 and returns the total length; each reader checks the length before it
 * decodes. The 16-bit encoders scale to 65535 but the decoders divide by 65536, both truncating,
 * so a value can come back one unit off.
 */
#include "drivers/ptz/dunmere/DunmerePayload.h"

#include "drivers/ptz/base/PtzAngles.h"
#include "core/base/KxLogger.h"

KX_BUILD_STAMP();

namespace dunmere {

namespace {
// Every payload starts with the camera's address and the payload code.
int Head(BYTE* out, BYTE a, BYTE code)
{
    out[0] = a;
    out[1] = code;
    return 2;
}

void Put16(BYTE* p, WORD v)
{
    p[0] = static_cast<BYTE>(v & 0xFF);
    p[1] = static_cast<BYTE>(v >> 8);
}
} // namespace

// Pan counts backwards on the wire: 90 becomes 270 * 65535 / 360 = 49151, which DecodePan scales
// to 269 and returns as 91.
WORD EncodePan(int pan) { return static_cast<WORD>((360 - ptz::WrapAngle360(pan)) * 65535 / 360); }
WORD EncodeTilt(int tilt) { return static_cast<WORD>(ptz::WrapAngle360(tilt) * 65535 / 360); }
WORD EncodeZoom(int zoom) { return static_cast<WORD>(ptz::ClampInt(zoom, 0, 100) * 65535 / 100); }
// The signed angle goes through the formula as it is (-10 is E4 F8, not 350's E2 F8);
// only whole turns are taken off, keeping the sign, so the product stays in range.
WORD EncodeAngle(int angle) { return static_cast<WORD>(static_cast<int16_t>((angle % 360) * 65535 / 360)); }
WORD EncodeSector(int angle) { return static_cast<WORD>((360 - ptz::WrapAngle360(angle)) * 65535 / 360); }
BYTE EncodeIris(int iris) { return static_cast<BYTE>(ptz::ClampInt(iris, 0, 100) * 255 / 100); }
BYTE EncodeSpeed(int speed) { return static_cast<BYTE>(ptz::ClampInt(speed, 0, 100) * 255 / 100); }
// A raw 0 gives 360, which the wrap turns into 0.
int DecodePan(WORD v) { return ptz::WrapAngle360(360 - static_cast<int>(v) * 360 / 65536); }
int DecodeTilt(WORD v) { return static_cast<int>(v) * 360 / 65536; }
// Full zoom, 65535, reads back as 99.
int DecodeZoom(WORD v) { return static_cast<int>(v) * 100 / 65536; }
// Unsigned, unlike EncodeAngle: -10 goes out as F8E4 hex and comes back as 350.
int DecodeAngle(WORD v) { return static_cast<int>(v) * 360 / 65536; }
int DecodeSector(WORD v) { return ptz::WrapAngle360(360 - static_cast<int>(v) * 360 / 65536); }
int DecodeIris(BYTE v) { return static_cast<int>(v) * 100 / 255; }

int BuildReadPosition(BYTE* out, BYTE a) { return Head(out, a, kReadPosition); }

// Same layout as the reply ReadPosition takes: pan at 2, tilt at 4, zoom at 6.
int BuildPosition(BYTE* out, BYTE a, int pan, int tilt, int zoom)
{
    Head(out, a, kPosition);
    Put16(out + 2, EncodePan(pan));
    Put16(out + 4, EncodeTilt(tilt));
    Put16(out + 6, EncodeZoom(zoom));
    return 8;
}

int BuildIris(BYTE* out, BYTE a, int iris)
{
    Head(out, a, kIris);
    out[2] = EncodeIris(iris);
    return 3;
}

// Only the chosen axis gets a speed; the other two speed bytes stay 0. Tilt with direction 1 and
// speed 50 gives 22, 00, 7F, 00 hex from offset 2.
int BuildMove(BYTE* out, BYTE a, int axis, int direction, int speed)
{
    static const BYTE kOn[3] = {0x11, 0x22, 0x44};
    static const BYTE kOff[3] = {0x01, 0x02, 0x04};
    // Keeps both the table lookup and the write to out[3 + ax] in bounds, whatever axis is passed.
    const int ax = ptz::ClampInt(axis, 0, 2);
    Head(out, a, kMove);
    out[2] = direction ? kOn[ax] : kOff[ax];
    out[3] = out[4] = out[5] = 0;
    out[3 + ax] = EncodeSpeed(speed);
    return 6;
}

int BuildSetDoppler(BYTE* out, BYTE a, int on, int parameter1, int parameter2)
{
    Head(out, a, kSetDoppler);
    out[2] = static_cast<BYTE>(on);
    Put16(out + 3, EncodeAngle(parameter1));
    // Unsigned, so the shifts work the same for a negative parameter: -1 goes out as four FF
    // bytes.
    const DWORD p2 = static_cast<DWORD>(parameter2);
    out[5] = static_cast<BYTE>(p2);
    out[6] = static_cast<BYTE>(p2 >> 8);
    out[7] = static_cast<BYTE>(p2 >> 16);
    out[8] = static_cast<BYTE>(p2 >> 24);
    return 9;
}

int BuildGetDoppler(BYTE* out, BYTE a) { return Head(out, a, kGetDoppler); }

int BuildPollAlarm(BYTE* out, BYTE a) { return Head(out, a, kPollAlarm); }

int BuildSetSectorsHeader(BYTE* out, BYTE a, BYTE tag, BYTE count)
{
    Head(out, a, kSetSectorsHeader);
    out[2] = tag;
    out[3] = count;
    return 4;
}

int BuildSetSector(BYTE* out, BYTE a, BYTE index, int first, int second)
{
    Head(out, a, kSetSector);
    out[2] = index;
    Put16(out + 3, EncodeSector(first));
    Put16(out + 5, EncodeSector(second));
    return 7;
}

int BuildSetSectorsEnd(BYTE* out, BYTE a) { return Head(out, a, kSetSectorsEnd); }

int BuildGetSectorsHeader(BYTE* out, BYTE a) { return Head(out, a, kGetSectorsHeader); }

int BuildGetSector(BYTE* out, BYTE a, BYTE index)
{
    Head(out, a, kGetSector);
    out[2] = index;
    return 3;
}

int ReadPosition(const BYTE* p, int length, Position& out)
{
    if (!p || length < kPositionReplyLength) return 0;
    out.rawPan = Le16(p + 2);
    out.rawTilt = Le16(p + 4);
    out.rawZoom = Le16(p + 6);
    out.pan = DecodePan(out.rawPan);
    out.tilt = DecodeTilt(out.rawTilt);
    out.zoom = DecodeZoom(out.rawZoom);
    return 1;
}

int ReadIris(const BYTE* p, int length, int& iris)
{
    if (!p || length < kIrisReplyLength) return 0;
    iris = DecodeIris(p[2]);
    return 1;
}

int ReadDoppler(const BYTE* p, int length, Doppler& out)
{
    if (!p || length < kDopplerReplyLength) return 0;
    out.on = p[2];
    out.parameter1 = DecodeAngle(Le16(p + 3));
    // Each byte is widened to DWORD first, since a top byte of 80 hex or more shifted as an int
    // would reach the sign bit.
    out.parameter2 = static_cast<int>(static_cast<DWORD>(p[5]) | (static_cast<DWORD>(p[6]) << 8) |
                                      (static_cast<DWORD>(p[7]) << 16) | (static_cast<DWORD>(p[8]) << 24));
    return 1;
}

int ReadAlarm(const BYTE* p, int length, int& value, int& angle)
{
    if (!p || length < kAlarmReplyLength) return 0;
    // A reply of 3 bytes is complete only when its value is 0. The check comes before either
    // output is written, so a refused reply leaves the caller's values alone.
    if (p[2] != 0 && length < kAlarmAngleReplyLength) return 0;
    value = p[2];
    angle = value ? DecodeSector(Le16(p + 3)) : 0;
    return 1;
}

int ReadSectorsHeader(const BYTE* p, int length, BYTE& tag, BYTE& count)
{
    if (!p || length < kHeaderReplyLength) return 0;
    tag = p[2];
    count = p[3];
    return 1;
}

int ReadSectorEcho(const BYTE* p, int length, BYTE& index)
{
    // Three bytes are enough because only the index is taken; longer replies pass too.
    if (!p || length < kSectorEchoLength) return 0;
    index = p[2];
    return 1;
}

int ReadSector(const BYTE* p, int length, BYTE& index, int& first, int& second)
{
    if (!p || length < kSectorReplyLength) return 0;
    index = p[2];
    first = DecodeSector(Le16(p + 3));
    second = DecodeSector(Le16(p + 5));
    return 1;
}

} // namespace dunmere
