/*
 * Turns device reports into map marks, alarms and sensor state. The callbacks stamp and queue
 * records, and the periodic check drains them: targets latch the alarm, blind reports switch the
 * Doppler camera, and zone tables refresh the shown and uploaded copies. A commanded reset makes
 * targets drop until the device confirms it, a connection report comes or a timeout passes. Zone
 * switches set by commands are uploaded once a first table has been read and no upload is running.
 * Drawing and hit tests use the same target list.
 */
#include "site/sensors/SensorKXS.h"

#include "core/base/KxLogger.h"
#include "platform/Clock.h"
#include "site/config/OFDevice.h"
#include "video/model/VideoCameraPTZ.h"

#include <QPainter>

#include <cmath>
#include <optional>
#include <utility>

KX_BUILD_STAMP();

namespace {

const double kRad = 3.141592653589793 / 180.0;

// A COLORREF keeps red in its lowest byte and blue in the third, so 0x0000FF is red and 0x00FFFF
// is red plus green.
constexpr COLORREF kRed = 0x0000FF;
constexpr COLORREF kGreen = 0x00FF00;
constexpr COLORREF kYellow = 0x00FFFF;

int64_t Now()
{
    return plat::GetClock().MonotonicMs();
}

// (a % 360 + 360) % 360 for any value (a camera's int angle less a pan cannot overflow).
int Degrees360(int64_t a)
{
    // The remainder keeps the sign of a: -30 stays -30 and becomes 330 after the addition. For 725
    // the steps are 5, 365 and, by the second remainder, 5 again.
    return static_cast<int>(((a % 360) + 360) % 360);
}

// An event of one type with one member set: the shape of every device callback but the target's.
template <class M, class V>
CSensorKXS::KXSEVENT Event(uint8_t type, M CSensorKXS::KXSEVENT::*member, V&& value)
{
    // The member pointer chooses the field to fill, so a callback names the type and its field
    // side by side. HandleRecord must read that same field for the type.
    CSensorKXS::KXSEVENT ev;
    ev.type = type;
    ev.*member = std::forward<V>(value);
    return ev;
}

} // namespace

CSensorKXS::CSensorKXS()
{
    m_nKind = CVisual::KIND_KXS;
    m_strName = "KXS";
    // The view is drawn by the first setting of its geometry (or its first target):
    // a site of a thousand sensors draws each once.
    CKxLogger::Log(4, KX_INFO, this, "CSensorKXS::CSensorKXS", "%s", "");
}

CSensorKXS::~CSensorKXS()
{
    // Both back links are cleared only while they still name this sensor, because another sensor
    // may have taken over the facet or camera. Left in place, they would point at a destroyed
    // object.
    if (m_pFacet && m_pFacet->GetOwner() == this)
        m_pFacet->SetOwner(nullptr);
    if (CVideoCameraPTZ* cam = GetPTZCamera(); cam && cam->GetLinkedSensor() == this)
        cam->SetLinkedSensor(nullptr);
    CKxLogger::Log(4, KX_INFO, this, "CSensorKXS::~CSensorKXS", "%s", "");
}

// ---------------------------------------------------------------------------- device side

void CSensorKXS::Push(KXSEVENT&& ev)
{
    const plat::Clock& clock = plat::GetClock();
    ev.time = clock.LocalTime();
    // For targets this stamp becomes m_nLastTargetMs, so the alarm hold counts from the arrival of
    // the report and not from the check that handled it.
    ev.ms = clock.MonotonicMs();
    m_queue.Push(std::move(ev));
}

void CSensorKXS::OnTarget(int head, int kind, double angle, double distance)
{
    // The fields depend on the kind: a blind report carries its code in the angle, while the other
    // handled kinds carry degrees before the heading is added and a distance as a fraction of the
    // range.
    KXSEVENT ev;
    ev.type = KXSEVENT::ET_TARGET;
    ev.target.bHead = static_cast<BYTE>(head);
    ev.target.bKind = static_cast<BYTE>(kind);
    ev.target.dAngle = angle;
    ev.target.dDistance = distance;
    Push(std::move(ev));
}

void CSensorKXS::OnReset()
{
    KXSEVENT ev;
    ev.type = KXSEVENT::ET_RESET;
    Push(std::move(ev));
}

void CSensorKXS::OnConnection(int online)
{
    Push(Event(KXSEVENT::ET_CONNECTION, &KXSEVENT::online, online));
}

