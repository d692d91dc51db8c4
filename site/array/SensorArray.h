// The running site: every line, device, camera, matrix, capture device, digital link,
// sensor and zone built from the setup file, the map background and the site's options.
// Built by Load on the UI thread, driven by the main dialog's 50 ms and 250 ms timers.
#pragma once

#include "devices/Socket.h"
#include "map/KxUIMapBackground.h"
#include "site/config/SetupNotifier.h"
#include "site/sensors/SensorSite.h"
#include "site/sensors/Zone.h"
#include "site/settings/Settings.h"
#include "video/model/VideoSiteLinks.h"

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class CDevice;
class CDirectInput;
class CDirectOutput;
class CEventQueue;
class CKxMemoryDC;
class CKxNetSocket;
class CSensor;
class CSensorKXS;
class CSocket;
class CVideoCamera;
class CVideoCameraPTZ;
class CVideoCaptureDevice;
class CVideoMatrix;
class QPainter;

namespace OFNS {
class CObjectFactory;
class COFDevice;
} // namespace OFNS

// The supervisor check of protected commands; the console's logon implements it.
class ISupervisorCheck
{
public:
    virtual ~ISupervisorCheck() = default;
    virtual int CheckSupervisor(const std::string& name, const std::string& password) = 0;
};

// The phone call centre as the site holds it. The console makes it over the site (its
// list names the site's sensors) and the site stops it before any sensor goes.
class ISitePhoneCenter
{
public:
    virtual ~ISitePhoneCenter() = default;
    virtual void OnAlarm(int sensorIndex) = 0;
    virtual void Reset() = 0;
    // Stops the call centres and their modems; called once, before the sensors go.
    virtual void Stop() = 0;
};

class CSensorArray;
using PhoneCenterFactory = std::function<std::unique_ptr<ISitePhoneCenter>(CSensorArray& site)>;

// Where the run-time objects of one configuration object are (filled by Load).
struct SITE_OBJECT
{
    CDevice* device = nullptr;            // the device, or the line's own device (dry contacts)
    CSocket* line = nullptr;              // socket objects
    CVideoCamera* camera = nullptr;       // types 0, 3, 10, 11
    CVideoMatrix* matrix[2] = {};         // type 4 (first), type 2 (both)
    CVideoCaptureDevice* capture = nullptr; // type 6
    CSensor* sensor = nullptr;            // types 7, 8, 9
};

class CSensorArray : public ISocketOwner, public IVideoSite, public ISensorSite, public ISensorList
{
public:
    // Line roles of ActivateLines.
    enum : int { ROLE_STARTUP = 0, ROLE_SHUTDOWN = 4 };

    CSensorArray();
    ~CSensorArray() override;
    CSensorArray(const CSensorArray&) = delete;
    CSensorArray& operator=(const CSensorArray&) = delete;

    // ---- building (before Load) ----
    void SetEventQueue(CEventQueue* queue) { m_pEventQueue.store(queue); }
    void SetNotifier(OFNS::ISetupNotifier* notifier) { m_pNotifier = notifier; }
    void SetPhoneCenterFactory(PhoneCenterFactory factory) { m_phoneFactory = std::move(factory); }
    void SetSupervisorCheck(ISupervisorCheck* check) { m_pSupervisorCheck = check; }
    void SetDebug(int debug) { m_nDebug = debug; }
    int GetDebug() const { return m_nDebug; }

    // Builds the site from the setup file. 1 when the build ran to its end, also when the
    // file could not be opened (an empty site, reported to the operator and logged); 0
    // when the reader refused the file (damaged, another version, too large: nothing is
    // built) and after any other error.
    int Load(const std::string& fileName, int role, CSettings* settings, int demo);
    // The build from a setup already read (after its "OF.Serialize passed"); Load's
    // result. Tests and fuzzing build from a factory of their own.
    int Build(OFNS::CObjectFactory& factory, int demo);

    // Shutdown: stops the phone centre, then every line thread and joins it (the lines
    // go), before anything a thread may reach is freed. The destructor does it too, as
    // does a failed load.
    void StopThreads();

