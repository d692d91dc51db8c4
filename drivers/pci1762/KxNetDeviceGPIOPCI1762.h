// The PCI-1762 driver in the device-object tree, on its own worker thread.
#pragma once

#include "core/base/KxThread.h"
#include "core/net/KxNetSocket.h"
#include "drivers/gpio/KxGPIONet.h"
#include "drivers/pci1762/KxDeviceGPIOPCI1762.h"

class CKxNetDeviceGPIOPCI1762 : public CKxNetDevice, public CKxDeviceGPIOPCI1762, public CKxThread
{
public:
    static constexpr int kEventWaitMs = 1;

    CKxNetDeviceGPIOPCI1762();
    ~CKxNetDeviceGPIOPCI1762() override;

    // Opens the board and starts the worker thread.
    int Create(int deviceNumber);
    // Stops and joins the worker thread.
    void Destroy();

    int LinkParent(CKxNetObject* parent) override;
    int UnlinkParent(CKxNetObject* parent) override;

    int OnEvtCommandError(int code, const char* format, ...) override __attribute__((format(printf, 3, 4)));
    int OnEvtSetOutput(int pin, int value) override;
    int OnEvtGetOutput(int pin, int value) override;
    int OnEvtGetOutputAll(const int32_t* list) override;
    int OnEvtGetInput(int pin, int value) override;
    int OnEvtGetInputAll(const int32_t* list) override;
    int OnEvtInputChange(int pin, int value) override;

protected:
    unsigned ThreadProc() override;

private:
    CKxGPIONet m_net;
};
