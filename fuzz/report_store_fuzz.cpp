// The report store read back from disk: any bytes as the store's file, opened as the
// engine opens it and read back every way the browser reads it. A damaged file is
// refused; what opens reads back without a crash and within the limits asked for.
#include "fuzz/memory_dir.h"
#include "platform/Files.h"
#include "report/ReportStore.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {
const plat::TempDir* g_dir = nullptr;
}

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // Opening and reading write the journal.
    g_dir = &fuzzdir::MemoryTempDir();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 20))
        return 0;
    const std::string path = plat::JoinPath(g_dir->Path(), "report.db");
    for (const char* side : {"-wal", "-shm", "-journal"})
        std::remove((path + side).c_str());
    if (!plat::WriteFileAtomic(path, data, size))
        return 0;
    {
        CKxReportStore store;
        if (store.Open(path) == CKxReportStore::Ok) {
            int64_t count = 0, period = 0;
            store.CountEvents(count);
            std::vector<REPORT_EVENT> events;
            if (store.ReadEvents(0, 50, events) == CKxReportStore::Ok && events.size() > 50)
                std::abort();
            REPORT_QUERY query;
            query.limit = 20;
            std::vector<REPORT_EVENT> found;
            if (store.SearchEvents(query, found) == CKxReportStore::Ok && found.size() > 20)
                std::abort();
            for (size_t i = 0; i < events.size() && i < 5; ++i) {
                std::vector<std::vector<uint8_t>> images;
                store.ReadImages(events[i].key, images);
            }
            if (store.LastPeriod(period) == CKxReportStore::Ok) {
                std::vector<uint8_t> dib;
                store.ReadBackground(period, dib);
                std::vector<REPORT_SENSOR> sensors;
                store.ReadSensors(period, sensors);
                std::vector<REPORT_FILTER> filters;
                store.ReadFilters(period, filters);
            }
        }
    }
    std::remove(path.c_str());
    return 0;
}
