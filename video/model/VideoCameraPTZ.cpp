/*
 * Commands a pan-tilt-zoom device that answers later and on another thread. The On... methods run
 * on the device thread and just queue events; CheckQueue applies them on the UI thread, so the
 * other members need no lock. A command goes out while m_bReady is set, and all but the Doppler
 * query then clear it through BecomeNotReady until an answer or a timeout sets it again. Moves,
 * iris, wiper and Doppler switching that cannot go out wait, one per slot with the newest
 * replacing the older, until CheckState sends them. CheckState must therefore be called regularly.
 */
#include "video/model/VideoCameraPTZ.h"

#include "core/base/KxLogger.h"
#include "platform/Clock.h"

KX_BUILD_STAMP();

namespace {

// The direction codes of an axis double as its bits in m_nMoveFlags. One int can so hold a waiting
// move for each axis, and masking it gives back the direction to send.
struct AxisCodes
{
    int mask;
    int stop;
    int one;
    int other;
};
// Indexed by Axis, so the rows must stay in the order pan, tilt, zoom. The masks must not overlap,
// or clearing one axis would drop another's move.
constexpr AxisCodes kAxes[3] = {
    {0x03, CDevicePTZ::PTZ_PAN_STOP, CDevicePTZ::PTZ_PAN_RIGHT, CDevicePTZ::PTZ_PAN_LEFT},
    {0x0C, CDevicePTZ::PTZ_TILT_STOP, CDevicePTZ::PTZ_TILT_DOWN, CDevicePTZ::PTZ_TILT_UP},
    {0x30, CDevicePTZ::PTZ_ZOOM_STOP, CDevicePTZ::PTZ_ZOOM_NEAR, CDevicePTZ::PTZ_ZOOM_FAR},
};
// The first three slots equal the Axis values, which lets IsPending and PerformPending use a slot
// as an axis index.
constexpr int kSlots = 6; // pan, tilt, zoom, wiper, iris, Doppler

int64_t Now()
{
    // Monotonic, so setting the system clock neither shortens nor stretches the wait for an
    // answer.
    return plat::GetClock().MonotonicMs();
}

} // namespace

CVideoCameraPTZ::CVideoCameraPTZ()
{
    SetType(TYPE_PTZ);
    SetName("Unnamed camera");
}

CVideoCameraPTZ::~CVideoCameraPTZ()
{
    // The device may have been given to another camera since, and that camera's ownership must
    // stay. If it is still ours, it must not keep a pointer to a destroyed owner.
    if (m_pDevice && m_pDevice->GetOwner() == this)
        m_pDevice->SetOwner(nullptr);
}

// ---------------------------------------------------------------------------- set-up

void CVideoCameraPTZ::SetDevice(CDevicePTZ* device)
{
    // Setting the same device again skips the release. A device that meanwhile has another owner
    // is left alone.
    if (m_pDevice && m_pDevice != device && m_pDevice->GetOwner() == this)
        m_pDevice->SetOwner(nullptr);
    m_pDevice = device;
    if (device)
        device->SetOwner(this);
}

void CVideoCameraPTZ::SetLinkedSensor(IVideoSensor* sensor)
{
    // NULL passes this test and unlinks. A refused sensor leaves the earlier link in place.
    if (sensor && sensor->GetSensorKind() != IVideoSensor::KIND_KXS) {
        CKxLogger::Log(4, KX_WARNING, this, "CVideoCameraPTZ::SetLinkedSensor",
                       "sensor of kind %d takes no Doppler data; not linked", sensor->GetSensorKind());
        return;
    }
    m_pLinkedSensor = sensor;
}

void CVideoCameraPTZ::SetDoplerParams(int param1, int param2)
{
    // Nothing is sent here; CmdDopler reads both values when it next goes out.
    m_nDoplerParam1 = param1;
    m_nDoplerParam2 = param2;
}

// ---------------------------------------------------------------------------- commands

