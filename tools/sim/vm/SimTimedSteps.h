// Timed scenario lines shared by the video-matrix and one-way KXS modes:
// "at <time> s|ms <event...>", '#' starts a comment.
#pragma once

#include "tests/kit/SimHarness.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace sim {

// "<number> s" or "<number> ms" into milliseconds.
bool ParseSimTime(std::istringstream& in, int64_t& ms);

// An optional "for <time>" after an event; ms stays 1000 without it. False when malformed.
bool ParseForTime(std::istringstream& in, int64_t& ms);

// Splits one scenario line: false for a blank or comment line; otherwise true with the
// time and the rest of the line in `rest`, or with error set.
bool SplitTimedLine(const std::string& line, int64_t& atMs, std::istringstream& rest, std::string& error);

// Noise bytes from the model's own generator (the same bytes for the same seed).
kit::Bytes SimNoise(uint32_t& seed, size_t n);

// Reads a scenario file through `load` (a model's LoadScenario); says on stderr why it
// could not.
bool LoadScenarioFile(const std::string& path, const std::function<bool(const std::string&, std::string&)>& load);

// A model's scenario: steps with an `atMs`, played on the model's own clock, which starts
// at the first turn after loading.
template <class Step>
class TimedSteps
{
public:
    // `event(what, in, step)` reads one event's arguments into the step and returns an
    // error text, empty when it parsed. Nothing changes on an error.
    template <class Event>
    bool Load(const std::string& text, std::string& error, Event event)
    {
        std::istringstream all(text);
        std::string line;
        int number = 0;
        std::vector<Step> steps;
        while (std::getline(all, line)) {
            ++number;
            Step s;
            std::istringstream in;
            std::string err;
            if (!SplitTimedLine(line, s.atMs, in, err))
                continue;
            std::string what;
            if (err.empty() && !(in >> what))
                err = "expected an event";
            if (err.empty())
                err = event(what, in, s);
            if (!err.empty()) {
                error = "line " + std::to_string(number) + ": " + err;
                return false;
            }
            steps.push_back(s);
        }
        std::stable_sort(steps.begin(), steps.end(), [](const Step& a, const Step& b) { return a.atMs < b.atMs; });
        m_steps = std::move(steps);
        m_next = 0;
        m_start = -1;
        return true;
    }

    bool Empty() const { return m_steps.empty(); }

    // Runs `run(step)` on each step due by now. When `run` returns false the steps start
    // again from now and this turn ends there; Play then returns false.
    template <class Run>
    bool Play(int64_t now, Run run)
    {
        if (m_start < 0)
            m_start = now;
        while (m_next < m_steps.size() && now - m_start >= m_steps[m_next].atMs) {
            if (!run(m_steps[m_next++])) {
                m_next = 0;
                m_start = now;
                return false;
            }
        }
        return true;
    }

private:
    std::vector<Step> m_steps;
    size_t m_next = 0;
    int64_t m_start = -1;
};

} // namespace sim
