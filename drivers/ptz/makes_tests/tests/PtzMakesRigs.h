// One rig per PTZ make for the driver and line tests: the make's net device, codec and
// line socket, a simulated head with the make's camera model on the wire, and a parent
// node that collects what the device sends up.
#pragma once

#include "drivers/ptz/ad/KxNetDevicePTZAmericanDynamics.h"
#include "drivers/ptz/jvc/KxNetDevicePTZTKS576.h"
#include "drivers/ptz/mic/KxNetDeviceMic1300PTZ.h"
#include "drivers/ptz/philips/KxNetDevicePTZPG3AD.h"
#include "drivers/ptz/selvik/KxNetDeviceSelvikPTZ.h"
#include "drivers/ptz/vicon/KxNetDevicePTZVicon.h"
#include "tests/kit/SimHarness.h"
#include "tools/sim/ptz/ad_SimCamera.h"
#include "tools/sim/ptz/jvc_SimCamera.h"
#include "tools/sim/ptz/mic_SimCamera.h"
#include "tools/sim/ptz/philips_SimCamera.h"
#include "tools/sim/ptz/selvik_SimCamera.h"
#include "tools/sim/ptz/vicon_SimCamera.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace ptzmakes {

using Bytes = std::vector<uint8_t>;

class Parent : public CKxNetObject
{
public:
    std::vector<CKxNetMessagePTZ> Drain()
    {
        std::vector<CKxNetMessagePTZ> out;
        CKxNetMessagePTZ m;
        while (PopMessage(m)) {
            out.push_back(m);
        }
        return out;
    }
};

inline int Arg(const CKxNetMessagePTZ& m, int i)
{
    int v[4] = {};
    return (i < 4 && m.GetInts(v, i + 1)) ? v[i] : -99999;
}

inline std::string ErrorText(const CKxNetMessagePTZ& m, int* code)
{
    char text[KX_EVT_ERROR_TEXT] = {};
    if (m.GetCode() != EVT_COMMAND_ERROR || !m.GetEvtError(code, text, sizeof text)) {
        return "<not 129>";
    }
    return text;
}

inline sim::PtzCameraConfig FastHead(double tiltMin = -90, double tiltMax = 90)
{
    sim::PtzCameraConfig c;
    c.panDegPerSec = 100000;
    c.tiltDegPerSec = 100000;
    c.zoomPctPerSec = 100000;
    c.tiltMin = tiltMin;
    c.tiltMax = tiltMax;
    return c;
}

// What differs between makes for the shared cases. A make's own behaviour is a trait
// here, never a test on its name, so a new make copied from one keeps its cases.
struct MakeTraits
{
    const char* name;
    const char* simMode; // its rows of kPtzMakes, by their simulator mode
    int address;
    int upTiltRequest;  // a normalised up tilt this make keeps
    double upTiltHead;  // where the head must end (signed degrees, negative up)
    int tolerance;      // read-back slack of the make's scales
    bool initEvent = false;            // the driver starts with an initialisation ending in 143
    bool answerByLength = false;       // a reply is taken by its length alone, garbage too
    bool movesDoneWhenWritten = false; // moves are never answered: done once written
    bool setsFocus = false;            // carries out a focus setting; the others refuse it
    const char* focusRefusalAt = nullptr; // where the refusal is logged, null: it is not
    const char* focusRefusalText = nullptr;
};

class Rig
{
public:
    virtual ~Rig() = default;
    virtual CKxNetSocketDevice& Dev() = 0;
    virtual CKxDevicePTZ& Driver() = 0;
    virtual CKxProtocol& Codec() = 0;
    virtual sim::CSimPtzWire& Model() = 0;
    virtual std::unique_ptr<CKxNetSocketPTZ> NewSocket() = 0;
    const MakeTraits& Traits() const { return traits; }

    MakeTraits traits{};
    std::unique_ptr<sim::CSimPtzCamera> head;
};

template <class TDev, class TCodec, class TModel, class TSocket>
class RigT : public Rig
{
public:
    template <class... ModelArgs>
    RigT(const MakeTraits& t, const sim::PtzCameraConfig& config, ModelArgs... args)
    {
        traits = t;
        head = std::make_unique<sim::CSimPtzCamera>(config);
        model = std::make_unique<TModel>(*head, args...);
        dev.SetAddress(t.address);
    }
    CKxNetSocketDevice& Dev() override { return dev; }
    CKxDevicePTZ& Driver() override { return dev; }
    CKxProtocol& Codec() override { return codec; }
    sim::CSimPtzWire& Model() override { return *model; }
    std::unique_ptr<CKxNetSocketPTZ> NewSocket() override { return std::make_unique<TSocket>(); }

