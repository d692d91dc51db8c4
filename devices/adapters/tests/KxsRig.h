// The multi-drop KXS device with the wire step left out: requests stay in the net
// device's queue and only the dispatcher and the request steps run.
#pragma once

#include "devices/adapters/DeviceKXSm.h"

#include <cstdint>

namespace adtest {

class KxsRig : public CDeviceKXSm
{
public:
    int NetDeviceProc(CKxNetSocket*, CKxProtocol*) override
    {
        ++netSteps;
        return 1;
    }
    int64_t netSteps = 0;
};

} // namespace adtest
