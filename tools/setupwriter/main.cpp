// Writes a setup file and its group file from a site description, or prints the tree
// of a setup file.
#include "tools/setupwriter/SetupDump.h"
#include "tools/setupwriter/SiteDescription.h"
#include "tools/setupwriter/SiteGenerator.h"

#include "site/config/SetupNotifier.h"
#include "core/base/KxLogger.h"
#include "core/base/KxText.h"
#include "platform/Files.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

KX_BUILD_STAMP();

namespace {

struct PrintingNotifier : OFNS::ISetupNotifier
{
    // Goes to stderr, which leaves stdout to the dump.
    void ShowMessage(const std::string& text) override { std::fprintf(stderr, "%s\n", KxEscapedText(text).c_str()); }
};

int Usage()
{
    std::fprintf(stderr,
                 "usage: ovra_setupwriter write <site.ini> <setup.kxs>\n"
                 "       ovra_setupwriter dump <setup.kxs>\n"
                 "       ovra_setupwriter generate [--sensors N] [--lines N] [--kinds kxs,tqm,dc] <site.ini>\n");
    // Exit status 2 marks a wrong command line, apart from the 1 used for work that failed.
    // Callers return it straight on.
    return 2;
}

// A whole number from 0 to max, or -1.
int Count(const char* text, int max)
{
    char* end = nullptr;
    // "12x" and an empty string give -1. A number too large for long comes back as LONG_MAX, which
    // is above the limits passed here and so also gives -1.
    const long v = std::strtol(text, &end, 10);
    return end != text && *end == 0 && v >= 0 && v <= max ? static_cast<int>(v) : -1;
}

int Generate(int argc, char** argv)
{
    setupwriter::GENERATED_SITE g;
    const char* out = nullptr;
    // Options and the path may come in any order, and a repeated option overrides the earlier one.
    // A second path is a usage error.
    for (int i = 2; i < argc; ++i) {
        const std::string a = argv[i];
        // False for the last argument, so an option without its value drops through to the usage
        // text.
        const bool valued = i + 1 < argc;
        if (a == "--sensors" && valued) {
            g.sensors = Count(argv[++i], 100000);
            if (g.sensors < 0)
                return Usage();
        } else if (a == "--lines" && valued) {
            g.lines = Count(argv[++i], 1000);
            // Count lets 0 through, which is fine for sensors but not for lines.
            if (g.lines < 1)
                return Usage();
        } else if (a == "--kinds" && valued) {
            if (!setupwriter::ParseSensorKinds(argv[++i], g.kinds))
                return Usage();
        } else if (!out && !a.empty() && a[0] != '-') {
            out = argv[i];
        } else {
            return Usage();
        }
    }
    if (!out)
        return Usage();
    std::string text;
    std::string error;
    if (!setupwriter::GenerateSiteText(g, text, error)) {
        std::fprintf(stderr, "ovra_setupwriter: %s\n", KxEscapedText(error).c_str());
        return 1;
    }
    // The text is complete before the file is touched, so a refused site writes nothing.
    if (!plat::WriteFileAtomic(out, text.data(), text.size(), 0644)) {
        std::fprintf(stderr, "ovra_setupwriter: cannot write %s\n", KxEscapedText(out).c_str());
        return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 4 && std::strcmp(argv[1], "write") == 0) {
        setupwriter::SiteDescription site;
        std::string error;
        // WriteSite runs only after BuildSite has succeeded; whichever fails leaves its message in
        // the same string.
        if (!setupwriter::BuildSite(argv[2], site, error) || !setupwriter::WriteSite(site, argv[3], error)) {
            std::fprintf(stderr, "ovra_setupwriter: %s\n", KxEscapedText(error).c_str());
            return 1;
        }
        return 0;
    }
    if (argc == 3 && std::strcmp(argv[1], "dump") == 0) {
        PrintingNotifier notifier;
        OFNS::CObjectFactory f;
        // Set before Load, so that messages raised while loading are printed. The notifier is
        // declared before the factory and therefore outlives it.
        f.SetNotifier(&notifier);
        const int whole = f.Load(argv[2]);
        // The tree is printed even after an incomplete load, to show what was kept; the exit
        // status tells the two apart.
        std::fputs(setupwriter::DumpFactory(f).c_str(), stdout);
        return whole ? 0 : 1;
    }
    if (argc >= 3 && std::strcmp(argv[1], "generate") == 0)
        return Generate(argc, argv);
    return Usage();
}
