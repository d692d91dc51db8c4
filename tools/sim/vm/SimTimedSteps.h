// Timed scenario lines shared by the video-matrix and one-way KXS modes:
// "at <time> s|ms <event...>", '#' starts a comment.
#pragma once

#include <cstdint>
#include <sstream>
#include <string>

namespace sim {

// "<number> s" or "<number> ms" into milliseconds.
bool ParseSimTime(std::istringstream& in, int64_t& ms);

// Splits one scenario line: false for a blank or comment line; otherwise true with the
// time and the rest of the line in `rest`, or with error set.
bool SplitTimedLine(const std::string& line, int64_t& atMs, std::istringstream& rest, std::string& error);

} // namespace sim
