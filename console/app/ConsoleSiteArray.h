// The console's view of the running site: the sensor array behind every interface the
// main dialog, the pump, the panes, the dialogs, the report glue and the schedule use.
#pragma once

#include "console/app/ConsoleSite.h"

#include <memory>
#include <vector>

class CSensor;
class CSensorArray;
class CSensorPaneAdapter;

// One object stands behind several interfaces, so the pump, the dialogs, the report and the panes
// work on the same array with the same sensor numbers. The two GetSensor() overloads serve
// different callers: one fills a record for the pump, the other returns the pane adapter.
class CConsoleSite : public IConsoleSite
{
public:
    CConsoleSite();
    // Defined in the .cpp file, where the array, the adapters and Switch are complete types; the
    // unique_ptr members need that to delete them.
    ~CConsoleSite() override;

    // The array stays owned here, so the reference must not be used after this object is gone.
    CSensorArray& GetArray() { return *m_pArray; }

    // IConsoleSite
    void SetDebug(int debug) override;
    // Returns the array's own result; zero means the load failed. SetEventQueue() comes first.
    int Load(const std::string& fileName, int role, CSettings* settings, int demo) override;
    void ActivateLines(int role) override;
    void CheckCameras() override;
    void CheckSensors(const std::function<void()>& drain) override;
    void PollInputs() override;
    int Repair() override;
    void ResetPhone() override;
    void EditPhoneList(QWidget* parent) override;
    void SaveSettings() override;
    SETTINGS_DATA& GetSettingsData() override;
    std::string GetTitle() const override;
    CKxUIMapBackground* GetBackground() override;
    CKxUIMapObject* GetMapObject(int index) override;
    bool GetMapPosition(int index, double& x, double& y) const override;
    int IndexOfMapObject(const CKxUIMapObject* object) const override;
    bool IsKxs(int index) const override;
    CVideoCaptureWnd* GetCameraVideo(int index, void** camera) override;
    void OnDemoVideoTime(int clip, double seconds) override;
    IPaneSensor* GetPaneSensorOf(const void* object) const override;
    bool HasSetupSupervisors() const override;
    int CheckSetupSupervisor(const std::string& name, const std::string& password) override;
    int CheckOperator(const std::string& name) override;

    // IPumpSite
    bool GetSensor(int index, PUMP_SENSOR& out) override;
    void ResetSensor(int index) override;
    void OnPhoneAlarm(int index) override;
    void ProcessRules() override;
    BOOL GetCameraPosition(int index, int placement, double angle, double distance, double* pan, double* tilt,
                           double* zoom) override;
    double GetCaptureZoomScale() override;

    // IDialogSite
    int GetSensorCount() const override;
    std::string GetSensorName(int index) const override;
    bool IsResettableKxs(int index) const override;
    void Reset(int index) override;
    void CmdResetKxs(int index) override;
    int GetZoneCount() const override;
    std::string GetZoneName(int zone) const override;
    bool GetZoneSound(int zone) const override;
    void SetZoneSound(int zone, bool sound) override;
    int GetSocketCount() const override;
    CSocket* GetSocket(int index) const override;

    // IReportSite
    void GetSensorPosition(int index, float& x, float& y) const override;
    double GetSensorHeading(int index) const override;
    double GetWorldWidth() const override;
    int GetBackgroundWidth() const override;
    int GetBackgroundHeight() const override;
    bool IsModified() const override;
    void SetModified(bool modified) override;
    void DrawBackground(QPainter* dc, const RECT& rect) override;

    // IPaneSite
    IPaneSensor* GetSensor(int index) const override;
    bool GetTroubleListOption() const override;

    // IKxHiddenZoneSensors
    IKxHiddenZoneSwitch* GetHiddenZoneSwitch(int index) override;

private:
    // Null for an index out of range.
    CSensor* Sensor(int index) const;
    class Switch;

    // Declared before m_panes: members are destroyed in reverse order, which agrees with the order
    // the destructor spells out.
    std::unique_ptr<CSensorArray> m_pArray;
    // Element i adapts sensor i; filled by a successful Load() and empty before it.
    std::vector<std::unique_ptr<CSensorPaneAdapter>> m_panes;
    // Created once in the constructor and aimed at a new sensor by each successful
    // GetHiddenZoneSwitch().
    std::unique_ptr<Switch> m_pSwitch;
};
