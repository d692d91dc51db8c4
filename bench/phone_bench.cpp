// Phone dial-out: how long the user-interface thread's Call takes while the call
// centre's thread is inside a slow dial, and how fast the list file and AT replies read.
#include "console/phone/KxAtModem.h"
#include "console/phone/KxSimModem.h"
#include "console/phone/KxVoiceModemCallCenter.h"
#include "console/phone/PhoneCallCenter.h"
#include "core/base/KxLogCapture.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

namespace {

// Goal: Call returns within 10 ms while a dial blocks the modem.
void BM_CallWhileDialling(benchmark::State& state)
{
    CKxLogCapture::Silence();
    auto modem = std::make_shared<CKxSimModem>();
    // The modem is the service's one device; the pointer kept here works its dial gate and asks
    // whether a dial is in progress.
    CKxLineService::Install(std::make_shared<CKxLineService>(std::vector<KxLineDevicePtr>{modem}));
    // Gated before the first call, so that the dial stays in progress for the wait and the timed
    // loop.
    modem->SetDialGate(true);
    {
        // The inner scope ends the call centre before the line service is taken away below.
        CKxVoiceModemCallCenter cc;
        cc.Create(0, true);
        PHONE_COMMAND first = KxNewPhoneCommand();
        std::strcpy(first.number, "100");
        cc.Call(&first);
        // Timing starts only once the dial is under way, as the goal is about calls made during
        // one; the wait has no time limit.
        while (!modem->IsInDial())
            std::this_thread::yield();
        PHONE_COMMAND c = KxNewPhoneCommand();
        std::strcpy(c.number, "200");
        double worst = 0;
        for (auto _ : state) {
            // Each call is timed by hand as well, since the benchmark reports an average and one
            // slow call would vanish in it.
            const auto t0 = std::chrono::steady_clock::now();
            cc.Call(&c);
            const double us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
            worst = std::max(worst, us);
            if (state.iterations() % 64 == 0) {
                state.PauseTiming();
                cc.CancelAll();
                state.ResumeTiming();
            }
        }
        state.counters["worst_us"] = worst;
        // 1 means the first dial was still held at the end, so the calls were measured against a
        // busy modem.
        state.counters["in_dial"] = modem->IsInDial() ? 1 : 0;
        // The dial is let go before Destroy, because the centre's thread may still be inside it.
        modem->ReleaseDial();
        cc.Destroy();
    }
    CKxLineService::Install(nullptr);
}
BENCHMARK(BM_CallWhileDialling);

// A full list: 100 commands of 100 sensors each.
void BM_ParsePhoneList(benchmark::State& state)
{
    std::vector<PhoneRecord> list(100);
    for (PhoneRecord& r : list)
        r.sensors.assign(100, 7);
    // The image comes from the formatter, so the parser gets the layout it expects; making it is
    // not timed.
    const std::vector<uint8_t> image = KxFormatPhoneList(list);
    for (auto _ : state) {
        std::vector<PhoneRecord> out;
        benchmark::DoNotOptimize(KxParsePhoneList(image.data(), image.size(), out, nullptr));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * image.size()));
}
BENCHMARK(BM_ParsePhoneList);

void BM_AtReader(benchmark::State& state)
{
    std::string wire;
    // Each round adds 16 bytes, 1600 in all. The literal is split after \x10 because the escape
    // would otherwise take in the 5 as another hex digit.
    for (int i = 0; i < 100; ++i)
        wire += "\r\nOK\r\n\x10" "5\r\nVCON\r\n";
    const auto* p = reinterpret_cast<const uint8_t*>(wire.data());
    for (auto _ : state) {
        // A new reader and token list each pass, so no state carries over; their allocations are
        // part of the figure.
        CKxAtReader r;
        std::vector<KxAtToken> t;
        r.Feed(p, wire.size(), t);
        benchmark::DoNotOptimize(t.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * wire.size()));
}
BENCHMARK(BM_AtReader);

} // namespace
