// MIC1-300 frames: ASCII hex frames with a line feed start and an XOR check with bit 7
// set; building, value scales and scanning, without any I/O.
#pragma once

#include "platform/WinTypes.h"

#include <string>
#include <vector>

namespace mic1300 {

using Frame = std::vector<BYTE>;

inline constexpr BYTE kStart = 0x0A;
inline constexpr int kMinFrame = 8;
inline constexpr int kMaxFrame = 255;
inline constexpr int kPositionAnswerLength = 20;

// What the camera is asked to do; every 'G' frame sends all of it.
struct Motion
{
    int zoomActive = 0;
    int zoomDirIsZero = 0;
    int tiltActive = 0;
    int tiltDirIsZero = 0;
    int panActive = 0;
    int panDirection = 0;
    BYTE panSpeed = 0;
    BYTE tiltSpeed = 0;
    int irisHigh = 0;
    int wiper = 0;
};

// XOR of the bytes, then bit 7 set.
BYTE Check(const BYTE* bytes, int length);
// line feed, address, total length, '4', letter, data, check.
Frame BuildFrame(BYTE address, char letter, const std::string& data, char kind = '4');

Frame BuildQuery(BYTE address);                                  // 'O'
Frame BuildGoto(BYTE address, int pan, int tilt, int zoom);      // 'N'
Frame BuildMotion(BYTE address, const Motion& motion);           // 'G'
Frame BuildRaw(BYTE address, BYTE xx, BYTE yy);                  // 'r'
Frame BuildSetAddress(BYTE address, BYTE newAddress);            // 's'
Frame BuildProbe(BYTE address);                                  // 'a'
Frame BuildSetup(BYTE address, BYTE data);                       // 'q'

BYTE MotionB1(const Motion& m);
BYTE MotionB2(const Motion& m);
BYTE SpeedByte(int speed); // percent to 0..255

// CMD_SET_PTZ in place: pan and tilt into 0..359, zoom into 0..100.
void NormalizeSetPTZ(int& pan, int& tilt, int& zoom);
// Wire values of the 'N' frame (the low 12 bits go out as three digits).
int EncodePan(int pan);
int EncodeTilt(int tilt);
int EncodeZoom(int zoom);
int DecodePan(int v);  // 0..359
int DecodeTilt(int v); // 0..359
int DecodeZoom(int v); // 0..100

// Value of n hex digits (either case; a non-digit adds 0 but still shifts).
int HexValue(const BYTE* digits, int n);

// A reply the driver acts on: 'E' or 'C' at offset 5 and a known letter at 6.
bool IsAcceptedReply(const BYTE* frame, int length);
// Tilt at 10..12, pan at 13..15, zoom at 16..18 of a position answer.
bool ParsePosition(const BYTE* frame, int length, int& pan, int& tilt, int& zoom);
// What a camera at this position answers to 'O' (for the camera model and tests).
Frame BuildPositionAnswer(BYTE address, int pan, int tilt, int zoom, char kind = 'E');

enum class Scan { None, Reply, Request, Incomplete };
struct Found
{
    Scan kind = Scan::None;
    int offset = 0; // frame start; for None the first byte worth keeping
    int length = 0;
};
// First frame in buf[0..n) from address 0, our address, or any when acceptAny is set.
Found ScanFrame(const BYTE* buf, int n, BYTE address, bool acceptAny);

} // namespace mic1300
