// What a bounded queue does when it is full: counts the items it drops and logs the
// run, once at its first drop and once with its length when an item is stored again
// or the queue goes away.
#pragma once

#include <cstdint>

class CKxOverflow
{
public:
    // A dropped item; the first of a run names the capacity that was exceeded.
    void NoteDrop(const void* owner, const char* function, int capacity);
    // An item stored: a run of drops before it is logged and the count restarts.
    void NoteStore(const void* owner, const char* function);
    // For the owner's destructor: logs a run still open.
    void Report(const void* owner, const char* function) const;

    int64_t GetLost() const { return m_nLost; }

private:
    // Not synchronised: the owning queue's lock covers it.
    int64_t m_nLost = 0;
};