void CVideoCameraPTZ::BecomeNotReady()
{
    // Called once the device has taken a command. The position counts as unknown until the next
    // PTZ_POSITION, even after a wiper or iris command, and the wait for a forced ready starts
    // now.
    m_bReady = FALSE;
    m_bPositionKnown = FALSE;
    m_nNotReadyTime = Now();
}

BOOL CVideoCameraPTZ::CmdReset()
{
    // Draining first lets an answer that is already queued make the camera ready for this very
    // command. A reset that cannot go out is not remembered, so on FALSE the caller has to ask
    // again.
    CheckQueue();
    if (!m_bReady || !m_pDevice || !m_pDevice->CmdReset())
        return FALSE;
    BecomeNotReady();
    CKxLogger::Log(8, KX_INFO, this, "CVideoCameraPTZ::CmdReset", "%s", "Perfomed");
    return TRUE;
}

BOOL CVideoCameraPTZ::CmdSetPTZ(double pan, double tilt, double zoom)
{
    // As with CmdReset, FALSE means the command is dropped, whereas the moves below are kept.
    CheckQueue();
    if (!m_bReady || !m_pDevice || !m_pDevice->CmdSetPTZ(pan, tilt, zoom))
        return FALSE;
    BecomeNotReady();
    CKxLogger::Log(8, KX_INFO, this, "CVideoCameraPTZ::CmdSetPTZ", "Perfomed (%0.3f,%0.3f,%0.3f)", pan, tilt,
                   zoom);
    return TRUE;
}

BOOL CVideoCameraPTZ::CmdGetDoplerHZ()
{
    CheckQueue();
    // The query leaves the camera's readiness alone.
    if (!m_bReady || !m_pDevice || !m_pDevice->CmdGetDoplerHZ())
        return FALSE;
    CKxLogger::Log(8, KX_INFO, this, "CVideoCameraPTZ::CmdGetDoplerHZ", "%s", "Perfomed");
    return TRUE;
}

BOOL CVideoCameraPTZ::CmdPan(double speed, int direction, double step)
{
    return CmdMove(AXIS_PAN, speed, direction, step);
}

BOOL CVideoCameraPTZ::CmdTilt(double speed, int direction, double step)
{
    return CmdMove(AXIS_TILT, speed, direction, step);
}

BOOL CVideoCameraPTZ::CmdZoom(double speed, int direction, double step)
{
    return CmdMove(AXIS_ZOOM, speed, direction, step);
}

// Shared by the three moves. TRUE means sent now; FALSE means either waiting or refused for a bad
// direction.
BOOL CVideoCameraPTZ::CmdMove(Axis axis, double speed, int direction, double step)
{
    static const char* const kWhere[3] = {"CVideoCameraPTZ::CmdPan", "CVideoCameraPTZ::CmdTilt",
                                          "CVideoCameraPTZ::CmdZoom"};
    const AxisCodes& codes = kAxes[axis];
    CheckQueue();
    if (direction != codes.stop && direction != codes.one && direction != codes.other) {
        // Another axis's code would land in that axis's flag bits.
        CKxLogger::Log(0, KX_ERROR, this, kWhere[axis], "direction %d is not one of %d, %d, %d", direction,
                       codes.stop, codes.one, codes.other);
        return FALSE;
    }
    // The new move replaces a waiting or held one of the same axis, which is how a stop ends a
    // held move. A bad direction has returned above and leaves the old move as it was.
    m_nMoveFlags &= ~codes.mask;
    if (m_bReady && m_pDevice) {
        int sent = 0;
        switch (axis) {
        case AXIS_PAN: sent = m_pDevice->CmdPan(speed, direction); break;
        case AXIS_TILT: sent = m_pDevice->CmdTilt(speed, direction); break;
        case AXIS_ZOOM: sent = m_pDevice->CmdZoom(speed, direction); break;
        }
        if (sent) {
            BecomeNotReady();
            // A sent move is flagged again to be repeated. With speed 0.5 and step 0.25 the device
            // gets 0.5, then 0.75, then 1.0, and that last one is no longer kept. A stop or a zero
            // step goes out once.
            if (direction != codes.stop && step != 0 && speed < 1.0) {
                m_nMoveFlags |= direction;
                m_dSpeed[axis] = speed;
                m_dStep[axis] = step;
            }
            if (axis == AXIS_TILT)
                CKxLogger::Log(8, KX_INFO, this, kWhere[axis], "Perfomed (%0.3f,%d)", speed, direction);
            else
                CKxLogger::Log(8, KX_INFO, this, kWhere[axis], "Performed (%0.3f,%d)", speed, direction);
            return TRUE;
        }
    }
    // Busy, or the device queue is full: the latest move of the axis waits.
    m_nMoveFlags |= direction;
    m_dSpeed[axis] = speed;
    m_dStep[axis] = step;
    CKxLogger::Log(8, KX_INFO, this, kWhere[axis], "Pending (%0.3f,%d)", speed, direction);
    return FALSE;
}

