// What the schedule needs of the site: its KXS sensors by index and their hidden-zone
// switch. The site's KXS sensor and its sensor list implement these.
#pragma once

#include "platform/WinTypes.h"

#include <string>

class IKxHiddenZoneSwitch
{
public:
    virtual ~IKxHiddenZoneSwitch() = default;
    // The sensor's name, as the schedule's entries name it.
    virtual std::string GetHiddenZoneSensorName() const = 0;
    // zone 0 to 4 switches hidden zone 1 to 5.
    virtual void SwitchHZ(int zone, BOOL on) = 0;
};

class IKxHiddenZoneSensors
{
public:
    virtual ~IKxHiddenZoneSensors() = default;
    // The KXS sensor at this position of the site's sensor list; null for any other
    // index (no sensor there, or not a KXS sensor).
    virtual IKxHiddenZoneSwitch* GetHiddenZoneSwitch(int sensorIndex) = 0;
};
