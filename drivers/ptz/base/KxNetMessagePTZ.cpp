/*
 * Packs command and event arguments into messages and unpacks them again. Integers travel as four
 * bytes each, lowest byte first, through BuildInts and GetInts, so the layout does not depend on
 * the host's byte order. The named builders only choose the code and the argument order, which
 * must match what the readers expect. A few messages carry raw bytes or no arguments and go
 * straight to Build.
 */
#include "drivers/ptz/base/KxNetMessagePTZ.h"

#include "core/base/KxLogger.h"

#include <cstring>

KX_BUILD_STAMP();

// Holds at most 16 integers (64 bytes); a larger or negative count returns 0 and builds nothing. A
// count of 0 is allowed and gives a message without arguments.
int CKxNetMessagePTZ::BuildInts(int code, const int* values, int count)
{
    BYTE args[64];
    if (count < 0 || count * 4 > static_cast<int>(sizeof args)) return 0;
    for (int i = 0; i < count; ++i) {
        // Going through an unsigned value keeps the bit pattern of negatives: -2 is stored as FE
        // FF FF FF, and 300 as 2C 01 00 00.
        const DWORD v = static_cast<DWORD>(values[i]);
        args[i * 4 + 0] = static_cast<BYTE>(v);
        args[i * 4 + 1] = static_cast<BYTE>(v >> 8);
        args[i * 4 + 2] = static_cast<BYTE>(v >> 16);
        args[i * 4 + 3] = static_cast<BYTE>(v >> 24);
    }
    return Build(code, args, count * 4, 1);
}

// Unlike BuildInts this refuses a count of 0. On failure the output array is left untouched, so
// callers may keep defaults in it.
int CKxNetMessagePTZ::GetInts(int* values, int count) const
{
    BYTE args[64];
    if (count <= 0 || count * 4 > static_cast<int>(sizeof args)) return 0;
    if (!GetArgs(args, count * 4)) return 0;
    for (int i = 0; i < count; ++i) {
        // Each byte is widened before the shift, because a top byte of 0x80 or more would not fit
        // a signed int when moved up by 24.
        const DWORD v = static_cast<DWORD>(args[i * 4]) | (static_cast<DWORD>(args[i * 4 + 1]) << 8) |
                        (static_cast<DWORD>(args[i * 4 + 2]) << 16) | (static_cast<DWORD>(args[i * 4 + 3]) << 24);
        values[i] = static_cast<int>(v);
    }
    return 1;
}

namespace {
// Puts the arguments in the order that GetPTZ reads back: pan, tilt, zoom.
int Three(CKxNetMessagePTZ& m, int code, int a, int b, int c)
{
    const int v[3] = {a, b, c};
    return m.BuildInts(code, v, 3);
}
// The order is direction, then speed, as GetMove reads it.
int Two(CKxNetMessagePTZ& m, int code, int a, int b)
{
    const int v[2] = {a, b};
    return m.BuildInts(code, v, 2);
}
} // namespace

int CKxNetMessagePTZ::BuildCmdGetPTZ() { return Build(CMD_GET_PTZ, nullptr, 0, 1); }
int CKxNetMessagePTZ::BuildCmdSetPTZ(int pan, int tilt, int zoom) { return Three(*this, CMD_SET_PTZ, pan, tilt, zoom); }
int CKxNetMessagePTZ::BuildCmdSetIris(int iris) { return BuildInts(CMD_SET_IRIS, &iris, 1); }
int CKxNetMessagePTZ::BuildCmdSetFocus(int focus) { return BuildInts(CMD_SET_FOCUS, &focus, 1); }
int CKxNetMessagePTZ::BuildCmdGetFocus() { return Build(CMD_GET_FOCUS, nullptr, 0, 1); }
int CKxNetMessagePTZ::BuildCmdMovePan(int d, int s) { return Two(*this, CMD_MOVE_PAN, d, s); }
int CKxNetMessagePTZ::BuildCmdMoveTilt(int d, int s) { return Two(*this, CMD_MOVE_TILT, d, s); }
int CKxNetMessagePTZ::BuildCmdMoveZoom(int d, int s) { return Two(*this, CMD_MOVE_ZOOM, d, s); }
int CKxNetMessagePTZ::BuildCmdMoveFocus(int d, int s) { return Two(*this, CMD_MOVE_FOCUS, d, s); }
int CKxNetMessagePTZ::BuildCmdWiper(int value) { return BuildInts(CMD_WIPER, &value, 1); }
int CKxNetMessagePTZ::BuildCmd14() { return Build(CMD_PTZ_14, nullptr, 0, 1); }
int CKxNetMessagePTZ::BuildCmdSelvikDiscover() { return Build(CMD_PTZ_13, nullptr, 0, 1); }

