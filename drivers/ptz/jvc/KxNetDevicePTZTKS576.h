// JVC TK-S576 on the device-object tree and on its line (9600 8E1).
#pragma once

#include "drivers/ptz/base/KxNetDevicePTZ.h"
#include "drivers/ptz/base/KxNetSocketPTZ.h"
#include "drivers/ptz/jvc/KxDevicePTZTKS576.h"
#include "drivers/ptz/jvc/KxProtocolTKS576.h"

class CKxNetDevicePTZTKS576 : public CKxNetDevicePTZT<CKxDevicePTZTKS576>
{
public:
    CKxNetDevicePTZTKS576() : CKxNetDevicePTZT("CKxNetDevicePTZTKS576", 0) {}
    // Off the line before this object goes: the line thread may be in DeviceProc.
    ~CKxNetDevicePTZTKS576() override { UnlinkSocket(); }

    void OnEvtInitDone() override
    {
        OutMessage().BuildEvt143();
        SendEvent("OnEvtInitDone", "%s", "");
    }

protected:
    bool ServeMakeCommand(int code, const CKxNetMessagePTZ& /*in*/) override
    {
        if (code != CMD_PTZ_13) {
            return false;
        }
        CmdInit();
        return true;
    }
};

inline constexpr KxPtzLineParams KX_PTZ_LINE_TKS576{9600, 8, KX_EVENPARITY, KX_ONESTOPBIT, 1024, 1024};

class CKxNetSocketPTZTKS576 : public CKxNetSocketPTZT<CKxProtocolTKS576>
{
public:
    CKxNetSocketPTZTKS576() : CKxNetSocketPTZT(KX_PTZ_LINE_TKS576) {}
};
