/*
 * Ties the board driver to its worker thread. Create ends an earlier worker first and starts a new
 * one after the board has opened; a failed input event is logged and its result still returned.
 */
#include "drivers/pci1762/KxNetDeviceGPIOPCI1762.h"

#include "core/base/KxLogger.h"

KX_BUILD_STAMP();

CKxNetDeviceGPIOPCI1762::CKxNetDeviceGPIOPCI1762() : CKxGPIONetDevice("CKxNetDeviceGPIOPCI1762", 0) {}

CKxNetDeviceGPIOPCI1762::~CKxNetDeviceGPIOPCI1762()
{
    // The worker calls this class's overrides, so it must end while this part of the object still
    // exists.
    Destroy();
}

int CKxNetDeviceGPIOPCI1762::Create(int deviceNumber)
{
    Destroy(); // the worker alone may touch the board
    if (!CKxDeviceGPIOPCI1762::Create(deviceNumber))
        return 0;
    return StartWorker();
}

void CKxNetDeviceGPIOPCI1762::Destroy()
{
    Stop(1);
}

int CKxNetDeviceGPIOPCI1762::OnEvtInputChange(int pin, int value)
{
    const int r = CKxGPIONetDevice::OnEvtInputChange(pin, value);
    if (!r)
        CKxLogger::Log(0, KX_ERROR, this, "CKxNetDeviceGPIOPCI1762::OnEvtInputChange", "Cant' send event");
    return r;
}
