// The multi-drop KXS device's dispatcher fed any event message: the input is a run of
// messages, each a code byte, a length byte and that many argument bytes.
#include "core/base/KxLogCapture.h"
#include "devices/adapters/DeviceKXSm.h"

#include <cstdint>
#include <string>
#include <vector>

KX_BUILD_STAMP();

namespace {

class NullSensor : public IDeviceKXSOwner
{
public:
    void OnTarget(int, int, double, double) override {}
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
    std::string GetSensorName() const override { return "Fuzz"; }
};

// The wire step left out: only the dispatcher and the request steps run.
class Rig : public CDeviceKXSm
{
protected:
    int NetDeviceProc(CKxNetSocket*, CKxProtocol*) override { return 1; }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool quiet = (CKxLogCapture::Silence(), true);
    (void)quiet;
    if (size > 65536)
        return 0;
    static NullSensor sensor;
    static Rig device;
    static const bool owned = (device.CDeviceKXS::SetOwner(&sensor), true);
    (void)owned;
    size_t at = 0;
    while (at + 2 <= size) {
        const int code = data[at];
        size_t n = data[at + 1];
        at += 2;
        if (code == 187 || code == 189 || code == 191 || code == 193)
            n *= 8; // room for the hidden-zone and table payloads
        const size_t take = n < size - at ? n : size - at;
        CKxNetMessageKXS m;
        m.Build(code, take ? data + at : nullptr, static_cast<int>(take));
        at += take;
        m.SetDestination(device.GetNode().GetID());
        device.GetNode().PushMessage(m);
    }
    device.DeviceProc(nullptr, nullptr);
    return 0;
}