    // ---- running (UI thread) ----
    void ActivateLines(int role);
    void Reset(CSensor* sensor);
    // Every sensor's own check. A large site's checks post more than the event queue
    // holds (every sensor's first state at start): whenever the queue is half full
    // between two sensors, drain is called to take in what is queued, so none is dropped.
    int CheckSensors(const std::function<void()>& drain = {});
    int PollInputs();
    int CheckCameras();
    int ProcessRules() { return 1; }
    int CheckOperator(const std::string& name) const;
    int CheckSupervisor(const std::string& name, const std::string& password);
    void OnDemoVideoTime(int clip, double seconds);
    int DrawBackground(QPainter* dc, const RECT* rect);
    void SaveSettings();
    int Repair();
    void SetModified(BOOL modified) { m_bModified.store(modified ? 1 : 0); }
    void SetModified() override { SetModified(TRUE); }
    BOOL IsModified() const { return m_bModified.load(); }

    void GetIrisSettings(int* dayHour, int* dayMinute, double* dayValue, int* nightHour, int* nightMinute,
                         double* nightValue) const;
    void SetIrisSettings(int dayHour, int dayMinute, double dayValue, int nightHour, int nightMinute,
                         double nightValue);
    // The iris period of a local time: TRUE by day (day start <= now < night start).
    BOOL IsIrisDay(int hour, int minute) const;

    // ---- ISocketOwner ----
    CEventQueue* GetEventQueue() override { return m_pEventQueue.load(); }
    int IsDemo() const override { return m_nDemo; }
    int GetHostSensorCount() const override;
    IHostLinkSensor* GetHostSensor(int index) const override;
    // ---- IVideoSite ----
    double GetIrisDayValue() const override { return m_iris.dayValue; }
    double GetIrisNightValue() const override { return m_iris.nightValue; }

    // ---- what the site holds ----
    int GetSensorCount() const override { return static_cast<int>(m_sensors.size()); }
    CSensor* GetSensor(int index) const override;
    int GetZoneCount() const { return static_cast<int>(m_zones.size()); }
    CZone* GetZone(int index) const;
    int GetLineCount() const { return static_cast<int>(m_lines.size()); }
    CSocket* GetLine(int index) const;
    int GetCameraCount() const { return static_cast<int>(m_cameras.size()); }
    CVideoCamera* GetCamera(int index) const;
    int GetMatrixCount() const { return static_cast<int>(m_matrices.size()); }
    CVideoMatrix* GetMatrix(int index) const;
    int GetCaptureCount() const { return static_cast<int>(m_captures.size()); }
    CVideoCaptureDevice* GetCapture(int index) const;
    int GetDeviceCount() const { return static_cast<int>(m_devices.size()); }
    CDevice* GetDevice(int index) const;
    int GetTemplateCount() const { return static_cast<int>(m_templates.size()); }
    const CKxMemoryDC* GetTemplatePicture(int index) const;
    // The run-time objects of configuration object index of group type; null when none.
    const SITE_OBJECT* GetSiteObject(int type, int index) const;

    CKxUIMapBackground& GetBackground() { return m_Background; }
    double GetWorldWidth() const { return m_dWorldWidth; }
    const std::string& GetTitle() const { return m_strTitle; }
    int GetOptionFlag() const { return m_nOptionFlag; }
    const std::string& GetFileName() const { return m_strFileName; }
    // The folder of the setup file ("." for a bare name).
    std::string GetSiteFolder() const;
    SETTINGS_DATA& GetSettingsData() { return m_settings; }
    CSettings* GetSettingsStore() const { return m_pSettings; }
    ISitePhoneCenter* GetPhoneCenter() const { return m_pPhoneCenter.get(); }
    BYTE GetSupervisorCheckFlag() const { return m_nSupervisorCheck; }
    // The setup file could not be opened or was refused: no site is watched.
    bool HadFileError() const { return m_bFileError; }

    // Lines and devices made elsewhere join the site as if loaded (tests, tools).
    CSocket* AdoptLine(std::unique_ptr<CSocket> line);
    CDevice* AdoptDevice(std::unique_ptr<CDevice> device);

    // Logon lists; the setup file of this version carries none.
    void AddOperator(const std::string& name);
    void AddSupervisor(const std::string& name, const std::string& password);
    bool HasSetupSupervisors() const { return !m_supervisors.empty(); }
    // The setup file's own entries, compared exactly and in time that does not depend on
    // where the password differs.
    int CheckSetupSupervisor(const std::string& name, const std::string& password) const;

    // Iris switch at this local time (the 50 ms check uses the clock's).
    void CheckIris(int hour, int minute);