BOOL CVideoCameraPTZ::CmdIris(double value)
{
    CheckQueue();
    // Cleared first and set again below if the value cannot go out, so at most one iris value
    // waits and it is the newest.
    m_bIrisPending = FALSE;
    if (m_bReady && m_pDevice && m_pDevice->CmdIris(value)) {
        BecomeNotReady();
        CKxLogger::Log(8, KX_INFO, this, "CVideoCameraPTZ::CmdIris", "Performed (%0.3f)", value);
        return TRUE;
    }
    m_dIrisValue = value;
    m_bIrisPending = TRUE;
    CKxLogger::Log(8, KX_INFO, this, "CVideoCameraPTZ::CmdIris", "Pending (%0.3f)", value);
    return FALSE;
}

BOOL CVideoCameraPTZ::CmdWiper(int on)
{
    CheckQueue();
    m_bWiperPending = FALSE;
    if (m_bReady && m_pDevice && m_pDevice->CmdWiper(on)) {
        BecomeNotReady();
        CKxLogger::Log(8, KX_INFO, this, "CVideoCameraPTZ::CmdWiper", "Performed (%d)", on);
        return TRUE;
    }
    m_nWiperValue = on;
    m_bWiperPending = TRUE;
    CKxLogger::Log(8, KX_INFO, this, "CVideoCameraPTZ::CmdWiper", "Pending (%d)", on);
    return FALSE;
}

BOOL CVideoCameraPTZ::CmdDopler(int on)
{
    CheckQueue();
    m_bDoplerPending = FALSE;
    // The parameters are read at sending time. A waiting command stores just the on value, so
    // parameters changed meanwhile go out with it.
    if (m_bReady && m_pDevice && m_pDevice->CmdDopler(on, static_cast<double>(m_nDoplerParam1), m_nDoplerParam2)) {
        BecomeNotReady();
        CKxLogger::Log(8, KX_INFO, this, "CVideoCameraPTZ::CmdDopler", "Performed (%d)", on);
        return TRUE;
    }
    m_nDoplerValue = on;
    m_bDoplerPending = TRUE;
    CKxLogger::Log(8, KX_INFO, this, "CVideoCameraPTZ::CmdDopler", "Pending (%d)", on);
    return FALSE;
}

BOOL CVideoCameraPTZ::SetWiper(int on)
{
    // Records what was asked for, also while the command is still waiting; no answer from the
    // device changes it.
    m_bWiper = on;
    return CmdWiper(on);
}

BOOL CVideoCameraPTZ::SetDopler(int on)
{
    m_bDopler = on;
    return CmdDopler(on);
}