    TDev dev;
    TCodec codec;
    std::unique_ptr<TModel> model;
};

using RigAD = RigT<CKxNetDevicePTZAmericanDynamics, CKxProtocolAD, sim::CSimADCamera, CKxNetSocketPTZAmericanDynamics>;
using RigMic = RigT<CKxNetDeviceMic1300PTZ, CKxProtocolMic1300, sim::CSimMicCamera, CKxNetSocketMic1300PTZ>;
using RigPG3 = RigT<CKxNetDevicePTZPG3AD, CKxProtocolPG3AD, sim::CSimPG3Camera, CKxNetSocketPTZPG3AD>;
using RigJvc = RigT<CKxNetDevicePTZTKS576, CKxProtocolTKS576, sim::CSimJvcCamera, CKxNetSocketPTZTKS576>;
using RigVicon = RigT<CKxNetDevicePTZVicon, CKxProtocolVicon, sim::CSimViconCamera, CKxNetSocketPTZVicon>;

class RigSelvik : public RigT<CKxNetDeviceSelvikPTZ, CKxProtocolSelvik, sim::CSimSelvikBus, CKxNetSocketSelvikPTZ>
{
public:
    explicit RigSelvik(const MakeTraits& t)
        : RigT(t, FastHead(), std::array<uint8_t, 5>{0x10, 0x20, 0x30, 0x40, 0x50})
    {
        model->SetUnitAddress(0, static_cast<uint8_t>(t.address));
    }
};

struct MakeEntry
{
    MakeTraits traits;
    std::function<std::unique_ptr<Rig>(const MakeTraits&)> make;
};

inline uint8_t Byte(int address)
{
    return static_cast<uint8_t>(address);
}

inline const std::vector<MakeEntry>& Makes()
{
    static const std::vector<MakeEntry> makes = {
        {{.name = "American Dynamics", .simMode = "ad", .address = 3, .upTiltRequest = 350, .upTiltHead = -10,
          .tolerance = 2, .focusRefusalAt = "CKxDevicePTZAmericanDynamics::WriteProc",
          .focusRefusalText = "CMD_FOCUS is not supported yet"},
         [](const MakeTraits& t) { return std::make_unique<RigAD>(t, FastHead(-21, 90), Byte(t.address)); }},
        {{.name = "MIC1-300", .simMode = "mic1300", .address = 0x1F, .upTiltRequest = 350, .upTiltHead = -10,
          .tolerance = 2, .focusRefusalAt = "CKxDevicePTZMic1300::WriteProc",
          .focusRefusalText = "CMD_SET_FOCUS is not supported yet"},
         [](const MakeTraits& t) { return std::make_unique<RigMic>(t, FastHead(), Byte(t.address)); }},
        {{.name = "Philips G3 AutoDome", .simMode = "pg3ad", .address = 200, .upTiltRequest = 357, .upTiltHead = -3,
          .tolerance = 2, .movesDoneWhenWritten = true, .focusRefusalAt = "CKxDevicePTZPG3AD::WriteProc",
          .focusRefusalText = "CMD_FOCUS is not supported yet"},
         [](const MakeTraits& t) { return std::make_unique<RigPG3>(t, FastHead(-5, 90), t.address); }},
        // This camera turns from 0 (up) to 180: an up tilt beyond it ends at its top end.
        {{.name = "JVC TK-S576", .simMode = "tks576", .address = 2, .upTiltRequest = 350, .upTiltHead = 0,
          .tolerance = 2, .setsFocus = true},
         [](const MakeTraits& t) { return std::make_unique<RigJvc>(t, FastHead(0, 180), Byte(t.address)); }},
        {{.name = "Vicon S2000", .simMode = "vicon", .address = 0x25, .upTiltRequest = 357, .upTiltHead = -3,
          .tolerance = 2, .initEvent = true, .answerByLength = true},
         [](const MakeTraits& t) { return std::make_unique<RigVicon>(t, FastHead(-5, 90), Byte(t.address)); }},
        {{.name = "Selvik", .simMode = "selvik", .address = 1, .upTiltRequest = 350, .upTiltHead = -10,
          .tolerance = 5, .movesDoneWhenWritten = true, .focusRefusalAt = "CKxDevicePTZSelvik::WriteProc",
          .focusRefusalText = "CMD_FOCUS is not supported yet"},
         [](const MakeTraits& t) { return std::make_unique<RigSelvik>(t); }},
    };
    return makes;
}

// Near on a circle of 360 (pan) or on a line.
inline bool NearAngle(double a, double b, double tol)
{
    double d = a - b;
    while (d > 180) d -= 360;
    while (d < -180) d += 360;
    return d <= tol && d >= -tol;
}

} // namespace ptzmakes
