// The modem-line GPIO driver in the device-object tree, on its own 1 ms worker thread.
#pragma once

#include "core/base/KxThread.h"
#include "core/net/KxNetSocket.h"
#include "drivers/gpio/KxDeviceGPIOCOM.h"
#include "drivers/gpio/KxGPIONet.h"

class CKxNetDeviceGPIOCOM : public CKxNetDevice, public CKxDeviceGPIOCOM, public CKxThread
{
public:
    CKxNetDeviceGPIOCOM();
    ~CKxNetDeviceGPIOCOM() override;

    // Opens the port and starts the worker thread; 0 when the port fails.
    int Create(const char* port, int unused1 = 0, int unused2 = 0);
    // Stops and joins the thread, then closes the port.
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
