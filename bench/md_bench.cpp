// One multi-drop transaction against the simulator over a pty, and the codec alone.
#include "core/net/KxConnection.h"
#include "drivers/md/KxProtocolMD.h"
#include "tests/kit/FakeConnection.h"
#include "tests/kit/PtyPair.h"
#include "tests/kit/SimHarness.h"

#include <benchmark/benchmark.h>

namespace {

// CPU time of the polling thread per request and reply; the wire time of a real bus
// (5 to 20 ms at 9600 to 19200 baud) is not part of it.
void BM_MdTransactionPty(benchmark::State& state)
{
    kit::PtyPair pty;
    kit::MdEchoModel model({5});
    model.SetEcho(true);
    kit::SimHarness sim(pty, model);
    CConnectionRS485 conn;
    CKxProtocolMD md;
    if (!pty.IsValid() || !sim.Start() || !conn.Open(pty.SlavePath().c_str(), 19200, 8, 0, 0, 126, 126)) {
        state.SkipWithError("no pty");
        return;
    }
    md.Attach(&conn);
    const BYTE request[] = {0x05, 0x18, 0x02, 0x00, 0x00, 0x00};
    int64_t failures = 0;
    for (auto _ : state) {
        BYTE* reply = nullptr;
        int len = 0;
        if (!md.Transact(request, sizeof request, &reply, &len, 200, 1, 1))
            ++failures;
        benchmark::DoNotOptimize(reply);
    }
    state.counters["failures"] = static_cast<double>(failures);
    sim.Stop();
}
BENCHMARK(BM_MdTransactionPty)->Unit(benchmark::kMicrosecond);

void BM_MdEncode(benchmark::State& state)
{
    BYTE payload[KX_MD_MAX_PAYLOAD];
    for (int i = 0; i < KX_MD_MAX_PAYLOAD; ++i)
        payload[i] = static_cast<BYTE>(i);
    const int len = static_cast<int>(state.range(0));
    BYTE out[KX_MD_MAX_FRAME];
    for (auto _ : state) {
        benchmark::DoNotOptimize(CKxProtocolMD::Encode(payload, len, 1, out));
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_MdEncode)->Arg(2)->Arg(60);

// Decoding one reply frame behind its echo, from a scripted connection.
void BM_MdReadEchoAndReply(benchmark::State& state)
{
    kit::ScopedFakeClock clock;
    kit::FakeConnection line(clock.Clock());
    CKxProtocolMD md;
    md.Attach(&line);
    const int len = static_cast<int>(state.range(0));
    kit::Bytes payload(static_cast<size_t>(len), 0x11);
    payload[0] = 5;
    BYTE echo[KX_MD_MAX_FRAME], reply[KX_MD_MAX_FRAME];
    const int ne = CKxProtocolMD::Encode(payload.data(), 2, 1, echo);
    const int nr = CKxProtocolMD::Encode(payload.data(), len, 0, reply);
    kit::Bytes wire(echo, echo + ne);
    wire.insert(wire.end(), reply, reply + nr);
    for (auto _ : state) {
        line.Feed(wire);
        BYTE* p = nullptr;
        int n = 0;
        benchmark::DoNotOptimize(md.Read(&p, &n, 100, 1));
    }
}
BENCHMARK(BM_MdReadEchoAndReply)->Arg(4)->Arg(60);

} // namespace
