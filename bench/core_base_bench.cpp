/*
 * Times the logger, the log text escaping, the queue and the array one at a time. Each benchmark
 * prepares its data before the timed loop, which keeps the setup out of the result. The logger is
 * static state shared by the whole process, so the benchmarks that call Log first set it up again
 * through SetUpLogger.
 */
#include "core/base/KxArray.h"
#include "core/base/KxLogger.h"
#include "core/base/KxQueue.h"
#include "core/base/KxText.h"
#include "platform/Files.h"
#include "platform/Ini.h"

#include <benchmark/benchmark.h>

#include <thread>

namespace {

// Points the logger at an ini in a private folder with the given level and flags.
void SetUpLogger(const plat::TempDir& dir, int level, int flags)
{
    const std::string ini = plat::JoinPath(dir.Path(), "bench.ini");
    plat::IniWriteString(ini, "LOGGER", "LEVEL", std::to_string(level));
    plat::IniWriteString(ini, "LOGGER", "FLAGS", std::to_string(flags));
    // Reset before Init, as an earlier benchmark in the same process may have left the logger set
    // up with another ini.
    CKxLogger::ResetForTest();
    CKxLogger::Init(ini.c_str());
}

void BM_LogFiltered(benchmark::State& state)
{
    plat::TempDir dir;
    SetUpLogger(dir, 0, 1);
    for (auto _ : state)
        benchmark::DoNotOptimize(CKxLogger::Log(12, KX_INFO, nullptr, "Bench::Filtered", "value %d %s", 42, "text"));
}
BENCHMARK(BM_LogFiltered);

void BM_LogWrittenToFile(benchmark::State& state)
{
    plat::TempDir dir;
    SetUpLogger(dir, 12, 1);
    for (auto _ : state)
        benchmark::DoNotOptimize(CKxLogger::Log(0, KX_INFO, nullptr, "Bench::Written", "value %d %s", 42, "text"));
}
BENCHMARK(BM_LogWrittenToFile);

// The escaping every written log line passes through: a plain ASCII message (the common
// case, one run copied at once), then one with names in UTF-8 and a damaged byte.
void BM_EscapeLogText(benchmark::State& state)
{
    // The second literal is split after \xBC because a hex escape takes every hex digit that
    // follows, and the "d" would be read as part of it.
    const std::string text = state.range(0) == 0 ? "KXS sensor \"North 12\": line 3 answers again after 4 tries"
                                                 : "KXS sensor \"S\xC3\xBC" "d \xD0\xAE\xD0\xB3\": name 11q\xFB, line 3";
    char out[1024];
    for (auto _ : state)
        benchmark::DoNotOptimize(KxEscapeTextInto(out, sizeof out, text));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_EscapeLogText)->Arg(0)->Arg(1);

void BM_QueuePushPopAcrossThreads(benchmark::State& state)
{
    CKxQueueP<int, 1000> q;
    std::atomic<bool> done{false};
    std::thread consumer([&] {
        int item;
        while (!done.load()) {
            // The wait has a limit so that done is looked at again even when no push comes;
            // without it the join below could hang.
            q.GetEvent()->Wait(10);
            while (q.Pop(item))
                benchmark::DoNotOptimize(item);
        }
    });
    int i = 0;
    for (auto _ : state) {
        while (!q.Push(i))
            std::this_thread::yield();
        ++i;
    }
    done = true;
    consumer.join();
    state.SetItemsProcessed(state.iterations());
}
// Wall time, because the default CPU time leaves out what the consumer thread does.
BENCHMARK(BM_QueuePushPopAcrossThreads)->UseRealTime();

void BM_ArraySequentialAccess(benchmark::State& state)
{
    CKxArray<int, int> a;
    const int n = static_cast<int>(state.range(0));
    for (int i = 0; i < n; ++i)
        a.Add(i);
    for (auto _ : state) {
        long sum = 0;
        for (int i = 0; i < a.GetCount(); ++i)
            sum += a.GetAt(i);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_ArraySequentialAccess)->Arg(100)->Arg(1000);

void BM_ArrayRandomAccess(benchmark::State& state)
{
    CKxArray<int, int> a;
    for (int i = 0; i < 1000; ++i)
        a.Add(i);
    unsigned x = 1;
    for (auto _ : state) {
        // Unsigned arithmetic wraps without harm, and the remainder keeps the index within the
        // 1000 items: the first pass gives 1103527590, so index 590.
        x = x * 1103515245u + 12345u;
        benchmark::DoNotOptimize(a.GetAt(static_cast<int>(x % 1000)));
    }
}
BENCHMARK(BM_ArrayRandomAccess);

} // namespace
