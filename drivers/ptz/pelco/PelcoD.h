// Pelco-D frames: building, value scales and reply checks, without any I/O.
#pragma once

#include "platform/WinTypes.h"

#include <array>
#include <cstddef>

namespace pelco {

inline constexpr BYTE kSync = 0xFF;
inline constexpr int kFrameLength = 7; // requests and query answers
inline constexpr int kAckLength = 4;   // general acknowledgement

// Command 2 of the extended frames (command 1 = 0x00).
enum : BYTE {
    kInit1 = 0x2B,
    kInit2 = 0x2D,
    kInit3 = 0x2F,
    kInit4 = 0x31,
    kInit5 = 0x33,
    kGotoPan = 0x4B,
    kGotoTilt = 0x4D,
    kGotoZoom = 0x4F,
    kQueryPan = 0x51,
    kQueryTilt = 0x53,
    kQueryZoom = 0x55,
    // Command 2 of the query answers a camera sends back.
    kAnswerPan = 0x59,
    kAnswerTilt = 0x5B,
    kAnswerZoom = 0x5D,
};
inline constexpr BYTE kMotionCommand1 = 0x88;

// Axis codes of the motion state.
enum : int {
    kPanStop = 0, kPanRight = 1, kPanLeft = 3,
    kTiltStop = 0, kTiltUp = 12, kTiltDown = 4,
    kZoomStop = 0, kZoomTele = 16, kZoomWide = 48,
};

// What the camera is doing on each axis; every motion frame sends all of it.
struct Motion
{
    BYTE panSpeed = 0;
    BYTE tiltSpeed = 0;
    int panCode = kPanStop;
    int tiltCode = kTiltStop;
    int zoomCode = kZoomStop;
};

using Frame = std::array<BYTE, kFrameLength>;

// Sum of every byte between the sync and the check byte, modulo 256.
BYTE Checksum(const BYTE* frame, int length);
Frame BuildFrame(BYTE address, BYTE command1, BYTE command2, BYTE data1, BYTE data2);
Frame BuildExtended(BYTE address, BYTE command2, WORD value);
Frame BuildMotion(BYTE address, const Motion& motion);
BYTE MotionCommand2(const Motion& motion);
// speed in percent to the 0..63 speed byte (out-of-range speeds limited first).
BYTE SpeedByte(int speed);

// CMD_SET_PTZ arguments in place: pan and tilt into 0..359, tilts between 90 and 355
// to the nearer of 90 and -5, zoom into 0..100.
void NormalizeSetPTZ(int& pan, int& tilt, int& zoom);

// Values on the wire (16 bits, sent high byte first).
WORD EncodePan(int pan, int panReverse);
// Up tilts (above 180, and the -5 clamp) go out as the signed angle.
WORD EncodeTilt(int tilt);
WORD EncodeZoom(int zoom, int maxOpticalZoom);

// Query answers back to degrees (0..359) and percent (0..100).
int DecodePan(WORD value, int panReverse);
int DecodeTilt(WORD value);
int DecodeZoom(WORD value);

enum class ReplyCheck { Ok, Short, BadSync, BadAddress, BadChecksum };
// A reply of exactly expectedLength bytes with the sync, our address and its sum.
ReplyCheck CheckReply(const BYTE* reply, int length, int expectedLength, BYTE address);
const char* ReplyCheckText(ReplyCheck check);

// Data 1 and data 2 of a query answer, high byte first; needs a checked 7-byte reply.
inline WORD AnswerValue(const BYTE* reply) { return static_cast<WORD>((reply[4] << 8) | reply[5]); }

} // namespace pelco
