/*
 * Tracks a run of dropped items in one counter, where zero means no run is open.
 */
#include "core/base/KxOverflow.h"

#include "core/base/KxLogger.h"

KX_BUILD_STAMP();

void CKxOverflow::NoteDrop(const void* owner, const char* function, int capacity)
{
    // Tested before the increment, so three drops in a row log one warning here and "lost 3 items"
    // later.
    if (m_nLost == 0)
        CKxLogger::Log(0, KX_WARNING, owner, function, "Overflow (more then %d items)", capacity);
    ++m_nLost;
}

void CKxOverflow::NoteStore(const void* owner, const char* function)
{
    Report(owner, function);
    m_nLost = 0;
}

void CKxOverflow::Report(const void* owner, const char* function) const
{
    if (m_nLost != 0)
        CKxLogger::Log(0, KX_WARNING, owner, function, "Overflow, lost %ld items", static_cast<long>(m_nLost));
}
