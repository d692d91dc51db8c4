/*
 * Gives the shared camera device and line their names and types, and words the creation log.
 */
#include "devices/adapters/DeviceCameraPhilipsG3AD.h"

KX_BUILD_STAMP();

CDeviceCameraPhilipsG3AD::CDeviceCameraPhilipsG3AD() : CDeviceCameraT("CDeviceCameraPhilipsG3AD", DEVICE_KIND_CAMERA_PTZ) {}

CDeviceCameraPhilipsG3AD::~CDeviceCameraPhilipsG3AD()
{
    Destroying();
}

// The socket type is the one the Vicon line uses too, so the type alone doesn't tell the two lines
// apart.
CSocketCameraPhilipsG3AD::CSocketCameraPhilipsG3AD() : CSocketCameraT("CSocketCameraPhilipsG3AD", SOCKET_TYPE_AD_G3_VICON) {}

CSocketCameraPhilipsG3AD::~CSocketCameraPhilipsG3AD()
{
    Destroying();
}

std::string CSocketCameraPhilipsG3AD::CreationText(int ok, const char* port) const
{
    return ok ? SocketText("'G3 AutoDome(Philips)' PTZ line <%s> created", port) : SocketText("Can't create 'G3 AutoDome(Philips)' PTZ line <%s>", port);
}
