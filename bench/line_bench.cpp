// The multi-drop line thread against a simulated KXS sensor on a pty that answers each
// poll only after the wire time of request and reply: the line thread's own CPU per
// transaction, which waiting must not drive up.
#include "core/base/KxLogCapture.h"
#include "drivers/kxs/KxNetDeviceKXS.h"
#include "drivers/md/KxNetSocketMD.h"
#include "tests/kit/PtyPair.h"
#include "tests/kit/SimHarness.h"
#include "tools/sim/kxs/SimKxsSensor.h"

#include <benchmark/benchmark.h>

#include <pthread.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

// Holds each answer back for the wire time of the request and of the answer itself.
class PacedWire : public kit::SimWire
{
public:
    PacedWire(kit::SimWire& wire, int baud, size_t requestBytes) : m_wire(wire), m_baud(baud), m_request(requestBytes)
    {
    }
    void Send(const kit::Bytes& bytes) override
    {
        if (m_baud <= 0) { // answers at once
            m_wire.Send(bytes);
            return;
        }
        const int64_t us = static_cast<int64_t>(m_request + bytes.size()) * 10 * 1000000 / m_baud;
        std::this_thread::sleep_for(std::chrono::microseconds(us));
        m_request = 0;
        m_wire.Send(bytes);
    }
    int64_t NowMs() const override { return m_wire.NowMs(); }

private:
    kit::SimWire& m_wire;
    int m_baud;
    size_t m_request;
};

class PacedSensor : public sim::CSimKxsSensor
{
public:
    PacedSensor(uint8_t address, int baud) : sim::CSimKxsSensor(address), m_baud(baud) {}
    void OnBytes(const uint8_t* data, size_t n, kit::SimWire& wire) override
    {
        PacedWire paced(wire, m_baud, n);
        sim::CSimKxsSensor::OnBytes(data, n, paced);
    }

private:
    int m_baud;
};

// The line whose thread reads its own CPU clock id on its first pass.
class MeasuredLine : public CKxNetSocketMD
{
public:
    int OnTransaction() override
    {
        if (!m_bHaveClock.load()) {
            clockid_t id;
            if (pthread_getcpuclockid(pthread_self(), &id) == 0) {
                m_clock = id;
                m_bHaveClock.store(true);
            }
        }
        return CKxNetSocketMD::OnTransaction();
    }
    bool HaveClock() const { return m_bHaveClock.load(); }
    // Line thread CPU so far, in microseconds.
    double CpuUs() const
    {
        timespec ts{};
        clock_gettime(m_clock, &ts);
        return static_cast<double>(ts.tv_sec) * 1e6 + static_cast<double>(ts.tv_nsec) / 1e3;
    }

private:
    std::atomic<bool> m_bHaveClock{false};
    clockid_t m_clock{};
};

void BM_LineCpuPerTransactionAtWirePace(benchmark::State& state)
{
    CKxLogCapture::Silence();
    const int baud = static_cast<int>(state.range(0));
    const int lineBaud = baud > 0 ? baud : 19200;
    kit::PtyPair pty;
    PacedSensor model(5, baud);
    kit::SimHarness sim(pty, model);
    MeasuredLine line;
    CKxNetObject parent;
    CKxNetDeviceKXS dev;
    dev.SetBusAddress(5);
    parent.LinkChild(&dev);
    if (!pty.IsValid() || !sim.Start() || line.Open(pty.SlavePath().c_str(), lineBaud, 0, 0) != 1 ||
        line.LinkDevice(&dev) != 1) {
        state.SkipWithError("no pty line");
        return;
    }
    // Past the start-up exchanges, then measured from a transaction boundary.
    auto waitFor = [&](int64_t count) {
        while (line.GetSuccessCount() + line.GetFailureCount() < count)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    waitFor(10);
    if (!line.HaveClock()) {
        state.SkipWithError("no line thread clock");
        return;
    }
    CKxNetMessage drop;
    while (parent.PopMessage(drop)) {
    }
    const int64_t ok0 = line.GetSuccessCount();
    const int64_t failed0 = line.GetFailureCount();
    const double cpu0 = line.CpuUs();
    int64_t target = ok0 + failed0;
    for (auto _ : state) {
        waitFor(++target);
        while (parent.PopMessage(drop)) {
        }
    }
    const double cpu = line.CpuUs() - cpu0;
    const int64_t ok = line.GetSuccessCount() - ok0;
    const int64_t failed = line.GetFailureCount() - failed0;
    state.counters["line_cpu_us_per_tx"] = ok + failed > 0 ? cpu / static_cast<double>(ok + failed) : 0.0;
    state.counters["failed_tx"] = static_cast<double>(failed);
    state.counters["baud"] = baud;
    line.Close();
    line.UnlinkDevice(nullptr);
    sim.Stop();
}
// Arg 0: the sensor answers at once (line at 19200), for comparison.
BENCHMARK(BM_LineCpuPerTransactionAtWirePace)
    ->Arg(0)
    ->Arg(9600)
    ->Arg(19200)
    ->Arg(115200)
    ->Iterations(100)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace
