/*
 * Adds a wiper and an init message to the shared camera device, and words the creation log of its
 * line. A wiper call is only queued at first; it becomes a message when its record reaches
 * BuildMakeRequest.
 */
#include "devices/adapters/DeviceCameraMic1300.h"

KX_BUILD_STAMP();

CDeviceCameraMic1300::CDeviceCameraMic1300() : CDeviceCameraT("CDeviceCameraMic1300", DEVICE_KIND_CAMERA_PTZ) {}

CDeviceCameraMic1300::~CDeviceCameraMic1300()
{
    Destroying();
}

int CDeviceCameraMic1300::OnWiper(int on)
{
    return Commanded(PTZC_WIPER, CDevicePTZ::CmdWiper(on));
}

// False covers two cases: a code this camera doesn't add, and an init or wiper message that
// couldn't be built.
bool CDeviceCameraMic1300::BuildMakeRequest(const PTZEVENT& ev, CKxNetMessagePTZ& msg)
{
    if (ev.code == PTZC_INIT)
        return msg.BuildCmd14() != 0;
    if (ev.code == PTZC_WIPER)
        return msg.BuildCmdWiper(ev.On()) != 0;
    return false;
}

CSocketCameraMic1300::CSocketCameraMic1300() : CSocketCameraT("CSocketCameraMic1300", SOCKET_TYPE_MIC1300) {}

CSocketCameraMic1300::~CSocketCameraMic1300()
{
    Destroying();
}

std::string CSocketCameraMic1300::CreationText(int ok, const char* port) const
{
    return ok ? SocketText("'MIC1-300' PTZ line <%s> created", port) : SocketText("Can't create 'MIC1-300' PTZ line <%s>", port);
}
