// The PCI-1762 driver in the device-object tree, on its own worker thread.
#pragma once

#include "drivers/gpio/KxGPIONetDevice.h"
#include "drivers/pci1762/KxDeviceGPIOPCI1762.h"

class CKxNetDeviceGPIOPCI1762 : public CKxGPIONetDevice<CKxDeviceGPIOPCI1762>
{
public:
    static constexpr int kEventWaitMs = 1;

    CKxNetDeviceGPIOPCI1762();
    ~CKxNetDeviceGPIOPCI1762() override;

    // Opens the board and starts the worker thread.
    int Create(int deviceNumber);
    // Stops and joins the worker thread.
    void Destroy();

    int OnEvtInputChange(int pin, int value) override;

protected:
    // The pass itself waits on the board's event, so the turn does not wait on stop.
    void Poll() override { ReadWriteProc(kEventWaitMs); }
};
