// The engine is called from the UI thread in the console, but the headless runner and
// the alarm capture may store from threads of their own.
#include "report/KxReport.h"

#include "core/base/KxLogger.h"
#include "platform/Files.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

KX_BUILD_STAMP();

TEST(ReportThreads, EventsFromSeveralThreadsAreAllStoredUnderUniqueKeys)
{
    plat::TempDir dir;
    plat::FakeClock clock;
    CKxReport r(&clock);
    ASSERT_EQ(r.Create(plat::JoinPath(dir.Path(), "REPORT").c_str(), 0), 1);
    constexpr int kThreads = 4;
    constexpr int kEach = 200;
    std::vector<std::vector<int64_t>> keys(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            const SYSTEMTIME now = clock.LocalTime();
            // Thread 0 stores as the pump does, in passes of ten; the others one by one.
            for (int i = 0; i < kEach; ++i) {
                if (t == 0 && i % 10 == 0)
                    r.BeginBatch();
                LARGE_INTEGER key;
                const std::string text = "thread " + std::to_string(t) + " event " + std::to_string(i);
                if (r.StoreEvent(&now, 5, 1, static_cast<WORD>(t), 0, 0, 0, &key, "%s", text.c_str()) == 1)
                    keys[t].push_back(key.QuadPart);
                if (t == 0 && i % 10 == 9)
                    r.EndBatch();
            }
        });
    std::thread reader([&] {
        for (int i = 0; i < 20; ++i) {
            std::vector<REPORT_EVENT> evs;
            r.ReadEvents(evs, 0, 50);
        }
    });
    for (auto& th : threads)
        th.join();
    reader.join();
    std::set<int64_t> all;
    for (const auto& k : keys) {
        EXPECT_EQ(k.size(), static_cast<size_t>(kEach));
        all.insert(k.begin(), k.end());
    }
    EXPECT_EQ(all.size(), static_cast<size_t>(kThreads * kEach));
    EXPECT_EQ(r.CountEvents(), kThreads * kEach);
}
