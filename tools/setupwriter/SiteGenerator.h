// A large site's description, made up for load tests, benchmarks and soak runs: sensors
// of the given kinds in turn, spread over the map, the KXS and TQM sensors on multi-drop
// lines and the dry contacts on RS-232 contact lines.
#pragma once

#include <string>
#include <vector>

namespace setupwriter {

enum class SensorKind { KXS, TQM, DryContacts };

struct GENERATED_SITE
{
    int sensors = 5000;
    int lines = 64;                                // serial lines in all, COM1 and up
    std::vector<SensorKind> kinds = {SensorKind::KXS, SensorKind::TQM, SensorKind::DryContacts}; // in turn
    // Of the lines, those that carry the dry contacts (when any): one in eight, at least one.
    int ContactLines() const;
};

// Reads "kxs,tqm,dc" into kinds; false for an unknown or an empty list.
bool ParseSensorKinds(const std::string& text, std::vector<SensorKind>& kinds);

// The description as ovra_setupwriter write reads it; false with a message when the
// sensors cannot be placed (no lines, more than 250 devices on one line).
bool GenerateSiteText(const GENERATED_SITE& site, std::string& text, std::string& error);

} // namespace setupwriter
