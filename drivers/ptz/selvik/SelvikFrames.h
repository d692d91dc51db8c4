// Selvik PTZ bus frames: address (0 broadcast), n, type, n - 1 data bytes, byte sum.
// Building, value scales and scanning, without any I/O.
#pragma once

#include "platform/WinTypes.h"

#include <string>
#include <vector>

namespace selvik {

using Frame = std::vector<BYTE>;

inline constexpr int kMaxN = 20;
inline constexpr int kMaxFrame = 23;
inline constexpr int kIdentityLength = 5;
// Smallest n of the answers read at fixed offsets.
inline constexpr int kPositionAnswerN = 6;  // bytes 4..7
inline constexpr int kDiscoveryAnswerN = 7; // bytes 4..8

BYTE Sum(const BYTE* bytes, int length);
// address, n, type, data, sum; n is the data length plus one (at most 20).
Frame BuildFrame(BYTE address, BYTE type, const std::vector<BYTE>& data);

Frame BuildQuery(BYTE address);
Frame BuildDiscovery();
Frame BuildMaintenance();
Frame BuildAssign(const BYTE identity[kIdentityLength], BYTE newAddress);
Frame BuildPosition(BYTE address, int pan, int tilt, int zoom);
Frame BuildFollowUp(BYTE address);
Frame BuildPanMove(BYTE address, int direction, int speed);
Frame BuildTiltMove(BYTE address, int direction, int speed);
// Type 1 frame with eight ASCII characters.
Frame BuildText(BYTE address, const std::string& text);
std::string AddressGivenText();       // ":WFF0E22"
std::string IrisText(int iris);       // ":WFD9E" and two hex digits
std::string ZoomText(int direction, int speed); // ":WFCBB" and FE, 99 or 9B

BYTE SpeedByte(int speed);
// Up tilts (above 180) go out as the signed angle; the unit turns 90 up to 90 down.
BYTE EncodePan(int pan);
BYTE EncodeTilt(int tilt);
// (100 - zoom) * 8568 / 100 less 4236, 16 bits.
WORD EncodeZoom(int zoom);
int DecodePan(BYTE b);   // 0..359
int DecodeTilt(BYTE b);  // 0..90 down, up tilts 270..359
int DecodeZoom(WORD v);  // 0..100

struct Position
{
    int pan = 0;
    int tilt = 0;
    int zoom = 0;
};
// frame and its n as the scan gives them.
bool ParsePosition(const BYTE* frame, int n, Position& out);
bool ParseIdentity(const BYTE* frame, int n, BYTE identity[kIdentityLength]);
// Answers of a unit (for the camera model and tests).
Frame BuildPositionAnswer(BYTE address, int pan, int tilt, int zoom);
Frame BuildDiscoveryAnswer(const BYTE identity[kIdentityLength]);

enum class Scan { None, Frame, Incomplete };
struct Found
{
    Scan kind = Scan::None;
    int offset = 0;
    int length = 0; // whole frame, n + 3
};
// First good frame from address 0, ours, or any when acceptAny is set.
Found ScanFrame(const BYTE* buf, int n, BYTE address, bool acceptAny);

} // namespace selvik
