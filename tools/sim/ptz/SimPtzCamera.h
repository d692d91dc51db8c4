// A simulated pan-tilt-zoom head, independent of any wire protocol: absolute targets
// and continuous moves at a speed, on a time the caller passes in (milliseconds).
// Pan is circular (0 to 360), tilt is signed degrees (negative = up), zoom is percent.
// Each make's wire model (Pelco-D here, the other makes beside it) turns its frames
// into these calls and answers from Position().
#pragma once

#include <cstdint>
#include <mutex>

namespace sim {

struct PtzPosition
{
    double pan = 0;  // 0 <= pan < 360
    double tilt = 0; // tiltMin..tiltMax
    double zoom = 0; // 0..100
};

struct PtzCameraConfig
{
    double panDegPerSec = 120;  // at full speed
    double tiltDegPerSec = 60;
    double zoomPctPerSec = 100;
    double tiltMin = -90;
    double tiltMax = 90;
};

class CSimPtzCamera
{
public:
    explicit CSimPtzCamera(const PtzCameraConfig& config = {});

    // Advances the motion to nowMs (monotonic; earlier values are ignored).
    void Update(int64_t nowMs);

    // Absolute moves at full speed, pan the short way round.
    void GotoPan(double pan, int64_t nowMs);
    void GotoTilt(double tilt, int64_t nowMs);
    void GotoZoom(double zoom, int64_t nowMs);
    // Continuous moves: direction -1, 0 (stop) or +1; speed as a fraction of full (0..1).
    // Pan +1 is clockwise (increasing angle), tilt +1 up (decreasing), zoom +1 tele.
    void MovePan(int direction, double speed, int64_t nowMs);
    void MoveTilt(int direction, double speed, int64_t nowMs);
    void MoveZoom(int direction, double speed, int64_t nowMs);
    void StopAll(int64_t nowMs);

    // Jumps there at once (test set-up).
    void SetPosition(const PtzPosition& position);
    PtzPosition Position() const;
    bool IsMoving() const;
    void SetIris(int iris);
    int Iris() const;

    const PtzCameraConfig& Config() const { return m_config; }

private:
    struct Axis
    {
        double value = 0;
        double target = 0;
        bool seeking = false; // heading for target at full speed
        int direction = 0;    // continuous move
        double speed = 0;     // fraction of full
    };
    void AdvanceLocked(int64_t nowMs);
    void SeekLocked(Axis& axis, double target, int64_t nowMs);
    void MoveLocked(Axis& axis, int direction, double speed, int64_t nowMs);

    PtzCameraConfig m_config;
    mutable std::mutex m_mutex;
    Axis m_pan, m_tilt, m_zoom;
    int m_iris = 50;
    int64_t m_lastMs = -1;
};

// Pan angles into 0 <= a < 360.
double WrapDegrees(double a);

// A move's direction from the frame's two direction bits: +1, -1, or 0 for neither
// (plus wins when a frame sets both).
inline int MoveDirection(bool plus, bool minus) { return plus ? 1 : (minus ? -1 : 0); }

} // namespace sim