void CSensorKXS::OnPower(int normal)
{
    Push(Event(KXSEVENT::ET_POWER, &KXSEVENT::power, normal));
}

void CSensorKXS::OnGetHZ(const KXS_HZ_ARRAY& zones)
{
    // The table is copied because the record outlives this call. The record itself holds just a
    // shared pointer, so passing it through the queue does not copy the table again.
    Push(Event(KXSEVENT::ET_GET_HZ, &KXSEVENT::hz, std::make_shared<const KXS_HZ_ARRAY>(zones)));
}

void CSensorKXS::OnGetHZProgress(int progress)
{
    Push(Event(KXSEVENT::ET_GET_HZ_PROGRESS, &KXSEVENT::progress, progress));
}

void CSensorKXS::OnSetHZ(const KXS_HZ_ARRAY& zones)
{
    Push(Event(KXSEVENT::ET_SET_HZ, &KXSEVENT::hz, std::make_shared<const KXS_HZ_ARRAY>(zones)));
}

void CSensorKXS::OnSetHZProgress(int progress)
{
    Push(Event(KXSEVENT::ET_SET_HZ_PROGRESS, &KXSEVENT::progress, progress));
}

void CSensorKXS::OnGetCT(const KXS_CALIBRATION_TABLE& table)
{
    Push(Event(KXSEVENT::ET_GET_CT, &KXSEVENT::table, std::make_shared<const KXS_CALIBRATION_TABLE>(table)));
}

void CSensorKXS::OnGetCTProgress(int progress)
{
    Push(Event(KXSEVENT::ET_GET_CT_PROGRESS, &KXSEVENT::progress, progress));
}

void CSensorKXS::OnSetCT(const KXS_CALIBRATION_TABLE& table)
{
    Push(Event(KXSEVENT::ET_SET_CT, &KXSEVENT::table, std::make_shared<const KXS_CALIBRATION_TABLE>(table)));
}

void CSensorKXS::OnSetCTProgress(int progress)
{
    Push(Event(KXSEVENT::ET_SET_CT_PROGRESS, &KXSEVENT::progress, progress));
}

void CSensorKXS::OnOperationMode(int mode)
{
    Push(Event(KXSEVENT::ET_OPERATION_MODE, &KXSEVENT::mode, mode));
}

// ---------------------------------------------------------------------------- set-up

void CSensorKXS::SetFacet(CDeviceKXS* facet)
{
    if (m_pFacet && m_pFacet != facet && m_pFacet->GetOwner() == this)
        m_pFacet->SetOwner(nullptr);
    m_pFacet = facet;
    if (facet)
        facet->SetOwner(this);
}

void CSensorKXS::SetCamera(CVideoCamera* camera)
{
    // The old camera is unlinked before the base class stores the new one, as GetPTZCamera answers
    // for the stored camera. The second call below therefore yields the new camera, or null when
    // it is not a PTZ camera.
    if (CVideoCameraPTZ* old = GetPTZCamera(); old && old != camera && old->GetLinkedSensor() == this)
        old->SetLinkedSensor(nullptr);
    CSensor::SetCamera(camera);
    if (CVideoCameraPTZ* cam = GetPTZCamera())
        cam->SetLinkedSensor(this);
}

void CSensorKXS::SetHeading(double heading)
{
    m_dHeading = heading;
    m_borderShape.Set(m_border, heading);
    m_view.SetAzimuthOffset(heading);
}

void CSensorKXS::SetRange(double range)
{
    m_dRange = range;
    m_view.SetRange(range);
}

void CSensorKXS::SetBorder(const CBorderKXS& border)
{
    m_border.Copy(&border);
    m_borderShape.Set(m_border, m_dHeading);
    m_view.SetBorder(&m_border);
}

void CSensorKXS::SetGeometry(double range, const CBorderKXS& border, double heading)
{
    m_dRange = range;
    m_dHeading = heading;
    m_border.Copy(&border);
    m_view.SetGeometry(range, &m_border, heading);
}

void CSensorKXS::FillHiddenZones(OFNS::COFDeviceKXS& config) const
{
    if (KXS_HZ_ARRAY* list = config.GetHiddenZones())
        *list = m_shownHZ;
}

