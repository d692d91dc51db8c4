/*
 * Answers the video code's questions about the site by passing them on to a sensor array. The
 * array is held by reference, so it must outlive this object. Little is decided here: null sensors
 * get neutral answers, demo time can be held back, and pictures go to a store function that may be
 * unset.
 */
#include "video/base/SensorArrayVideoSite.h"

#include "core/base/KxLogger.h"
#include "site/array/SensorArray.h"
#include "site/sensors/Sensor.h"

KX_BUILD_STAMP();

int CSensorArrayVideoSite::IsDemo() const { return m_array.IsDemo(); }
std::string CSensorArrayVideoSite::GetSiteFolder() const { return m_array.GetSiteFolder(); }
const SETTINGS_DATA* CSensorArrayVideoSite::GetSettingsData() const { return &m_array.GetSettingsData(); }
int CSensorArrayVideoSite::GetCameraCount() const { return m_array.GetCameraCount(); }
CVideoCamera* CSensorArrayVideoSite::GetCamera(int index) const { return m_array.GetCamera(index); }
int CSensorArrayVideoSite::GetCaptureCount() const { return m_array.GetCaptureCount(); }
CVideoCaptureDevice* CSensorArrayVideoSite::GetCapture(int index) const { return m_array.GetCapture(index); }
int CSensorArrayVideoSite::GetSensorCount() const { return m_array.GetSensorCount(); }
CSensor* CSensorArrayVideoSite::GetSensor(int index) const { return m_array.GetSensor(index); }

CVideoCamera* CSensorArrayVideoSite::GetSensorCamera(const CSensor* sensor) const
{
    return sensor ? sensor->GetCamera() : nullptr;
}

// A null sensor counts as one without images, so callers need no test of their own.
int CSensorArrayVideoSite::GetSensorImageCount(const CSensor* sensor) const
{
    return sensor ? sensor->GetImageCount() : 0;
}

void CSensorArrayVideoSite::OnDemoVideoTime(int clip, double seconds)
{
    if (m_bForwardDemoTime)
        m_array.OnDemoVideoTime(clip, seconds);
}

CEventQueue* CSensorArrayVideoSite::GetEventQueue() { return m_array.GetEventQueue(); }

// Calling an empty std::function would throw, so without a store the answer is 0, not stored.
int CSensorArrayVideoSite::StoreImage(CKxImageJPEG& jpeg, int64_t reportKey)
{
    return m_store ? m_store(jpeg, reportKey) : 0;
}

IRIS_SETTINGS CSensorArrayVideoSite::GetIrisSettings() const
{
    IRIS_SETTINGS i;
    // The array fills six separate values, day before night and each as hour, minute, value.
    // SetIrisSettings passes them in the same order, and the two must stay in step.
    m_array.GetIrisSettings(&i.dayHour, &i.dayMinute, &i.dayValue, &i.nightHour, &i.nightMinute, &i.nightValue);
    return i;
}

void CSensorArrayVideoSite::SetIrisSettings(const IRIS_SETTINGS& i)
{
    m_array.SetIrisSettings(i.dayHour, i.dayMinute, i.dayValue, i.nightHour, i.nightMinute, i.nightValue);
}
