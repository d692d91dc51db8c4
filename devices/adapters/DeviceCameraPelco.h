// The Pelco camera: its device on the device-object tree and its line.
#pragma once

#include "devices/adapters/DeviceCamera.h"
#include "devices/adapters/SocketCamera.h"
#include "drivers/ptz/pelco/KxNetDevicePTZPelco.h"

class CDeviceCameraPelco : public CDeviceCameraT<CKxNetDevicePTZPelco>
{
public:
    // iniPath: the camera settings file the driver reads.
    explicit CDeviceCameraPelco(const std::string& iniPath = kPelcoIniName);
    ~CDeviceCameraPelco() override;

protected:
    // Each turn is logged at levels 4 and 12.
    void BeforeTurn() override;
};

class CSocketCameraPelco : public CSocketCameraT<CKxNetSocketPTZPelco>
{
public:
    CSocketCameraPelco();
    ~CSocketCameraPelco() override;

protected:
    std::string CreationText(int ok, const char* port) const override;
};