void CSensorKXS::SetAutoReset(BOOL enabled, int minutes)
{
    // No minutes would restart the sensor at every second target.
    m_bAutoReset = enabled && minutes > 0 ? TRUE : FALSE;
    // Widened before the multiplication, since 40000 minutes are 2,400,000,000 ms and would
    // overflow an int. Five minutes give 300000. The new-series flag makes the next target start
    // the count.
    m_nAutoResetMs = minutes > 0 ? static_cast<int64_t>(minutes) * 60000 : 0;
    m_nNewSeries = 1;
}

// ---------------------------------------------------------------------------- commands

void CSensorKXS::Enable(BOOL on)
{
    if (m_pFacet)
        m_pFacet->CmdEnable(on ? 1 : 0);
    CSensor::Enable(on);
}

void CSensorKXS::Reset()
{
    // Clears the sensor's own picture, latch, list and blind period without sending anything to
    // the device; CmdReset is the one that commands it.
    m_view.Redraw();
    m_nAlarmLatch = 0;
    m_targets.clear();
    m_nNewSeries = 1;
    EndBlind(Now());
    CSensor::Reset();
}

int CSensorKXS::CmdReset(int restart)
{
    if (m_pFacet) {
        if (restart)
            m_pFacet->CmdRestart();
        else
            m_pFacet->CmdReset();
    }
    m_view.Redraw();
    m_nAlarmLatch = 0;
    // While this is set, HandleTarget drops what it gets, so targets already queued before the
    // device reset cannot raise the alarm again. With no facet to confirm it, the timeout in
    // CheckState still clears it.
    m_nResetPending = 1;
    m_nResetPendingMs = Now();
    m_nNewSeries = 1;
    CSensor::Reset();
    CKxLogger::Log(4, KX_INFO, this, "CSensorKXS::CmdReset", "%s %s", GetName().c_str(),
                   restart ? "restart" : "reset");
    return 1;
}

void CSensorKXS::OnCommand(int command, int on)
{
    if (command == 0 || command == 1) {
        if (on)
            Reset();
    } else if (command >= 2 && command <= 6) {
        // Commands 2 to 6 become zones 0 to 4. The switch is just recorded here; the upload
        // follows from CheckState.
        SwitchHZ(command - 2, on);
        UpdateSensorProperty();
    }
}

BOOL CSensorKXS::SwitchHZ(int zone, BOOL on)
{
    if (zone < 0 || zone >= kSwitches) {
        CKxLogger::Log(0, KX_ERROR, this, "CSensorKXS::SwitchHZ", "Wrong zone %d", zone);
        return FALSE;
    }
    // The choice is stored twice. The base table is what gets uploaded, but the first table read
    // from the device replaces it, and TakeHiddenZones then puts the wanted value back on top.
    m_baseHZ.nZoneFlags[zone] = on ? 1 : 0;
    m_nWantedSwitch[zone] = on ? 1 : 0;
    m_bSwitchesChanged = TRUE;
    return TRUE;
}

BOOL CSensorKXS::GetHZSwitch(int zone) const
{
    return zone >= 0 && zone < kSwitches && m_baseHZ.nZoneFlags[zone] ? TRUE : FALSE;
}

BOOL CSensorKXS::GetTargetCameraPosition(int head, double angle, double distance, double* pan, double* tilt,
                                         double* zoom) const
{
    // The slave head uses placement 1; other heads, the Doppler one included, use placement 0.
    return GetCameraPosition(head == HEAD_SLAVE ? 1 : 0, angle, distance, pan, tilt, zoom);
}

// ---------------------------------------------------------------------------- Doppler camera

int CSensorKXS::ZeroPan() const
{
    // The pan at which the camera looks along the sensor's 0 degrees at full range. Subtracting it
    // turns a camera pan into a sensor azimuth. Without a usable position the result is 0 and pans
    // pass through unshifted.
    double pan = 0.0;
    if (!GetCameraPosition(0, 0.0, m_dRange, &pan, nullptr, nullptr) || !std::isfinite(pan))
        return 0;
    return static_cast<int>(pan);
}

