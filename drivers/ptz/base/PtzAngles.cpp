/*
 * Integer helpers that bring angles and percentages into range and judge whether a position was
 * reached.
 */
#include "drivers/ptz/base/PtzAngles.h"

#include "core/base/KxLogger.h"

#include <cstdlib>

KX_BUILD_STAMP();

namespace ptz {

int WrapAngle360(int angle)
{
    int r = angle % 360;
    return r < 0 ? r + 360 : r;
}

int ClampInt(int v, int lo, int hi)
{
    return v < lo ? lo : (v > hi ? hi : v);
}

int SignedAngle(int angle)
{
    const int a = WrapAngle360(angle);
    return a > 180 ? a - 360 : a;
}

void NormalizeSetPTZ(int& pan, int& tilt, int& zoom, int upTilt)
{
    const int top = 360 - upTilt;
    pan = WrapAngle360(pan);
    tilt = WrapAngle360(tilt);
    // With upTilt 20, top is 340: 200 is 110 past 90 and 140 short of top, so it becomes 90, while
    // 300 becomes -20; a tie goes to -upTilt.
    if (tilt > 90 && tilt < top) {
        tilt = (tilt - 90 < top - tilt) ? 90 : -upTilt;
    }
    zoom = ClampInt(zoom, 0, 100);
}

} // namespace ptz

int IsPositionNear(int panDifference, int tiltDifference, int zoomDifference, int tolerance)
{
    // Widened so that negating the smallest int cannot overflow.
    const long long diffs[3] = {panDifference, tiltDifference, zoomDifference};
    for (long long d : diffs) {
        const long long a = d < 0 ? -d : d;
        if (a >= tolerance && a <= 360LL - tolerance) {
            return 0;
        }
    }
    return 1;
}
