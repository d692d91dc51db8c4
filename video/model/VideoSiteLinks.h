// What the video model needs of the site above it. The sensor array and the sensors
// implement these; the video model never sees their classes.
#pragma once

#include "drivers/doppler/KxNetMessageDopler.h"

// The sensor array that owns the video devices.
class IVideoSite
{
public:
    virtual ~IVideoSite() = default;
    // The iris of every PTZ camera by day and by night (fractions, 1.0 = full scale).
    virtual double GetIrisDayValue() const = 0;
    virtual double GetIrisNightValue() const = 0;
};

// A sensor that a PTZ camera forwards its Doppler notifications to.
class IVideoSensor
{
public:
    enum : int { KIND_KXS = 2 };

    virtual ~IVideoSensor() = default;
    // The sensor's kind (2 KXS, 4 dry contact, 5 TQM); only a KXS sensor takes Doppler data.
    virtual int GetSensorKind() const = 0;
    virtual void SetDoplerSectors(const DOPLER_MASK& sectors) = 0;
    virtual void OnDoplerAlarm(int value, int angle) = 0;
};
