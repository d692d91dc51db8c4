#include "platform/PowerInhibit.h"

#include <atomic>

namespace plat {

namespace {

// Nothing to inhibit through: the caller logs that the inhibit is not in force.
class NullPowerInhibitor final : public PowerInhibitor
{
public:
    bool Inhibit() override { return false; }
    void Release() override {}
};

NullPowerInhibitor g_nullInhibitor;
std::atomic<PowerInhibitor*> g_inhibitor{&g_nullInhibitor};

} // namespace

PowerInhibitor& GetPowerInhibitor()
{
    return *g_inhibitor.load(std::memory_order_acquire);
}

void SetPowerInhibitor(PowerInhibitor* inhibitor)
{
    g_inhibitor.store(inhibitor != nullptr ? inhibitor : &g_nullInhibitor, std::memory_order_release);
}

} // namespace plat
