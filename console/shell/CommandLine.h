// Command words of the console and its restart after a full system repair.
#pragma once

#include <string>
#include <vector>

struct COMMAND_WORDS
{
    bool debug = false;
    bool demo = false;
};

// Whole arguments only: "DEBUG" or "debug", "DEMO" or "demo"; a path holding "demo" is
// no demo start.
COMMAND_WORDS ParseCommandWords(const std::vector<std::string>& args);
std::vector<std::string> ArgumentsOf(int argc, char** argv);

// Replaces the process with our own binary (procfs self/exe), no shell, with exactly
// these arguments (args[0] included). Returns only on failure, with errno.
int ExecSelf(const std::vector<std::string>& args);
// The same with another program file (tests).
int ExecProgram(const std::string& path, const std::vector<std::string>& args);
