// What the main dialog asks of the site model and of the video manager. The site
// adapter over the sensor array implements the first, the video base the second; tests
// give fakes. Every part is optional to the dialog: a missing one is skipped.
#pragma once

#include "console/dialogs/DialogSite.h"
#include "console/panes/PaneSensor.h"
#include "console/report/Report.h"
#include "console/shell/EventPump.h"
#include "schedule/HiddenZoneSwitch.h"
#include "site/settings/Settings.h"

#include <functional>
#include <memory>
#include <string>

class CEventQueue;
class CKxImageJPEG;
class CKxUIMapBackground;
class CKxUIMapObject;
class CSettings;
class CVideoCaptureWnd;
class CDDVideoWnd;
class CVideoFrameWnd;
class CVideoListWnd;
class QWidget;

class IConsoleSite : public IPumpSite,
                     public IDialogSite,
                     public IReportSite,
                     public IPaneSite,
                     public IKxHiddenZoneSensors
{
public:
    bool GetSensor(int index, PUMP_SENSOR& out) override = 0;
    IPaneSensor* GetSensor(int index) const override = 0;
    // Line roles.
    enum : int { ROLE_HOST = 0, ROLE_PAUSE = 4 };

    int GetSensorCount() const override = 0;
    std::string GetSensorName(int index) const override = 0;

    void SetEventQueue(CEventQueue* queue) { m_pQueue = queue; }
    CEventQueue* GetEventQueue() override { return m_pQueue; }
    virtual void SetDebug(int debug) = 0;
    // Builds the site and starts its lines; 0 on failure (the partial site is stopped
    // when the object goes).
    virtual int Load(const std::string& fileName, int role, CSettings* settings, int demo) = 0;

    virtual void ActivateLines(int role) = 0;
    virtual void CheckCameras() = 0;
    // Every sensor's check; drain takes in what is queued when the queue fills meanwhile.
    virtual void CheckSensors(const std::function<void()>& drain) = 0;
    virtual void PollInputs() = 0;
    virtual int Repair() = 0;
    virtual void ResetPhone() = 0;
    // The phone call list's editor, modal over parent.
    virtual void EditPhoneList(QWidget* parent) = 0;
    // Stores the site's settings record (after Options).
    virtual void SaveSettings() = 0;

    virtual SETTINGS_DATA& GetSettingsData() = 0;
    virtual std::string GetTitle() const = 0;
    // The map background, or null when the site has none.
    virtual CKxUIMapBackground* GetBackground() = 0;
    // A sensor's map object and map position; null / false for a bad index.
    virtual CKxUIMapObject* GetMapObject(int index) = 0;
    virtual bool GetMapPosition(int index, double& x, double& y) const = 0;
    // The sensor whose map object this is, or -1.
    virtual int IndexOfMapObject(const CKxUIMapObject* object) const = 0;
    virtual bool IsKxs(int index) const = 0;
    // The sensor's camera and its window in the video manager, or null (logged by the
    // caller).
    virtual CVideoCaptureWnd* GetCameraVideo(int index, void** camera) = 0;
    // The trouble list's view of the sensor a kind-21 record names, or null.
    virtual IPaneSensor* GetPaneSensorOf(const void* object) const = 0;
    // The demo movies' play time (seconds into clip 0 or 1) drives the demo targets.
    virtual void OnDemoVideoTime(int clip, double seconds) = 0;

    // Supervisors and operators of the setup file: exact names and passwords.
    virtual bool HasSetupSupervisors() const = 0;
    virtual int CheckSetupSupervisor(const std::string& name, const std::string& password) = 0;
    virtual int CheckOperator(const std::string& name) = 0;

private:
    CEventQueue* m_pQueue = nullptr;
};

class IConsoleVideo
{
public:
    virtual ~IConsoleVideo() = default;
    // Where the alarm pictures are stored (the report engine), before Create.
    virtual void SetImageStore(std::function<int(CKxImageJPEG& jpeg, int64_t reportKey)> store) = 0;
    // The camera navigation panel, a child of parent (null when there is none).
    virtual QWidget* CreateNavigatePanel(QWidget* parent) = 0;
    virtual void UpdateNavigate(BOOL blink) = 0;
    // Capture boards or demo movies; 0 when there are too few capture inputs.
    virtual int Create(QWidget* parent, CSettings* settings) = 0;
    virtual int GetVideoWndCount() const = 0;
    virtual CDDVideoWnd* GetVideoWnd(int i) const = 0;
    virtual void SetWindows(CVideoFrameWnd* main, CVideoListWnd* list) = 0;
    virtual void Initialize() = 0;
    virtual void SetControlledVideo(CVideoCaptureWnd* window) = 0;
    virtual void UpdateFonts() = 0;
    // The alarm image capture.
    virtual void Capture(const CAPTURE_REQUEST& request) = 0;
    virtual void CheckState() = 0;
    virtual void EditSettings(QWidget* parent) = 0;
    // Stores the video settings and stops every stream.
    virtual void Destroy() = 0;
};
