/*
 * Reads the timed lines of simulator scenarios, makes repeatable noise and loads scenario files.
 * SplitTimedLine cuts off the comment, reads the time through ParseSimTime and leaves the stream
 * at the event words for its caller. Its true result only means that the line has content: the
 * caller must look at error too, and pass it in empty, since it is not cleared.
 */
#include "tools/sim/vm/SimTimedSteps.h"

#include "core/base/KxLogger.h"
#include "core/base/KxText.h"

#include <cstdio>
#include <fstream>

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

bool ParseForTime(std::istringstream& in, int64_t& ms)
{
    std::string word;
    ms = 1000;
    // The duration is optional: with no word left it stays 1000 ms, but a word other than "for"
    // fails.
    return !(in >> word) || (word == "for" && ParseSimTime(in, ms));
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

kit::Bytes SimNoise(uint32_t& seed, size_t n)
{
    kit::Bytes noise(n);
    for (auto& b : noise) {
        // The seed advances in place, so the next call continues the sequence.
        seed = seed * 1103515245u + 12345u;
        b = static_cast<uint8_t>(seed >> 16);
    }
    return noise;
}

bool LoadScenarioFile(const std::string& path, const std::function<bool(const std::string&, std::string&)>& load)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    std::string error;
    if (!in || !load(text.str(), error)) {
        const std::string why = in ? KxEscapedText(error) : "cannot be read";
        std::fprintf(stderr, "%s: %s\n", KxEscapedText(path).c_str(), why.c_str());
        return false;
    }
    return true;
}

} // namespace sim
