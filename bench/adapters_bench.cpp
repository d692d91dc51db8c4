// The adapters' per-turn work: the KXS dispatcher handing targets to the sensor, a
// camera turn that turns a position command into its request and its answer into a
// report, and one Rabbit request built and reply parsed.
#include "core/base/KxLogCapture.h"
#include "devices/adapters/DeviceCameraVicon.h"
#include "devices/adapters/DeviceKXSm.h"
#include "devices/adapters/DeviceRabbit.h"

#include <benchmark/benchmark.h>

// Times three device adapters in memory, with no line or hardware behind them. Each benchmark
// builds its device and fixed messages before the loop, so the timed part is only queueing,
// dispatch, request building and parsing. For the first two, messages are pushed into the device's
// own node and a single DeviceProc call then works on them, with stub owners receiving the
// reports. The Rabbit case calls its build and parse methods directly and sets no owner.
KX_BUILD_STAMP();

namespace {

class NullSensor : public IDeviceKXSOwner
{
public:
    // Adding up the distance gives the callback a visible result, which the benchmark hands to
    // DoNotOptimize after its loop.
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

class NullCamera : public IDevicePTZOwner
{
public:
    void OnPosition(double pan, double, double) override { sum += pan; }
    void OnDoplerSectors(const DOPLER_MASK&) override {}
    void OnDoplerAlarm(const int*) override {}
    void OnDoplerReply(const int*) override {}
    void OnReady() override {}
    double sum = 0;
};

class KxsRig : public CDeviceKXSm
{
protected:
    // Uses neither argument, so the null pointers given to DeviceProc below would do no harm here.
    int NetDeviceProc(CKxNetSocket*, CKxProtocol*) override { return 1; }
};

// One turn dispatching 16 targets (a busy sensor's turn).
void BM_KxsDispatchTargets(benchmark::State& state)
{
    CKxLogCapture::Silence();
    KxsRig dev;
    NullSensor sensor;
    dev.CDeviceKXS::SetOwner(&sensor);
    KXS_TARGET t = {};
    t.bKind = 4;
    t.dAngle = 12.5;
    t.dDistance = 0.3;
    CKxNetMessageKXS m;
    m.BuildTarget(t);
    // The message is addressed to the device's own node, the same one it is pushed into.
    m.SetDestination(dev.GetNode().GetID());
    for (auto _ : state) {
        for (int i = 0; i < 16; ++i)
            dev.GetNode().PushMessage(m);
        dev.DeviceProc(nullptr, nullptr);
    }
    benchmark::DoNotOptimize(sensor.sum);
    // Counts targets, not turns: 1000 iterations are reported as 16000 items.
    state.SetItemsProcessed(state.iterations() * 16);
}
BENCHMARK(BM_KxsDispatchTargets);

// A position command to its request, and the driver's answer to the camera's report.
void BM_CameraSetPtzTurn(benchmark::State& state)
{
    CKxLogCapture::Silence();
    CDeviceCameraVicon dev;
    NullCamera camera;
    static_cast<CDevicePTZ&>(dev).SetOwner(&camera);
    CKxNetMessagePTZ reply;
    // Built once and pushed again on every pass, so encoding the answer is not timed.
    reply.BuildEvtSetPTZ(10, -3, 45);
    reply.SetDestination(dev.GetNode().GetID());
    CKxNetMessage taken;
    for (auto _ : state) {
        static_cast<CDevicePTZ&>(dev).CmdSetPTZ(10.7, -3.2, 0.456);
        dev.GetNode().PushMessage(reply);
        dev.DeviceProc(nullptr, nullptr);
        // Empties the socket side's queue until PopMessage returns false, so messages do not pile
        // up from one pass to the next.
        while (static_cast<CKxNetObject&>(static_cast<CKxNetSocketDevice&>(dev)).PopMessage(taken)) {
        }
    }
    benchmark::DoNotOptimize(camera.sum);
}
BENCHMARK(BM_CameraSetPtzTurn);

void BM_RabbitRequestAndReply(benchmark::State& state)
{
    CKxLogCapture::Silence();
    CDeviceRabbit dev;
    const BYTE reply[] = {0x80, 0x44, 3, 0x01, 0x00, 0x00};
    BYTE frame[CDeviceRabbit::kMaxFrame];
    int n = 0, kind = 0;
    for (auto _ : state) {
        // Issued on every pass, ahead of BuildRequest, so that each request follows a fresh
        // position command.
        static_cast<CDevicePTZ&>(dev).CmdSetPTZ(180.0, 0.0, 0.5);
        dev.BuildRequest(frame, &n, &kind);
        dev.ParseReply(reply, sizeof reply);
        benchmark::DoNotOptimize(frame[3]);
    }
}
BENCHMARK(BM_RabbitRequestAndReply);

} // namespace