void CSensorKXS::SetDoplerSectors(const DOPLER_MASK& sectors)
{
    m_doplerSectors = sectors;
    // The count bounds the loop below and the drawing, so it is cut before the sectors are
    // indexed.
    if (m_doplerSectors.count > KX_DOPLER_MAX_SECTORS) {
        CKxLogger::Log(0, KX_WARNING, this, "CSensorKXS::SetDoplerSectors", "Sector count %d, kept 8",
                       m_doplerSectors.count);
        m_doplerSectors.count = KX_DOPLER_MAX_SECTORS;
    }
    const int pan0 = ZeroPan();
    for (int i = 0; i < m_doplerSectors.count; ++i) {
        auto& s = m_doplerSectors.sector[i];
        // Sectors arrive as camera pans and are kept in sensor degrees. With a zero pan of 30, a
        // sector from 10 to 50 becomes 340 to 20, so first may be larger than second when it
        // crosses zero.
        s.first = static_cast<int16_t>(Degrees360(s.first - pan0));
        s.second = static_cast<int16_t>(Degrees360(s.second - pan0));
    }
    m_view.SetDoplerSectors(&m_doplerSectors);
    RedrawSensor();
}

void CSensorKXS::OnDoplerAlarm(int /*value*/, int angle)
{
    // Distance 1.0 of the range, so the alarm carries the range in metres.
    OnTarget(HEAD_DOPLER, TARGET_DOPLER, Degrees360(static_cast<int64_t>(angle) - ZeroPan()), 1.0);
}

void CSensorKXS::EndBlind(int64_t now)
{
    // For a blind period cut short by a reset or a connection report. The reference is set
    // kDoplerOffMs + 1 in the past, so the strict comparison in CheckState passes without the
    // usual hold.
    if (!m_nBlind)
        return;
    m_nBlind = 0;
    if (GetPTZCamera()) {
        m_nDoplerOffPending = 1;
        m_nDoplerRefMs = now - kDoplerOffMs - 1; // off at the next check
    }
}

// ---------------------------------------------------------------------------- the check

void CSensorKXS::CheckState()
{
    const CCheckStamp stamp(*this);
    KXSEVENT ev;
    int64_t now = Now();
    // At most a queue's worth per check: a device that keeps reporting while the check
    // runs never holds the UI thread.
    for (int n = 0; n < Queue::Capacity() && m_queue.Pop(ev); ++n)
        HandleRecord(ev, now);
    // Read again because handling records may have set the reset or Doppler reference times later
    // than the first reading.
    now = Now();

    // A device that never confirms would otherwise keep its targets dropped for good.
    if (m_nResetPending && now - m_nResetPendingMs > kResetPendingMs) {
        m_nResetPending = 0;
        CKxLogger::Log(0, KX_WARNING, this, "CSensorKXS::CheckState", "%s reset not confirmed, targets taken again",
                       GetName().c_str());
    }

    // Order matters: a lost connection outranks the alarm latch, and the latch outranks normal.
    // Timeout and normal events are posted on the change of state, not at each check.
    if (IsEnabled() && GetState() != STATE_DISABLED) {
        if (!m_nOnline) {
            if (GetState() != STATE_NOT_RESPONSE) {
                SetState(STATE_NOT_RESPONSE);
                PostEvent(EVENT_SENSOR_TIMEOUT, GetColor(0), this, FormatText("%s sensor timeout", GetName().c_str()));
            }
        } else if (m_nAlarmLatch) {
            // The latch lasts until a reset, so an old alarm turns into STATE_ALARM_DISAPPEARED
            // rather than normal. At exactly kAlarmHoldMs the alarm still stands.
            const int s = now - m_nLastTargetMs > kAlarmHoldMs ? STATE_ALARM_DISAPPEARED : STATE_SEND_ALARM;
            if (GetState() != s)
                SetState(s);
        } else if (GetState() != STATE_NORMAL) {
            SetState(STATE_NORMAL);
            PostEvent(EVENT_SENSOR_SECURE, GetColor(0), this, FormatText("%s sensor normal", GetName().c_str()));
        }
    }

    // An upload sends the whole base table, so it waits until that base has come from the device.
    // Switches changed during an upload stay flagged and go out together in the next one.
    if (m_bSwitchesChanged && !m_bUploadInProgress && m_bBaseReceived)
        UploadHiddenZones();

    const int state = GetState();
    OnEvent(0, state == STATE_SEND_ALARM);
    OnEvent(1, state == STATE_ALARM_DISAPPEARED);
    OnEvent(3, state == STATE_NOT_RESPONSE);
    OnEvent(2, state == STATE_NORMAL);
    // Zone switches follow the four state keys: zone 0 drives key 4, zone 1 key 5.
    for (int n = 0; n < kSwitches; ++n)
        OnEvent(4 + n, m_baseHZ.nZoneFlags[n] ? 1 : 0);

    // Doppler mode outlasts the end of a blind period by the hold time. A new blind report with a
    // camera cancels the pending switch-off.
    if (m_nDoplerOffPending && now - m_nDoplerRefMs > kDoplerOffMs) {
        m_nDoplerOffPending = 0;
        if (CVideoCameraPTZ* cam = GetPTZCamera())
            cam->SetDopler(FALSE);
    }
}

