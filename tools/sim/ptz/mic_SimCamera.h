// A MIC1-300 camera on the wire: ASCII frames with a line feed, hex address and length,
// and the XOR check with bit 7 set; answers with 'E' frames from its address. It takes
// a new address after the second 's' frame naming it, answering that one from the new.
#pragma once

#include "tools/sim/ptz/SimPtzWire.h"

#include <atomic>

namespace sim {

class CSimMicCamera : public CSimPtzWire
{
public:
    CSimMicCamera(CSimPtzCamera& camera, uint8_t address);

    uint8_t Address() const { return m_address.load(); }
    int Wiper() const { return m_wiper.load(); }
    int LastB2() const { return m_lastB2.load(); }
    int SetupFrames() const { return m_setup.load(); }

protected:
    int ParseRequest(const kit::Bytes& rx, int64_t nowMs, kit::Bytes& reply) override;
    uint8_t GarbageByte(uint32_t random) const override;

private:
    std::atomic<uint8_t> m_address;
    int m_pendingAddress = -1;
    std::atomic<int> m_wiper{0};
    std::atomic<int> m_lastB2{-1};
    std::atomic<int> m_setup{0};
};

} // namespace sim
