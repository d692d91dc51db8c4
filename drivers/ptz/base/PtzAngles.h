// Angle and percent helpers shared by the PTZ makes.
#pragma once

namespace ptz {

// Any int into 0..359 (a full-circle wrap, no loops, no overflow).
int WrapAngle360(int angle);
// v limited to lo..hi.
int ClampInt(int v, int lo, int hi);
// An angle of 0..359 as the signed angle the camera means: above 180 is up (negative).
int SignedAngle(int angle);
// The CMD_SET_PTZ normaliser of the makes whose heads tilt from upTilt degrees up to
// 90 down: pan and tilt into 0..359, a tilt between 90 and 360 - upTilt goes to the
// nearer of 90 and -upTilt, zoom into 0..100.
void NormalizeSetPTZ(int& pan, int& tilt, int& zoom, int upTilt);

} // namespace ptz

// 1 when every difference (degrees, or percent for zoom) is below the tolerance or
// above 360 minus the tolerance, so 359 and 1 count as near 0.
int IsPositionNear(int panDifference, int tiltDifference, int zoomDifference, int tolerance);
