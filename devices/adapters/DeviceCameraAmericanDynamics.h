// The American Dynamics camera: its device on the device-object tree and its line.
#pragma once

#include "devices/adapters/DeviceCamera.h"
#include "devices/adapters/SocketCamera.h"
#include "drivers/ptz/ad/KxNetDevicePTZAmericanDynamics.h"

class CDeviceCameraAmericanDynamics : public CDeviceCameraT<CKxNetDevicePTZAmericanDynamics>
{
public:
    CDeviceCameraAmericanDynamics();
    ~CDeviceCameraAmericanDynamics() override;
};

class CSocketCameraAmericanDynamics : public CSocketCameraT<CKxNetSocketPTZAmericanDynamics>
{
public:
    CSocketCameraAmericanDynamics();
    ~CSocketCameraAmericanDynamics() override;

protected:
    std::string CreationText(int ok, const char* port) const override;
};
