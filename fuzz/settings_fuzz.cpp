// The option record decoder on arbitrary stored bytes: it must never read past them,
// must leave its texts terminated and its values in range, and must be stable.
#include "site/settings/Settings.h"

#include "core/base/KxLogger.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

KX_BUILD_STAMP();

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    SETTINGS_DATA d;
    const bool ok = SettingsDecode(data, size, d);
    if (ok != (size <= kSettingsDataSize))
        std::abort();
    if (!ok)
        return 0;
    if (std::memchr(d.alarmPort, 0, sizeof d.alarmPort) == nullptr
        || std::memchr(d.fontVideo.lfFaceName, 0, sizeof d.fontVideo.lfFaceName) == nullptr
        || std::memchr(d.fontEvents.lfFaceName, 0, sizeof d.fontEvents.lfFaceName) == nullptr)
        std::abort();
    if (!(d.captureZoom >= 0.0 && d.captureZoom <= 1.0) || d.reportDays < 0 || d.autoResetMinutes < 0)
        std::abort();
    // What was decoded encodes and decodes to itself.
    BYTE image[kSettingsDataSize];
    SettingsEncode(d, image);
    SETTINGS_DATA again;
    if (!SettingsDecode(image, sizeof image, again))
        std::abort();
    BYTE image2[kSettingsDataSize];
    SettingsEncode(again, image2);
    if (std::memcmp(image, image2, sizeof image) != 0)
        std::abort();
    return 0;
}
