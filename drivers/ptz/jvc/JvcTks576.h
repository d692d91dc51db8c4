// JVC TK-S576 frames: B1 01 address and a command, no check byte; answers start 0xA0.
// Building, value scales and scanning, without any I/O.
#pragma once

#include "platform/WinTypes.h"

#include <vector>

namespace tks576 {

using Frame = std::vector<BYTE>;

inline constexpr BYTE kAck = 0xA0;
inline constexpr int kMaxFrame = 31;
inline constexpr int kMaxAnswer = 32;

// Value selectors.
inline constexpr BYTE kPan = 0x04, kTilt = 0x05, kZoom = 0x02, kFocus = 0x03;

enum class Axis { Pan, Tilt, Zoom, Focus };

Frame BuildSetValue(BYTE address, BYTE selector, int value);
Frame BuildQuery(BYTE address, BYTE selector);
// Speed 0 or less is the axis's stop frame.
Frame BuildMove(BYTE address, Axis axis, int direction, int speed);
Frame BuildInit(BYTE address);

// CMD_SET_PTZ in place: pan into 0..359, tilt into the camera's 0..180 (an up tilt
// above 180 goes to the nearer end), zoom into 0..100.
void NormalizeSetPTZ(int& pan, int& tilt, int& zoom);

int EncodePan(int pan);
int EncodeTilt(int tilt);
int EncodeZoom(int zoom);
int EncodeFocus(int focus);
int DecodePan(int v);   // 0..359
int DecodeTilt(int v);  // 0..180
int DecodeZoom(int v);  // 0..100
int DecodeFocus(int v); // 0..100

// Total length of a data answer whose second byte is 0x8n, or 0 when it cannot be one.
int AnswerLength(BYTE second);
// The value of a complete data answer.
bool ParseAnswer(const BYTE* frame, int length, int& value);
// What the camera answers to a query of this value (for the camera model and tests).
Frame BuildAnswer(int value);

enum class Scan { None, Frame, Incomplete };
struct Found
{
    Scan kind = Scan::None;
    int offset = 0;
    int length = 0;
};
Found ScanAck(const BYTE* buf, int n);
Found ScanAnswer(const BYTE* buf, int n);

} // namespace tks576
