// Storing a burst of 10 000 events into a fresh report store on disk, as the pump feeds
// them: passes of kPassEvents, each one batch. Beside it the floor: the same rows with
// plain SQLite, one transaction and a prepared statement, into a file of the same
// schema. Goals: ours at most 4 times the floor in the same run and under 300 ms, none
// lost. The counter load1 is the machine's load average over the last minute.
// Beside them the map picture (1000 x 750) handed in at every redraw of the map: as it
// was (nothing to write), or changed each time (packed and written); the counter
// fileKiB is what the store's files take after it.
// And a store that could not open at the start, holding a full backlog (10 000 events):
// the one pass that finds it open and stores them all. Goal: under 300 ms, none lost.
#include "core/base/KxLogCapture.h"
#include "core/gui/KxImageDIB.h"
#include "platform/Clock.h"
#include "platform/Files.h"
#include "report/KxReport.h"
#include "report/ReportStore.h"

#include <benchmark/benchmark.h>

#include <sqlite3.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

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

void BM_StoreBacklogWhenTheStoreOpens(benchmark::State& state)
{
    Burst(state, [&](const std::string& dir, int count, int64_t& lost) {
        // The folder's name is taken by a file until the timed pass.
        const std::string folder = plat::JoinPath(dir, "REPORT");
        plat::WriteFileAtomic(folder, "x", 1);
        plat::FakeClock clock;
        CKxReport report(&clock);
        report.Create(folder.c_str(), 30);
        const SYSTEMTIME now = clock.LocalTime();
        for (int i = 0; i < count; ++i) {
            LARGE_INTEGER key;
            char text[65];
            Text(text, i);
            report.StoreEvent(&now, 5, 1, static_cast<WORD>(i % 64), 1, 0.5f, 0.5f, &key, "%s", text);
        }
        ::unlink(folder.c_str());
        clock.Advance(CKxReport::kRetryMs);
        state.ResumeTiming();
        report.BeginBatch();
        report.EndBatch();
        state.PauseTiming();
        lost += count - report.CountEvents();
        state.ResumeTiming();
    });
}

// A site map: a plain field, a road and a fence whose place is shift.
void SiteMap(CKxImageDIB& map, int shift)
{
    constexpr int w = 1000, h = 750;
    const size_t stride = DibStride(w, 24);
    std::vector<uint8_t> bits(stride * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* p = &bits[static_cast<size_t>(y) * stride + static_cast<size_t>(x) * 3];
            const bool road = (x + y / 3) % 300 < 20;
            const bool fence = x == 100 + shift || y == 80 + shift || x == 900 - shift || y == 670 - shift;
            p[0] = fence ? 0 : road ? 128 : 40;
            p[1] = fence ? 0 : road ? 128 : 140;
            p[2] = fence ? 255 : road ? 128 : 60;
        }
    BITMAPINFOHEADER bi{};
    bi.biSize = sizeof bi;
    bi.biWidth = w;
    bi.biHeight = h;
    bi.biPlanes = 1;
    bi.biBitCount = 24;
    bi.biCompression = BI_RGB;
    map.Set(&bi, bits.data());
}

int64_t FolderKiB(const std::string& folder)
{
    int64_t bytes = 0;
    for (const char* name : {"report.db", "report.db-wal", "report.db-shm"}) {
        struct stat st{};
        if (::stat(plat::JoinPath(folder, name).c_str(), &st) == 0)
            bytes += st.st_size;
    }
    return bytes / 1024;
}

// range(0): 0, the same picture every time; 1, a changed one every time.
void BM_StoreBackground(benchmark::State& state)
{
    CKxLogCapture::Silence();
    const bool changed = state.range(0) != 0;
    plat::TempDir dir;
    const std::string folder = plat::JoinPath(dir.Path(), "REPORT");
    CKxReport report;
    report.Create(folder.c_str(), 30);
    CKxImageDIB maps[2];
    SiteMap(maps[0], 0);
    SiteMap(maps[1], 10);
    int n = 0;
    for (auto _ : state)
        report.StoreBackground(maps[changed ? (n++ & 1) : 0]);
    state.counters["fileKiB"] = static_cast<double>(FolderKiB(folder));
    state.counters["load1"] = Load1();
}

} // namespace

BENCHMARK(BM_StoreBackground)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(40)->UseRealTime();
BENCHMARK(BM_StoreTenThousandEvents)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_StoreBacklogWhenTheStoreOpens)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_StoreTenThousandEventsRaw)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
