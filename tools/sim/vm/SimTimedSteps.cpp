#include "tools/sim/vm/SimTimedSteps.h"

#include "core/base/KxLogger.h"

KX_BUILD_STAMP();

namespace sim {

bool ParseSimTime(std::istringstream& in, int64_t& ms)
{
    double v = 0;
    std::string unit;
    if (!(in >> v) || !(in >> unit) || v < 0)
        return false;
    if (unit == "s")
        ms = static_cast<int64_t>(v * 1000.0 + 0.5);
    else if (unit == "ms")
        ms = static_cast<int64_t>(v + 0.5);
    else
        return false;
    return true;
}

bool SplitTimedLine(const std::string& line, int64_t& atMs, std::istringstream& rest, std::string& error)
{
    const std::string text = line.substr(0, line.find('#'));
    if (text.find_first_not_of(" \t\r") == std::string::npos)
        return false;
    rest.clear();
    rest.str(text);
    std::string word;
    if (!(rest >> word) || word != "at" || !ParseSimTime(rest, atMs))
        error = "expected \"at <time> s\"";
    return true;
}

} // namespace sim
