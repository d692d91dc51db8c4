// The JVC TK-S576 camera: its device on the device-object tree and its line.
#pragma once

#include "devices/adapters/DeviceCamera.h"
#include "devices/adapters/SocketCamera.h"
#include "drivers/ptz/jvc/KxNetDevicePTZTKS576.h"

class CDeviceCameraTKS576 : public CDeviceCameraT<CKxNetDevicePTZTKS576>
{
public:
    CDeviceCameraTKS576();
    ~CDeviceCameraTKS576() override;
};

class CSocketCameraTKS576 : public CSocketCameraT<CKxNetSocketPTZTKS576>
{
public:
    CSocketCameraTKS576();
    ~CSocketCameraTKS576() override;

protected:
    std::string CreationText(int ok, const char* port) const override;
};
