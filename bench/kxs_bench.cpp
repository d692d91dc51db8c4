// KXS reply decoding per frame and the rebuild of a sensor's 360 hidden-zone rays.
#include "core/base/KxLogCapture.h"
#include "drivers/kxs/KxKxsWire.h"
#include "drivers/kxs/KxNetDeviceKXS.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

// A codec that answers every read with the same reply frame.
class FixedReply : public CKxProtocol
{
public:
    explicit FixedReply(std::vector<BYTE> reply) : m_reply(std::move(reply)) {}
    void Set(std::vector<BYTE> reply) { m_reply = std::move(reply); }
    int Write(const BYTE*, int, int, int) override { return 1; }
    int Read(BYTE** payload, int* length, int, int) override
    {
        m_buffer = m_reply;
        *payload = m_buffer.data();
        *length = static_cast<int>(m_buffer.size());
        return 1;
    }

private:
    std::vector<BYTE> m_reply;
    std::vector<BYTE> m_buffer;
};

std::vector<BYTE> State2Frame()
{
    std::vector<BYTE> f = {5, KXS::CMD_STATE_2};
    for (int i = 0; i < 5; ++i)
        KxsEncodeState2Polar(f, i & 1, i & 1 ? 4 : 0, 30.0 * i, 0.1 * (i + 1), i);
    KxsEncodeState2Flags(f, 0);
    return f;
}

void BM_DecodeState0(benchmark::State& state)
{
    std::vector<BYTE> body;
    for (int i = 0; i < 8; ++i)
        KxsEncodeState0Target(body, 0, 0, 40.0 * i, 0.1 * i, i);
    std::vector<KxsStreamItem> items;
    items.reserve(16);
    for (auto _ : state) {
        items.clear();
        benchmark::DoNotOptimize(KxsDecodeState(body.data(), static_cast<int>(body.size()), items));
    }
}
BENCHMARK(BM_DecodeState0);

void BM_DecodeState2(benchmark::State& state)
{
    const auto f = State2Frame();
    std::vector<KxsStreamItem> items;
    items.reserve(16);
    for (auto _ : state) {
        items.clear();
        benchmark::DoNotOptimize(KxsDecodeState2(f.data() + 2, static_cast<int>(f.size()) - 2, items));
    }
}
BENCHMARK(BM_DecodeState2);

// One reply frame through the driver and the net device, events built included.
void BM_ReadProcTargets(benchmark::State& state)
{
    // No log channel: the checks that the fixed reply never answers are dropped with an
    // ERROR line, which would land in the output and in a log file beside the program.
    CKxLogCapture::Silence();
    FixedReply codec({5, KXS::CMD_SET_MODE, 1});
    CKxNetDeviceKXS dev;
    dev.SetBusAddress(5);
    int delay = 0;
    dev.WriteProc(&codec, &delay); // the mode switch, confirmed
    dev.ReadProc(&codec, 100, 1);
    codec.Set(State2Frame());
    for (auto _ : state)
        benchmark::DoNotOptimize(dev.ReadProc(&codec, 100, 1));
}
BENCHMARK(BM_ReadProcTargets);

// 10 polygons of 20 points around the sensor; the goal is far below the 250 ms tick.
void BM_BuildRays(benchmark::State& state)
{
    KXS_HZ_ARRAY a;
    for (int p = 0; p < 10; ++p) {
        KXS_HZ_POLYGON poly;
        poly.nZone = p % 6;
        const double cx = 0.5 * std::cos(p * 0.6), cy = -0.5 * std::sin(p * 0.6);
        for (int k = 0; k < 20; ++k) {
            const double ang = k * 2.0 * 3.141592653589793 / 20.0;
            const double r = 0.08 + 0.04 * (k % 3);
            CKxDPoint pt(cx + r * std::cos(ang), cy - r * std::sin(ang));
            poly.Add(pt);
        }
        a.Add(poly);
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(a.BuildRays());
    state.SetLabel("goal < 2 ms");
}
BENCHMARK(BM_BuildRays)->Unit(benchmark::kMillisecond);

} // namespace
