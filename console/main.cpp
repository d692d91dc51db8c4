#include "core/base/KxLogger.h"

#include <cstring>

KX_BUILD_STAMP();

int main(int argc, char** argv)
{
    bool demo = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "DEMO") == 0 || std::strcmp(argv[i], "demo") == 0)
            demo = true;
    }
    CKxLogger::Log(8, KX_INFO, nullptr, "main", "Started...");
    CKxLogger::Log(4, KX_INFO, nullptr, "main", "Built on %s%s", CKxBuildTime::GetText(), demo ? " (demo)" : "");
    CKxLogger::Log(8, KX_INFO, nullptr, "main", "Done");
    return 0;
}
