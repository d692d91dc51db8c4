// One PCI-1762 board: 16 inputs through an input facet, 16 relays through an output
// facet, backed by the board's net device on its own worker thread. Each pass does the
// board I/O, then moves the board's events to the facets and the facets' requests to
// the net device.
#pragma once

#include "devices/Device.h"
#include "devices/DeviceIO.h"
#include "drivers/gpio/KxNetMessageGPIO.h"
#include "drivers/pci1762/KxNetDeviceGPIOPCI1762.h"

#include <deque>

class CDevicePCI1762 : public CDevice, public CDeviceDI, public CDeviceDO, public CKxNetDeviceGPIOPCI1762
{
public:
    static constexpr int kPins = 16;
    // Times a relay write that the board refused is tried again.
    static constexpr int kRetries = 3;

    CDevicePCI1762();
    // Stops the worker before any part goes.
    ~CDevicePCI1762() override;

    // Opens the board and starts the worker; in demo mode on the simulated card.
    int CreateBoard(int deviceNumber, int demo);

    // Worker thread: one pass.
    int ReadWriteProc(int wait) override;

    CKxNetDevice& GetEndpoint() { return m_endpoint; }
    // The relay state the board confirmed: -1 while unknown.
    int GetConfirmedOutput(int pin) const;

private:
    struct OUTPUT_STATE
    {
        int value = 0;
        int unknown = 1;
        int wanted = -1; // the last value asked for, until the board confirmed it
        int retries = 0;
    };

    void Events();
    void OnEvent(const CKxNetMessageGPIO& msg);
    void OnSetOutputFailed();
    void OutputRequests();
    void InputRequests();
    void SendSetOutput(int pin, int value);
    void Send(const char* failure);

    CKxNetDevice m_endpoint;
    CKxNetMessageGPIO m_Msg; // worker thread
    OUTPUT_STATE m_states[kPins];                       // worker thread
    std::deque<std::pair<int, int>> m_pendingWrites;    // {pin, value} sent, not yet answered
    std::atomic<int> m_confirmed[kPins];
};
