// The Dunmere camera with its Doppler radar. It has no line of its own: it sits on the
// multi-drop line, which polls without pause, so its commands are only queued.
#pragma once

#include "devices/adapters/DeviceCamera.h"
#include "drivers/ptz/dunmere/KxNetDevicePTZDunmere.h"

class CDeviceCameraDunmere : public CDeviceCameraT<CKxNetDevicePTZDunmere, CDeviceMD, CKxNetMessageDopler>
{
public:
    CDeviceCameraDunmere();
    ~CDeviceCameraDunmere() override;

protected:
    int WakesLine() const override { return 0; }
    // The Doppler records: 10 reads the sectors, 11 switches the radar.
    bool BuildMakeRequest(const PTZEVENT& ev, CKxNetMessageDopler& msg) override;
    // Sectors (16), the radar's settings (143, 144) and its alarms (147).
    bool ReportMakeEvent(const CKxNetMessageDopler& msg) override;
};
