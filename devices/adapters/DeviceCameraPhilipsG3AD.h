// The Philips G3 AutoDome camera: its device on the device-object tree and its line.
#pragma once

#include "devices/adapters/DeviceCamera.h"
#include "devices/adapters/SocketCamera.h"
#include "drivers/ptz/philips/KxNetDevicePTZPG3AD.h"

class CDeviceCameraPhilipsG3AD : public CDeviceCameraT<CKxNetDevicePTZPG3AD>
{
public:
    CDeviceCameraPhilipsG3AD();
    ~CDeviceCameraPhilipsG3AD() override;
};

class CSocketCameraPhilipsG3AD : public CSocketCameraT<CKxNetSocketPTZPG3AD>
{
public:
    CSocketCameraPhilipsG3AD();
    ~CSocketCameraPhilipsG3AD() override;

protected:
    std::string CreationText(int ok, const char* port) const override;
};
