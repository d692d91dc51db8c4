// What a catch-all handler logs: there are no structured exceptions here, so the code in
// an "Exception 0x%08X" line says what kind of thing was thrown.
#pragma once

#include "platform/WinTypes.h"

inline constexpr DWORD KX_EXCEPTION_STD = 0xE0000001;     // a std::exception
inline constexpr DWORD KX_EXCEPTION_UNKNOWN = 0xE0000002; // anything else thrown

// Only inside a catch block: the code of the exception being handled.
DWORD KxCurrentExceptionCode();

// Only inside a catch block: logs "Exception 0x%08X" with that code, and what() of a
// std::exception on a second line (level 4 at least, INFO).
void KxLogException(int level, int kind, const void* object, const char* function);
