// The MIC1-300 camera: its device on the device-object tree and its line.
#pragma once

#include "devices/adapters/DeviceCamera.h"
#include "devices/adapters/SocketCamera.h"
#include "drivers/ptz/mic/KxNetDeviceMic1300PTZ.h"

class CDeviceCameraMic1300 : public CDeviceCameraT<CKxNetDeviceMic1300PTZ>
{
public:
    CDeviceCameraMic1300();
    ~CDeviceCameraMic1300() override;

protected:
    // The wiper is queued like the other commands; init runs the line-speed set-up.
    int OnWiper(int on) override;
    bool BuildMakeRequest(const PTZEVENT& ev, CKxNetMessagePTZ& msg) override;
};

class CSocketCameraMic1300 : public CSocketCameraT<CKxNetSocketMic1300PTZ>
{
public:
    CSocketCameraMic1300();
    ~CSocketCameraMic1300() override;

protected:
    std::string CreationText(int ok, const char* port) const override;
};
