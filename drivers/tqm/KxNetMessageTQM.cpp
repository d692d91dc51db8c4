#include "drivers/tqm/KxNetMessageTQM.h"

#include "core/base/KxLogger.h"

#include <cstring>

KX_BUILD_STAMP();

namespace {

int BuildThreeInts(CKxNetMessage& msg, int code, int a, int b, int c)
{
    int32_t v[3] = {a, b, c};
    return msg.Build(code, v, 12, 1);
}

} // namespace

int CKxNetMessageTQM::BuildCmdBroadcastQuery(int a, int b, int c)
{
    return BuildThreeInts(*this, CMD_BROADCAST_QUERY, a, b, c);
}

int CKxNetMessageTQM::BuildCmdBroadcastSet(int a, int b, int c)
{
    return BuildThreeInts(*this, CMD_BROADCAST_SET, a, b, c);
}

int CKxNetMessageTQM::BuildCmdSetBlock(int a, int b, int c)
{
    return BuildThreeInts(*this, CMD_SET_BLOCK, a, b, c);
}

int CKxNetMessageTQM::BuildCmdSetFlags(int x, int y)
{
    return BuildIntPair(CMD_SET_FLAGS, x, y);
}

int CKxNetMessageTQM::BuildCmdSetSetting(const BYTE head[8], double x)
{
    BYTE block[16];
    std::memcpy(block, head, 8);
    std::memcpy(block + 8, &x, 8);
    return Build(CMD_SET_SETTING, block, 16, 1);
}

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
