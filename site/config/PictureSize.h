// Pixel size of a background picture, so that the map's height follows its aspect.
// The bitmap header reader stands in until the map background can measure pictures
// itself; SetPictureMeasure swaps in another measurer.
#pragma once

#include "platform/WinTypes.h"

#include <cstddef>
#include <functional>
#include <vector>

namespace OFNS {

using PictureMeasure = std::function<bool(const std::vector<BYTE>& bytes, int& width, int& height)>;

// Width and height from a BMP file's headers (core and info headers, bottom-up or
// top-down); false for anything else or a size that is not positive.
bool MeasureBitmap(const BYTE* data, size_t size, int& width, int& height);
// Uses the installed measurer, the bitmap reader by default.
bool MeasurePicture(const std::vector<BYTE>& bytes, int& width, int& height);
// nullptr restores the bitmap reader.
void SetPictureMeasure(PictureMeasure measure);

} // namespace OFNS
