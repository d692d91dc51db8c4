/*
 * Lays out event arguments that come as separate values in one contiguous local block, eight bytes
 * plus an int or two values side by side, and hands it to Build.
 */
#include "drivers/tqm/KxNetMessageTQM.h"

#include "core/base/KxLogger.h"

#include <cstring>

KX_BUILD_STAMP();

int CKxNetMessageTQM::BuildEvtGetLevels(double a, double b)
{
    double v[2] = {a, b};
    return Build(EVT_GET_LEVELS, v, 16, 1);
}

int CKxNetMessageTQM::BuildBlockInt(int code, const BYTE data[8], int value)
{
    BYTE block[12];
    std::memcpy(block, data, 8);
    std::memcpy(block + 8, &value, 4);
    return Build(code, block, 12, 1);
}

int CKxNetMessageTQM::BuildIntPair(int code, int a, int b)
{
    int32_t v[2] = {a, b};
    return Build(code, v, 8, 1);
}
