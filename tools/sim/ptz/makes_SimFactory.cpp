/*
 * Builds ready-to-run camera models from a table with one row per mode. A lookup by mode finds the
 * row, and its function creates a head, a wire model bound to that head and, for most makes, an
 * OwnedCamera holding both. The caller gets a single kit::SimModel and owns it.
 */
#include "tools/sim/ptz/makes_SimFactory.h"

#include "drivers/ptz/ad/KxNetDevicePTZAmericanDynamics.h"
#include "drivers/ptz/jvc/KxNetDevicePTZTKS576.h"
#include "drivers/ptz/mic/KxNetDeviceMic1300PTZ.h"
#include "drivers/ptz/pelco/KxNetDevicePTZPelco.h"
#include "drivers/ptz/philips/KxNetDevicePTZPG3AD.h"
#include "drivers/ptz/selvik/KxNetDeviceSelvikPTZ.h"
#include "drivers/ptz/vicon/KxNetDevicePTZVicon.h"
#include "tools/sim/dunmere/SimDunmereCamera.h"
#include "tools/sim/ptz/SimPelcoCamera.h"
#include "tools/sim/ptz/ad_SimCamera.h"
#include "tools/sim/ptz/jvc_SimCamera.h"
#include "tools/sim/ptz/mic_SimCamera.h"
#include "tools/sim/ptz/philips_SimCamera.h"
#include "tools/sim/ptz/selvik_SimCamera.h"
#include "tools/sim/ptz/vicon_SimCamera.h"
#include "core/base/KxLogger.h"

#include <iterator>

KX_BUILD_STAMP();

namespace sim {

namespace {

// A head and its wire model in one: the model the harness runs.
class OwnedCamera : public kit::SimModel
{
public:
    explicit OwnedCamera(const PtzCameraConfig& config) : m_head(config) {}
    // Must be called before the model runs, since OnBytes and OnIdle use m_wire without testing
    // it.
    void SetWire(std::unique_ptr<CSimPtzWire> wire) { m_wire = std::move(wire); }
    CSimPtzCamera& Head() { return m_head; }
    void OnBytes(const uint8_t* data, size_t n, kit::SimWire& wire) override { m_wire->OnBytes(data, n, wire); }
    void OnIdle(kit::SimWire& wire) override { m_wire->OnIdle(wire); }

private:
    // The wire model keeps a reference to the head. Members are destroyed in reverse order, so
    // declaring the head first lets it outlive m_wire.
    CSimPtzCamera m_head;
    std::unique_ptr<CSimPtzWire> m_wire;
};

// Only the tilt limits differ between makes here; the speeds keep their defaults.
PtzCameraConfig Head(double tiltMin, double tiltMax)
{
    PtzCameraConfig c;
    c.tiltMin = tiltMin;
    c.tiltMax = tiltMax;
    return c;
}

// The head is created first because the wire model binds to it. It lives on the heap inside
// OwnedCamera, so returning the pointer does not move it and the reference stays valid. The
// address is cut to its low 8 bits: 257 becomes 1.
template <class TWire>
std::unique_ptr<kit::SimModel> Camera(PtzCameraConfig config, int address, bool echo)
{
    auto cam = std::make_unique<OwnedCamera>(config);
    auto wire = std::make_unique<TWire>(cam->Head(), static_cast<uint8_t>(address & 0xFF));
    wire->SetEcho(echo);
    cam->SetWire(std::move(wire));
    return cam;
}

std::unique_ptr<kit::SimModel> SelvikCamera(int address, bool echo)
{
    auto cam = std::make_unique<OwnedCamera>(Head(-90, 90));
    // The bus is built with one identity, and unit 0 is then given the address, so it can be
    // reached without an address assignment first.
    auto bus = std::make_unique<CSimSelvikBus>(cam->Head(), std::array<uint8_t, 5>{1, 2, 3, 4, 5});
    bus->SetUnitAddress(0, static_cast<uint8_t>(address & 0xFF));
    bus->SetEcho(echo);
    cam->SetWire(std::move(bus));
    return cam;
}

// The G3 address is 16 bits wide.
std::unique_ptr<kit::SimModel> PG3Camera(int address, bool echo)
{
    auto cam = std::make_unique<OwnedCamera>(Head(-5, 90));
    // The address is passed whole, unlike in Camera, and the constructor masks it itself.
    auto wire = std::make_unique<CSimPG3Camera>(cam->Head(), address);
    wire->SetEcho(echo);
    cam->SetWire(std::move(wire));
    return cam;
}

// Field order must follow PtzSimMake. The lambdas capture nothing, which is what lets them convert
// to the plain function pointer in make. A new make needs a mode of its own, as the search stops
// at the first match.
const PtzSimMake kSimMakes[] = {
    {"pelco", KX_PTZ_LINE_PELCO, 1, "",
     [](int a, bool echo) { return Camera<CSimPelcoCamera>(PtzCameraConfig{}, a, echo); }},
    {"ad", KX_PTZ_LINE_AMERICAN_DYNAMICS, 1, "",
     [](int a, bool echo) { return Camera<CSimADCamera>(Head(-21, 90), a, echo); }},
    {"mic1300", KX_PTZ_LINE_MIC1300, 1, "",
     [](int a, bool echo) { return Camera<CSimMicCamera>(Head(-90, 90), a, echo); }},
    {"pg3ad", KX_PTZ_LINE_PG3AD, 1, "", PG3Camera},
    {"tks576", KX_PTZ_LINE_TKS576, 1, "",
     [](int a, bool echo) { return Camera<CSimJvcCamera>(Head(0, 180), a, echo); }},
    {"vicon", KX_PTZ_LINE_VICON, 1, "",
     [](int a, bool echo) { return Camera<CSimViconCamera>(Head(-5, 90), a, echo); }},
    {"selvik", KX_PTZ_LINE_SELVIK, 1, "", SelvikCamera},
    {"dunmere", KxPtzLineParams{9600, 8, KX_NOPARITY, KX_ONESTOPBIT, 1024, 1024}, 5,
     "with Doppler radar on the multi-drop bus (an alarm every 5 s while the radar is on)",
     [](int a, bool echo) { return MakeDunmereCamera(a, echo); }},
};

} // namespace

const PtzSimMake* PtzSimMakes(size_t& count)
{
    // The table has static storage, so the returned pointer stays valid and callers must not free
    // it.
    count = std::size(kSimMakes);
    return kSimMakes;
}

const PtzSimMake* FindPtzSimMake(const std::string& mode)
{
    // The comparison is exact, including case, so "Pelco" does not find "pelco".
    for (const PtzSimMake& m : kSimMakes)
        if (mode == m.mode)
            return &m;
    return nullptr;
}

std::unique_ptr<kit::SimModel> MakePtzMakeCamera(const std::string& mode, int address, bool echo)
{
    const PtzSimMake* m = FindPtzSimMake(mode);
    // The row's default address is not filled in here; a caller that has none must pass m->address
    // itself.
    return m ? m->make(address, echo) : nullptr;
}

} // namespace sim
