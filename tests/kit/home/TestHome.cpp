// Linked into every test program, before its main runs: the test process keeps what a
// program keeps beside itself or in the user's folders (the logger's ini and log,
// settings, the report store, runtime locks) in a folder of its own, so tests running
// side by side, and two copies of one test at once, never share a file. A process that a
// test starts inherits its test's user folders through the environment, so the two still
// meet there; the logger's folder is always the process's own.
#include "core/base/KxLogger.h"
#include "platform/Files.h"

#include <cstdlib>
#include <string>

namespace {

struct TestHome
{
    TestHome()
    {
        if (!own.IsValid())
            return;
        if (std::getenv("OVRA_TEST_HOME") == nullptr) {
            ::setenv("OVRA_TEST_HOME", own.Path().c_str(), 1);
            const struct { const char* name; const char* folder; } dirs[] = {
                {"XDG_CONFIG_HOME", "config"}, {"XDG_DATA_HOME", "data"}, {"XDG_RUNTIME_DIR", "run"}};
            for (const auto& d : dirs) {
                const std::string path = plat::JoinPath(own.Path(), d.folder);
                plat::MakeDirs(path, 0700);
                ::setenv(d.name, path.c_str(), 1);
            }
        }
        // Where the ini and the log would be beside the program, but in the own folder.
        const std::string module = plat::ModulePath();
        const size_t slash = module.find_last_of('/');
        CKxLogger::SetModulePathForTest(
            plat::JoinPath(own.Path(), slash == std::string::npos ? module : module.substr(slash + 1)));
    }

    plat::TempDir own;
};

const TestHome g_home;

} // namespace
