// Codes printed in the "Exception 0x%08X" lines of the line threads and codecs.
#pragma once

#include "platform/WinTypes.h"

inline constexpr DWORD KX_EXCEPTION_STD = 0xE0000001;     // a std::exception
inline constexpr DWORD KX_EXCEPTION_UNKNOWN = 0xE0000002; // anything else thrown
