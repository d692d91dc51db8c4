/*
 * Finds a picture's pixel width and height, from the BMP header fields or through a replaceable
 * measurer held in one process-wide slot. MeasurePicture reads the slot at each call, so a swap
 * takes effect from the next measurement on.
 */
#include "site/config/PictureSize.h"

#include "site/config/Archive.h"
#include "core/base/KxLogger.h"

#include <mutex>

KX_BUILD_STAMP();

namespace OFNS {

namespace {

std::mutex g_measureMutex;
PictureMeasure g_measure;

} // namespace

bool MeasureBitmap(const BYTE* data, size_t size, int& width, int& height)
{
    if (!data || size < 26 || data[0] != 'B' || data[1] != 'M')
        return false;
    const DWORD header = LoadLe32(data + 14);
    long long w = 0;
    long long h = 0;
    if (header == 12) {
        w = data[18] | (data[19] << 8);
        h = data[20] | (data[21] << 8);
    } else if (header >= 40) {
        // Widened to 64 bits before the sign is dropped: -2147483648 has no positive int, so it
        // becomes 2147483648 and the range check below refuses it.
        w = static_cast<int32_t>(LoadLe32(data + 18));
        h = static_cast<int32_t>(LoadLe32(data + 22));
        if (h < 0)
            h = -h; // top-down rows
    } else {
        return false;
    }
    if (w <= 0 || h <= 0 || w > 0x7FFFFFFF || h > 0x7FFFFFFF)
        return false;
    width = static_cast<int>(w);
    height = static_cast<int>(h);
    return true;
}

bool MeasurePicture(const std::vector<BYTE>& bytes, int& width, int& height)
{
    PictureMeasure measure;
    {
        // Only the copy is made under the lock, so a slow measurer blocks nobody and may itself
        // call SetPictureMeasure.
        std::lock_guard<std::mutex> lock(g_measureMutex);
        measure = g_measure;
    }
    if (measure)
        return measure(bytes, width, height);
    return MeasureBitmap(bytes.data(), bytes.size(), width, height);
}

void SetPictureMeasure(PictureMeasure measure)
{
    std::lock_guard<std::mutex> lock(g_measureMutex);
    g_measure = std::move(measure);
}

} // namespace OFNS
