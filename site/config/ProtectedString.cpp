/*
 * Packs and unpacks a short text as a stream of equally wide codes, lowest bit first. Both
 * directions take the width from GetProtectedCodeWidth, so a block decodes properly only with the
 * length it was encoded for. Each character sits doubled in the low 8 bits of its code; the bits
 * above are written as 0 and ignored when read.
 */
#include "site/config/ProtectedString.h"

#include "core/files/KxBitCode.h"
#include "core/base/KxLogger.h"

#include <algorithm>
#include <cstring>

KX_BUILD_STAMP();

namespace OFNS {

int GetProtectedCodeWidth(size_t length)
{
    const int rest = static_cast<int>(length % 8);
    return rest == 7 ? 17 : 9 + rest;
}

std::string DecodeProtectedBlock(const BYTE* block, size_t length)
{
    length = std::min(length, kProtectedBlockSize);
    BYTE buffer[kProtectedBlockSize] = {};
    if (block && length)
        std::memcpy(buffer, block, length);
    // The coder is bounded to the buffer, so codes running past it read zero bits.
    CKxBitCode coder(buffer, sizeof buffer);
    const int width = GetProtectedCodeWidth(length);
    std::string title;
    for (size_t i = 0; i < length; ++i) {
        DWORD code = 0;
        // Wider than 24 bits never happens (17 at most), but keep the coder's limit.
        coder.Decode24(code, width);
        const char c = static_cast<char>((code & 0xFF) >> 1);
        if (c == 0)
            break;
        title.push_back(c);
    }
    return title;
}

bool EncodeProtectedBlock(const std::string& title, std::vector<BYTE>& block)
{
    for (char c : title)
        if (c <= 0)
            return false;
    const size_t n = title.size();
    // The width changes with the length, so lengths are tried in turn. "Site" needs 4 x 13 = 52
    // bits at length 4, where only 32 exist, and fails at 5, 6 and 7 too; at 8 the width drops to
    // 9 and 36 bits fit into 64.
    for (size_t length = n; length <= kProtectedBlockSize; ++length) {
        const size_t width = static_cast<size_t>(GetProtectedCodeWidth(length));
        if (n * width > 8 * length)
            continue;
        block.assign(length, 0);
        for (size_t i = 0; i < n; ++i) {
            const unsigned code = static_cast<unsigned>(static_cast<unsigned char>(title[i])) << 1;
            for (size_t b = 0; b < 8; ++b) {
                if (code & (1u << b)) {
                    const size_t bit = i * width + b;
                    block[bit / 8] |= static_cast<BYTE>(1u << (bit % 8));
                }
            }
        }
        return true;
    }
    return false;
}

} // namespace OFNS