// The six argument bytes are the address followed by the identity. The caller must supply at least
// five readable bytes, as only null is checked.
int CKxNetMessagePTZ::BuildCmdSelvikAssign(BYTE address, const BYTE* identity)
{
    if (!identity) return 0;
    BYTE args[6] = {address};
    std::memcpy(args + 1, identity, 5);
    return Build(16, args, 6, 1);
}

// Events use the same argument layout as their commands, so GetPTZ, GetMove and GetInt can read
// either.
int CKxNetMessagePTZ::BuildEvtGetPTZ(int p, int t, int z) { return Three(*this, EVT_GET_PTZ, p, t, z); }
int CKxNetMessagePTZ::BuildEvtSetPTZ(int p, int t, int z) { return Three(*this, EVT_SET_PTZ, p, t, z); }
int CKxNetMessagePTZ::BuildEvtSetIris(int v) { return BuildInts(EVT_SET_IRIS, &v, 1); }
int CKxNetMessagePTZ::BuildEvtSetFocus(int v) { return BuildInts(EVT_SET_FOCUS, &v, 1); }
int CKxNetMessagePTZ::BuildEvtGetFocus(int v) { return BuildInts(EVT_GET_FOCUS, &v, 1); }
int CKxNetMessagePTZ::BuildEvtMoveTilt(int d, int s) { return Two(*this, EVT_MOVE_TILT, d, s); }
int CKxNetMessagePTZ::BuildEvtMovePan(int d, int s) { return Two(*this, EVT_MOVE_PAN, d, s); }
int CKxNetMessagePTZ::BuildEvtMoveZoom(int d, int s) { return Two(*this, EVT_MOVE_ZOOM, d, s); }
int CKxNetMessagePTZ::BuildEvtMoveFocus(int d, int s) { return Two(*this, EVT_MOVE_FOCUS, d, s); }
int CKxNetMessagePTZ::BuildEvtWiper(int v) { return BuildInts(EVT_WIPER, &v, 1); }
// The address goes out as one raw byte, not as a four-byte integer, so it is read with GetByte
// rather than GetInt.
int CKxNetMessagePTZ::BuildEvt142(BYTE address) { return Build(EVT_PTZ_142, &address, 1, 1); }
int CKxNetMessagePTZ::BuildEvt143() { return Build(EVT_PTZ_INIT_DONE, nullptr, 0, 1); }

int CKxNetMessagePTZ::GetPTZ(int& pan, int& tilt, int& zoom) const
{
    // Reading into a local array first means the caller's three variables change together or not
    // at all.
    int v[3];
    if (!GetInts(v, 3)) return 0;
    pan = v[0];
    tilt = v[1];
    zoom = v[2];
    return 1;
}

int CKxNetMessagePTZ::GetMove(int& direction, int& speed) const
{
    int v[2];
    if (!GetInts(v, 2)) return 0;
    direction = v[0];
    speed = v[1];
    return 1;
}

// Needs a four-byte argument; a message that carries a single byte is for GetByte.
int CKxNetMessagePTZ::GetInt(int& value) const { return GetInts(&value, 1); }

int CKxNetMessagePTZ::GetByte(BYTE& value) const { return GetArgs(&value, 1); }
