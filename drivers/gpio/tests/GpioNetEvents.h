// The events a GPIO net device sends up to the owner under test.
#pragma once

#include "core/net/KxNetObject.h"
#include "drivers/gpio/KxNetMessageGPIO.h"
#include "tests/kit/Waits.h"

#include <chrono>
#include <cstring>
#include <vector>

namespace gpiotest {

struct Got
{
    int code = -1;
    int destination = 0;
    int source = 0;
    std::vector<BYTE> args;
    int Int(int i) const
    {
        int v = 0;
        std::memcpy(&v, args.data() + 4 * i, 4);
        return v;
    }
};

// The next event at the owner, waiting up to timeoutMs of real time.
inline bool NextEvent(CKxNetObject& owner, Got& got, int timeoutMs = kit::kEventuallyMs)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    CKxNetMessage msg;
    while (!owner.PopMessage(msg))
    {
        if (std::chrono::steady_clock::now() > end)
            return false;
        owner.GetMessageEvent()->Wait(10);
    }
    got.code = msg.GetCode();
    got.destination = msg.GetDestination();
    got.source = msg.GetSource();
    got.args.assign(msg.GetData() + 1, msg.GetData() + msg.GetSize());
    return true;
}

} // namespace gpiotest
