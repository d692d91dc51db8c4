// Keeps the screen saver and power saving away while the console runs.
// The desktop backend (D-Bus inhibitors) is installed by the console at start;
// the default backend only logs that nothing is inhibited.
#pragma once

namespace plat {

class PowerInhibitor
{
public:
    virtual ~PowerInhibitor() = default;
    // True when the inhibit is in force.
    virtual bool Inhibit() = 0;
    virtual void Release() = 0;
};

PowerInhibitor& GetPowerInhibitor();
// Installs a backend for the process; nullptr restores the default one.
void SetPowerInhibitor(PowerInhibitor* inhibitor);

// Test double: counts calls and reports the state.
class FakePowerInhibitor final : public PowerInhibitor
{
public:
    bool Inhibit() override { ++inhibits; active = true; return result; }
    void Release() override { ++releases; active = false; }
    int inhibits = 0;
    int releases = 0;
    bool active = false;
    bool result = true;
};

} // namespace plat
