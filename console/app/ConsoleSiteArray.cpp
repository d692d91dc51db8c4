/*
 * Answers the console's questions about the running site by forwarding them to the sensor array in
 * m_pArray. Callers name sensors by index; Sensor() turns an index into a pointer, or null when it
 * is out of range, so a bad index ends the sensor lookups in a neutral answer such as false, 0 or
 * an empty name. Load() passes the event queue to the array, loads the configuration and then
 * builds the pane adapters in sensor order, so one index means the same sensor in the array and in
 * m_panes.
 */
#include "console/app/ConsoleSiteArray.h"

#include "console/panes/SensorPaneAdapter.h"
#include "console/phone/PhoneDlg.h"
#include "console/phone/SitePhoneCenter.h"
#include "core/base/KxLogger.h"
#include "site/array/SensorArray.h"
#include "site/sensors/Sensor.h"
#include "site/sensors/SensorKXS.h"
#include "site/sensors/Zone.h"
#include "video/model/VideoDevice.h"
#include "video/wnd/VideoWnd.h"

KX_BUILD_STAMP();

// One object serves all sensors: GetHiddenZoneSwitch() points it at a sensor before handing it
// out. Both methods use the pointer untested, so they may be called only after that.
class CConsoleSite::Switch : public IKxHiddenZoneSwitch
{
public:
    CSensorKXS* sensor = nullptr;
    std::string GetHiddenZoneSensorName() const override { return sensor->GetName(); }
    // The pane shows a scheduled switch at once, as it does its own buttons' press.
    void SwitchHZ(int zone, BOOL on) override
    {
        sensor->SwitchHZ(zone, on);
        sensor->UpdateSensorProperty();
    }
};

// The array exists from here on, which lets the methods below forward without a null test. The
// phone centre factory is in place before Load() can run.
CConsoleSite::CConsoleSite() : m_pArray(std::make_unique<CSensorArray>()), m_pSwitch(std::make_unique<Switch>())
{
    m_pArray->SetPhoneCenterFactory(SitePhoneCenterFactory());
}

CConsoleSite::~CConsoleSite()
{
    // The panes' adapters leave their sensors first; the array then stops every line
    // thread and joins it before any sensor goes.
    m_panes.clear();
    m_pArray.reset();
}

// The one bounds check for sensors: with three of them, 0 to 2 give a pointer, while -1 and 3 give
// null.
CSensor* CConsoleSite::Sensor(int index) const
{
    return index >= 0 && index < m_pArray->GetSensorCount() ? m_pArray->GetSensor(index) : nullptr;
}

void CConsoleSite::SetDebug(int debug)
{
    m_pArray->SetDebug(debug);
}

int CConsoleSite::Load(const std::string& fileName, int role, CSettings* settings, int demo)
{
    // The queue comes from the base object, so the owner has to call SetEventQueue() before
    // Load(); the array has it while it loads.
    m_pArray->SetEventQueue(GetEventQueue());
    const int ok = m_pArray->Load(fileName, role, settings, demo);
    // A failed load builds no adapters, so the pane lookups then find nothing.
    if (ok)
        for (int i = 0; i < m_pArray->GetSensorCount(); ++i)
            m_panes.push_back(std::make_unique<CSensorPaneAdapter>(m_pArray->GetSensor(i)));
    return ok;
}

void CConsoleSite::ActivateLines(int role) { m_pArray->ActivateLines(role); }
void CConsoleSite::CheckCameras() { m_pArray->CheckCameras(); }
void CConsoleSite::CheckSensors(const std::function<void()>& drain) { m_pArray->CheckSensors(drain); }
void CConsoleSite::PollInputs() { m_pArray->PollInputs(); }
int CConsoleSite::Repair() { return m_pArray->Repair(); }

void CConsoleSite::ResetPhone()
{
    if (ISitePhoneCenter* phone = m_pArray->GetPhoneCenter())
        phone->Reset();
}

void CConsoleSite::EditPhoneList(QWidget* parent)
{
    // The array hands out only the interface, but the list editor needs the call centre of the
    // concrete class. With no phone centre, or another kind, the cast gives null and no dialog
    // opens.
    auto* phone = dynamic_cast<CSitePhoneCenter*>(m_pArray->GetPhoneCenter());
    if (!phone)
        return;
    CPhoneDlg::Edit(phone->GetCallCenter(), parent);
}

