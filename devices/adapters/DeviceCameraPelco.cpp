/*
 * Sets up the camera device, which hands its settings path to the shared base, and the line object
 * that words the outcome of its own creation.
 */
#include "devices/adapters/DeviceCameraPelco.h"

KX_BUILD_STAMP();

CDeviceCameraPelco::CDeviceCameraPelco(const std::string& iniPath)
    : CDeviceCameraT("CDeviceCameraPelco", DEVICE_KIND_CAMERA_PTZ, iniPath)
{
}

CDeviceCameraPelco::~CDeviceCameraPelco()
{
    // Called in this body because, once it ends, virtual calls no longer reach this class.
    Destroying();
}

void CDeviceCameraPelco::BeforeTurn()
{
    CKxLogger::Log(4, KX_INFO, static_cast<CDevice*>(this), "CDeviceCameraPelco::DeviceProc", "%d start...", 0);
    CKxLogger::Log(12, KX_INFO, static_cast<CDevice*>(this), "CDeviceCameraPelco::DeviceProc", "%d start...", 0);
}

CSocketCameraPelco::CSocketCameraPelco() : CSocketCameraT("CSocketCameraPelco", SOCKET_TYPE_SELVIK_PELCO) {}

CSocketCameraPelco::~CSocketCameraPelco()
{
    Destroying();
}

std::string CSocketCameraPelco::CreationText(int ok, const char* port) const
{
    return ok ? SocketText("'Pelco' PTZ line <%s> created", port) : SocketText("Can't create 'Pelco' PTZ line <%s>", port);
}
