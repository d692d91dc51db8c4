// A serial video matrix in the routing graph: its crossings are switched by the matrix
// driver and count only once the driver has read them back.
#pragma once

#include "core/base/KxQueue.h"
#include "devices/DeviceVM.h"
#include "video/model/VideoDevice.h"

#include <cstdint>
#include <vector>

class CVideoMatrix : public CVideoDevice, public IDeviceVMOwner
{
public:
    enum : uint8_t { VM_SWITCHED = 0 };
    struct VMEVENT
    {
        uint8_t kind = VM_SWITCHED;
        int input = -1;
        int output = -1;
    };
    using Queue = CKxQueueP<VMEVENT, 100>;

    CVideoMatrix() = default;
    ~CVideoMatrix() override;

    // Ties the matrix to its driver facet: one pin and one table entry per driver input
    // and output, nothing confirmed yet. FALSE for no facet.
    BOOL SetDevice(CDeviceVM* device);
    CDeviceVM* GetDevice() const { return m_pDevice; }

    // TRUE when the driver has confirmed input on output; otherwise asks for the switch.
    BOOL IsSwitched(int input, int output) override;
    // Posts the crossing to the driver unless it is confirmed already.
    void Switch(int output, int input);
    // Line thread: the driver read back input (-1 none) on output.
    void OnSwitched(int input, int output) override;

    // The confirmed input per output (-1: none, or a switch outstanding), after draining.
    int GetRoute(int output);
    Queue& GetConfirmationQueue() { return m_queue; }

private:
    void Drain();

    std::vector<int> m_routes;
    CDeviceVM* m_pDevice = nullptr;
    Queue m_queue;
};
