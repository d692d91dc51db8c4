// MIC1-300 on the device-object tree and on its line (9600 8O1, rate switched live by
// the set-up sequence).
#pragma once

#include "drivers/ptz/base/KxNetDevicePTZ.h"
#include "drivers/ptz/base/KxNetSocketPTZ.h"
#include "drivers/ptz/mic/KxDevicePTZMic1300.h"
#include "drivers/ptz/mic/KxProtocolMic1300.h"

class CKxNetDeviceMic1300PTZ : public CKxNetDevicePTZT<CKxDevicePTZMic1300>
{
public:
    CKxNetDeviceMic1300PTZ() : CKxNetDevicePTZT("CKxNetDeviceMic1300PTZ", 0) {}
    // Off the line before this object goes: the line thread may be in DeviceProc.
    ~CKxNetDeviceMic1300PTZ() override { UnlinkSocket(); }

    void OnEvtSetAddress(BYTE newAddress) override;
    void OnEvtSetupDone() override;
    void OnEvtLineSpeed(int slow) override;

protected:
    bool ServeMakeCommand(int code, const CKxNetMessagePTZ& in) override;
};

inline constexpr KxPtzLineParams KX_PTZ_LINE_MIC1300{9600, 8, KX_ODDPARITY, KX_ONESTOPBIT, 1024, 1024};

class CKxNetSocketMic1300PTZ : public CKxNetSocketPTZT<CKxProtocolMic1300>
{
public:
    CKxNetSocketMic1300PTZ() : CKxNetSocketPTZT(KX_PTZ_LINE_MIC1300) {}
    // Changes the port's rate when it differs. 1/0.
    int SetBaudRate(int baud) override;
};
