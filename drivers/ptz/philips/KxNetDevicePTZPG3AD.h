// Philips G3 AutoDome on the device-object tree and on its line (9600 8N1).
#pragma once

#include "drivers/ptz/base/KxNetDevicePTZ.h"
#include "drivers/ptz/base/KxNetSocketPTZ.h"
#include "drivers/ptz/philips/KxDevicePTZPG3AD.h"
#include "drivers/ptz/philips/KxProtocolPG3AD.h"

class CKxNetDevicePTZPG3AD : public CKxNetDevicePTZT<CKxDevicePTZPG3AD>
{
public:
    CKxNetDevicePTZPG3AD() : CKxNetDevicePTZT("CKxNetDevicePTZPG3AD", 1) {}
    // Off the line before this object goes: the line thread may be in DeviceProc.
    ~CKxNetDevicePTZPG3AD() override { UnlinkSocket(); }
};

inline constexpr KxPtzLineParams KX_PTZ_LINE_PG3AD{9600, 8, KX_NOPARITY, KX_ONESTOPBIT, 1024, 1024};

class CKxNetSocketPTZPG3AD : public CKxNetSocketPTZT<CKxProtocolPG3AD>
{
public:
    CKxNetSocketPTZPG3AD() : CKxNetSocketPTZT(KX_PTZ_LINE_PG3AD) {}
};
