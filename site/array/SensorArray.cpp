/*
 * Owns the site's objects, such as sensors, zones, lines, cameras and devices, and hands them out
 * by index. The periodic checks go through it: CheckSensors, PollInputs and CheckCameras walk the
 * lists, while ActivateLines starts or stops the lines. Lines run threads that reach the other
 * lists, so on the way out StopThreads must come before DeleteAll, as in the destructor. Iris
 * times and common settings are held here and travel to and from m_pSettings.
 */
#include "site/array/SensorArray.h"

#include "core/base/KxException.h"
#include "core/base/KxLogger.h"
#include "core/gui/KxMemoryDC.h"
#include "devices/Device.h"
#include "devices/DirectIO.h"
#include "devices/Socket.h"
#include "devices/adapters/DevicePCI1762.h"
#include "platform/Clock.h"
#include "site/events/Event.h"
#include "site/sensors/Sensor.h"
#include "site/sensors/SensorKXS.h"
#include "site/sensors/SensorTQM.h"
#include "site/sensors/Zone.h"
#include "video/model/VideoCameraPTZ.h"
#include "video/model/VideoDevice.h"
#include "video/model/VideoMatrix.h"

#include <QPainter>

#include <cmath>
#include <strings.h>

KX_BUILD_STAMP();

namespace {

// Null for an index out of range, negative included, so the getters built on it take any int. A
// slot may also hold null, as m_lines does while StopThreads empties it.
template <class T>
T* At(const std::vector<std::unique_ptr<T>>& list, int index)
{
    return index >= 0 && index < static_cast<int>(list.size()) ? list[static_cast<size_t>(index)].get() : nullptr;
}

bool SameNoCase(const std::string& a, const std::string& b) { return ::strcasecmp(a.c_str(), b.c_str()) == 0; }

} // namespace

CSensorArray::CSensorArray()
{
    CKxLogger::Log(4, KX_INFO, this, "CSensorArray::CSensorArray", "%s", "");
}

CSensorArray::~CSensorArray()
{
    StopThreads();
    DeleteAll();
    // The sensors are gone by now, so this writes the iris and common settings and its loop over
    // the sensors finds none.
    SaveSettings();
    CKxLogger::Log(4, KX_INFO, this, "CSensorArray::~CSensorArray", "%s", "");
    m_strFileName.clear();
    m_pPhoneCenter.reset();
    m_strTitle.clear();
}

void CSensorArray::StopThreads()
{
    // The call centres read sensor names and indices: they end before any sensor goes.
    if (m_pPhoneCenter && !m_bThreadsStopped) {
        // An exception from Stop is logged and the teardown goes on, since the lines below must be
        // joined in any case. The flag set afterwards keeps a second call from stopping the call
        // centres again.
        try {
            m_pPhoneCenter->Stop();
        } catch (...) {
            KxLogException(0, KX_ERROR, this, "CSensorArray::StopThreads");
        }
    }
    m_bThreadsStopped = true;
    // Each line stops and joins its thread in its destructor; the lines go first, before
    // the devices, sensors and cameras their threads reach.
    for (auto& line : m_lines)
        line.reset();
    // Cleared only after each slot was reset: until then the vector keeps its size, and GetLine
    // gives null for a line already gone while the others keep their index.
    m_lines.clear();
    // The boards' own workers go too; their links let go of them safely later.
    for (auto& device : m_devices)
        if (auto* board = dynamic_cast<CDevicePCI1762*>(device.get()))
            board->Destroy();
}

void CSensorArray::DeleteAll()
{
    // The destructor's order; every line is gone already. The zones let go of their
    // sensors first: they go after them.
    m_lines.clear();
    struct NoSensors : ISensorList
    {
        int GetSensorCount() const override { return 0; }
        CSensor* GetSensor(int) const override { return nullptr; }
    } none;
    for (auto& zone : m_zones)
        zone->Build(none, zone->GetZoneIndex());
    m_sensors.clear();
    m_zones.clear();
    m_operators.clear();
    m_supervisors.clear();
    m_captures.clear();
    m_matrices.clear();
    m_cameras.clear();
    m_inputs.clear();
    m_outputs.clear();
    m_devices.clear();
    m_templates.clear();
    for (auto& group : m_objects)
        group.clear();
}

// ---------------------------------------------------------------- lists

CSensor* CSensorArray::GetSensor(int index) const { return At(m_sensors, index); }
CZone* CSensorArray::GetZone(int index) const { return At(m_zones, index); }
CSocket* CSensorArray::GetLine(int index) const { return At(m_lines, index); }
CVideoCamera* CSensorArray::GetCamera(int index) const { return At(m_cameras, index); }
CVideoMatrix* CSensorArray::GetMatrix(int index) const { return At(m_matrices, index); }
CVideoCaptureDevice* CSensorArray::GetCapture(int index) const { return At(m_captures, index); }
CDevice* CSensorArray::GetDevice(int index) const { return At(m_devices, index); }
const CKxMemoryDC* CSensorArray::GetTemplatePicture(int index) const { return At(m_templates, index); }