void CConsoleSite::SaveSettings() { m_pArray->SaveSettings(); }
SETTINGS_DATA& CConsoleSite::GetSettingsData() { return m_pArray->GetSettingsData(); }
std::string CConsoleSite::GetTitle() const { return m_pArray->GetTitle(); }

CKxUIMapBackground* CConsoleSite::GetBackground()
{
    CKxUIMapBackground& b = m_pArray->GetBackground();
    // A background without a picture kind is reported as null, which tells the main dialog to
    // create no map windows.
    return b.GetKind() != CKxUIMapBackground::KIND_NONE ? &b : nullptr;
}

CKxUIMapObject* CConsoleSite::GetMapObject(int index) { return Sensor(index); }

// On a bad index x and y stay untouched; GetSensorPosition() relies on this to keep its zeros.
bool CConsoleSite::GetMapPosition(int index, double& x, double& y) const
{
    const CSensor* s = Sensor(index);
    if (!s)
        return false;
    x = s->GetX();
    y = s->GetY();
    return true;
}

int CConsoleSite::IndexOfMapObject(const CKxUIMapObject* object) const
{
    for (int i = 0; i < m_pArray->GetSensorCount(); ++i)
        if (m_pArray->GetSensor(i) == object)
            return i;
    return -1;
}

bool CConsoleSite::IsKxs(int index) const
{
    const CSensor* s = Sensor(index);
    return s && s->GetKind() == CVisual::KIND_KXS;
}

CVideoCaptureWnd* CConsoleSite::GetCameraVideo(int index, void** camera)
{
    // The two results tell three cases apart: no camera (*camera is null), a camera whose window
    // is not a capture window (only the return is null), and both present. *camera is written in
    // each case, also for a bad index.
    CSensor* s = Sensor(index);
    CVideoCamera* c = s ? s->GetCamera() : nullptr;
    *camera = c;
    return c ? dynamic_cast<CVideoCaptureWnd*>(c->GetWindow()) : nullptr;
}

IPaneSensor* CConsoleSite::GetPaneSensorOf(const void* object) const
{
    // Sensors are matched by address. The caller's pointer must have been a CSensor* when it
    // became void*, because a pointer to another base of the same object could hold a different
    // address.
    for (const auto& pane : m_panes)
        if (object && static_cast<const void*>(pane->GetSensor()) == object)
            return pane.get();
    return nullptr;
}

void CConsoleSite::OnDemoVideoTime(int clip, double seconds) { m_pArray->OnDemoVideoTime(clip, seconds); }
int CConsoleSite::CheckOperator(const std::string& name) { return m_pArray->CheckOperator(name); }

bool CConsoleSite::GetSensor(int index, PUMP_SENSOR& out)
{
    CSensor* s = Sensor(index);
    if (!s)
        return false;
    // Cleared first, so nothing from the sensor read before it into the same record remains. On a
    // bad index the record is left as it was.
    out = PUMP_SENSOR{};
    out.sensor = s;
    out.kind = s->GetKind();
    out.state = s->GetState();
    // The sound counts as on only if the sensor belongs to a zone and that zone's sound is on.
    out.zoneSound = s->GetZone() && s->GetZone()->GetSound() ? TRUE : FALSE;
    out.camera = s->GetCamera();
    out.cameraKind = s->GetCamera() ? s->GetCamera()->GetType() : 0;
    return true;
}

void CConsoleSite::ResetSensor(int index)
{
    if (CSensor* s = Sensor(index))
        s->Reset();
}

void CConsoleSite::OnPhoneAlarm(int index)
{
    if (ISitePhoneCenter* phone = m_pArray->GetPhoneCenter())
        phone->OnAlarm(index);
}

void CConsoleSite::ProcessRules() { m_pArray->ProcessRules(); }

BOOL CConsoleSite::GetCameraPosition(int index, int placement, double angle, double distance, double* pan,
                                     double* tilt, double* zoom)
{
    const CSensor* s = Sensor(index);
    // On a bad index the pan, tilt and zoom outputs are not written, so the caller must look at
    // the result first.
    return s ? s->GetCameraPosition(placement, angle, distance, pan, tilt, zoom) : FALSE;
}

double CConsoleSite::GetCaptureZoomScale() { return m_pArray->GetSettingsData().captureZoom; }

int CConsoleSite::GetSensorCount() const { return m_pArray->GetSensorCount(); }

