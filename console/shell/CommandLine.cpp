/*
 * Turns the process arguments into strings, finds the mode words among them and can replace the
 * running process with a program given such a list. A restart passes the list on unchanged, so the
 * new process receives the same words.
 */
#include "console/shell/CommandLine.h"

#include "core/base/KxLogger.h"
#include "platform/Files.h"

#include <cerrno>
#include <unistd.h>

KX_BUILD_STAMP();

COMMAND_WORDS ParseCommandWords(const std::vector<std::string>& args)
{
    COMMAND_WORDS words;
    // args[0] is the program's own name, so the search starts at 1.
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "DEBUG" || a == "debug")
            words.debug = true;
        else if (a == "DEMO" || a == "demo")
            words.demo = true;
    }
    return words;
}

std::vector<std::string> ArgumentsOf(int argc, char** argv)
{
    std::vector<std::string> args;
    for (int i = 0; i < argc && argv[i]; ++i)
        args.emplace_back(argv[i]);
    return args;
}

int ExecProgram(const std::string& path, const std::vector<std::string>& args)
{
    if (path.empty())
        return ENOENT;
    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    if (argv.empty())
        argv.push_back(const_cast<char*>(path.c_str()));
    // execv finds the end of the array by this null; the pointers borrow from args and path, which
    // outlive the call.
    argv.push_back(nullptr);
    ::execv(path.c_str(), argv.data());
    // Saved before logging, which may overwrite errno.
    const int err = errno;
    CKxLogger::Log(0, KX_ERROR, nullptr, "CHalvernApp::InitInstance", "Restart of %s failed (errno %d)", path.c_str(),
                   err);
    return err;
}

int ExecSelf(const std::vector<std::string>& args)
{
    return ExecProgram(plat::ModulePath(), args);
}
