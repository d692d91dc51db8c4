// Cabling from the setup file is outside input: any cabling, loops included, and any
// sequence of requests must keep the marks consistent and end every walk.
#include "core/base/KxLogCapture.h"
#include "video/model/VideoDevice.h"
#include "video/model/tests/VideoGraphFixture.h"

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

// A switch that carries an input to an output when both numbers are even or both are odd: input 2
// reaches output 0 but not output 1.
class CFuzzSwitch : public CVideoDevice
{
public:
    BOOL IsSwitched(int input, int output) override { return ((input ^ output) & 1) == 0; }
};

struct Reader
{
    const uint8_t* p;
    size_t n;
    bool More() const { return n > 0; }
    int Next()
    {
        // Exhausted input reads as zeros, so the setup and a half-read request still complete with
        // defined values.
        if (!n)
            return 0;
        --n;
        return *p++;
    }
};

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    CKxLogCapture::Silence();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Reader r{data, size};
    VideoGraph g;
    std::vector<std::unique_ptr<CVideoDevice>>& devices = g.devices;
    std::vector<CVideoCamera*> cameras;
    std::vector<CVideoPin*> inputs;
    std::vector<CVideoPin*> outputs;
    // At least one camera is needed, since the request loop takes a remainder by cameras.size().
    const int nCameras = 1 + r.Next() % 8;
    const int nSwitches = r.Next() % 6;
    const int nBoards = 1 + r.Next() % 3;
    for (int i = 0; i < nCameras; ++i)
        cameras.push_back(g.Camera());
    for (int i = 0; i < nSwitches; ++i) {
        auto* m = new CFuzzSwitch();
        m->CreatePins(1 + r.Next() % 8, 1 + r.Next() % 8);
        devices.emplace_back(m);
    }
    for (int i = 0; i < nBoards; ++i)
        g.Board(1 + r.Next() % 4);
    for (auto& d : devices) {
        for (int i = 0; i < d->GetInputCount(); ++i)
            inputs.push_back(d->GetInput(i));
        for (int i = 0; i < d->GetOutputCount(); ++i)
            outputs.push_back(d->GetOutput(i));
    }
    const int cables = r.Next() % 48;
    for (int i = 0; i < cables; ++i) {
        // Both ends are picked independently, so the same pair can come up twice and cables can
        // form a loop.
        CVideoPin* a = outputs[r.Next() % outputs.size()];
        CVideoPin* b = inputs[r.Next() % inputs.size()];
        a->Connect(b);
    }
    // A round takes up to three bytes and at least one, so the loop ends with the input.
    while (r.More()) {
        const int op = r.Next() % 4;
        CVideoCamera* cam = cameras[r.Next() % cameras.size()];
        CVideoPin* target = inputs[r.Next() % inputs.size()];
        CVideoPin* out = cam->GetOutputPin();
        switch (op) {
        case 0:
            // A route reported as found must end at the pin that was asked for.
            if (out->FindRoute(target) && out->GetRouteEnd() != target)
                abort();
            break;
        case 1:
            out->IsRouteConfirmed();
            break;
        case 2:
            cam->ReleaseVideo();
            if (out->IsInUse())
                abort();
            break;
        default: {
            // INT_MAX is let through as no distance; other values must lie between 0 and the
            // device count, so 11 aborts in a graph of 10 devices.
            const int d = target->GetDistance(out);
            if (d != INT_MAX && (d < 0 || d > static_cast<int>(devices.size())))
                abort();
            break;
        }
        }
    }
    // Requests may leave routes standing, so the cameras let go first; a pin still in use
    // afterwards is a mark that no release clears.
    for (CVideoCamera* c : cameras)
        c->ReleaseVideo();
    if (g.InUse() != 0)
        abort();
    return 0;
}