BOOL CVideoCameraPTZ::SetIrisDay(BOOL day)
{
    m_bIrisDay = day;
    const IVideoSite* site = GetSite();
    if (!site) {
        CKxLogger::Log(0, KX_ERROR, this, "CVideoCameraPTZ::SetIrisDay", "%s", "camera has no site for its iris values");
        return FALSE;
    }
    // The site's value is read now. If the command has to wait, it later sends this value even if
    // the site's setting has changed by then.
    return CmdIris(day ? site->GetIrisDayValue() : site->GetIrisNightValue());
}

double CVideoCameraPTZ::GetZoomForDistance(double distance) const
{
    // Bands compared as doubles: a NaN or a huge distance never reaches the int.
    const double band = distance * 0.05;
    // Written as a negated test because comparisons with NaN are false: NaN ends here together
    // with negative distances.
    if (!(band >= 0))
        return m_zoomTable[0];
    if (band >= 10)
        return m_zoomTable[9];
    // 70 m gives 3.5 and so entry 3, which is 30 in the default table. From 200 m on the last
    // entry applies.
    return m_zoomTable[static_cast<int>(band)];
}

// ---------------------------------------------------------------------------- checks

void CVideoCameraPTZ::CheckQueue()
{
    PTZEVENT ev;
    while (m_queue.Pop(ev)) {
        switch (ev.kind) {
        // A Doppler reply counts as an answer like a plain ready; its values are not used here.
        case PTZ_READY:
        case PTZ_DOPLER_REPLY:
            m_bReady = TRUE;
            break;
        // The one event that makes the position known again.
        case PTZ_POSITION:
            m_dPan = ev.position[0];
            m_dTilt = ev.position[1];
            m_dZoom = ev.position[2];
            m_bReady = TRUE;
            m_bPositionKnown = TRUE;
            break;
        // Sectors and alarms are no answers to a command, so readiness stays as it is. Without a
        // linked sensor they are dropped.
        case PTZ_DOPLER_SECTORS:
            if (m_pLinkedSensor)
                m_pLinkedSensor->SetDoplerSectors(ev.sectors);
            break;
        case PTZ_DOPLER_ALARM:
            if (m_pLinkedSensor)
                m_pLinkedSensor->OnDoplerAlarm(ev.values[0], ev.values[1]);
            break;
        default:
            break;
        }
    }
    // A driver that never answers: take commands again, but claim no position.
    if (!m_bReady && Now() - m_nNotReadyTime > kForceReadyMs) {
        // Tested after the loop, so an answer that came late but is already queued wins over the
        // timeout. More than 10000 ms must have passed: at exactly 10000 the camera still waits.
        m_nNotReadyTime = Now();
        m_bReady = TRUE;
        CKxLogger::Log(4, KX_WARNING, this, "CVideoCameraPTZ::CheckQueue", "%s", "Forced SetReadyState");
    }
}

bool CVideoCameraPTZ::IsPending(int slot) const
{
    switch (slot) {
    case 0:
    case 1:
    case 2: return (m_nMoveFlags & kAxes[slot].mask) != 0;
    case 3: return m_bWiperPending;
    case 4: return m_bIrisPending;
    default: return m_bDoplerPending;
    }
}

