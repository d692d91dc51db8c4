// What the video base, the alarm capture and the video panels need of the site above
// them. The sensor array (or the console over it) implements it; the video floor never
// sees the array's classes, and the tests use fakes.
#pragma once

#include "site/events/Event.h"
#include "site/settings/Settings.h"

#include <QImage>

#include <cstdint>
#include <string>

class CKxImageJPEG;
class CSensor;
class CVideoCamera;
class CVideoCaptureDevice;

class IVideoBaseSite
{
public:
    virtual ~IVideoBaseSite() = default;

    virtual int IsDemo() const = 0;
    // The folder of the setup file; the demo movies are looked for there first.
    virtual std::string GetSiteFolder() const = 0;
    // Caption font and colour of the video windows; outlives every window.
    virtual const SETTINGS_DATA* GetSettingsData() const = 0;

    virtual int GetCameraCount() const = 0;
    virtual CVideoCamera* GetCamera(int index) const = 0;
    virtual int GetCaptureCount() const = 0;
    virtual CVideoCaptureDevice* GetCapture(int index) const = 0;
    virtual int GetSensorCount() const = 0;
    virtual CSensor* GetSensor(int index) const = 0;
    // The camera a sensor's alarm shows and the pictures it takes per alarm.
    virtual CVideoCamera* GetSensorCamera(const CSensor* sensor) const = 0;
    virtual int GetSensorImageCount(const CSensor* sensor) const = 0;

    // The demo target generator: clip index and its play time in seconds.
    virtual void OnDemoVideoTime(int clip, double seconds) = 0;
    virtual CEventQueue* GetEventQueue() = 0;
    // The report engine: a picture of the event stored under reportKey; 1 when stored.
    virtual int StoreImage(CKxImageJPEG& jpeg, int64_t reportKey) = 0;

    // Day and night iris of the PTZ cameras; the setter stores them.
    virtual IRIS_SETTINGS GetIrisSettings() const = 0;
    virtual void SetIrisSettings(const IRIS_SETTINGS& iris) = 0;
};

// The picture a kind-21 record carries: a deep copy of the stored frame.
class CVideoPicture : public CEventPicture
{
public:
    explicit CVideoPicture(QImage image) : m_Image(std::move(image)) {}
    const QImage& GetImage() const { return m_Image; }

private:
    QImage m_Image;
};
