// The simulated cameras of the PTZ makes as stand-alone models (each owns its head), for
// ovra-sim modes, scenario runs and the tests: one row per simulator mode that a make's
// row in drivers/ptz/PtzMakes.h names.
#pragma once

#include "drivers/ptz/base/KxNetSocketPTZ.h"
#include "tests/kit/SimHarness.h"

#include <memory>
#include <string>

namespace sim {

struct PtzSimMake
{
    const char* mode;     // a make's simMode ("vicon")
    KxPtzLineParams line; // its port settings on a real port
    int address;          // the address it answers when none is given
    const char* more;     // help beyond the make and the line, or ""
    std::unique_ptr<kit::SimModel> (*make)(int address, bool echo);
};

// Every simulated make, in the order ovra-sim lists them.
const PtzSimMake* PtzSimMakes(size_t& count);
const PtzSimMake* FindPtzSimMake(const std::string& mode);

// mode: a make's simMode ("pelco", "ad", "mic1300", "pg3ad", "tks576", "vicon", "selvik",
// "dunmere"; Selvik: one unit with identity 01 02 03 04 05 already at the address). Null
// for an unknown mode.
std::unique_ptr<kit::SimModel> MakePtzMakeCamera(const std::string& mode, int address, bool echo);

} // namespace sim
