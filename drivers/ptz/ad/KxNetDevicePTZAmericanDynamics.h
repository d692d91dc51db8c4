// American Dynamics on the device-object tree and on its line (4800 8N1).
#pragma once

#include "drivers/ptz/ad/KxDevicePTZAmericanDynamics.h"
#include "drivers/ptz/ad/KxProtocolAD.h"
#include "drivers/ptz/base/KxNetDevicePTZ.h"
#include "drivers/ptz/base/KxNetSocketPTZ.h"

class CKxNetDevicePTZAmericanDynamics : public CKxNetDevicePTZT<CKxDevicePTZAmericanDynamics>
{
public:
    CKxNetDevicePTZAmericanDynamics() : CKxNetDevicePTZT("CKxNetDevicePTZAmericanDynamics", 1) {}
    // Off the line before this object goes: the line thread may be in DeviceProc.
    ~CKxNetDevicePTZAmericanDynamics() override { UnlinkSocket(); }
};

inline constexpr KxPtzLineParams KX_PTZ_LINE_AMERICAN_DYNAMICS{4800, 8, KX_NOPARITY, KX_ONESTOPBIT, 1024, 1024};

class CKxNetSocketPTZAmericanDynamics : public CKxNetSocketPTZT<CKxProtocolAD>
{
public:
    CKxNetSocketPTZAmericanDynamics() : CKxNetSocketPTZT(KX_PTZ_LINE_AMERICAN_DYNAMICS) {}
};