const SITE_OBJECT* CSensorArray::GetSiteObject(int type, int index) const
{
    if (type < 0 || type >= static_cast<int>(m_objects.size()))
        return nullptr;
    const auto& group = m_objects[static_cast<size_t>(type)];
    return index >= 0 && index < static_cast<int>(group.size()) ? &group[static_cast<size_t>(index)] : nullptr;
}

SITE_OBJECT& CSensorArray::Object(int type, int index)
{
    // The groups are sized before the build, so references handed out stay valid; an
    // index the factory never gives lands in a scratch record.
    static thread_local SITE_OBJECT scratch;
    // The upper bound limits how far one bad index can enlarge a group. The scratch record is one
    // per thread and is blanked on every such call, so what a caller wrote there is not kept.
    if (type < 0 || type >= static_cast<int>(m_objects.size()) || index < 0 || index > 1000000) {
        scratch = SITE_OBJECT();
        return scratch;
    }
    auto& group = m_objects[static_cast<size_t>(type)];
    // Index 5 in a group of 2 makes it 6 long, with the records between left at their defaults.
    // Growth may move the records, which ends references handed out earlier for this group.
    if (static_cast<int>(group.size()) <= index)
        group.resize(static_cast<size_t>(index) + 1);
    return group[static_cast<size_t>(index)];
}

CSocket* CSensorArray::AdoptLine(std::unique_ptr<CSocket> line)
{
    if (!line)
        return nullptr;
    // The index is the size before the push, so it equals the line's position in m_lines and
    // GetLine finds it there.
    line->SetIndex(static_cast<int>(m_lines.size()));
    m_lines.push_back(std::move(line));
    return m_lines.back().get();
}

CDevice* CSensorArray::AdoptDevice(std::unique_ptr<CDevice> device)
{
    if (!device)
        return nullptr;
    m_devices.push_back(std::move(device));
    return m_devices.back().get();
}

int CSensorArray::GetHostSensorCount() const { return GetSensorCount(); }
IHostLinkSensor* CSensorArray::GetHostSensor(int index) const { return GetSensor(index); }

std::string CSensorArray::GetSiteFolder() const
{
    // "/site/a.dat" gives "/site", "/a.dat" gives "/" and a bare "a.dat" gives ".".
    const size_t slash = m_strFileName.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : m_strFileName.substr(0, slash);
}

int CSensorArray::GetDemoLastSecond(int clip) const
{
    return clip >= 0 && clip < static_cast<int>(m_demoLast.size()) ? m_demoLast[static_cast<size_t>(clip)] : 0;
}

// ---------------------------------------------------------------- lines

void CSensorArray::ActivateLines(int role)
{
    for (auto& line : m_lines) {
        if (!line)
            continue;
        // At start-up the types listed below are run and lines of other types are passed over;
        // shutdown stops every line, and any other role changes nothing.
        const int type = line->GetType();
        if (role == ROLE_STARTUP) {
            // The RS-232 dry-contact line reports nothing until it runs, so it runs too.
            if (type == SOCKET_TYPE_KXS || type == SOCKET_TYPE_MD || type == SOCKET_TYPE_SELVIK_PELCO ||
                type == SOCKET_TYPE_RS232_DI || type == SOCKET_TYPE_CCC)
                line->Run();
        } else if (role == ROLE_SHUTDOWN) {
            line->Stop();
        }
    }
}

// ---------------------------------------------------------------- periodic checks

int CSensorArray::CheckSensors(const std::function<void()>& drain)
{
    // Without a drain callback the queue is not looked at. The pointer is loaded once, so the
    // whole pass uses the same queue.
    CEventQueue* queue = drain ? m_pEventQueue.load() : nullptr;
    const int half = queue ? queue->GetCapacity() / 2 : 0;
    for (auto& sensor : m_sensors) {
        const int kind = sensor->GetKind();
        if (kind == CVisual::KIND_KXS || kind == CVisual::KIND_DC || kind == CVisual::KIND_TQM)
            sensor->CheckState();
        // One sensor's check posts a queue's worth at most, far below half of it.
        if (queue && queue->GetCount() >= half)
            drain();
    }
    return 1;
}

int CSensorArray::PollInputs()
{
    for (auto& sensor : m_sensors) {
        const int kind = sensor->GetKind();
        if (kind == CVisual::KIND_KXS || kind == CVisual::KIND_DC || kind == CVisual::KIND_TQM)
            sensor->PollInputs();
    }
    return 1;
}

