// Several multi-drop devices behind one port, as on a real bus: each request goes to the
// model whose address it carries (the models answer only their own), idle time to all.
#pragma once

#include "tests/kit/SimHarness.h"

#include <memory>
#include <string>
#include <vector>

namespace sim {

class CSimMdBus : public kit::MdSimModel
{
public:
    // Takes the model (not owned: it must outlive the bus).
    void Add(kit::MdSimModel* model) { m_models.push_back(model); }
    // The same, the bus owning it.
    kit::MdSimModel* Own(std::unique_ptr<kit::MdSimModel> model);

    bool OnRequest(const uint8_t* payload, int length, kit::Bytes& reply) override;
    void OnIdle(kit::SimWire& wire) override;
    int GetModelCount() const { return static_cast<int>(m_models.size()); }

private:
    std::vector<kit::MdSimModel*> m_models;
    std::vector<std::unique_ptr<kit::MdSimModel>> m_owned;
};

// KXS sensors at kxs (the first playing the KXS scenario file, if any) and TQMs at tqm;
// nullptr with a message on stderr when a scenario is bad.
std::unique_ptr<kit::SimModel> MakeMdBus(const std::vector<int>& kxs, const std::vector<int>& tqm,
                                         const std::string& kxsScenario,
                                         bool echo);

} // namespace sim
