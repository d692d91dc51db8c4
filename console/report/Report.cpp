/*
 * Fills each report period with its sensors, event filters and map picture, stores site events in
 * it and decides when to call Reset. Write sorts an event by kind, works out a map position for an
 * alarm and hands the result to the engine's StoreEvent. Some kinds also pass through
 * MarkActivity, which sets the activity times that OnTimer later compares with its two limits.
 * OnCreate puts that state back to inactive and notes the day. The site is optional: without one,
 * events are still stored, but there are no sensors, positions or pictures.
 */
#include "console/report/Report.h"

#include "console/report/ReportBrowserDlg.h"
#include "console/report/ReportSetupDlg.h"
#include "core/base/KxLogger.h"
#include "core/gui/KxImageDIB.h"
#include "core/gui/KxMemoryDC.h"

#include <QPainter>

#include <cmath>
#include <exception>

KX_BUILD_STAMP();

CReport::CReport(plat::Clock* clock)
    : CKxReport(clock)
    , m_pClock(clock ? clock : &plat::GetClock())
{
}

CReport::~CReport() = default;

int CReport::OnCreate()
{
    try {
        if (m_pSite) {
            const int n = m_pSite->GetSensorCount();
            // Sensors are handed over in index order, which is also the numbering that events
            // refer to.
            for (int i = 0; i < n; ++i) {
                float x = 0, y = 0;
                m_pSite->GetSensorPosition(i, x, y);
                OnSensor(m_pSite->GetSensorName(i).c_str(), x, y);
            }
        }
        // A kind for which GetEventFilterName gives null is listed as "Logon".
        for (BYTE kind : kFilterOrder)
            OnFilter(kind, GetEventFilterName(kind) ? GetEventFilterName(kind) : "Logon");
        StoreBackground();
        m_bActive = false;
        // OnTimer compares the current day with this one to end a period that saw no activity.
        m_nDay = m_pClock->LocalTime().wDay;
    } catch (const std::exception& e) {
        CKxLogger::Log(0, KX_ERROR, this, "CReport::OnCreate", "Exception %s", e.what());
    } catch (...) {
        CKxLogger::Log(0, KX_ERROR, this, "CReport::OnCreate", "C++ exception");
    }
    return 1;
}

int CReport::OnStoreFailure(const char* /*text*/)
{
    return 0;
}

// Distance over world width is a share of the map's width. The y share is multiplied by bw / bh
// because y counts in picture heights, and subtracted because y grows downwards. With a sensor at
// (0.5, 0.5), heading 0, angle 90, distance 10, world width 100 and a picture of 1000 by 500, x
// stays close to 0.5 and y becomes about 0.5 - 0.1 * 2 = 0.3. On false, x and y are left as they
// were.
bool CReport::AlarmPosition(float sensorX, float sensorY, double heading, double angle, double distance,
                            double worldWidth, int bw, int bh, float& x, float& y)
{
    // A map without a world width or a picture height gives no position (never inf or NaN).
    if (!(worldWidth > 0) || bw <= 0 || bh <= 0 || !std::isfinite(angle) || !std::isfinite(distance)
        || !std::isfinite(heading))
        return false;
    const double a = (heading + angle) * kDegree;
    const double px = std::cos(a) * distance / worldWidth + sensorX;
    const double py = sensorY - std::sin(a) * distance / worldWidth * bw / bh;
    if (!std::isfinite(px) || !std::isfinite(py))
        return false;
    x = static_cast<float>(px);
    y = static_cast<float>(py);
    return true;
}

// Scales both sides by the same factor: 4000 by 1500 becomes 1000 by 375. The shorter side is
// computed first, since it needs the longer side's old value, and in 64 bits, since the product
// can exceed an int. A very narrow picture can round to 0, as 100000 by 50 does, and
// StoreBackground then stores nothing.
void CReport::BackgroundSize(int w, int h, int& cx, int& cy)
{
    cx = w > 0 ? w : 0;
    cy = h > 0 ? h : 0;
    if (cx <= kMaxBackground && cy <= kMaxBackground)
        return;
    if (cx >= cy) {
        cy = static_cast<int>(static_cast<int64_t>(cy) * kMaxBackground / cx);
        cx = kMaxBackground;
    } else {
        cx = static_cast<int>(static_cast<int64_t>(cx) * kMaxBackground / cy);
        cy = kMaxBackground;
    }
}

int CReport::Write(EVENT* ev)
{
    if (!ev)
        return 0;
    try {
        return WriteLocked(ev);
    } catch (const std::exception& e) {
        CKxLogger::Log(0, KX_ERROR, this, "CReport::Write", "Exception %s", e.what());
    } catch (...) {
        CKxLogger::Log(0, KX_ERROR, this, "CReport::Write", "C++ exception");
    }
    return 0;
}

