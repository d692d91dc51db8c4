#include "core/base/KxLink.h"

#include "core/base/KxLogger.h"

static CKxBuildTime s_BuildTime(__TIME__, __DATE__);

std::recursive_mutex& KxLinkGate()
{
    static std::recursive_mutex* gate = new std::recursive_mutex(); // links may be torn down during exit
    return *gate;
}