int CSensorArray::CheckCameras()
{
    for (auto& camera : m_cameras)
        camera->CheckState();
    const SYSTEMTIME now = plat::GetClock().LocalTime();
    CheckIris(now.wHour, now.wMinute);
    return 1;
}

BOOL CSensorArray::IsIrisDay(int hour, int minute) const
{
    // Minutes since midnight, with the start included and the end not: day 07:30 (450) and night
    // 19:00 (1140) make 18:59 (1139) day and 19:00 night.
    const int now = hour * 60 + minute;
    const int day = m_iris.dayHour * 60 + m_iris.dayMinute;
    const int night = m_iris.nightHour * 60 + m_iris.nightMinute;
    // No wrap past midnight: a day start at or after the night start is always night.
    return day <= now && now < night ? TRUE : FALSE;
}

void CSensorArray::CheckIris(int hour, int minute)
{
    const BOOL day = IsIrisDay(hour, minute);
    // Each flag says that the change to its half of the day is still owed. Sending one clears its
    // flag and sets the other, so the cameras are told once per change, not on every pass.
    if (day ? !m_bIrisDayPending : !m_bIrisNightPending)
        return;
    for (auto& camera : m_cameras)
        if (camera->GetType() == CVideoCamera::TYPE_PTZ)
            static_cast<CVideoCameraPTZ*>(camera.get())->SetIrisDay(day);
    m_bIrisDayPending = day ? 0 : 1;
    m_bIrisNightPending = day ? 1 : 0;
}

void CSensorArray::GetIrisSettings(int* dayHour, int* dayMinute, double* dayValue, int* nightHour, int* nightMinute,
                                   double* nightValue) const
{
    if (dayHour)
        *dayHour = m_iris.dayHour;
    if (dayMinute)
        *dayMinute = m_iris.dayMinute;
    if (dayValue)
        *dayValue = m_iris.dayValue;
    if (nightHour)
        *nightHour = m_iris.nightHour;
    if (nightMinute)
        *nightMinute = m_iris.nightMinute;
    if (nightValue)
        *nightValue = m_iris.nightValue;
}

// Only stores the values. The times count from the next CheckIris; no camera is told here.
void CSensorArray::SetIrisSettings(int dayHour, int dayMinute, double dayValue, int nightHour, int nightMinute,
                                   double nightValue)
{
    m_iris.dayHour = dayHour;
    m_iris.dayMinute = dayMinute;
    m_iris.dayValue = dayValue;
    m_iris.nightHour = nightHour;
    m_iris.nightMinute = nightMinute;
    m_iris.nightValue = nightValue;
}

// ---------------------------------------------------------------- commands

void CSensorArray::Reset(CSensor* sensor)
{
    // With a sensor, that one alone is reset; with null, every zone and every PTZ camera.
    if (sensor) {
        sensor->Reset();
        return;
    }
    for (auto& zone : m_zones)
        zone->Reset();
    for (auto& camera : m_cameras)
        if (camera->GetType() == CVideoCamera::TYPE_PTZ)
            static_cast<CVideoCameraPTZ*>(camera.get())->CmdReset();
}

int CSensorArray::Repair()
{
    for (auto& sensor : m_sensors) {
        if (sensor->GetKind() == CVisual::KIND_KXS)
            static_cast<CSensorKXS*>(sensor.get())->CmdReset(1);
        else if (sensor->GetKind() == CVisual::KIND_TQM)
            sensor->Reset();
    }
    return 1;
}

int CSensorArray::CheckOperator(const std::string& name) const
{
    // An empty list puts no limit on names. Otherwise case is ignored, so "DESK" matches an entry
    // "Desk".
    if (m_operators.empty())
        return 1;
    for (const std::string& op : m_operators)
        if (SameNoCase(op, name))
            return 1;
    return 0;
}

int CSensorArray::CheckSupervisor(const std::string& name, const std::string& password)
{
    // The console's logon checks hashed credentials exactly; the setup file's entries,
    // when a file carries any, are compared exactly too.
    if (m_pSupervisorCheck)
        return m_pSupervisorCheck->CheckSupervisor(name, password);
    if (m_supervisors.empty()) {
        if (!m_bSupervisorOffLogged) {
            m_bSupervisorOffLogged = true;
            CKxLogger::Log(0, KX_WARNING, this, "CSensorArray::CheckSupervisor", "%s",
                           "No supervisor check: protected commands are open");
        }
        return 1;
    }
    return CheckSetupSupervisor(name, password);
}