void CSensorKXS::HandleRecord(KXSEVENT& ev, int64_t now)
{
    static const char* const kFn = "CSensorKXS::CheckState";
    switch (ev.type) {
    case KXSEVENT::ET_TARGET:
        HandleTarget(ev, now);
        break;
    case KXSEVENT::ET_RESET:
        CKxLogger::Log(4, KX_INFO, this, kFn, "%s", "received KXSEVENT::ET_RESET");
        m_nResetPending = 0;
        break;
    case KXSEVENT::ET_POWER: {
        CKxLogger::Log(4, KX_INFO, this, kFn, "%s", "received KXSEVENT::ET_POWER");
        m_nPower = ev.power;
        const int32_t flag = ev.power;
        PostEvent(EVENT_KXS_POWER, ev.power ? kGreen : kRed, this,
                  FormatText("%s %s voltage", GetName().c_str(), ev.power ? "normal" : "low"), &flag, sizeof flag);
        break;
    }
    case KXSEVENT::ET_CONNECTION:
        m_nOnline = ev.online;
        // Going offline counts too: either connection report ends the wait for a confirmation.
        if (m_nResetPending) {
            m_nResetPending = 0;
            CKxLogger::Log(4, KX_INFO, this, kFn, "%s connection report ends the reset", GetName().c_str());
        }
        if (ev.online) {
            // The answer to a running upload may have been lost with the line, and a flag left set
            // would block later uploads. The table requested here comes back as ET_GET_HZ.
            m_bUploadInProgress = FALSE;
            if (m_pFacet)
                m_pFacet->CmdGetHzData();
        }
        // The end report of a blind period may never arrive across a connection change, and
        // without this HandleTarget would go on ignoring normal and wide targets.
        EndBlind(now);
        if (CVideoCameraPTZ* cam = GetPTZCamera())
            cam->CmdGetDoplerHZ();
        break;
    case KXSEVENT::ET_GET_HZ:
        CKxLogger::Log(4, KX_INFO, this, kFn, "%s", "received KXSEVENT::ET_GET_HZ");
        if (ev.hz)
            TakeHiddenZones(*ev.hz, FALSE);
        break;
    case KXSEVENT::ET_SET_HZ:
        CKxLogger::Log(4, KX_INFO, this, kFn, "%s", "received KXSEVENT::ET_SET_HZ");
        if (ev.hz)
            TakeHiddenZones(*ev.hz, TRUE);
        break;
    case KXSEVENT::ET_SET_HZ_PROGRESS:
        CKxLogger::Log(4, KX_INFO, this, kFn, "%s", "received KXSEVENT::ET_SET_HZ_PROGRESS");
        m_nUploadProgress = ev.progress;
        break;
    case KXSEVENT::ET_GET_CT:
        CKxLogger::Log(4, KX_INFO, this, kFn, "%s", "received KXSEVENT::ET_GET_CT");
        TakeCalibration(ev, FALSE);
        break;
    case KXSEVENT::ET_SET_CT:
        CKxLogger::Log(4, KX_INFO, this, kFn, "%s", "received KXSEVENT::ET_SET_CT");
        TakeCalibration(ev, TRUE);
        break;
    case KXSEVENT::ET_SET_CT_PROGRESS:
        CKxLogger::Log(4, KX_INFO, this, kFn, "%s", "received KXSEVENT::ET_SET_CT_PROGRESS");
        break;
    case KXSEVENT::ET_OPERATION_MODE:
        m_nMode = ev.mode;
        break;
    default: // progress of reads, unknown types
        break;
    }
}

void CSensorKXS::TakeHiddenZones(const KXS_HZ_ARRAY& zones, BOOL answer)
{
    m_deviceHZ = zones;
    m_shownHZ = zones;
    m_view.SetHiddenZones(&m_shownHZ);
    RedrawSensor();
    // An answer to an upload ends it. A plain read fills the base table the first time only, so
    // later reads refresh the shown zones but do not undo switches set here.
    if (answer) {
        m_bUploadInProgress = FALSE;
        UpdateSensorProperty();
    } else if (!m_bBaseReceived) {
        m_bBaseReceived = TRUE;
        m_baseHZ = zones;
        // A value of -1 means no choice was made, and the device's own flag stays.
        for (int n = 0; n < kSwitches; ++n)
            if (m_nWantedSwitch[n] >= 0)
                m_baseHZ.nZoneFlags[n] = m_nWantedSwitch[n];
        UpdateSensorProperty();
    }
}

