// The scene of the demo movies: a fence line across the ground, a clock, the clip's
// label, and an intruder walking the demo target generator's path, so that the targets
// the demo site reports and the picture agree.
#pragma once

#include <QImage>

namespace demo {

inline constexpr int kWidth = 320;
inline constexpr int kHeight = 240;
inline constexpr int kFps = 10;
inline constexpr int kSeconds = 120;

// Where the generator puts the intruder of clip 0 or 1 at t seconds (site metres);
// false before it starts (clip 0 at 42 s, clip 1 at 20 s).
bool IntruderAt(int clip, double t, double* x, double* y);
// The picture point of the intruder's feet for a site position.
void ToPicture(double x, double y, int* px, int* py);
// One frame of clip 0 or 1 at t seconds into an image of kWidth x kHeight.
void DrawFrame(QImage& frame, int clip, double t);

} // namespace demo