std::string CConsoleSite::GetSensorName(int index) const
{
    const CSensor* s = Sensor(index);
    return s ? s->GetName() : std::string();
}

bool CConsoleSite::IsResettableKxs(int index) const
{
    const CSensor* s = Sensor(index);
    // The kind test has to stay in front of the cast, which itself checks nothing.
    return s && s->GetKind() == CVisual::KIND_KXS && !static_cast<const CSensorKXS*>(s)->GetSpyMode();
}

bool CConsoleSite::HasSetupSupervisors() const { return m_pArray->HasSetupSupervisors(); }

int CConsoleSite::CheckSetupSupervisor(const std::string& name, const std::string& password)
{
    return m_pArray->CheckSetupSupervisor(name, password);
}

// A negative index names no single sensor and reaches the array as null.
void CConsoleSite::Reset(int index) { m_pArray->Reset(index < 0 ? nullptr : Sensor(index)); }

void CConsoleSite::CmdResetKxs(int index)
{
    // IsKxs() covers both range and kind, so the lookup is not null and the cast fits.
    if (IsKxs(index))
        static_cast<CSensorKXS*>(Sensor(index))->CmdReset(0);
}

int CConsoleSite::GetZoneCount() const { return m_pArray->GetZoneCount(); }

std::string CConsoleSite::GetZoneName(int zone) const
{
    const CZone* z = zone >= 0 && zone < m_pArray->GetZoneCount() ? m_pArray->GetZone(zone) : nullptr;
    return z ? z->GetName() : std::string();
}

bool CConsoleSite::GetZoneSound(int zone) const
{
    const CZone* z = zone >= 0 && zone < m_pArray->GetZoneCount() ? m_pArray->GetZone(zone) : nullptr;
    return z && z->GetSound();
}

void CConsoleSite::SetZoneSound(int zone, bool sound)
{
    if (CZone* z = zone >= 0 && zone < m_pArray->GetZoneCount() ? m_pArray->GetZone(zone) : nullptr)
        z->SetSound(sound ? 1 : 0);
}

int CConsoleSite::GetSocketCount() const { return m_pArray->GetLineCount(); }
// The index goes to the array as it comes; callers keep it below GetSocketCount().
CSocket* CConsoleSite::GetSocket(int index) const { return m_pArray->GetLine(index); }

void CConsoleSite::GetSensorPosition(int index, float& x, float& y) const
{
    double dx = 0, dy = 0;
    GetMapPosition(index, dx, dy);
    x = static_cast<float>(dx);
    y = static_cast<float>(dy);
}

double CConsoleSite::GetSensorHeading(int index) const
{
    const CSensor* s = Sensor(index);
    return s && s->GetKind() == CVisual::KIND_KXS ? static_cast<const CSensorKXS*>(s)->GetHeading() : 0.0;
}

double CConsoleSite::GetWorldWidth() const { return m_pArray->GetWorldWidth(); }
int CConsoleSite::GetBackgroundWidth() const { return m_pArray->GetBackground().GetWidth(); }
int CConsoleSite::GetBackgroundHeight() const { return m_pArray->GetBackground().GetHeight(); }
bool CConsoleSite::IsModified() const { return m_pArray->IsModified() != 0; }
void CConsoleSite::SetModified(bool modified) { m_pArray->SetModified(modified ? TRUE : FALSE); }
void CConsoleSite::DrawBackground(QPainter* dc, const RECT& rect) { m_pArray->DrawBackground(dc, &rect); }

IPaneSensor* CConsoleSite::GetSensor(int index) const
{
    // Bounded by m_panes and not by the sensor count, so before a successful Load() an index gives
    // null even if the array already holds sensors.
    return index >= 0 && static_cast<size_t>(index) < m_panes.size() ? m_panes[static_cast<size_t>(index)].get()
                                                                      : nullptr;
}

bool CConsoleSite::GetTroubleListOption() const { return m_pArray->GetOptionFlag() != 0; }

IKxHiddenZoneSwitch* CConsoleSite::GetHiddenZoneSwitch(int index)
{
    if (!IsKxs(index))
        return nullptr;
    // Each call aims the shared switch at another sensor. A caller must finish with one result
    // before asking for the next, and must not delete it.
    m_pSwitch->sensor = static_cast<CSensorKXS*>(Sensor(index));
    return m_pSwitch.get();
}
