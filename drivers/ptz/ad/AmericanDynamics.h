// American Dynamics frames: building, value scales and answer scanning, without any I/O.
#pragma once

#include "platform/WinTypes.h"

#include <vector>

namespace ad {

using Frame = std::vector<BYTE>;

inline constexpr BYTE kQuery = 0xA5;
inline constexpr BYTE kPosition = 0xA6;
inline constexpr BYTE kMove = 0xC0;
inline constexpr BYTE kPanRight = 0x82, kPanLeft = 0x81, kPanStop = 0x83;
inline constexpr BYTE kTiltUp = 0x84, kTiltDown = 0x85, kTiltStop = 0x86;
inline constexpr BYTE kZoomIn = 0x8A, kZoomOut = 0x8B, kZoomStop = 0x8C;
inline constexpr int kAnswerLength = 13;
inline constexpr int kMaxFrame = 128;

// Negated sum of the bytes, modulo 256: a request's bytes then add up to 0.
BYTE Check(const BYTE* bytes, int length);

Frame BuildQuery(BYTE address);
Frame BuildPosition(BYTE address, WORD rawPan, WORD rawTilt, WORD rawZoom, BYTE iris);
// Speed 0 or less is the axis's stop frame; speeds above 100 are sent as 100.
Frame BuildPanMove(BYTE address, int direction, int speed);
Frame BuildTiltMove(BYTE address, int direction, int speed);
Frame BuildZoomMove(BYTE address, int direction, int speed);

// CMD_SET_PTZ in place: pan and tilt into 0..359, tilts between 90 and 339 to the
// nearer of 90 and -21, zoom into 0..100.
void NormalizeSetPTZ(int& pan, int& tilt, int& zoom);

WORD EncodePan(int pan);
// Up tilts (above 180, and the -21 clamp) go out as the signed angle the scale expects.
WORD EncodeTilt(int tilt);
// Zooms above 50 % are negative on the wire (two's complement, 16 bits).
WORD EncodeZoom(int zoom);
BYTE EncodeIris(int iris);

int DecodePan(WORD raw);  // 0..359
int DecodeTilt(WORD raw); // 0..359, up tilts 339..359
int DecodeZoom(WORD raw); // 0..100

struct Answer
{
    BYTE iris = 0;
    WORD rawPan = 0;
    WORD rawTilt = 0;
    WORD rawZoom = 0;
};
// A 13-byte position answer: both address bytes and the check over bytes 1..11.
bool ParseAnswer(const BYTE* frame, int length, BYTE address, Answer& out);
// The answer a camera at this position sends (for the camera model and tests).
Frame BuildAnswer(BYTE address, const Answer& answer);

enum class Scan { None, Frame, Incomplete, MaybeAck };
struct Found
{
    Scan kind = Scan::None;
    int offset = 0; // frame start; for None the first byte worth keeping
    int length = 0;
};
// Position answer in buf[0..n): header of the address twice, check byte 12.
Found ScanAnswer(const BYTE* buf, int n, BYTE address);
// Acknowledgement (one byte equal to the address) behind an optional echo of the
// request just written. A lone address byte at the end may still be the start of
// that echo: MaybeAck lets the codec wait a moment for more before taking it.
Found ScanAck(const BYTE* buf, int n, BYTE address, const BYTE* written, int writtenLength);

} // namespace ad
