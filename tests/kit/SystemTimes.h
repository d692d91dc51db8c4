// Wall times written out for tests of the calendar-driven parts (the day of week left 0).
#pragma once

#include "platform/WinTypes.h"

namespace kit {

inline SYSTEMTIME At(int year, int month, int day, int hour, int minute, int second = 0)
{
    SYSTEMTIME st{};
    st.wYear = static_cast<WORD>(year);
    st.wMonth = static_cast<WORD>(month);
    st.wDay = static_cast<WORD>(day);
    st.wHour = static_cast<WORD>(hour);
    st.wMinute = static_cast<WORD>(minute);
    st.wSecond = static_cast<WORD>(second);
    return st;
}

} // namespace kit
