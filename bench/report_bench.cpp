// Storing a burst of 10 000 events into a fresh report store on disk, as the pump feeds
// them: passes of kPassEvents, each one batch. Beside it the floor: the same rows with
// plain SQLite, one transaction and a prepared statement, into a file of the same
// schema. Goals: ours at most 4 times the floor in the same run and under 300 ms, none
// lost. The counter load1 is the machine's load average over the last minute.
#include "core/base/KxLogCapture.h"
#include "platform/Clock.h"
#include "platform/Files.h"
#include "report/KxReport.h"
#include "report/ReportStore.h"

#include <benchmark/benchmark.h>

#include <sqlite3.h>

#include <cstdio>
#include <fstream>
#include <string>

KX_BUILD_STAMP();

namespace {

// A 250 ms pass of the storm: 500 sensors reporting every 100 ms give 1250; a tenth of it.
constexpr int kPassEvents = 100;

double Load1()
{
    std::ifstream f("/proc/loadavg");
    double load = -1;
    f >> load;
    return load;
}

std::string LoadAverage()
{
    std::ifstream f("/proc/loadavg");
    std::string line;
    std::getline(f, line);
    return line;
}

const bool kLoadShown = (benchmark::AddCustomContext("loadavg at start", LoadAverage()), true);

void Text(char (&text)[65], int i)
{
    std::snprintf(text, sizeof text, "KXS %d alarm head 0 angle %d distance %d", i % 64, i % 360, i % 200);
}

// Each iteration stores count events into a fresh folder: store sets up with the timing
// paused, resumes it for the events, and adds what it lost.
template <typename Store>
void Burst(benchmark::State& state, Store&& store)
{
    CKxLogCapture::Silence();
    const int count = static_cast<int>(state.range(0));
    int64_t lost = 0;
    for (auto _ : state) {
        state.PauseTiming();
        plat::TempDir dir;
        store(dir.Path(), count, lost);
    }
    state.counters["lost"] = static_cast<double>(lost);
    state.counters["load1"] = Load1();
}

void BM_StoreTenThousandEvents(benchmark::State& state)
{
    Burst(state, [&](const std::string& dir, int count, int64_t& lost) {
        CKxReport report;
        report.Create(plat::JoinPath(dir, "REPORT").c_str(), 30);
        const SYSTEMTIME now = plat::GetClock().LocalTime();
        state.ResumeTiming();
        for (int i = 0; i < count;) {
            report.BeginBatch();
            for (int n = 0; n < kPassEvents && i < count; ++n, ++i) {
                LARGE_INTEGER key;
                char text[65];
                Text(text, i);
                report.StoreEvent(&now, 5, 1, static_cast<WORD>(i % 64), 1, 0.5f, 0.5f, &key, "%s", text);
            }
            report.EndBatch();
        }
        state.PauseTiming();
        lost += count - report.CountEvents();
        state.ResumeTiming();
    });
}

void BM_StoreTenThousandEventsRaw(benchmark::State& state)
{
    Burst(state, [&](const std::string& dir, int count, int64_t& lost) {
        const std::string path = plat::JoinPath(dir, "report.db");
        int64_t period = 0;
        {
            CKxReportStore schema; // the same schema, made by the store
            schema.Open(path);
            schema.BeginPeriod(0, period);
        }
        sqlite3* db = nullptr;
        sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(db,
                           "INSERT INTO events(period, stored, time, kind, with_sensor, sensor, with_position, x, y,"
                           " text) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)",
                           -1, &st, nullptr);
        const uint64_t now = plat::FileTimeToU64(plat::SystemTimeToFileTime(plat::GetClock().LocalTime()));
        int64_t failed = 0;
        state.ResumeTiming();
        sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
        for (int i = 0; i < count; ++i) {
            char text[65];
            Text(text, i);
            sqlite3_bind_int64(st, 1, period);
            sqlite3_bind_int64(st, 2, static_cast<sqlite3_int64>(now));
            sqlite3_bind_int64(st, 3, static_cast<sqlite3_int64>(now));
            sqlite3_bind_int(st, 4, 5);
            sqlite3_bind_int(st, 5, 1);
            sqlite3_bind_int(st, 6, i % 64);
            sqlite3_bind_int(st, 7, 1);
            sqlite3_bind_double(st, 8, 0.5);
            sqlite3_bind_double(st, 9, 0.5);
            sqlite3_bind_text(st, 10, text, -1, SQLITE_STATIC);
            if (sqlite3_step(st) != SQLITE_DONE)
                ++failed;
            sqlite3_reset(st);
        }
        // A failed commit takes the whole burst with it.
        lost += sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK ? failed : count;
        state.PauseTiming();
        sqlite3_finalize(st);
        sqlite3_close(db);
        state.ResumeTiming();
    });
}

} // namespace

BENCHMARK(BM_StoreTenThousandEvents)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_StoreTenThousandEventsRaw)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
