// The video floor's view of the running site: the sensor array behind IVideoBaseSite,
// with the report engine given as a store function. The console and ovra-headless
// both hand this to their video base and alarm capture.
#pragma once

#include "video/base/VideoBaseSite.h"

#include <functional>

class CSensorArray;

class CSensorArrayVideoSite : public IVideoBaseSite
{
public:
    // A picture stored under its report key; 1 when stored.
    using ImageStore = std::function<int(CKxImageJPEG& jpeg, int64_t reportKey)>;

    explicit CSensorArrayVideoSite(CSensorArray& array) : m_array(array) {}

    // Without a store every picture is refused (and still announced).
    void SetImageStore(ImageStore store) { m_store = std::move(store); }
    // Off: the movies' play time does not reach the demo generator (a caller that
    // drives it on a clock of its own).
    void SetForwardDemoTime(bool on) { m_bForwardDemoTime = on; }
    CSensorArray& GetArray() const { return m_array; }

    int IsDemo() const override;
    std::string GetSiteFolder() const override;
    const SETTINGS_DATA* GetSettingsData() const override;
    int GetCameraCount() const override;
    CVideoCamera* GetCamera(int index) const override;
    int GetCaptureCount() const override;
    CVideoCaptureDevice* GetCapture(int index) const override;
    int GetSensorCount() const override;
    CSensor* GetSensor(int index) const override;
    CVideoCamera* GetSensorCamera(const CSensor* sensor) const override;
    int GetSensorImageCount(const CSensor* sensor) const override;
    void OnDemoVideoTime(int clip, double seconds) override;
    CEventQueue* GetEventQueue() override;
    int StoreImage(CKxImageJPEG& jpeg, int64_t reportKey) override;
    IRIS_SETTINGS GetIrisSettings() const override;
    void SetIrisSettings(const IRIS_SETTINGS& iris) override;

private:
    CSensorArray& m_array;
    ImageStore m_store;
    bool m_bForwardDemoTime = true;
};
