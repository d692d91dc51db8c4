#include "core/base/KxLink.h"

#include "core/base/KxLogger.h"

KX_BUILD_STAMP();

std::recursive_mutex& KxLinkGate()
{
    static std::recursive_mutex* gate = new std::recursive_mutex(); // links may be torn down during exit
    return *gate;
}
