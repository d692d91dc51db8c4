// The classes of each PTZ make, bound to its row of drivers/ptz/PtzMakes.h: the camera
// device and, for a make with a line of its own, the line. A list of its own because the
// classes live on this floor and the table below it; it follows the table row by row,
// and the build fails when the two part.
#pragma once

#include "devices/Device.h"
#include "devices/Socket.h"
#include "platform/WinTypes.h"

#include <memory>

struct CAMERA_MAKE_CLASSES
{
    int make; // the row's make code
    // The camera device, set up from the camera's 36-byte address block and its address
    // (the row's bytes of the block).
    std::unique_ptr<CDevice> (*device)(const BYTE* block, DWORD address);
    // The make's line, created on the port; one that makes none: the camera sits on the
    // multi-drop line.
    std::unique_ptr<CSocket> (*line)(ISocketOwner* owner, const char* port);
};

// Null for an unknown make.
std::unique_ptr<CDevice> MakeCameraDevice(int make, const BYTE* block, DWORD address);
// The line of a camera line kind, created (it posts its own record); null for a line
// kind that is no make's own.
std::unique_ptr<CSocket> MakeCameraLine(int lineKind, ISocketOwner* owner, const char* port);
