#include "tools/sim/ptz/makes_SimFactory.h"

#include "tools/sim/ptz/SimPelcoCamera.h"
#include "tools/sim/ptz/ad_SimCamera.h"
#include "tools/sim/ptz/jvc_SimCamera.h"
#include "tools/sim/ptz/mic_SimCamera.h"
#include "tools/sim/ptz/philips_SimCamera.h"
#include "tools/sim/ptz/selvik_SimCamera.h"
#include "tools/sim/ptz/vicon_SimCamera.h"
#include "core/base/KxLogger.h"

KX_BUILD_STAMP();

namespace sim {

namespace {

// A head and its wire model in one: the model the harness runs.
class OwnedCamera : public kit::SimModel
{
public:
    explicit OwnedCamera(const PtzCameraConfig& config) : m_head(config) {}
    void SetWire(std::unique_ptr<CSimPtzWire> wire) { m_wire = std::move(wire); }
    CSimPtzCamera& Head() { return m_head; }
    void OnBytes(const uint8_t* data, size_t n, kit::SimWire& wire) override { m_wire->OnBytes(data, n, wire); }
    void OnIdle(kit::SimWire& wire) override { m_wire->OnIdle(wire); }

private:
    CSimPtzCamera m_head;
    std::unique_ptr<CSimPtzWire> m_wire;
};

PtzCameraConfig Head(double tiltMin, double tiltMax)
{
    PtzCameraConfig c;
    c.tiltMin = tiltMin;
    c.tiltMax = tiltMax;
    return c;
}

} // namespace

std::unique_ptr<kit::SimModel> MakePtzMakeCamera(const std::string& make, int address, bool echo)
{
    const auto a = static_cast<uint8_t>(address & 0xFF);
    std::unique_ptr<OwnedCamera> cam;
    std::unique_ptr<CSimPtzWire> wire;
    if (make == "pelco") {
        cam = std::make_unique<OwnedCamera>(PtzCameraConfig{});
        wire = std::make_unique<CSimPelcoCamera>(cam->Head(), a);
    } else if (make == "ad") {
        cam = std::make_unique<OwnedCamera>(Head(-21, 90));
        wire = std::make_unique<CSimADCamera>(cam->Head(), a);
    } else if (make == "mic1300") {
        cam = std::make_unique<OwnedCamera>(Head(-90, 90));
        wire = std::make_unique<CSimMicCamera>(cam->Head(), a);
    } else if (make == "pg3ad") {
        cam = std::make_unique<OwnedCamera>(Head(-5, 90));
        wire = std::make_unique<CSimPG3Camera>(cam->Head(), address);
    } else if (make == "tks576") {
        cam = std::make_unique<OwnedCamera>(Head(0, 180));
        wire = std::make_unique<CSimJvcCamera>(cam->Head(), a);
    } else if (make == "vicon") {
        cam = std::make_unique<OwnedCamera>(Head(-5, 90));
        wire = std::make_unique<CSimViconCamera>(cam->Head(), a);
    } else if (make == "selvik") {
        cam = std::make_unique<OwnedCamera>(Head(-90, 90));
        auto bus = std::make_unique<CSimSelvikBus>(cam->Head(), std::array<uint8_t, 5>{1, 2, 3, 4, 5});
        bus->SetUnitAddress(0, a);
        wire = std::move(bus);
    } else {
        return nullptr;
    }
    wire->SetEcho(echo);
    cam->SetWire(std::move(wire));
    return cam;
}

} // namespace sim
