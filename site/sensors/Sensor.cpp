/*
 * Gives sensors their common behaviour: reporting to the zone, drawing marks, direct inputs and
 * outputs, camera aiming and event posting. Polled input values go to OnCommand, and OnEvent
 * passes an event on to the first output linked to its key. For aiming, SetAiming and SetPlacement
 * store the settings that GetCameraPosition later turns into pan, tilt and zoom. Events end up as
 * complete records in the site's queue.
 */
#include "site/sensors/Sensor.h"

#include "core/base/KxLogger.h"
#include "platform/Clock.h"
#include "site/sensors/Zone.h"
#include "video/model/VideoCameraPTZ.h"

#include <QPainter>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

KX_BUILD_STAMP();

CSensor::CSensor()
{
    m_dX = 0.5;
    m_dY = 0.5;
    CKxLogger::Log(4, KX_INFO, this, "CSensor::CSensor", "%s", "");
}

CSensor::~CSensor()
{
    CKxLogger::Log(4, KX_INFO, this, "CSensor::~CSensor", "%s", "");
}

std::string CSensor::FormatText(const char* format, ...)
{
    char buf[256];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(buf, sizeof buf, format, args);
    va_end(args);
    // vsnprintf returns the length the whole text would need, so a 300-character result is limited
    // to the 255 that are in the buffer.
    return n < 0 ? std::string() : std::string(buf, std::min<size_t>(static_cast<size_t>(n), sizeof buf - 1));
}

void CSensor::AppendFixed(std::string& out, double value, int decimals)
{
    char buf[400];
    // to_chars ignores the locale, so the decimal separator is a point. The largest double has 309
    // digits before it, which still leaves room for decimals in 400 characters.
    const auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, decimals);
    if (r.ec == std::errc())
        out.append(buf, r.ptr);
    else
        out += FormatText("%.*f", decimals, value);
}

void CSensor::SetState(int state)
{
    // The checks set the state at every tick: the zone hears only of a change.
    const int before = GetState();
    CVisual::SetState(state);
    // Read back instead of using the argument, so the zone hears of the state the base class
    // really ended in.
    const int after = GetState();
    if (m_pZone && after != before)
        m_pZone->OnMemberState(before, after);
}

void CSensor::Enable(BOOL on)
{
    CVisual::Enable(on);
    if (m_pZone)
        m_pZone->UpdateState();
}

void CSensor::Reset()
{
    CVisual::Reset();
    if (m_pZone)
        m_pZone->UpdateState();
}

BOOL CSensor::DrawMark(QPainter* dc, const RECT& rect, const SIZE& size, const CKxDPoint& origin, double zoom,
                       BOOL blink, BOOL withName, RECT* out)
{
    POINT p;
    if (!MarkPoint(rect, size, origin, zoom, p))
        return FALSE;
    const int w = withName ? 48 : 4;
    const int h = withName ? 20 : 4;
    // Centred on the point: a named mark at (100, 50) covers 48 by 20 from (76, 40).
    const QRect box(p.x - w / 2, p.y - h / 2, w, h);
    dc->fillRect(box, KxColor(GetColor(blink)));
    if (withName) {
        dc->save();
        dc->setPen(Qt::black);
        dc->drawText(box, Qt::AlignCenter | Qt::TextSingleLine, QString::fromStdString(GetName()));
        dc->restore();
    }
    if (out)
        *out = ToRECT(box);
    return TRUE;
}

void CSensor::PollInputs()
{
    for (int i = 0; i < m_inputs.GetCount(); ++i) {
        CDirectInput* link = m_inputs.GetAt(i);
        int value = 0;
        // Every queued value in order: a press and its release both reach the sensor.
        while (link && link->PollValue(&value))
            OnCommand(link->GetCommand(), value);
    }
}

void CSensor::UpdateSensorProperty()
{
    if (!m_pPropertyWnd)
        return;
    const int64_t start = plat::PerformanceCounter();
    m_pPropertyWnd->UpdateSensorProperty(this);
    CKxLogger::Log(4, KX_INFO, this, "CSensor::UpdateSensorProperty", "Consumed time is %0.9f",
                   static_cast<double>(plat::PerformanceCounter() - start) / plat::kPerformanceFrequency);
}

void CSensor::RedrawSensor()
{
    const int64_t start = plat::PerformanceCounter();
    Redraw();
    if (m_pSite)
        m_pSite->SetModified();
    CKxLogger::Log(4, KX_INFO, this, "CSensor::RedrawSensor", "Consumed time is %0.9f",
                   static_cast<double>(plat::PerformanceCounter() - start) / plat::kPerformanceFrequency);
}

void CSensor::OnCommand(int command, int on)
{
    CKxLogger::Log(0, KX_WARNING, this, "CSensor::OnCommand", "Unimplemented command %d(%s)", command, on ? "ON" : "");
}

