// The scrambled site title of the setup file: a block of at most 1024 bytes read as a
// stream of codes, one per stored byte, each 9 + (length mod 8) bits wide (17 when
// length mod 8 is 7); a character is the low 8 bits of a code shifted right by one.
#pragma once

#include "platform/WinTypes.h"

#include <cstddef>
#include <string>
#include <vector>

namespace OFNS {

inline constexpr size_t kProtectedBlockSize = 1024;

int GetProtectedCodeWidth(size_t length);
// Every bit beyond the stored bytes reads as 0; the title ends at the first zero
// character. A length above 1024 is taken as 1024.
std::string DecodeProtectedBlock(const BYTE* block, size_t length);
// The shortest block that decodes to title. False for a title with characters outside
// 1..127 or too long for 1024 bytes.
bool EncodeProtectedBlock(const std::string& title, std::vector<BYTE>& block);

} // namespace OFNS
