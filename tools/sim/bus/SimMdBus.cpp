/*
 * Puts several simulated multi-drop devices behind one port. Requests and idle time walk one list
 * of plain pointers, while a second list keeps alive the models that the bus owns.
 */
#include "tools/sim/bus/SimMdBus.h"

#include "tools/sim/kxs/SimKxsSensor.h"
#include "tools/sim/tqm/SimTqmSensor.h"

#include "core/base/KxLogger.h"

KX_BUILD_STAMP();

namespace sim {

kit::MdSimModel* CSimMdBus::Own(std::unique_ptr<kit::MdSimModel> model)
{
    m_owned.push_back(std::move(model));
    // The model itself stays where it is when m_owned grows, so the plain pointer remains valid.
    Add(m_owned.back().get());
    return m_owned.back().get();
}

bool CSimMdBus::OnRequest(const uint8_t* payload, int length, kit::Bytes& reply)
{
    for (kit::MdSimModel* m : m_models)
        if (m->OnRequest(payload, length, reply))
            return true;
    return false;
}

void CSimMdBus::OnIdle(kit::SimWire& wire)
{
    for (kit::MdSimModel* m : m_models)
        m->OnIdle(wire);
}

std::unique_ptr<kit::SimModel> MakeMdBus(const std::vector<int>& kxs, const std::vector<int>& tqm,
                                         const std::string& kxsScenario,
                                         bool echo)
{
    auto bus = std::make_unique<CSimMdBus>();
    bus->SetEcho(echo);
    for (size_t i = 0; i < kxs.size(); ++i) {
        // Only the first sensor gets the scenario; the others receive an empty name.
        std::unique_ptr<kit::SimModel> m = MakeKxsSensor(kxs[i], i == 0 ? kxsScenario : std::string(), false);
        if (!m)
            return nullptr;
        auto* md = dynamic_cast<kit::MdSimModel*>(m.get());
        if (!md)
            return nullptr;
        // Released only once the cast has succeeded; until then m still frees the model on an
        // early return.
        m.release();
        bus->Own(std::unique_ptr<kit::MdSimModel>(md));
    }
    for (int address : tqm) {
        auto t = std::make_unique<CSimTqmSensor>(static_cast<uint8_t>(address));
        t->SetWalker(false);
        bus->Own(std::move(t));
    }
    return bus;
}

} // namespace sim
