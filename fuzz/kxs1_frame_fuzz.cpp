// One-way KXS reports on arbitrary bytes in arbitrary chunks: only strict frames
// report, and what they report stays in range.
#include "core/base/KxLogCapture.h"
#include "devices/SocketKXS.h"

#include <cstddef>
#include <cstdint>

KX_BUILD_STAMP();

namespace {

class CheckingSensor : public IDeviceKXSOwner
{
public:
    void OnTarget(int head, int kind, double angle, double distance) override
    {
        if ((head != 0 && head != 1) || (kind != 0 && kind != 4) || angle < 0 || angle > 999 || distance < 0 ||
            distance > 999 * kxs1::kDistanceStep / 100.0)
            __builtin_trap();
        ++targets;
    }
    void OnReset() override {}
    void OnConnection(int) override {}
    void OnPower(int) override {}
    void OnGetHZ(const KXS_HZ_ARRAY&) override {}
    void OnGetHZProgress(int) override {}
    void OnSetHZ(const KXS_HZ_ARRAY&) override {}
    void OnSetHZProgress(int) override {}
    void OnGetCT(const KXS_CALIBRATION_TABLE&) override {}
    void OnGetCTProgress(int) override {}
    void OnSetCT(const KXS_CALIBRATION_TABLE&) override {}
    void OnSetCTProgress(int) override {}
    void OnOperationMode(int) override {}
    void SetSpyMode(int) override {}
    double GetRange() const override { return 100.0; }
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
    if (size >= 9 && kxs1::ParseFrame(data + 1, 8, &f) && (f.a > 999 || f.b > 999))
        __builtin_trap();
    return 0;
}
