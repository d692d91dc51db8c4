/*
 * Turns the reports of a TQM device into a sensor state, events and a mark on the map. CheckState
 * first drains the node's messages, where a detection sets the latch, distance and time and a
 * connection report sets the online flag, and then derives the state from these fields. The latch
 * outlives the hold time and is cleared only by a reset that was sent. Drawing and hit testing
 * read the same latch and distance, so the alarm point can be picked for as long as it is drawn.
 */
#include "site/sensors/SensorTQM.h"

#include "core/base/KxLogger.h"
#include "drivers/tqm/KxNetMessageTQM.h"
#include "platform/Clock.h"

#include <QPainter>

#include <algorithm>
#include <cmath>

KX_BUILD_STAMP();

namespace {
const double kRad = 3.141592653589793 / 180.0;
// COLORREF keeps red in the low byte, so this is a dark yellow.
constexpr COLORREF kLineColour = 0x00AFAF;
} // namespace

CSensorTQM::CSensorTQM()
{
    m_nKind = KIND_TQM;
    m_strName = "TQM";
    CKxLogger::Log(4, KX_INFO, this, "CSensorTQM::CSensorTQM", "%s", "");
}

CSensorTQM::~CSensorTQM()
{
    CKxLogger::Log(4, KX_INFO, static_cast<CSensor*>(this), "CSensorTQM::~CSensorTQM", "%s", "");
}

void CSensorTQM::SetRange(double range)
{
    m_dRange = range;
    m_view.SetRange(range);
}

void CSensorTQM::SetDirection(double direction)
{
    m_dDirection = direction;
    m_view.SetAngle(direction);
}

void CSensorTQM::SetDevice(CKxNetObject* device)
{
    if (device)
        LinkChild(device);
    // The addresses must be set before Reset, which copies them into its command. A null device
    // leaves the destination at -1, and the reset is still tried.
    m_OutMsg.SetSource(GetID());
    m_OutMsg.SetDestination(device ? device->GetID() : -1);
    Reset();
}

BOOL CSensorTQM::ResetDevice()
{
    CKxNetMessageTQM msg;
    if (!msg.BuildCmdReset()) {
        CKxLogger::Log(0, KX_ERROR, static_cast<CSensor*>(this), "CSensorTQM::Reset", "%s", "m_OutMsg.BuildCmdReset failed");
        return FALSE;
    }
    msg.SetSource(m_OutMsg.GetSource());
    msg.SetDestination(m_OutMsg.GetDestination());
    if (!SendMessageToChild(msg)) {
        CKxLogger::Log(0, KX_ERROR, static_cast<CSensor*>(this), "CSensorTQM::Reset", "%s", "SendMessageToChild failed");
        return FALSE;
    }
    // Clearing comes after the send: on either failure above, the latch, distance and state stay
    // and the alarm remains on the map.
    m_nAlarmLatch = 0;
    m_dDistance = 0.0;
    m_view.Redraw();
    CSensor::Reset();
    return TRUE;
}

void CSensorTQM::Reset()
{
    ResetDevice();
}

void CSensorTQM::CheckState()
{
    const CCheckStamp stamp(*this);
    const plat::Clock& clock = plat::GetClock();
    int64_t now = clock.MonotonicMs();
    // At most a queue's worth per check: a device that keeps reporting never holds the
    // UI thread.
    for (int n = 0; n < KX_NET_QUEUE_SIZE && PopMessage(m_InMsg); ++n) {
        // Done before the size check, so even an empty message moves the address. ResetDevice
        // copies it, so a later reset goes to the node that reported last.
        m_OutMsg.SetDestination(m_InMsg.GetSource());
        m_OutMsg.SetSource(GetID());
        if (m_InMsg.GetSize() <= 0 || !m_InMsg.GetData()) {
            CKxLogger::Log(0, KX_ERROR, static_cast<CSensor*>(this), "CSensorTQM::CheckState", "%s",
                           "m_InMsg.GetCommand failed");
            continue;
        }
        switch (m_InMsg.GetCode()) {
        case CKxNetMessageTQM::EVT_DETECTION: {
            double fraction = 0.0;
            // The argument is a fraction of the range, not metres: 0.5 with the default range of
            // 150 gives 75.0 m. NaN or infinity would otherwise reach the event text and the map
            // coordinates.
            if (!m_InMsg.GetArgs(&fraction, sizeof fraction) || !std::isfinite(fraction)) {
                CKxLogger::Log(0, KX_ERROR, static_cast<CSensor*>(this), "CSensorTQM::CheckState",
                               "%s alarm without a distance dropped", GetName().c_str());
                break;
            }
            // A disabled sensor drains its reports but raises nothing.
            if (!IsEnabled())
                break;
            // Read again so that the hold time runs from the handling of this report, not from the
            // start of the check.
            now = clock.MonotonicMs();
            m_dDistance = fraction * m_dRange;
            m_nAlarmLatch = 1;
            if (GetState() != STATE_SEND_ALARM)
                SetState(STATE_SEND_ALARM);
            EVENT_TARGET payload{};
            payload.distance = m_dDistance;
            PostEvent(EVENT_SENSOR_ALARM, GetColor(0), static_cast<CSensor*>(this),
                      FormatText("%s %0.1f m.", GetName().c_str(), m_dDistance), &payload, sizeof payload);
            m_view.DrawTarget(m_dDistance, 0x0000FF);
            m_nLastAlarmMs = now;
            break;
        }
        // Handled even while the sensor is disabled, so the online flag is current when it is
        // enabled again. A short message keeps the previous value.
        case CKxNetMessageTQM::EVT_CONNECTION: {
            int32_t online = 0;
            if (m_InMsg.GetArgs(&online, sizeof online))
                m_nOnline = online;
            else
                CKxLogger::Log(0, KX_ERROR, static_cast<CSensor*>(this), "CSensorTQM::CheckState",
                               "%s short status dropped", GetName().c_str());
            break;
        }
        default:
            break;
        }
    }
    // The time read before the loop could be earlier than m_nLastAlarmMs, so the hold test below
    // needs a new one.
    now = clock.MonotonicMs();

    if (IsEnabled() && GetState() != STATE_DISABLED) {
        // A lost line outranks a latched alarm. The latch is kept meanwhile, so when the line
        // returns the state goes back to one of the alarm states, not to normal.
        if (!m_nOnline) {
            if (GetState() != STATE_NOT_RESPONSE) {
                SetState(STATE_NOT_RESPONSE);
                PostEvent(EVENT_SENSOR_TIMEOUT, GetColor(0), static_cast<CSensor*>(this),
                          FormatText("%s sensor timeout", GetName().c_str()));
            }
        } else if (m_nAlarmLatch) {
            // With the last alarm at 5000 ms, a check at 15000 still gives STATE_SEND_ALARM and
            // one at 15001 gives STATE_ALARM_DISAPPEARED. Each new detection restarts the hold.
            const int s = now - m_nLastAlarmMs > kAlarmHoldMs ? STATE_ALARM_DISAPPEARED : STATE_SEND_ALARM;
            if (GetState() != s)
                SetState(s);
        } else if (GetState() != STATE_NORMAL) {
            // The event is posted on the change only; later checks find STATE_NORMAL and stay
            // silent.
            SetState(STATE_NORMAL);
            PostEvent(EVENT_SENSOR_SECURE, GetColor(0), static_cast<CSensor*>(this),
                      FormatText("%s sensor normal", GetName().c_str()));
        }
    }

    // Reported at every check, not just on a change. At most one flag is true, and in the disabled
    // or unknown state all four are false.
    const int state = GetState();
    OnEvent(0, state == STATE_SEND_ALARM);
    OnEvent(1, state == STATE_ALARM_DISAPPEARED);
    OnEvent(3, state == STATE_NOT_RESPONSE);
    OnEvent(2, state == STATE_NORMAL);
}

