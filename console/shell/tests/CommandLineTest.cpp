/*
 * Tests that command words count only as whole arguments and that a restart hands on the argument
 * vector unchanged. For the restart the test forks, and the child execs with an environment
 * variable naming an output file. The static initializer below sees that variable in the new
 * process, writes the process's arguments there and ends before any test runs. The parent waits,
 * then compares the file byte for byte.
 */
#include "console/shell/CommandLine.h"

#include "core/base/KxLogger.h"
#include "platform/Files.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

KX_BUILD_STAMP();

namespace {

// Started again by the restart test: writes its own argument vector and ends.
const bool s_echo = [] {
    const char* out = std::getenv("OVRA_TEST_ECHO_ARGS");
    if (!out)
        return false;
    // The kernel ends each argument here with a NUL, so empty arguments and ones holding spaces
    // stay distinct.
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    std::ofstream(out, std::ios::binary) << all.str();
    std::_Exit(0);
}();

} // namespace

TEST(CommandWords, WholeArgumentsOnly)
{
    struct Case
    {
        std::vector<std::string> args;
        bool debug;
        bool demo;
    };
    const Case cases[] = {
        {{"ovra"}, false, false},
        {{"ovra", "DEMO"}, false, true},
        {{"ovra", "demo"}, false, true},
        {{"ovra", "Demo"}, false, false},
        {{"ovra", "/home/demo/site"}, false, false},
        {{"ovra", "DEMOS"}, false, false},
        {{"ovra", "debug", "DEMO"}, true, true},
        {{"ovra", "DEBUG"}, true, false},
        {{"ovra", "Debug"}, false, false},
        {{"demo"}, false, false}, // the program name is no word
    };
    for (const Case& c : cases) {
        const COMMAND_WORDS w = ParseCommandWords(c.args);
        EXPECT_EQ(w.debug, c.debug) << c.args.back();
        EXPECT_EQ(w.demo, c.demo) << c.args.back();
    }
}

TEST(Restart, ExecKeepsTheArgumentVector)
{
    EXPECT_FALSE(s_echo);
    plat::TempDir dir;
    const std::string out = plat::JoinPath(dir.Path(), "args");
    const std::vector<std::string> args = {"ovra", "DEMO", "a b", "", "--x=1"};
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::setenv("OVRA_TEST_ECHO_ARGS", out.c_str(), 1);
        ExecSelf(args);
        // Reached only when the exec fails; the 3 then breaks the parent's check for 0, and the
        // child never goes on as a second test run.
        std::_Exit(3);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    std::ifstream in(out, std::ios::binary);
    std::stringstream got;
    got << in.rdbuf();
    std::string want;
    // The empty argument shows up as two NULs in a row.
    for (const std::string& a : args)
        want += a + '\0';
    EXPECT_EQ(got.str(), want);
}

TEST(Restart, MissingProgramReportsItsError)
{
    EXPECT_EQ(ExecProgram("/nonexistent/ovra", {"ovra"}), ENOENT);
    EXPECT_EQ(ExecProgram("", {"ovra"}), ENOENT);
}
