// The simulated cameras of the Pelco-D, American Dynamics, MIC1-300, Philips G3
// AutoDome, JVC TK-S576, Vicon S2000 and Selvik makes as stand-alone models (each owns
// its head), for ovra-sim modes and scenario runs.
#pragma once

#include "tests/kit/SimHarness.h"

#include <memory>
#include <string>

namespace sim {

// make: "pelco", "ad", "mic1300", "pg3ad", "tks576", "vicon", "selvik" (Selvik: one unit with
// identity 01 02 03 04 05 already at the address). Null for an unknown make.
std::unique_ptr<kit::SimModel> MakePtzMakeCamera(const std::string& make, int address, bool echo);

} // namespace sim
