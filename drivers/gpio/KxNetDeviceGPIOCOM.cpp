/*
 * Runs the modem-line driver on a worker thread, which starts after the port opens and ends before
 * it closes.
 */
#include "drivers/gpio/KxNetDeviceGPIOCOM.h"

#include "core/base/KxLogger.h"

KX_BUILD_STAMP();

CKxNetDeviceGPIOCOM::CKxNetDeviceGPIOCOM() : CKxGPIONetDevice("CKxNetDeviceGPIOCOM", 1) {}

CKxNetDeviceGPIOCOM::~CKxNetDeviceGPIOCOM()
{
    // Must happen here, while Poll and the driver's members still exist.
    Destroy();
}

int CKxNetDeviceGPIOCOM::Create(const char* port, int, int)
{
    Destroy(); // the worker alone may touch the port
    if (!Open(port))
        return 0;
    return StartWorker();
}

void CKxNetDeviceGPIOCOM::Destroy()
{
    Stop(1);
    Close();
}