void CVideoCameraPTZ::PerformPending(int slot)
{
    // Goes through the ordinary Cmd methods, which clear the pending mark and set it again if the
    // device refuses, so nothing is lost by trying.
    switch (slot) {
    case AXIS_PAN: {
        // The step is added before sending, also for a move that never went out: 0.5 with step
        // 0.25 that had to wait leaves at 0.75.
        const double speed = m_dSpeed[0] + m_dStep[0];
        CKxLogger::Log(8, KX_INFO, this, "CVideoCameraPTZ::CheckState", "Perform pending pan(%0.2f,%0.2f)", speed,
                       m_dStep[0]);
        // The direction is taken from the flags as an argument, before CmdMove clears them.
        CmdPan(speed, m_nMoveFlags & kAxes[0].mask, m_dStep[0]);
        break;
    }
    case AXIS_TILT: {
        const double speed = m_dSpeed[1] + m_dStep[1];
        CKxLogger::Log(8, KX_INFO, this, "CVideoCameraPTZ::CheckState", "Perform pending tilt(%0.2f,%0.2f)", speed,
                       m_dStep[1]);
        CmdTilt(speed, m_nMoveFlags & kAxes[1].mask, m_dStep[1]);
        break;
    }
    case AXIS_ZOOM: {
        const double speed = m_dSpeed[2] + m_dStep[2];
        CKxLogger::Log(8, KX_INFO, this, "CVideoCameraPTZ::CheckState", "Perform pending zoom(%0.2f,%0.2f)", speed,
                       m_dStep[2]);
        CmdZoom(speed, m_nMoveFlags & kAxes[2].mask, m_dStep[2]);
        break;
    }
    case 3:
        CKxLogger::Log(8, KX_INFO, this, "CVideoCameraPTZ::CheckState", "%s", "Perform pending wiper");
        CmdWiper(m_nWiperValue);
        break;
    case 4:
        CKxLogger::Log(8, KX_INFO, this, "CVideoCameraPTZ::CheckState", "%s", "Perform pending iris");
        CmdIris(m_dIrisValue);
        break;
    default:
        CKxLogger::Log(8, KX_INFO, this, "CVideoCameraPTZ::CheckState", "%s", "Perform pending dopler");
        CmdDopler(m_nDoplerValue);
        break;
    }
}

void CVideoCameraPTZ::CheckState()
{
    CheckQueue();
    CVideoCamera::CheckState();
    // Answers that arrived during the base class's check still count for this round.
    CheckQueue();
    // One command per readiness. A pending command is touched only when it can go out,
    // so a second held axis keeps its own speed; the search starts after the last one
    // sent, so a held move cannot keep the others waiting.
    for (int k = 0; k < kSlots && m_bReady; ++k) {
        // After a pan was sent the search runs tilt, zoom, wiper, iris, Doppler and pan last.
        const int slot = (m_nNextPending + k) % kSlots;
        if (!IsPending(slot))
            continue;
        PerformPending(slot);
        // Not ready means the command went out, which also ends the loop. If the camera is still
        // ready, the device refused, so the next slot gets its try and the starting point stays.
        if (!m_bReady)
            m_nNextPending = (slot + 1) % kSlots;
    }
}

// ---------------------------------------------------------------------------- pushers

void CVideoCameraPTZ::OnReady()
{
    // A default event has the kind PTZ_READY.
    m_queue.Push(PTZEVENT{});
}

void CVideoCameraPTZ::OnPosition(double pan, double tilt, double zoom)
{
    PTZEVENT ev;
    ev.kind = PTZ_POSITION;
    ev.position[0] = pan;
    ev.position[1] = tilt;
    ev.position[2] = zoom;
    m_queue.Push(ev);
}

void CVideoCameraPTZ::OnDoplerSectors(const DOPLER_MASK& sectors)
{
    PTZEVENT ev;
    ev.kind = PTZ_DOPLER_SECTORS;
    ev.sectors = sectors;
    m_queue.Push(ev);
}

void CVideoCameraPTZ::OnDoplerAlarm(const int* alarm)
{
    if (!alarm)
        return;
    PTZEVENT ev;
    ev.kind = PTZ_DOPLER_ALARM;
    // Copied into the event, so the caller's array need not outlive the call. It must hold at
    // least two values.
    ev.values[0] = alarm[0];
    ev.values[1] = alarm[1];
    m_queue.Push(ev);
}

void CVideoCameraPTZ::OnDoplerReply(const int* reply)
{
    PTZEVENT ev;
    ev.kind = PTZ_DOPLER_REPLY;
    // A null reply is queued all the same, with zeros, because its arrival is what makes the
    // camera ready. Otherwise three values are read.
    if (reply) {
        ev.values[0] = reply[0];
        ev.values[1] = reply[1];
        ev.values[2] = reply[2];
    }
    m_queue.Push(ev);
}
