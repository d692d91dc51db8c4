// Selvik PTZ units on one bus: each has a 5-byte identity and answers to the address it
// was given (address 0 until then). An unaddressed unit answers the broadcast
// discovery; the assignment naming its identity gives it its address.
#pragma once

#include "tools/sim/ptz/SimPtzWire.h"

#include <array>
#include <memory>
#include <vector>

namespace sim {

struct SimSelvikUnit
{
    std::array<uint8_t, 5> identity{};
    uint8_t address = 0;
    CSimPtzCamera* camera = nullptr;
    int positionFrames = 0;
    int followUps = 0;
    int maintenance = 0;
    int iris = -1;
    int zoomMove = 0;
    std::vector<uint8_t> lastText;
};

class CSimSelvikBus : public CSimPtzWire
{
public:
    // The first unit's head is the wire's camera; each unit has its own head.
    explicit CSimSelvikBus(CSimPtzCamera& firstCamera, const std::array<uint8_t, 5>& firstIdentity);

    // Another unit on the bus (its head must outlive the bus). Returns its index.
    int AddUnit(CSimPtzCamera& camera, const std::array<uint8_t, 5>& identity);
    int UnitCount() const;
    // A copy of a unit's state (under the harness's model lock when it runs).
    SimSelvikUnit Unit(int index) const;
    void SetUnitAddress(int index, uint8_t address);

protected:
    int ParseRequest(const kit::Bytes& rx, int64_t nowMs, kit::Bytes& reply) override;

private:
    void Handle(SimSelvikUnit& unit, const uint8_t* f, int n, int64_t now, kit::Bytes& reply);

    std::vector<SimSelvikUnit> m_units;
};

} // namespace sim