int CSensorArray::CheckSetupSupervisor(const std::string& name, const std::string& password) const
{
    auto same = [](const std::string& a, const std::string& b) {
        // Runs over the longer length with zeros for the missing bytes and collects all
        // differences before answering. The lengths count on their own: "ab" and "ab" plus a zero
        // byte agree byte for byte, but 2 ^ 3 = 1 keeps diff non-zero.
        unsigned diff = static_cast<unsigned>(a.size() ^ b.size());
        const size_t n = a.size() > b.size() ? a.size() : b.size();
        for (size_t i = 0; i < n; ++i) {
            const unsigned char x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
            const unsigned char y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
            diff |= static_cast<unsigned>(x ^ y);
        }
        return diff == 0;
    };
    int found = 0;
    for (const SUPERVISOR& s : m_supervisors)
        found |= (s.name == name && same(s.password, password)) ? 1 : 0;
    return found;
}

void CSensorArray::AddOperator(const std::string& name) { m_operators.push_back(name.substr(0, 30)); }

void CSensorArray::AddSupervisor(const std::string& name, const std::string& password)
{
    m_supervisors.push_back({name.substr(0, 30), password.substr(0, 54)});
}

// ---------------------------------------------------------------- demo

void CSensorArray::OnDemoVideoTime(int clip, double seconds)
{
    // Written as a negated comparison so that NaN is refused too; the upper bound keeps the cast
    // to int below in range.
    if (clip < 0 || clip > 1 || !(seconds >= 0) || seconds > 1e9)
        return;
    // Clip n's device is the n-th device on a multi-drop line, in list order.
    CDevice* device = nullptr;
    int found = 0;
    for (auto& d : m_devices) {
        CSocket* line = d->GetSocket();
        if (line && line->GetType() == SOCKET_TYPE_MD && found++ == clip) {
            device = d.get();
            break;
        }
    }
    const int t = static_cast<int>(seconds);
    int& last = m_demoLast[static_cast<size_t>(clip)];
    // A clip back at second 0 starts over; otherwise a replay would stay silent until it passed
    // the last second of the run before.
    if (t == 0)
        last = 0;
    const int start = clip == 0 ? 42 : 20;
    // Clip 0 reports from second 42 and clip 1 from 20, each second once however often this is
    // called.
    if (t < start || t <= last)
        return;
    last = t;
    // For clip 0 at second 75, x is 0 and y is -20, so r is 20, the distance 0.2 and the angle 90
    // degrees. At second 42, x is -33 and y about -17.4, giving 0.37 and 152 degrees. Clip 1 has x
    // falling with time, from 40 at second 20.
    const double x = clip == 0 ? t - 75.0 : 60.0 - t;
    const double y = -20.0 * std::cos(x * 0.0157075);
    const double r = std::sqrt(x * x + y * y);
    const double pi = 2.0 * std::asin(1.0);
    int angle = static_cast<int>(std::atan2(-y, x) * 180.0 / pi);
    // atan2 gives -180 to 180 degrees; adding 360 to a negative angle brings it into 0 to 359.
    if (angle < 0)
        angle += 360;
    if (!device)
        return;
    EVENT ev;
    ClearEvent(ev);
    ev.kind = EVENT_DEMO_TARGET;
    GetLocalFileTime(ev.time);
    ev.object = device;
    EVENT_DEMO demo = {};
    demo.distance = r * 0.01;
    demo.angle = angle;
    SetEventPayload(ev, demo);
    // Only the device's own line: another multi-drop line has no device to take it.
    device->GetSocket()->Post(&ev);
}

// ---------------------------------------------------------------- drawing and settings

int CSensorArray::DrawBackground(QPainter* dc, const RECT* rect)
{
    if (!dc || !rect)
        return 0;
    m_Background.Draw(dc, rect);
    const double width = rect->right - rect->left;
    const double height = rect->bottom - rect->top;
    // Pixels per world unit, from the width alone: 800 pixels for a world 400 wide give 2. A world
    // width of 0 gives scale 0 rather than a division by zero.
    const double s = m_dWorldWidth > 0 ? width / m_dWorldWidth : 0.0;
    for (auto& sensor : m_sensors)
        sensor->OnUIMapDrawBackground(dc, visual::Trunc(width * sensor->GetX()), visual::Trunc(height * sensor->GetY()),
                                      s);
    return 1;
}

void CSensorArray::LoadSettings()
{
    if (!m_pSettings)
        return;
    m_pSettings->ReadIris(m_iris);
    m_pSettings->ReadSettings(m_settings);
}

void CSensorArray::SaveSettings()
{
    if (!m_pSettings)
        return;
    m_pSettings->WriteIris(m_iris);
    m_pSettings->WriteSettings(m_settings);
    // Once written, the auto-reset values are handed to the KXS sensors as well; without a
    // settings store the early return skips both.
    for (auto& sensor : m_sensors)
        if (sensor->GetKind() == CVisual::KIND_KXS)
            static_cast<CSensorKXS*>(sensor.get())->SetAutoReset(m_settings.kxsAutoReset, m_settings.autoResetMinutes);
}
