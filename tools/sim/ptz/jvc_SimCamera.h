// A JVC TK-S576 camera on the wire: B1 01 address frames without a check; every frame
// is acknowledged with 0xA0, queries with a 31-byte data answer. Tilt runs 0 to 180.
#pragma once

#include "tools/sim/ptz/SimPtzWire.h"

#include <atomic>

namespace sim {

class CSimJvcCamera : public CSimPtzWire
{
public:
    CSimJvcCamera(CSimPtzCamera& camera, uint8_t address);

    int InitFrames() const { return m_init.load(); }
    int Focus() const { return m_focus.load(); }
    int LastValue(uint8_t selector) const;

protected:
    int ParseRequest(const kit::Bytes& rx, int64_t nowMs, kit::Bytes& reply) override;
    uint8_t GarbageByte(uint32_t random) const override;

private:
    uint8_t m_address;
    std::atomic<int> m_init{0};
    std::atomic<int> m_focus{50};
    std::atomic<int> m_last[4] = {-1, -1, -1, -1};
};

} // namespace sim
