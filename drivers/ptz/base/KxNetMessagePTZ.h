// The PTZ message family on the device-object tree: requests 2 to 11 down to a PTZ
// net device, events 132 to 141 up from it, 129 for errors. Integers are 32-bit
// little-endian behind the code byte.
#pragma once

#include "core/net/KxNetMessage.h"
#include "platform/WinTypes.h"

enum : int {
    CMD_GET_PTZ = 2,
    CMD_SET_PTZ = 3,
    CMD_SET_IRIS = 4,
    CMD_SET_FOCUS = 5,
    CMD_GET_FOCUS = 6,
    CMD_MOVE_PAN = 7,
    CMD_MOVE_TILT = 8,
    CMD_MOVE_ZOOM = 9,
    CMD_MOVE_FOCUS = 10,
    CMD_WIPER = 11,
};

enum : int {
    EVT_GET_PTZ = 132,
    EVT_SET_PTZ = 133,
    EVT_SET_IRIS = 134,
    EVT_SET_FOCUS = 135,
    EVT_GET_FOCUS = 136,
    EVT_MOVE_TILT = 137,
    EVT_MOVE_PAN = 138,
    EVT_MOVE_ZOOM = 139,
    EVT_MOVE_FOCUS = 140,
    EVT_WIPER = 141,
};

// Make-specific codes shared by several makes (their meaning is the make's).
enum : int {
    CMD_PTZ_13 = 13,
    CMD_PTZ_14 = 14,
    EVT_PTZ_142 = 142,
    EVT_PTZ_INIT_DONE = 143, // set-up or initialisation finished (MIC1-300, Pelco, JVC, Vicon)
};

class CKxNetMessagePTZ : public CKxNetMessage
{
public:
    using CKxNetMessage::CKxNetMessage;
    using CKxNetMessage::operator=;

    int BuildCmdGetPTZ();
    int BuildCmdSetPTZ(int pan, int tilt, int zoom);
    int BuildCmdSetIris(int iris);
    int BuildCmdSetFocus(int focus);
    int BuildCmdGetFocus();
    int BuildCmdMovePan(int direction, int speed);
    int BuildCmdMoveTilt(int direction, int speed);
    int BuildCmdMoveZoom(int direction, int speed);
    int BuildCmdMoveFocus(int direction, int speed);
    int BuildCmdWiper(int value);
    int BuildCmd14();
    // Selvik: discover the unit and give it the driver's address (13); give the unit of
    // this identity an address (16: address byte, five identity bytes).
    int BuildCmdSelvikDiscover();
    int BuildCmdSelvikAssign(BYTE address, const BYTE* identity);

    int BuildEvtGetPTZ(int pan, int tilt, int zoom);
    int BuildEvtSetPTZ(int pan, int tilt, int zoom);
    int BuildEvtSetIris(int iris);
    int BuildEvtSetFocus(int focus);
    int BuildEvtGetFocus(int focus);
    int BuildEvtMoveTilt(int direction, int speed);
    int BuildEvtMovePan(int direction, int speed);
    int BuildEvtMoveZoom(int direction, int speed);
    int BuildEvtMoveFocus(int direction, int speed);
    int BuildEvtWiper(int value);
    int BuildEvt142(BYTE address);
    int BuildEvt143();

    // Readers: 0 when the block is too short for the code's arguments.
    int GetPTZ(int& pan, int& tilt, int& zoom) const;     // 12 bytes
    int GetMove(int& direction, int& speed) const;       // 8 bytes
    int GetInt(int& value) const;                        // 4 bytes
    int GetByte(BYTE& value) const;                      // 1 byte

    // Packs count ints little-endian behind the code; 1 on success.
    int BuildInts(int code, const int* values, int count);
    // Reads count little-endian ints from offset 1; 0 when the block is too short.
    int GetInts(int* values, int count) const;
};
