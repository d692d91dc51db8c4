// Dunmere camera payloads inside multi-drop frames: builders and checked readers.
// 16-bit values travel low byte first.
#pragma once

#include "platform/WinTypes.h"

namespace dunmere {

enum : BYTE {
    kReadPosition = 0x0A,
    kPosition = 0x0B,
    kMove = 0x0C,
    kSetDoppler = 0x0D,
    kGetDoppler = 0x0E,
    kPollAlarm = 0x0F,
    kSetSectorsHeader = 0x10,
    kGetSectorsHeader = 0x11,
    kSetSector = 0x12,
    kGetSector = 0x13,
    kSetSectorsEnd = 0x14,
    kIris = 0x15,
};

inline constexpr int kMaxSectors = 8;
inline constexpr int kMaxPayload = 16; // the longest request is 9 bytes

// Fixed reply lengths a reader needs before it looks at the fields.
inline constexpr int kPositionReplyLength = 8;
inline constexpr int kIrisReplyLength = 3;
inline constexpr int kDopplerReplyLength = 9;
inline constexpr int kAlarmReplyLength = 3;      // value only
inline constexpr int kAlarmAngleReplyLength = 5; // value and angle
inline constexpr int kHeaderReplyLength = 4;
inline constexpr int kSectorEchoLength = 3;
inline constexpr int kSectorReplyLength = 7;

// Scales (integer arithmetic, truncating).
WORD EncodePan(int pan);      // (360 - pan) * 65535 / 360, pan taken into 0..359
WORD EncodeTilt(int tilt);    // tilt * 65535 / 360, tilt taken into 0..359
WORD EncodeZoom(int zoom);    // zoom * 65535 / 100, zoom limited to 0..100
WORD EncodeAngle(int angle);  // Doppler parameter 1: signed angle * 65535 / 360
WORD EncodeSector(int angle); // (360 - angle) * 65535 / 360
BYTE EncodeIris(int iris);    // iris limited to 0..100, * 255 / 100
BYTE EncodeSpeed(int speed);  // speed limited to 0..100, * 255 / 100
int DecodePan(WORD v);        // 360 - v * 360 / 65536, into 0..359
int DecodeTilt(WORD v);       // v * 360 / 65536
int DecodeZoom(WORD v);       // v * 100 / 65536
int DecodeAngle(WORD v);      // v * 360 / 65536
int DecodeSector(WORD v);     // 360 - v * 360 / 65536, into 0..359
int DecodeIris(BYTE v);       // v * 100 / 255

// Builders: each writes into out (kMaxPayload bytes) and returns the payload length.
int BuildReadPosition(BYTE* out, BYTE address);
int BuildPosition(BYTE* out, BYTE address, int pan, int tilt, int zoom);
int BuildIris(BYTE* out, BYTE address, int iris);
// axis: 0 pan, 1 tilt, 2 zoom.
int BuildMove(BYTE* out, BYTE address, int axis, int direction, int speed);
int BuildSetDoppler(BYTE* out, BYTE address, int on, int parameter1, int parameter2);
int BuildGetDoppler(BYTE* out, BYTE address);
int BuildPollAlarm(BYTE* out, BYTE address);
int BuildSetSectorsHeader(BYTE* out, BYTE address, BYTE tag, BYTE count);
int BuildSetSector(BYTE* out, BYTE address, BYTE index, int first, int second);
int BuildSetSectorsEnd(BYTE* out, BYTE address);
int BuildGetSectorsHeader(BYTE* out, BYTE address);
int BuildGetSector(BYTE* out, BYTE address, BYTE index);

// Readers: 0 when the reply is too short for its fields (nothing written), 1 otherwise.
// Bytes 0 and 1 (address, code) are the caller's to check.
struct Position { int pan, tilt, zoom; WORD rawPan, rawTilt, rawZoom; };
int ReadPosition(const BYTE* p, int length, Position& out);
int ReadIris(const BYTE* p, int length, int& iris);
struct Doppler { int on, parameter1, parameter2; };
int ReadDoppler(const BYTE* p, int length, Doppler& out);
// value 0: no alarm (angle 0); a non-zero value needs the angle bytes too.
int ReadAlarm(const BYTE* p, int length, int& value, int& angle);
int ReadSectorsHeader(const BYTE* p, int length, BYTE& tag, BYTE& count);
int ReadSectorEcho(const BYTE* p, int length, BYTE& index);
int ReadSector(const BYTE* p, int length, BYTE& index, int& first, int& second);

inline WORD Le16(const BYTE* p) { return static_cast<WORD>(p[0] | (p[1] << 8)); }

} // namespace dunmere
