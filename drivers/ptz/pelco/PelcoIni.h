// PELCO.INI: four settings found by a plain substring scan, one per line.
#pragma once

#include <string>

struct PelcoSettings
{
    int maxNoReplyCount = 20;
    int delayBeforeGetPosition = 500; // recognised, not used
    int maxOpticalZoom = 11397;
    int panReverse = 0;
};

inline constexpr const char* kPelcoIniName = "PELCO.INI";

// Applies one line to the settings. Returns 1 when a key was found and its value taken.
int PelcoIniScanLine(const char* line, PelcoSettings& settings);
// Reads the file over the defaults already in settings. 0 when it cannot be opened
// (the settings stay as they are), 1 otherwise.
int PelcoIniRead(const std::string& path, PelcoSettings& settings);
// The same from a text held in memory (for the fuzzer and the tests).
int PelcoIniReadText(const char* text, size_t length, PelcoSettings& settings);
