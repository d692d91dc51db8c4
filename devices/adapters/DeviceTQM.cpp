#include "devices/adapters/DeviceTQM.h"

#include "core/base/KxLogger.h"

KX_BUILD_STAMP();

CDeviceTQM::CDeviceTQM() : CDeviceMD(DEVICE_KIND_TQM)
{
    CKxLogger::Log(4, KX_INFO, static_cast<CDevice*>(this), "CDeviceTQM::CDeviceTQM", "%s", "");
}

CDeviceTQM::~CDeviceTQM()
{
    UnlinkSocket();
    CKxLogger::Log(4, KX_INFO, static_cast<CDevice*>(this), "CDeviceTQM::~CDeviceTQM", "%s", "");
}
