// A small site of video devices for the routing tests: it owns what it builds and
// cables outputs to inputs by index.
#pragma once

#include "video/model/VideoDevice.h"

#include <memory>
#include <set>
#include <utility>
#include <vector>

// A switching device without a driver: crossings are confirmed by hand.
class CFakeSwitch : public CVideoDevice
{
public:
    CFakeSwitch(int inputs, int outputs) { CreatePins(inputs, outputs); }
    BOOL IsSwitched(int input, int output) override
    {
        if (confirmed.count({input, output}))
            return TRUE;
        requests.emplace_back(input, output);
        return FALSE;
    }
    std::set<std::pair<int, int>> confirmed;
    std::vector<std::pair<int, int>> requests;
};

class CTestSource : public CVideoCaptureSource
{
public:
    BOOL Capture(CKxImageDIB&, DWORD msBack) override
    {
        lastMsBack = static_cast<int>(msBack);
        return TRUE;
    }
    int lastMsBack = -1;
};

struct VideoGraph
{
    CVideoCamera* Camera()
    {
        auto* c = new CVideoCamera();
        devices.emplace_back(c);
        return c;
    }
    CVideoCaptureDevice* Board(int inputs = 4)
    {
        auto* b = new CVideoCaptureDevice();
        b->CreatePins(inputs, 0);
        devices.emplace_back(b);
        return b;
    }
    CFakeSwitch* Switch(int inputs, int outputs)
    {
        auto* m = new CFakeSwitch(inputs, outputs);
        devices.emplace_back(m);
        return m;
    }
    static bool Cable(CVideoDevice* from, int output, CVideoDevice* to, int input)
    {
        return from->GetOutput(output)->Connect(to->GetInput(input)) == TRUE;
    }
    // Pins marked in use, over every device.
    int InUse() const
    {
        int n = 0;
        for (auto& d : devices) {
            for (int i = 0; i < d->GetInputCount(); ++i)
                n += d->GetInput(i)->IsInUse() ? 1 : 0;
            for (int i = 0; i < d->GetOutputCount(); ++i)
                n += d->GetOutput(i)->IsInUse() ? 1 : 0;
        }
        return n;
    }
    std::vector<std::unique_ptr<CVideoDevice>> devices;
};
