// The Vicon S2000 camera: its device on the device-object tree and its line.
#pragma once

#include "devices/adapters/DeviceCamera.h"
#include "devices/adapters/SocketCamera.h"
#include "drivers/ptz/vicon/KxNetDevicePTZVicon.h"

class CDeviceCameraVicon : public CDeviceCameraT<CKxNetDevicePTZVicon>
{
public:
    CDeviceCameraVicon();
    ~CDeviceCameraVicon() override;
};

class CSocketCameraVicon : public CSocketCameraT<CKxNetSocketPTZVicon>
{
public:
    CSocketCameraVicon();
    ~CSocketCameraVicon() override;

protected:
    std::string CreationText(int ok, const char* port) const override;
};
