/*
 * Packs and unpacks GPIO message arguments: one pin and value, or a count followed by such pairs.
 * GetPinStates checks the announced count against the block, and GetPinState relies on that check.
 */
#include "drivers/gpio/KxNetMessageGPIO.h"

#include "core/base/KxLogger.h"

#include <cstring>

KX_BUILD_STAMP();

namespace {

int32_t ReadI32(const BYTE* p)
{
    // Built bytewise, low byte first, as a list starts at offset 1 and need not be aligned: 01 02
    // 00 00 gives 513.
    uint32_t v = static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
                 (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
    return static_cast<int32_t>(v);
}

} // namespace

int CKxNetMessageGPIO::BuildPair(int code, int a, int b)
{
    int32_t v[2] = {a, b};
    return Build(code, v, 8, 1);
}

int CKxNetMessageGPIO::BuildList(int code, const int32_t* list)
{
    if (!list || list[0] < 0)
        return 0;
    // In size_t: 4 + 8 x count wraps an int long before a block could hold it.
    const size_t length = 4 + 8 * static_cast<size_t>(list[0]);
    if (length > kMaxListBytes)
    {
        CKxLogger::Log(0, KX_ERROR, this, "CKxNetMessageGPIO::BuildList", "list of %d pairs refused", list[0]);
        return 0;
    }
    // The limit keeps length at 524292 or less, so the cast loses nothing.
    return Build(code, list, static_cast<int>(length), 1);
}

int CKxNetMessageGPIO::GetPinValue(int* pin, int* value) const
{
    int32_t v[2];
    if (!GetArgs(v, 8))
        return 0;
    if (pin)
        *pin = v[0];
    if (value)
        *value = v[1];
    return 1;
}

const BYTE* CKxNetMessageGPIO::GetPinStates(int* count) const
{
    if (!m_pData || m_nSize < 5)
        return nullptr;
    const int32_t n = ReadI32(m_pData + 1);
    // Compare in 64 bits: a huge count must not wrap the product.
    if (n < 0 || static_cast<int64_t>(m_nSize) < 5 + 8 * static_cast<int64_t>(n))
        return nullptr;
    if (count)
        *count = n;
    // Points past the code byte into the message's own block, so it must not outlive that block.
    return m_pData + 1;
}

void CKxNetMessageGPIO::GetPinState(const BYTE* states, int index, int* pin, int* value)
{
    // index is not checked and must be below the count; pair 2 starts at byte 20.
    const BYTE* p = states + 4 + 8 * static_cast<size_t>(index);
    if (pin)
        *pin = ReadI32(p);
    if (value)
        *value = ReadI32(p + 4);
}
