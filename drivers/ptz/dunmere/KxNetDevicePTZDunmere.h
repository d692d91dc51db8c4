// The Dunmere camera as a multi-drop device. Alarms and the silence report go to the
// parent node, so they reach the application with no request outstanding.
#pragma once

#include "drivers/doppler/KxNetMessageDopler.h"
#include "drivers/ptz/base/KxNetDevicePTZ.h"
#include "drivers/ptz/dunmere/KxDevicePTZDunmere.h"

class CKxNetDevicePTZDunmere : public CKxNetDevicePTZT<CKxDevicePTZDunmere, CKxNetDeviceMD, CKxNetMessageDopler>
{
public:
    CKxNetDevicePTZDunmere();
    ~CKxNetDevicePTZDunmere() override;

    int DeviceProc(CKxNetSocket* socket, CKxProtocol* codec) override;
    int LinkParent(CKxNetObject* parent) override;

    void OnEvtSetDopler(int on, int parameter1, int parameter2) override;
    void OnEvtGetDopler(int on, int parameter1, int parameter2) override;
    void OnEvtSetDoplerMask(const DOPLER_MASK& mask) override;
    void OnEvtGetDoplerMask(const DOPLER_MASK& mask) override;
    void OnEvtDoplerAlarm(int value, int angle) override;
    void OnEvtInit() override;

    // The camera's address on the bus and in its payloads (both are kept equal).
    void SetCameraAddress(int address);
    int GetCameraAddress() const { return GetAddress(); }
    // Forwards to the line the device is on (the KXS baud search uses the same path).
    int SetBaudRate(int baud);

protected:
    bool ServeMakeCommand(int code, const CKxNetMessageDopler& in) override;

};
