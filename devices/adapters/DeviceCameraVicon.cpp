/*
 * Gives the shared camera device and line their names and types, and words the creation log.
 */
#include "devices/adapters/DeviceCameraVicon.h"

KX_BUILD_STAMP();

CDeviceCameraVicon::CDeviceCameraVicon() : CDeviceCameraT("CDeviceCameraVicon", DEVICE_KIND_CAMERA_PTZ) {}

CDeviceCameraVicon::~CDeviceCameraVicon()
{
    Destroying();
}

// Shares its socket type with the Philips G3 line; only the class name differs here.
CSocketCameraVicon::CSocketCameraVicon() : CSocketCameraT("CSocketCameraVicon", SOCKET_TYPE_AD_G3_VICON) {}

CSocketCameraVicon::~CSocketCameraVicon()
{
    Destroying();
}

std::string CSocketCameraVicon::CreationText(int ok, const char* port) const
{
    return ok ? SocketText("'S2000(Vicon)' PTZ line <%s> created", port) : SocketText("Can't create 'S2000(Vicon)' PTZ line <%s>", port);
}
