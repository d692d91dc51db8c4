#include "console/phone/SitePhoneCenter.h"

#include "core/base/KxLogger.h"
#include "site/sensors/Sensor.h"

KX_BUILD_STAMP();

CSitePhoneCenter::CSitePhoneCenter(CSensorArray& site, bool startThreads) : m_site(site)
{
    m_center.Create(this, startThreads);
}

CSitePhoneCenter::~CSitePhoneCenter() { Stop(); }

void CSitePhoneCenter::OnAlarm(int sensorIndex)
{
    if (!m_stopped)
        m_center.OnAlarm(sensorIndex);
}

void CSitePhoneCenter::Reset()
{
    if (!m_stopped)
        m_center.Reset();
}

void CSitePhoneCenter::Stop()
{
    if (m_stopped)
        return;
    m_stopped = true;
    m_center.Destroy();
}

std::string CSitePhoneCenter::GetSensorName(int index) const
{
    const CSensor* s = m_site.GetSensor(index);
    return s ? s->GetName() : std::string();
}

PhoneCenterFactory SitePhoneCenterFactory(bool startThreads)
{
    return [startThreads](CSensorArray& site) -> std::unique_ptr<ISitePhoneCenter> {
        return std::make_unique<CSitePhoneCenter>(site, startThreads);
    };
}