void CSensorKXS::UploadHiddenZones()
{
    m_bSwitchesChanged = FALSE;
    m_bUploadInProgress = TRUE;
    // The choices now live in the base table, so they can be forgotten even if the facet refuses
    // the upload: the retry sends the same base.
    for (int& w : m_nWantedSwitch)
        w = -1;
    m_baseHZ.BuildRays();
    if (m_pFacet && !m_pFacet->CmdSetHzData(m_baseHZ)) {
        // The facet's queue is full: try again at the next check.
        m_bSwitchesChanged = TRUE;
        m_bUploadInProgress = FALSE;
    }
}

void CSensorKXS::TakeCalibration(const KXSEVENT& ev, BOOL written)
{
    if (!ev.table)
        return;
    // The index comes with the record and selects one of two slots, so it is tested before use.
    const int index = ev.table->nIndex;
    if (index != 0 && index != 1) {
        CKxLogger::Log(0, KX_ERROR, this, "CSensorKXS::CheckState", "Wrong device index %d", index);
        return;
    }
    // Tables read and tables written are kept apart, so the answer to a write does not replace
    // what was last read.
    KXS_CALIBRATION_TABLE& t = written ? m_writtenCT[index] : m_readCT[index];
    t = *ev.table;
    t.nIndex = index;
    if (written) {
        m_bWrittenCT[index] = TRUE;
        m_fWrittenCTProgress[index] = 0.0f;
    } else {
        m_bReadCT[index] = TRUE;
    }
}

void CSensorKXS::HandleBlind(int head, int code)
{
    const char hc = head == HEAD_MASTER ? 'M' : 'S';
    const char* name = GetName().c_str();
    CVideoCameraPTZ* cam = GetPTZCamera();
    std::string text;
    switch (code) {
    case 0: text = FormatText("%s %c system blind (dist) begin", name, hc); break;
    case 1: text = FormatText("%s %c system blind (dist) end", name, hc); break;
    case 2: text = FormatText("%s system blind (180) begin", name); break;
    case 3: text = FormatText("%s system blind (fog) begin", name); break;
    case 4: text = FormatText("%s system blind (fog) end", name); break;
    case 5: text = FormatText("%s %c system blind (pd) begin", name, hc); break;
    case 6: text = FormatText("%s %c system blind (pd) end", name, hc); break;
    case 7: text = FormatText("%s system blind (180) end", name); break;
    default: break;
    }
    // Begin codes bring in the Doppler camera and cancel a pending switch-off; end codes start the
    // hold that CheckState times. The blind flag follows even without a PTZ camera, as it also
    // filters targets.
    switch (code) {
    case 0:
    case 2:
    case 3:
    case 5:
        if (cam) {
            cam->SetDopler(TRUE);
            m_nDoplerOffPending = 0;
        }
        m_nBlind = 1;
        break;
    case 1:
    case 4:
    case 6:
    case 7:
        if (cam) {
            m_nDoplerOffPending = 1;
            m_nDoplerRefMs = Now();
        }
        m_nBlind = 0;
        break;
    default:
        break;
    }
    PostEvent(EVENT_SENSOR_NOTICE, kRed, this, text);
}

