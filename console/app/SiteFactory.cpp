/*
 * Builds the real site and its video manager behind their interfaces.
 */
#include "console/app/SiteFactory.h"

#include "console/app/ConsoleSiteArray.h"
#include "console/app/ConsoleVideo.h"
#include "core/base/KxLogger.h"

KX_BUILD_STAMP();

std::unique_ptr<IConsoleSite> MakeConsoleSite()
{
    return std::make_unique<CConsoleSite>();
}

std::unique_ptr<IConsoleVideo> MakeConsoleVideo(IConsoleSite* site)
{
    // Null for a null site or another kind of site.
    auto* real = dynamic_cast<CConsoleSite*>(site);
    return real ? std::make_unique<CConsoleVideo>(real->GetArray()) : nullptr;
}