    // Demo clip state (tests).
    int GetDemoLastSecond(int clip) const;

private:
    struct LOAD_STATE;
    void LoadSettings();
    enum SETUP_READING { SETUP_READ, SETUP_NOT_OPENED, SETUP_REFUSED };
    SETUP_READING ReadSetup(OFNS::CObjectFactory& factory);
    void LoadTemplates(OFNS::CObjectFactory& factory);
    void BuildGroups(OFNS::CObjectFactory& factory);
    void BuildObject(OFNS::CObjectFactory& factory, OFNS::COFDevice& object);
    void BuildRabbit(OFNS::COFDevice& object);
    void BuildSocket(OFNS::COFDevice& object);
    void BuildKXS(OFNS::CObjectFactory& factory, OFNS::COFDevice& object);
    void BuildDryContacts(OFNS::CObjectFactory& factory, OFNS::COFDevice& object);
    void BuildTQM(OFNS::CObjectFactory& factory, OFNS::COFDevice& object);
    void BuildCameraPTZ(OFNS::COFDevice& object);
    void PlaceSensor(OFNS::CObjectFactory& factory, OFNS::COFDevice& object, CSensor* sensor);
    void AttachLines(OFNS::CObjectFactory& factory);
    void AttachLine(OFNS::CObjectFactory& factory, OFNS::COFDevice& socket);
    void LinkPins(OFNS::CObjectFactory& factory);
    void LinkPin(OFNS::CObjectFactory& factory, OFNS::COFDevice& object, size_t position);
    void BuildZone();
    // The lines held while the build attaches devices go on; a multi-drop bus (its
    // sensors report from the first poll) waits for ActivateLines unless all is set.
    void ResumeHeldLines(bool all);
    void MarkSensorsWithoutLine();
    bool HasWorkingLine(CSensor& sensor) const;
    void ReportFileError(const std::string& text);
    SITE_OBJECT& Object(int type, int index);
    void DeleteAll();

    std::vector<std::unique_ptr<CVideoCamera>> m_cameras;
    std::vector<std::unique_ptr<CVideoMatrix>> m_matrices;
    std::vector<std::unique_ptr<CDevice>> m_devices;
    std::vector<std::unique_ptr<CDirectInput>> m_inputs;
    std::vector<std::unique_ptr<CDirectOutput>> m_outputs;
    std::atomic<CEventQueue*> m_pEventQueue{nullptr};
    std::vector<std::unique_ptr<CZone>> m_zones;
    std::vector<std::unique_ptr<CSocket>> m_lines;
    std::vector<std::unique_ptr<CKxMemoryDC>> m_templates;
    std::vector<std::unique_ptr<CSensor>> m_sensors;
    std::vector<std::string> m_operators;
    struct SUPERVISOR
    {
        std::string name;
        std::string password;
    };
    std::vector<SUPERVISOR> m_supervisors;
    BYTE m_nSupervisorCheck = 0;
    std::vector<std::unique_ptr<CVideoCaptureDevice>> m_captures;
    CKxUIMapBackground m_Background;
    int m_nDebug = 0;
    IRIS_SETTINGS m_iris;
    int m_bIrisDayPending = 1;
    int m_bIrisNightPending = 1;
    CSettings* m_pSettings = nullptr;
    int m_nDemo = 0;
    std::array<int, 2> m_demoLast{{0, 0}};
    std::string m_strTitle;
    int m_nOptionFlag = 0;
    SETTINGS_DATA m_settings;
    std::unique_ptr<ISitePhoneCenter> m_pPhoneCenter;
    std::string m_strFileName;
    std::atomic<int> m_bModified{0};

    // Ours: the build's bookkeeping and the site's collaborators.
    std::array<std::vector<SITE_OBJECT>, 13> m_objects;
    int m_nMapWidth = 1000;
    int m_nMapHeight = 1000;
    double m_dWorldWidth = 1000.0;
    OFNS::ISetupNotifier* m_pNotifier = nullptr;
    PhoneCenterFactory m_phoneFactory;
    ISupervisorCheck* m_pSupervisorCheck = nullptr;
    bool m_bFileError = false;
    std::vector<CKxNetSocket*> m_held; // lines paused while the build attaches devices
    bool m_bThreadsStopped = false;
    bool m_bSupervisorOffLogged = false;
};
