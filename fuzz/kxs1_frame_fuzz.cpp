// One-way KXS reports on arbitrary bytes in arbitrary chunks: only whole frames
// report, and what they report stays in the range three characters can hold.
#include "core/base/KxLogCapture.h"
#include "devices/SocketKXS.h"
#include "devices/tests/StubOwners.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>

KX_BUILD_STAMP();

namespace {

class CheckingSensor : public devtest::StubSensor
{
public:
    void OnTarget(int head, int kind, double angle, double distance) override
    {
        if ((head != 0 && head != 1) || (kind != 0 && kind != 4) || angle < -99 || angle > 999 ||
            distance < -99 * kxs1::kDistanceStep / 100.0 || distance > 999 * kxs1::kDistanceStep / 100.0)
            __builtin_trap();
        ++targets;
    }
    int targets = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool quiet = (CKxLogCapture::Silence(), true);
    (void)quiet;
    if (size < 1)
        return 0;
    CheckingSensor sensor;
    CDeviceKXSs dev;
    dev.SetOwner(&sensor);
    const size_t chunk = 1 + (data[0] & 0x07);
    int frames = 0;
    for (size_t at = 1; at < size; at += chunk)
        frames += dev.Consume(data + at, static_cast<int>(std::min(chunk, size - at)));
    if (sensor.targets > frames || frames != dev.GetFrameCount() + dev.GetDroppedCount())
        __builtin_trap();
    kxs1::Frame f;
    if (size >= 9 && kxs1::ParseFrame(data + 1, 8, &f) && (f.a < -99 || f.a > 999 || f.b < -99 || f.b > 999))
        __builtin_trap();
    // Where the eight bytes are a string, the C library's reading is the reference.
    if (size >= 9 && data[8] == 0) {
        char letter = 0;
        int a = 0, b = 0;
        const bool converts = std::sscanf(reinterpret_cast<const char*>(data + 1), "%c%03d%03d", &letter, &a, &b) == 3;
        const int ok = kxs1::ParseFrame(data + 1, 8, &f);
        if (ok != (converts ? 1 : 0) || (ok && (f.letter != letter || f.a != a || f.b != b)))
            __builtin_trap();
    }
    return 0;
}
