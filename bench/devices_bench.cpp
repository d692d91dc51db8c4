// The hot paths of the device floor: a contact change fanned out to its links, the
// one-way report reader, and one matrix poll through the script engine.
#include "core/base/KxLogCapture.h"
#include "devices/DeviceIO.h"
#include "devices/DirectIO.h"
#include "devices/SocketKXS.h"
#include "devices/SocketVM.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

KX_BUILD_STAMP();

namespace {

class NullSensor : public IDeviceKXSOwner
{
public:
    void OnTarget(int, int, double, double distance) override { sum += distance; }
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
    double sum = 0;
};

class NullMatrix : public IDeviceVMOwner
{
public:
    void OnSwitched(int input, int output) override { sum += input + output; }
    int sum = 0;
};

// One level change reaching 4 links, and their sensor polling it.
void BM_ContactChangeToFourLinks(benchmark::State& state)
{
    CKxLogCapture::Silence();
    CDeviceDI di;
    di.CreateInputs(4);
    std::vector<std::unique_ptr<CDirectInput>> links;
    for (int i = 0; i < 4; ++i) {
        links.push_back(std::make_unique<CDirectInput>());
        links.back()->Connect(&di, 0, i);
    }
    int level = 0, v = 0;
    for (auto _ : state) {
        level ^= 1;
        di.SetBit(0, level);
        for (auto& l : links)
            l->PollValue(&v);
    }
    benchmark::DoNotOptimize(v);
}
BENCHMARK(BM_ContactChangeToFourLinks);

// Reports per second the one-way reader takes, bytes arriving one at a time.
void BM_OneWayReports(benchmark::State& state)
{
    CKxLogCapture::Silence();
    CDeviceKXSs dev;
    NullSensor sensor;
    dev.SetOwner(&sensor);
    const BYTE frame[8] = {'a', '0', '4', '5', '1', '0', '0', 0};
    for (auto _ : state)
        for (BYTE b : frame)
            dev.Consume(&b, 1);
    state.SetItemsProcessed(state.iterations());
    benchmark::DoNotOptimize(sensor.sum);
}
BENCHMARK(BM_OneWayReports);

// One read-routes poll: request built, reply checked and reported.
void BM_MatrixPoll(benchmark::State& state)
{
    CKxLogCapture::Silence();
    CDeviceVMs m;
    NullMatrix owner;
    m.SetAddress(1);
    m.SetOwner(&owner);
    BYTE reply[vm::kFrameSize];
    const BYTE routes[4] = {1, 2, 0x3F, 7};
    vm::BuildFrame(0x95, 1, routes, reply);
    BYTE frame[vm::kFrameSize];
    int delay = 0, kind = 0;
    for (auto _ : state) {
        if (!m.BuildRequest(frame, &delay, &kind)) {
            m.CmdGetRoutes();
            continue;
        }
        if (kind == CDeviceVMs::REQUEST_FRAME)
            m.ParseReply(reply, vm::kFrameSize);
    }
    benchmark::DoNotOptimize(owner.sum);
}
BENCHMARK(BM_MatrixPoll);

} // namespace