// Takes no lock itself. The kinds fall into groups: those stored with a sensor, those that also
// count as activity, alarms that may add a position, and those answered with 1 without reaching
// the store. The rest are stored without a sensor.
int CReport::WriteLocked(EVENT* ev)
{
    int withSensor = 0;
    int withPosition = 0;
    WORD index = 0;
    float x = 0, y = 0;
    switch (ev->kind) {
    case EVENT_SENSOR_SECURE:
    case EVENT_RESET_BY_CCC:
    case EVENT_KXS_POWER:
    case EVENT_KXS_AUTO_RESET:
        withSensor = 1;
        index = ev->index;
        break;
    case EVENT_SENSOR_TIMEOUT:
    case EVENT_SENSOR_CONNECTED:
    case EVENT_SENSOR_POSTALARM:
        withSensor = 1;
        index = ev->index;
        MarkActivity();
        break;
    case EVENT_SENSOR_ALARM: {
        withSensor = 1;
        index = ev->index;
        // An alarm from an index beyond the site's sensors is still stored with that index and
        // counted as activity, only without a position.
        if (m_pSite && index < m_pSite->GetSensorCount()) {
            const EVENT_TARGET t = GetEventPayload<EVENT_TARGET>(*ev);
            float sx = 0, sy = 0;
            m_pSite->GetSensorPosition(index, sx, sy);
            if (AlarmPosition(sx, sy, m_pSite->GetSensorHeading(index), t.angle, t.distance,
                              m_pSite->GetWorldWidth(), m_pSite->GetBackgroundWidth(),
                              m_pSite->GetBackgroundHeight(), x, y))
                withPosition = 1;
            else
                CKxLogger::Log(2, KX_WARNING, this, "CReport::Write", "No map position for the alarm of sensor %u",
                               static_cast<unsigned>(index));
        }
        MarkActivity();
        break;
    }
    case EVENT_SENSOR_NOTICE:
    case 9:
    case 10:
    case EVENT_HOST_REQUEST:
    case EVENT_HOST_SWITCH:
    case 14:
    case EVENT_GPRU_COMMAND:
    case EVENT_GPRU_RESULT:
    case EVENT_PATROL:
    case 19:
    case EVENT_CAPTURE_DONE:
    case EVENT_DEMO_TARGET:
        return 1; // listed, never stored
    default:
        break; // 0, 1, 8, 13 (logons), 17, 20, 25 and above 26: without a sensor
    }
    const SYSTEMTIME st = plat::FileTimeToSystemTime(ev->time);
    LARGE_INTEGER key;
    const std::string text(GetEventText(*ev));
    // The text is passed as an argument to "%s", so a percent sign in it is not taken for a
    // format.
    const int r = StoreEvent(&st, ev->kind, withSensor, index, withPosition, x, y, &key, "%s", text.c_str());
    ev->reportKey = key.QuadPart;
    return r;
}

// The last time moves with each call, the first only when activity starts. Both use the monotonic
// clock, so setting the wall clock does not stretch or cut a period.
void CReport::MarkActivity()
{
    const int64_t now = m_pClock->MonotonicMs();
    m_lastActivity = now;
    if (!m_bActive) {
        m_firstActivity = now;
        m_bActive = true;
    }
}

void CReport::BeginPass(CReport* report)
{
    if (report)
        report->BeginBatch();
}

void CReport::EndPass(CReport* report, const void* object, const char* function)
{
    try {
        if (report)
            report->EndBatch();
    } catch (...) {
        CKxLogger::Log(0, KX_ERROR, object, function, "C++ Exception");
    }
}

void CReport::OnTimer()
{
    try {
        if (m_pSite && m_pSite->IsModified()) {
            // Cleared before the drawing, so a change that sets the flag meanwhile is picked up by
            // the next call.
            m_pSite->SetModified(false);
            StoreBackground();
        }
        if (m_bActive) {
            // Signed spans: a time before the last activity counts as fresh activity.
            const int64_t now = m_pClock->MonotonicMs();
            if (now < m_lastActivity)
                m_lastActivity = now;
            if (now < m_firstActivity)
                m_firstActivity = now;
            // Activity ends the period after an hour of calm, or 24 hours after it began even if
            // events keep coming. Midnight alone does not end an active period; the day is
            // compared only while nothing has happened.
            if (now - m_firstActivity >= kMaxPeriodMs || now - m_lastActivity >= kCalmMs)
                Reset();
        } else if (m_pClock->LocalTime().wDay != m_nDay) {
            Reset();
        }
    } catch (const std::exception& e) {
        CKxLogger::Log(0, KX_ERROR, this, "CReport::OnTimer", "Exception %s", e.what());
    } catch (...) {
        CKxLogger::Log(0, KX_ERROR, this, "CReport::OnTimer", "C++ exception");
    }
}

int CReport::StoreBackground()
{
    const int64_t started = plat::PerformanceCounter();
    try {
        if (!m_pSite)
            return 1;
        int cx = 0, cy = 0;
        BackgroundSize(m_pSite->GetBackgroundWidth(), m_pSite->GetBackgroundHeight(), cx, cy);
        if (cx <= 0 || cy <= 0) {
            CKxLogger::Log(2, KX_WARNING, this, "CReport::StoreBackground", "No map picture to store");
            return 1;
        }
        CKxMemoryDC dc;
        dc.Create(cx, cy, 0x000000);
        const RECT rect{0, 0, cx, cy};
        m_pSite->DrawBackground(dc.GetPainter(), rect);
        CKxImageDIB dib;
        // The base class call needs its qualifier, because this class's own StoreBackground, which
        // takes no argument, hides it.
        if (dc.GetImage(dib))
            CKxReport::StoreBackground(dib);
    } catch (...) {
        CKxLogger::Log(0, KX_ERROR, this, "CReport::StoreBackground", "C++ exception");
    }
    CKxLogger::Log(4, KX_INFO, this, "CReport::StoreBackground", "Consumed time is %0.9f",
                   static_cast<double>(plat::PerformanceCounter() - started) / plat::kPerformanceFrequency);
    return 1;
}

int CReport::Dlg_DoModal(QWidget* parent)
{
    CReportBrowserDlg dlg(this, parent);
    return dlg.exec();
}

int CReport::DlgSetup_DoModal(QWidget* parent)
{
    CReportSetupDlg dlg(this, parent);
    return dlg.exec();
}
