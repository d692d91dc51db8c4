// Philips G3 AutoDome frames: 0x80 plus the count of following bytes, 7-bit data and a
// 7-bit sum; building, value scales and scanning, without any I/O.
#pragma once

#include "platform/WinTypes.h"

#include <vector>

namespace pg3ad {

using Frame = std::vector<BYTE>;

inline constexpr int kMaxFrame = 20;
inline constexpr int kMinAnswer = 14;

// Axis codes of the motion frame.
enum : int {
    kPanStop = 0, kPanRight = 1, kPanLeft = 3,
    kTiltStop = 0, kTiltUp = 12, kTiltDown = 4,
    kZoomStop = 0, kZoomIn = 16, kZoomOut = 48,
};

struct Motion
{
    BYTE zoomSpeed = 0; // 0..7
    BYTE tiltSpeed = 0; // 0..15
    BYTE panSpeed = 0;  // 0..15
    int panCode = kPanStop;
    int tiltCode = kTiltStop;
    int zoomCode = kZoomStop;
};

enum class PanScale { Counts128000, Counts102400 };

// Sum of the bytes & 0x7F.
BYTE Check(const BYTE* bytes, int length);
BYTE AddressHigh(int address); // (address >> 7) & 0x7F
BYTE AddressLow(int address);  // address & 0x7F

Frame BuildQuery(int address);
Frame BuildPosition(int address, int panCounts, int tilt, int zoom);
Frame BuildIris(int address, int iris);
Frame BuildMotion(int address, const Motion& motion);
BYTE MotionDirections(const Motion& motion);
BYTE PanTiltSpeed(int speed); // percent to 0..15
BYTE ZoomSpeed(int speed);    // percent to 0..7

// CMD_SET_PTZ in place: pan and tilt into 0..359, tilts between 90 and 355 to the
// nearer of 90 and -5, zoom into 0..100.
void NormalizeSetPTZ(int& pan, int& tilt, int& zoom);

int PanToCounts(int pan, PanScale scale);
int CountsToPan(int counts, PanScale scale); // 0..359
// Up tilts (above 180, and the -5 clamp) go out as the signed angle.
int EncodeTilt(int tilt);
int EncodeZoom(int zoom);

struct Position
{
    int panCounts = 0;
    int tilt = 0; // 0..359
    int zoom = 0; // 0..100
};
// A position answer of at least 14 bytes (check and address already seen by the scan).
bool ParseAnswer(const BYTE* frame, int length, Position& out);
// What a camera answers to the query (for the camera model and tests).
Frame BuildAnswer(int address, int panCounts, int tilt, int zoom);

enum class Scan { None, Frame, Incomplete };
struct Found
{
    Scan kind = Scan::None;
    int offset = 0;
    int length = 0;
};
// First good frame in buf[0..n); its byte 1 is the low address part, byte 2 the high.
Found ScanFrame(const BYTE* buf, int n, int address, bool acceptAny);

} // namespace pg3ad
