// Vicon S2000 frames: a select frame names the camera, command frames carry no address,
// replies have fixed lengths. Building and value scales, without any I/O.
#pragma once

#include "platform/WinTypes.h"

#include <vector>

namespace vicon {

using Frame = std::vector<BYTE>;

inline constexpr int kMaxFrame = 20;
inline constexpr int kSelectReply = 2;
inline constexpr int kQueryReply = 11;
inline constexpr int kCommandReply = 1;

enum : int {
    kPanStop = 0, kPanRight = 1, kPanLeft = 3,
    kTiltStop = 0, kTiltUp = 12, kTiltDown = 4,
    kZoomStop = 0, kZoomIn = 16, kZoomOut = 48,
};

struct Motion
{
    WORD panSpeed = 0;  // 0..1023
    WORD tiltSpeed = 0; // 0..1023
    int panCode = kPanStop;
    int tiltCode = kTiltStop;
    int zoomCode = kZoomStop;
};

Frame BuildSelect(BYTE address);
Frame BuildQuery(BYTE address);
Frame BuildPosition(int pan, int tilt, int zoom);
Frame BuildInit();
Frame BuildMotion(const Motion& motion);
WORD SpeedValue(int speed); // percent to 0..1023

// CMD_SET_PTZ in place: pan and tilt into 0..359, tilts between 90 and 355 to the
// nearer of 90 and -5, zoom into 0..100.
void NormalizeSetPTZ(int& pan, int& tilt, int& zoom);

// p, t, z of the position frame; up tilts go out as the signed angle.
int EncodePan(int pan);
int EncodeTilt(int tilt);
int EncodeZoom(int zoom);

struct Position
{
    int pan = 0;  // 0..359
    int tilt = 0; // 0..359
    int zoom = 0; // 0..100
};
// An 11-byte position answer.
bool ParseAnswer(const BYTE* frame, int length, Position& out);
// What a camera at this position answers (for the camera model and tests).
Frame BuildAnswer(int pan, int tilt, int zoom);

} // namespace vicon
