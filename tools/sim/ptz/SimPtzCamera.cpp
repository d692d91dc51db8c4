/*
 * Moves pan, tilt and zoom along by the time that has passed between the moments the callers pass
 * in. The public calls take the mutex and then use the helpers ending in Locked, which expect it
 * held and must not lock it again. The goto, move and stop calls first bring the motion up to
 * nowMs and only then change an axis, so time already past counts under the old command.
 * Position() and IsMoving() give the state as of the last advance, so a current reading needs
 * Update() first.
 */
#include "tools/sim/ptz/SimPtzCamera.h"

#include "core/base/KxLogger.h"

#include <cmath>

KX_BUILD_STAMP();

namespace sim {

double WrapDegrees(double a)
{
    // fmod keeps the sign of its input, so -30 stays -30 here and becomes 330 on the next line.
    double r = std::fmod(a, 360.0);
    if (r < 0) r += 360.0;
    // A tiny negative remainder plus 360 can round to exactly 360, which lies outside the range;
    // this turns it into 0.
    if (r >= 360.0) r -= 360.0;
    return r;
}

namespace {
double Clamp(double v, double lo, double hi) { return v < lo ? lo : (v > hi ? hi : v); }
double Fraction(double s) { return Clamp(s, 0.0, 1.0); }
} // namespace

CSimPtzCamera::CSimPtzCamera(const PtzCameraConfig& config) : m_config(config) {}

void CSimPtzCamera::AdvanceLocked(int64_t nowMs)
{
    // The first call only starts the clock, as there is no earlier time to measure from.
    if (m_lastMs < 0 || nowMs <= m_lastMs) {
        if (m_lastMs < 0) m_lastMs = nowMs;
        return;
    }
    const double dt = static_cast<double>(nowMs - m_lastMs) / 1000.0;
    m_lastMs = nowMs;

    // Pan: circular.
    if (m_pan.seeking) {
        // The way up from value to target, 0 to 360; beyond 180 the way down is shorter. From 10
        // to 350 gives 340, then -20.
        double diff = WrapDegrees(m_pan.target - m_pan.value);
        if (diff > 180) diff -= 360;
        const double step = m_config.panDegPerSec * dt;
        // Landing on the target once it is within one step keeps the axis from swinging around it.
        if (std::fabs(diff) <= step) {
            m_pan.value = m_pan.target;
            m_pan.seeking = false;
        } else {
            m_pan.value = WrapDegrees(m_pan.value + (diff > 0 ? step : -step));
        }
    } else if (m_pan.direction) {
        m_pan.value = WrapDegrees(m_pan.value + m_pan.direction * m_pan.speed * m_config.panDegPerSec * dt);
    }

    // Seeks are not clamped here, because GotoTilt and GotoZoom clamp the target beforehand.
    auto linear = [dt](Axis& a, double rate, double lo, double hi, double sign) {
        if (a.seeking) {
            const double diff = a.target - a.value;
            const double step = rate * dt;
            if (std::fabs(diff) <= step) {
                a.value = a.target;
                a.seeking = false;
            } else {
                a.value += diff > 0 ? step : -step;
            }
        } else if (a.direction) {
            a.value = Clamp(a.value + sign * a.direction * a.speed * rate * dt, lo, hi);
        }
    };
    // The sign of -1 makes direction +1 lower the tilt value, which is up.
    linear(m_tilt, m_config.tiltDegPerSec, m_config.tiltMin, m_config.tiltMax, -1.0);
    linear(m_zoom, m_config.zoomPctPerSec, 0.0, 100.0, 1.0);
}

void CSimPtzCamera::Update(int64_t nowMs)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    AdvanceLocked(nowMs);
}

void CSimPtzCamera::SeekLocked(Axis& axis, double target, int64_t nowMs)
{
    AdvanceLocked(nowMs);
    axis.target = target;
    axis.seeking = true;
    axis.direction = 0;
}

void CSimPtzCamera::MoveLocked(Axis& axis, int direction, double speed, int64_t nowMs)
{
    AdvanceLocked(nowMs);
    axis.seeking = false;
    axis.direction = MoveDirection(direction > 0, direction < 0);
    axis.speed = Fraction(speed);
}

void CSimPtzCamera::GotoPan(double pan, int64_t nowMs)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    SeekLocked(m_pan, WrapDegrees(pan), nowMs);
}

void CSimPtzCamera::GotoTilt(double tilt, int64_t nowMs)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    SeekLocked(m_tilt, Clamp(tilt, m_config.tiltMin, m_config.tiltMax), nowMs);
}

void CSimPtzCamera::GotoZoom(double zoom, int64_t nowMs)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    SeekLocked(m_zoom, Clamp(zoom, 0.0, 100.0), nowMs);
}

void CSimPtzCamera::MovePan(int direction, double speed, int64_t nowMs)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    MoveLocked(m_pan, direction, speed, nowMs);
}

void CSimPtzCamera::MoveTilt(int direction, double speed, int64_t nowMs)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    MoveLocked(m_tilt, direction, speed, nowMs);
}

void CSimPtzCamera::MoveZoom(int direction, double speed, int64_t nowMs)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    MoveLocked(m_zoom, direction, speed, nowMs);
}

void CSimPtzCamera::StopAll(int64_t nowMs)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    AdvanceLocked(nowMs);
    for (Axis* a : {&m_pan, &m_tilt, &m_zoom}) {
        a->seeking = false;
        a->direction = 0;
    }
}

void CSimPtzCamera::SetPosition(const PtzPosition& p)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Fresh axes drop any seek or move, which would otherwise carry the head away from the new
    // position.
    m_pan = Axis{};
    m_tilt = Axis{};
    m_zoom = Axis{};
    m_pan.value = WrapDegrees(p.pan);
    m_tilt.value = Clamp(p.tilt, m_config.tiltMin, m_config.tiltMax);
    m_zoom.value = Clamp(p.zoom, 0.0, 100.0);
}

PtzPosition CSimPtzCamera::Position() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return PtzPosition{m_pan.value, m_tilt.value, m_zoom.value};
}

bool CSimPtzCamera::IsMoving() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const Axis* a : {&m_pan, &m_tilt, &m_zoom}) {
        // A move at speed 0 counts as standing still, but one held against a tilt or zoom limit
        // still counts as moving, since the limit does not clear its direction.
        if (a->seeking || (a->direction && a->speed > 0)) return true;
    }
    return false;
}

void CSimPtzCamera::SetIris(int iris)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_iris = iris;
}

int CSimPtzCamera::Iris() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_iris;
}

} // namespace sim
