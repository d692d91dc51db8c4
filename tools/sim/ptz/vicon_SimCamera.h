// A Vicon S2000 camera on the wire: a select frame names it, command frames without an
// address follow while it is selected; replies of 2 (select), 11 (position) and 1 byte.
#pragma once

#include "tools/sim/ptz/SimPtzWire.h"

#include <atomic>

namespace sim {

class CSimViconCamera : public CSimPtzWire
{
public:
    CSimViconCamera(CSimPtzCamera& camera, uint8_t address);

    int InitFrames() const { return m_init.load(); }
    int LastTiltValue() const { return m_lastTilt.load(); }
    bool IsSelected() const { return m_selected.load(); }

protected:
    int ParseRequest(const kit::Bytes& rx, int64_t nowMs, kit::Bytes& reply) override;

private:
    uint8_t m_address;
    std::atomic<bool> m_selected{false};
    std::atomic<int> m_init{0};
    std::atomic<int> m_lastTilt{-1};
};

} // namespace sim
