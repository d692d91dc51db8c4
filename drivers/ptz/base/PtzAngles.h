// Angle and percent helpers shared by the PTZ makes.
#pragma once

namespace ptz {

// Any int into 0..359 (a full-circle wrap, no loops, no overflow).
int WrapAngle360(int angle);
// v limited to lo..hi.
int ClampInt(int v, int lo, int hi);
// An angle of 0..359 as the signed angle the camera means: above 180 is up (negative).
int SignedAngle(int angle);

} // namespace ptz

// 1 when every difference (degrees, or percent for zoom) is below the tolerance or
// above 360 minus the tolerance, so 359 and 1 count as near 0.
int IsPositionNear(int panDifference, int tiltDifference, int zoomDifference, int tolerance);
