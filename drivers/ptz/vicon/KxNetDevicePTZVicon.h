// Vicon S2000 on the device-object tree and on its line (19200 8N1).
#pragma once

#include "drivers/ptz/base/KxNetDevicePTZ.h"
#include "drivers/ptz/base/KxNetSocketPTZ.h"
#include "drivers/ptz/vicon/KxDevicePTZVicon.h"
#include "drivers/ptz/vicon/KxProtocolVicon.h"

class CKxNetDevicePTZVicon : public CKxNetDevicePTZT<CKxDevicePTZVicon>
{
public:
    CKxNetDevicePTZVicon() : CKxNetDevicePTZT("CKxNetDevicePTZVicon", 1) {}
    // Off the line before this object goes: the line thread may be in DeviceProc.
    ~CKxNetDevicePTZVicon() override { UnlinkSocket(); }

    void OnEvtInitDone() override
    {
        OutMessage().BuildEvt143();
        SendEvent("OnEvtInitDone", "%s", "");
    }
};

inline constexpr KxPtzLineParams KX_PTZ_LINE_VICON{19200, 8, KX_NOPARITY, KX_ONESTOPBIT, 1024, 1024};

class CKxNetSocketPTZVicon : public CKxNetSocketPTZT<CKxProtocolVicon>
{
public:
    CKxNetSocketPTZVicon() : CKxNetSocketPTZT(KX_PTZ_LINE_VICON) {}
};