void CSensorKXS::HandleTarget(const KXSEVENT& ev, int64_t now)
{
    if (m_nResetPending)
        return;
    const int kind = ev.target.bKind;
    // Blind reports must pass, as they carry the end of the blind period, and Doppler targets pass
    // because that camera watches meanwhile.
    if (m_nBlind && kind != TARGET_BLIND && kind != TARGET_DOPLER)
        return;
    if (kind == TARGET_BLIND) {
        const double code = ev.target.dAngle;
        // Converting a double that does not fit an int is undefined, so the value is bounded
        // first. The substitute -1 matches no blind code.
        HandleBlind(ev.target.bHead, std::isfinite(code) && std::fabs(code) < 1e6 ? static_cast<int>(code) : -1);
        return;
    }
    if (kind != TARGET_NORMAL && kind != TARGET_WIDE && kind != TARGET_DOPLER) {
        CKxLogger::Log(0, KX_WARNING, this, "CSensorKXS::CheckState", "%s unknown target kind %d dropped",
                       GetName().c_str(), kind);
        return;
    }
    // A disabled sensor drains its reports but raises nothing.
    if (!IsEnabled())
        return;
    KXS_TARGET target = ev.target;
    // The fraction becomes metres: 0.5 of a 200 m range is 100 m. The target keeps the sensor's
    // angle for the event, while mapAngle adds the heading for picture, text and list: 350 with a
    // heading of 30 gives 20.
    target.dDistance = ev.target.dDistance * m_dRange;
    double mapAngle = NormalizeDegrees(ev.target.dAngle + m_dHeading);
    // Stops infinities as well as NaN before they reach the pixel conversions and the list, where
    // they would stay for later draws.
    if (!std::isfinite(mapAngle) || !std::isfinite(target.dDistance)) {
        CKxLogger::Log(0, KX_ERROR, this, "CSensorKXS::CheckState", "%s target not a number dropped", GetName().c_str());
        return;
    }
    std::string text;
    switch (kind) {
    case TARGET_NORMAL:
    case TARGET_WIDE:
        // "%s %s%0.0f deg.  %0.1f m." and "%s wide  %0.0f deg.  %0.1f m.", built without
        // printf: one text per target.
        m_view.DrawTarget(mapAngle, target.dDistance, kind == TARGET_WIDE ? kRed : kYellow);
        text.reserve(80);
        text = GetName();
        if (kind == TARGET_WIDE)
            text += " wide  ";
        else
            text += m_nDebugPrefix ? (target.bHead == HEAD_MASTER ? " M " : " S") : " ";
        AppendFixed(text, mapAngle, 0);
        text += " deg.  ";
        AppendFixed(text, target.dDistance, 1);
        text += " m.";
        break;
    default: // Doppler
        m_view.DrawSector(mapAngle, kRed);
        text = FormatText("%s %0.0f deg. (dopler)", GetName().c_str(), mapAngle);
        break;
    }
    // Room is made before the push, so the list never exceeds kMaxTargets and the oldest target
    // goes first.
    while (static_cast<int>(m_targets.size()) >= kMaxTargets)
        m_targets.pop_front();
    // The list holds map angles, so drawing and hit tests need no heading, and a later heading
    // change does not turn targets already listed.
    KXS_TARGET listed = target;
    listed.dAngle = mapAngle;
    m_targets.push_back(listed);
    Alarm(target, text, ev.ms, now);
}

void CSensorKXS::Alarm(const KXS_TARGET& target, const std::string& text, int64_t stamp, int64_t now)
{
    m_nAlarmLatch = 1;
    if (GetState() != STATE_SEND_ALARM)
        SetState(STATE_SEND_ALARM);
    EVENT_TARGET payload{};
    payload.head = target.bHead;
    payload.kind = target.bKind;
    payload.angle = target.dAngle;
    payload.distance = target.dDistance;
    PostEvent(EVENT_SENSOR_ALARM, GetColor(0), m_pCamera, text, &payload, sizeof payload);
    // Must run before the last target time is overwritten, because it measures the gap since the
    // previous target. The other way round, that gap would vanish and a series would never start
    // over.
    CheckAutoReset(now);
    m_nLastTargetMs = stamp;
}

void CSensorKXS::CheckAutoReset(int64_t now)
{
    if (!m_bAutoReset)
        return;
    // The first target after a reset just marks the start of the series.
    if (m_nNewSeries) {
        m_nSeriesStartMs = now;
        m_nNewSeries = 0;
        return;
    }
    // A pause of kSeriesGapMs or more starts the series again, so only steady reporting leads to
    // an auto reset.
    if (now - m_nLastTargetMs >= kSeriesGapMs) {
        m_nSeriesStartMs = now;
        return;
    }
    // With five minutes set and a series started at 0, a target handled at 300000 does nothing and
    // one at 300001 restarts the device. CmdReset then opens a new series.
    if (now > m_nSeriesStartMs + m_nAutoResetMs && !m_nResetPending) {
        // The record names its sensor by index; nothing reads an object of it.
        PostEvent(EVENT_KXS_AUTO_RESET, 0x7F7F7F, nullptr, FormatText("%s auto reset", GetName().c_str()));
        CmdReset(1);
    }
}

// ---------------------------------------------------------------------------- map

