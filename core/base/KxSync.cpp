/*
 * Replaces the event's platform object; after a failure none is left, so Set, Reset and Wait
 * return 0.
 */
#include "core/base/KxSync.h"

#include "core/base/KxLogger.h"

KX_BUILD_STAMP();

int CKxEvent::Create(int manualReset, int initialState, const char* /*name*/)
{
    m_event.reset();
    auto ev = std::make_unique<plat::Event>(manualReset != 0, initialState != 0);
    if (!ev->IsValid())
        return 0;
    m_event = std::move(ev);
    return 1;
}
