// The modem-line GPIO driver in the device-object tree, on its own 1 ms worker thread.
#pragma once

#include "drivers/gpio/KxDeviceGPIOCOM.h"
#include "drivers/gpio/KxGPIONetDevice.h"

class CKxNetDeviceGPIOCOM : public CKxGPIONetDevice<CKxDeviceGPIOCOM>
{
public:
    CKxNetDeviceGPIOCOM();
    ~CKxNetDeviceGPIOCOM() override;

    // Opens the port and starts the worker thread; 0 when the port fails.
    int Create(const char* port, int unused1 = 0, int unused2 = 0);
    // Stops and joins the thread, then closes the port.
    void Destroy();

protected:
    void Poll() override { ReadWriteProc(); }
};
