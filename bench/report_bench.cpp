// Storing a burst of 10 000 events, one committed insert each, into a fresh report store
// on disk; the goal is under 1 s for the burst with none lost.
#include "core/base/KxLogCapture.h"
#include "platform/Clock.h"
#include "platform/Files.h"
#include "report/KxReport.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

KX_BUILD_STAMP();

namespace {

void BM_StoreTenThousandEvents(benchmark::State& state)
{
    CKxLogCapture::Silence();
    const int count = static_cast<int>(state.range(0));
    int64_t lost = 0;
    for (auto _ : state) {
        state.PauseTiming();
        plat::TempDir dir;
        CKxReport report;
        report.Create(plat::JoinPath(dir.Path(), "REPORT").c_str(), 30);
        const SYSTEMTIME now = plat::GetClock().LocalTime();
        state.ResumeTiming();
        for (int i = 0; i < count; ++i) {
            LARGE_INTEGER key;
            char text[65];
            std::snprintf(text, sizeof text, "KXS %d alarm head 0 angle %d distance %d", i % 64, i % 360, i % 200);
            report.StoreEvent(&now, 5, 1, static_cast<WORD>(i % 64), 1, 0.5f, 0.5f, &key, "%s", text);
        }
        state.PauseTiming();
        lost += count - report.CountEvents();
        state.ResumeTiming();
    }
    state.counters["lost"] = static_cast<double>(lost);
}

} // namespace

BENCHMARK(BM_StoreTenThousandEvents)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(5);
