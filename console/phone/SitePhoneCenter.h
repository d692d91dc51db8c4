// The phone call list over the running site: the sensor array makes it in its load and
// stops it, list saved and modems closed, before any of its sensors goes.
#pragma once

#include "console/phone/PhoneCallCenter.h"
#include "site/array/SensorArray.h"

class CSitePhoneCenter : public ISitePhoneCenter, public IPhoneSite
{
public:
    // Creates the call centres (threads off for tests) and reads the list.
    CSitePhoneCenter(CSensorArray& site, bool startThreads);
    ~CSitePhoneCenter() override;

    void OnAlarm(int sensorIndex) override;
    void Reset() override;
    void Stop() override;

    int GetSensorCount() const override { return m_site.GetSensorCount(); }
    std::string GetSensorName(int index) const override;
    std::string GetSiteFolder() const override { return m_site.GetSiteFolder(); }

    CPhoneCallCenter& GetCallCenter() { return m_center; }

private:
    CSensorArray& m_site;
    CPhoneCallCenter m_center;
    bool m_stopped = false;
};

// What CSensorArray::SetPhoneCenterFactory takes.
PhoneCenterFactory SitePhoneCenterFactory(bool startThreads = true);
