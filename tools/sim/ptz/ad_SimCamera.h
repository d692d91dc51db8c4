// An American Dynamics camera on the wire: position frames, the position query and the
// axis moves, each with the negated byte-sum check; one-byte acknowledgements (the
// address) and 13-byte position answers.
#pragma once

#include "tools/sim/ptz/SimPtzWire.h"

#include <atomic>

namespace sim {

class CSimADCamera : public CSimPtzWire
{
public:
    CSimADCamera(CSimPtzCamera& camera, uint8_t address);

    uint8_t Address() const { return m_address; }
    int LastRawTilt() const { return m_lastTilt.load(); }
    int LastIris() const { return m_iris.load(); }

protected:
    int ParseRequest(const kit::Bytes& rx, int64_t nowMs, kit::Bytes& reply) override;
    uint8_t GarbageByte(uint32_t random) const override;

private:
    uint8_t m_address;
    std::atomic<int> m_lastTilt{-1};
    std::atomic<int> m_iris{0};
};

} // namespace sim