POINT CSensorKXS::TargetPoint(const POINT& p, const KXS_TARGET& t, double s) const
{
    // Angles run counter-clockwise from the right, and y is subtracted because pixels grow
    // downwards. At 90 degrees, 100 m and 2 pixels per metre the point lies 200 pixels above p.
    const double a = t.dAngle * kRad;
    POINT out;
    out.x = p.x + visual::Trunc(std::cos(a) * t.dDistance * s);
    out.y = p.y - visual::Trunc(s * t.dDistance * std::sin(a));
    return out;
}

void CSensorKXS::OnUIMapDraw(CKxUIMapWnd* wnd, QPainter* dc, BOOL active, BOOL blink)
{
    CKxLogger::Log(12, KX_INFO, this, "CSensorKXS::OnUIMapDraw", "%s", "Start...");
    const CKxUIMapView view = wnd->GetView();
    const POINT p = view.MapToPixel(GetPosition());
    DrawPositionMark(dc, p, active, blink);
    if (!m_targets.empty()) {
        const double s = view.GetPixelsPerUnit();
        const QColor mark = KxColor(GetColor(blink));
        std::optional<kxsdraw::CPenKeeper> keep;
        for (const KXS_TARGET& t : m_targets) {
            if (t.bKind == TARGET_DOPLER) {
                // The pen and brush are set up at the first Doppler target and shared by later
                // ones. The square marks are unaffected, since fillRect is given its own colour.
                if (!keep) {
                    keep.emplace(dc);
                    dc->setPen(kxsdraw::ThinPen(KxColor(kRed)));
                    dc->setBrush(QBrush(KxColor(kRed), Qt::CrossPattern));
                    dc->setBackgroundMode(Qt::TransparentMode);
                }
                // A Doppler target has a direction but no measured distance, so it is drawn as a
                // wedge out to the full range, 10 degrees wide: 20 gives 15 to 25.
                const LONG r = visual::Trunc(s * m_dRange);
                DrawPieDegrees(dc, QRect(p.x - r, p.y - r, 2 * r, 2 * r), t.dAngle - 5.0, t.dAngle + 5.0);
            } else {
                const POINT q = TargetPoint(p, t, s);
                dc->fillRect(QRect(q.x - 2, q.y - 2, 4, 4), mark);
            }
        }
    }
    CKxLogger::Log(12, KX_INFO, this, "CSensorKXS::OnUIMapDraw", "%s", "Done");
}

BOOL CSensorKXS::HitTest(CKxUIMapWnd* wnd, const CKxDRect* rect)
{
    if (CVisual::HitTest(wnd, rect))
        return TRUE;
    if (!rect || !wnd || m_targets.empty())
        return FALSE;
    // Works on a copy with its sides in order, so a rectangle given from any corner is accepted
    // and the caller's stays as it was.
    CKxDRect r = *rect;
    if (r.left > r.right)
        std::swap(r.left, r.right);
    if (r.top > r.bottom)
        std::swap(r.top, r.bottom);
    const CKxUIMapView view = wnd->GetView();
    const RECT px = view.MapRectToPixel(r);
    const POINT p = view.MapToPixel(GetPosition());
    const double s = view.GetPixelsPerUnit();
    for (const KXS_TARGET& t : m_targets) {
        // The same calculation as in the drawing, so the test matches the centre of the visible
        // mark, edges included. A Doppler target is tested at one point on its range arc, not over
        // its wedge.
        const POINT q = TargetPoint(p, t, s);
        if (q.x >= px.left && q.x <= px.right && q.y >= px.top && q.y <= px.bottom)
            return TRUE;
    }
    return FALSE;
}

void CSensorKXS::OnUIMapDrawBackground(QPainter* dc, int x, int y, double pixelsPerUnit)
{
    CKxLogger::Log(12, KX_INFO, this, "CSensorKXS::OnUIMapDrawBackground", "%s", "Start...");
    POINT c;
    c.x = x;
    c.y = y;
    // The length of the full range in pixels: 2 pixels per unit and a range of 200 give 400.
    const double scale = pixelsPerUnit * m_dRange;
    m_areaPicture.Draw(dc, c, scale, m_borderShape, m_shownHZ, m_dHeading);
    // Drawn after the area picture so the sectors lie on top. They are stored in sensor degrees,
    // so the heading is passed along.
    DrawDoplerSectors(m_doplerSectors, dc, c, scale, m_dHeading);
    CKxLogger::Log(12, KX_INFO, this, "CSensorKXS::OnUIMapDrawBackground", "%s", "Done");
}
