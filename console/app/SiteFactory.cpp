#include "console/app/SiteFactory.h"

#include "core/base/KxLogger.h"

KX_BUILD_STAMP();

std::unique_ptr<IConsoleSite> MakeConsoleSite()
{
    CKxLogger::Log(0, KX_ERROR, nullptr, "MakeConsoleSite", "this build has no sensor array");
    return nullptr;
}

std::unique_ptr<IConsoleVideo> MakeConsoleVideo()
{
    return nullptr;
}
