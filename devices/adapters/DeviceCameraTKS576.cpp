/*
 * Gives the shared camera device and line their names and types, and words the creation log.
 */
#include "devices/adapters/DeviceCameraTKS576.h"

KX_BUILD_STAMP();

CDeviceCameraTKS576::CDeviceCameraTKS576() : CDeviceCameraT("CDeviceCameraTKS576", DEVICE_KIND_CAMERA_PTZ) {}

CDeviceCameraTKS576::~CDeviceCameraTKS576()
{
    Destroying();
}

CSocketCameraTKS576::CSocketCameraTKS576() : CSocketCameraT("CSocketCameraTKS576", SOCKET_TYPE_TKS576) {}

CSocketCameraTKS576::~CSocketCameraTKS576()
{
    Destroying();
}

// A nonzero ok picks the success text, 0 the failure text; both carry the port.
std::string CSocketCameraTKS576::CreationText(int ok, const char* port) const
{
    return ok ? SocketText("'TK-S576(JVC)' PTZ line <%s> created", port) : SocketText("Can't create 'TK-S576(JVC)' PTZ line <%s>", port);
}
