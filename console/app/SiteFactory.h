// The console's real site model and video manager, as the program builds them.
#pragma once

#include "console/app/ConsoleSite.h"

#include <memory>

// Null while the build has no sensor array (the start then reports the load failure).
std::unique_ptr<IConsoleSite> MakeConsoleSite();
// The video base over the site that MakeConsoleSite made.
std::unique_ptr<IConsoleVideo> MakeConsoleVideo(IConsoleSite* site);
