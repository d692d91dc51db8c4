// A PTZ driver whose camera carries a Doppler radar: the radar switch with its two
// parameters, the sector record, and the alarm notification. The base of the
// Dunmere camera driver and of the KXS sensor driver (which relays to its camera).
#pragma once

#include "drivers/doppler/KxNetMessageDopler.h"
#include "drivers/ptz/base/KxDevicePTZ.h"

class CKxDeviceDopler : public CKxDevicePTZ
{
public:
    CKxDeviceDopler() = default;
    ~CKxDeviceDopler() override = default;

    // Notifications, implemented by the net device.
    virtual void OnEvtSetDopler(int on, int parameter1, int parameter2) = 0;
    virtual void OnEvtGetDopler(int on, int parameter1, int parameter2) = 0;
    virtual void OnEvtSetDoplerMask(const DOPLER_MASK& mask) = 0;
    virtual void OnEvtGetDoplerMask(const DOPLER_MASK& mask) = 0;
    virtual void OnEvtDoplerAlarm(int value, int angle) = 0;

    // Posters: 1 when posted, 0 when busy (or, for the mask, a count above 8).
    virtual int CmdSetDopler(int on, int parameter1, int parameter2);
    virtual int CmdGetDopler();
    virtual int CmdSetDoplerMask(const DOPLER_MASK& mask);
    virtual int CmdGetDoplerMask();

    int GetDoplerOn() const { return m_nDoplerOn; }
    int GetDoplerParameter1() const { return m_nDoplerParameter1; }
    int GetDoplerParameter2() const { return m_nDoplerParameter2; }
    const DOPLER_MASK& GetDoplerMask() const { return m_doplerMask; }

protected:
    int m_nDoplerOn = 0;
    int m_nDoplerParameter1 = 0; // an angle in degrees
    int m_nDoplerParameter2 = 0;
    DOPLER_MASK m_doplerMask;
};