POINT CSensorTQM::AlarmPoint(const POINT& p, double s) const
{
    // Angles run counter-clockwise from the map's right, while pixel y grows downwards, hence the
    // minus for y. Direction 90, distance 50 and 2 pixels per unit put the point 100 pixels above
    // p.
    const double a = m_dDirection * kRad;
    POINT q;
    q.x = p.x + visual::Trunc(s * std::cos(a) * m_dDistance);
    q.y = p.y - visual::Trunc(m_dDistance * s * std::sin(a));
    return q;
}

void CSensorTQM::OnUIMapDraw(CKxUIMapWnd* wnd, QPainter* dc, BOOL active, BOOL blink)
{
    CKxLogger::Log(12, KX_INFO, static_cast<CSensor*>(this), "CSensorTQM::OnUIMapDraw", "%s", "Start...");
    const CKxUIMapView view = wnd->GetView();
    const POINT p = view.MapToPixel(GetPosition());
    DrawPositionMark(dc, p, active, blink);
    if (m_nAlarmLatch)
        visual::FillBox(dc, AlarmPoint(p, view.GetPixelsPerUnit()), 4, 4, GetColor(blink));
    CKxLogger::Log(12, KX_INFO, static_cast<CSensor*>(this), "CSensorTQM::OnUIMapDraw", "%s", "Done");
}

BOOL CSensorTQM::HitTest(CKxUIMapWnd* wnd, const CKxDRect* rect)
{
    if (CVisual::HitTest(wnd, rect))
        return TRUE;
    if (!rect || !wnd || !m_nAlarmLatch)
        return FALSE;
    CKxDRect r = *rect;
    if (r.left > r.right)
        std::swap(r.left, r.right);
    if (r.top > r.bottom)
        std::swap(r.top, r.bottom);
    // The alarm point exists only in pixels, so the rectangle is converted too. The edges count as
    // inside, so a rectangle shrunk to one pixel can still hit.
    const CKxUIMapView view = wnd->GetView();
    const RECT px = view.MapRectToPixel(r);
    const POINT q = AlarmPoint(view.MapToPixel(GetPosition()), view.GetPixelsPerUnit());
    return q.x >= px.left && q.x <= px.right && q.y >= px.top && q.y <= px.bottom;
}

void CSensorTQM::OnUIMapDrawBackground(QPainter* dc, int x, int y, double pixelsPerUnit)
{
    CKxLogger::Log(12, KX_INFO, static_cast<CSensor*>(this), "CSensorTQM::OnUIMapDrawBackground", "%s", "Start...");
    // Same angle and signs as AlarmPoint, so the alarm box lies on this line; change both
    // together.
    const double a = m_dDirection * kRad;
    dc->save();
    dc->setPen(QPen(KxColor(kLineColour), 3));
    dc->drawLine(x, y, x + visual::Trunc(std::cos(a) * m_dRange * pixelsPerUnit),
                 y - visual::Trunc(pixelsPerUnit * m_dRange * std::sin(a)));
    dc->restore();
    CKxLogger::Log(12, KX_INFO, static_cast<CSensor*>(this), "CSensorTQM::OnUIMapDrawBackground", "%s", "Done");
}