void CSensor::OnEvent(int key, int on)
{
    for (int i = 0; i < m_outputs.GetCount(); ++i) {
        CDirectOutput* link = m_outputs.GetAt(i);
        // Only the first link with this key is switched; an event without a link passes silently.
        if (link && link->GetEventKey() == key) {
            CKxLogger::Log(4, KX_INFO, this, "CSensor::OnEvent", "Event %d(%s)", key, on ? "ON" : "");
            link->CmdOn(on);
            return;
        }
    }
}

void CSensor::SetAiming(BOOL byTransform, double panOffset, const double tilt[10])
{
    m_bAimByTransform = byTransform ? TRUE : FALSE;
    m_dPanOffset = panOffset;
    // tilt is a pointer despite its [10], so the size comes from the member. Null keeps the table
    // as it was.
    if (tilt)
        std::memcpy(m_dTilt, tilt, sizeof m_dTilt);
}

BOOL CSensor::SetPlacement(int index, double x, double y, double z, double a1, double a2, double a3)
{
    if (index < 0 || index > 1) {
        CKxLogger::Log(0, KX_ERROR, this, "CSensor::SetPlacement", "Wrong placement index %d", index);
        return FALSE;
    }
    // Made on the first call and refilled in place later, so a pointer from GetPlacement stays
    // valid across another SetPlacement.
    if (!m_pPlacement[index])
        m_pPlacement[index] = std::make_unique<CTransform>();
    m_pPlacement[index]->Set(x, y, z, a1, a2, a3);
    return TRUE;
}

const CTransform* CSensor::GetPlacement(int index) const
{
    return index >= 0 && index <= 1 ? m_pPlacement[index].get() : nullptr;
}

CVideoCameraPTZ* CSensor::GetPTZCamera() const
{
    if (!m_pCamera || m_pCamera->GetType() != CVideoCamera::TYPE_PTZ)
        return nullptr;
    return static_cast<CVideoCameraPTZ*>(m_pCamera);
}

double CSensor::GetTilt(double distance) const
{
    // The band compared as a double, so a NaN or a huge distance never reaches the int.
    const double band = distance * 0.05;
    // Each entry covers 20 units of distance: 50 gives 2.5 and so entry 2, 200 and above give
    // entry 9. Negative values and NaN fall to entry 0.
    if (!(band >= 0.0))
        return m_dTilt[0];
    if (band >= 10.0)
        return m_dTilt[9];
    return m_dTilt[static_cast<int>(band)];
}

BOOL CSensor::GetCameraPosition(int placement, double azimuth, double distance, double* pan, double* tilt,
                                double* zoom) const
{
    const CVideoCameraPTZ* camera = GetPTZCamera();
    if (!camera || !std::isfinite(azimuth) || !std::isfinite(distance))
        return FALSE;
    double p = 0.0;
    double t = 0.0;
    // In transform mode TargetToCamera gets to set the range used for the zoom; otherwise it is
    // the distance passed in.
    double range = distance;
    if (m_bAimByTransform) {
        const CTransform* tr = GetPlacement(placement);
        if (!tr || !tr->TargetToCamera(azimuth, distance, &p, &t, &range))
            return FALSE;
    } else {
        p = azimuth - m_dPanOffset;
        // Brings far-off angles within one turn first, so the loops below take few steps. An
        // azimuth of 10 with an offset of 30 gives -20, then 340; exactly 360 stays 360.
        if (std::fabs(p) > 3600.0)
            p = std::fmod(p, 360.0);
        while (p < 0.0)
            p += 360.0;
        while (p > 360.0)
            p -= 360.0;
        t = GetTilt(distance);
    }
    if (pan)
        *pan = p;
    if (tilt)
        *tilt = t;
    if (zoom)
        *zoom = camera->GetZoomForDistance(range) * 0.01;
    return TRUE;
}

int CSensor::PostEvent(BYTE kind, COLORREF colour, void* object, std::string_view text, const void* payload,
                       size_t payloadSize)
{
    CEventQueue* queue = m_pSite ? m_pSite->GetEventQueue() : nullptr;
    if (!queue)
        return 0;
    EVENT ev;
    ClearEvent(ev);
    ev.kind = kind;
    // Inside a check the first event takes the time and the following ones reuse it while
    // m_bStampValid holds, so they carry the same stamp. Outside a check each event reads the
    // clock.
    if (!m_bInCheck) {
        GetLocalFileTime(ev.time);
    } else {
        if (!m_bStampValid) {
            GetLocalFileTime(m_ftStamp);
            m_bStampValid = true;
        }
        ev.time = m_ftStamp;
    }
    ev.color = colour;
    ev.subState = 0;
    ev.index = static_cast<WORD>(m_nSensorIndex);
    ev.param = 0;
    ev.object = object;
    SetEventText(ev, text);
    // Copied, so the caller's buffer is needed only during the call; at most 32 bytes go in.
    if (payload && payloadSize)
        std::memcpy(ev.payload, payload, std::min<size_t>(payloadSize, KX_EVENT_PAYLOAD));
    return queue->Push(&ev);
}
