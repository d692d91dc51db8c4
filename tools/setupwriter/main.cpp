// Writes a setup file and its group file from a site description, or prints the tree
// of a setup file.
#include "SetupDump.h"
#include "SiteDescription.h"

#include "site/config/SetupNotifier.h"
#include "core/base/KxLogger.h"

#include <cstdio>
#include <cstring>

KX_BUILD_STAMP();

namespace {

struct PrintingNotifier : OFNS::ISetupNotifier
{
    void ShowMessage(const std::string& text) override { std::fprintf(stderr, "%s\n", text.c_str()); }
};

int Usage()
{
    std::fprintf(stderr,
                 "usage: ovra_setupwriter write <site.ini> <setup.kxs>\n"
                 "       ovra_setupwriter dump <setup.kxs>\n");
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 4 && std::strcmp(argv[1], "write") == 0) {
        setupwriter::SiteDescription site;
        std::string error;
        if (!setupwriter::BuildSite(argv[2], site, error) || !setupwriter::WriteSite(site, argv[3], error)) {
            std::fprintf(stderr, "ovra_setupwriter: %s\n", error.c_str());
            return 1;
        }
        return 0;
    }
    if (argc == 3 && std::strcmp(argv[1], "dump") == 0) {
        PrintingNotifier notifier;
        OFNS::CObjectFactory f;
        f.SetNotifier(&notifier);
        const int whole = f.Load(argv[2]);
        std::fputs(setupwriter::DumpFactory(f).c_str(), stdout);
        return whole ? 0 : 1;
    }
    return Usage();
}
