/*
 * Supplies the class names, the kind and type codes and the creation texts of the American
 * Dynamics camera and its line; the shared templates do the rest.
 */
#include "devices/adapters/DeviceCameraAmericanDynamics.h"

KX_BUILD_STAMP();

CDeviceCameraAmericanDynamics::CDeviceCameraAmericanDynamics() : CDeviceCameraT("CDeviceCameraAmericanDynamics", DEVICE_KIND_CAMERA_PTZ) {}

// Leaving the line here matters because the base destructor runs only after this class's part is
// gone.
CDeviceCameraAmericanDynamics::~CDeviceCameraAmericanDynamics()
{
    Destroying();
}

CSocketCameraAmericanDynamics::CSocketCameraAmericanDynamics() : CSocketCameraT("CSocketCameraAmericanDynamics", SOCKET_TYPE_AD_G3_VICON) {}

CSocketCameraAmericanDynamics::~CSocketCameraAmericanDynamics()
{
    Destroying();
}

std::string CSocketCameraAmericanDynamics::CreationText(int ok, const char* port) const
{
    return ok ? SocketText("'American Dynamics' PTZ line <%s> created", port) : SocketText("Can't create 'American Dynamics' PTZ line <%s>", port);
}
