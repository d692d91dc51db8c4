#include "report/KxReport.h"

#include "core/base/KxLogCapture.h"
#include "core/gui/KxImageDIB.h"
#include "core/gui/KxImageJPEG.h"
#include "platform/Files.h"
#include "report/tests/SmallVolume.h"
#include "tests/kit/FileKinds.h"
#include "tests/kit/SystemTimes.h"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

KX_BUILD_STAMP();

namespace {

constexpr int64_t kDayMs = 24LL * 3600 * 1000;

using kit::At;

BITMAPINFOHEADER Header(int w, int h)
{
    BITMAPINFOHEADER bi{};
    bi.biSize = sizeof bi;
    bi.biWidth = w;
    bi.biHeight = h;
    bi.biPlanes = 1;
    bi.biBitCount = 24;
    bi.biCompression = BI_RGB;
    return bi;
}

// Records the engine's call-backs; registers two sensors and a filter each period,
// as the console's glue does.
class TestReport : public CKxReport
{
public:
    using CKxReport::CKxReport;
    int OnCreate() override
    {
        ++creates;
        eventsAtCreate = IsStoreOpen() ? CountEvents() : -1;
        OnSensor("KXS 1", 0.25f, 0.5f);
        OnSensor("Gate", 0.75f, 0.125f);
        OnFilter(5, "Alarm");
        return 1;
    }
    int OnStoreFailure(const char* text) override
    {
        failures.emplace_back(text);
        return 0;
    }
    int creates = 0;
    int64_t eventsAtCreate = 0;
    std::vector<std::string> failures;
};

struct ReportFixture : ::testing::Test
{
    plat::TempDir dir;
    plat::FakeClock clock;
    std::string folder = plat::JoinPath(dir.Path(), "REPORT");
    std::string db = plat::JoinPath(folder, "report.db");

    ReportFixture() { clock.SetLocalTime(At(2026, 3, 1, 12, 0)); }

    // A 64 x 48 picture of noise, as a camera's would be.
    static void Picture(CKxImageJPEG& jpeg, int w = 64, int h = 48)
    {
        std::vector<uint8_t> pixels(DibStride(w, 24) * static_cast<size_t>(h));
        uint32_t noise = 1;
        for (auto& p : pixels)
            p = static_cast<uint8_t>((noise = noise * 1103515245u + 12345u) >> 24);
        const BITMAPINFOHEADER bi = Header(w, h);
        ASSERT_TRUE(jpeg.Create(&bi, pixels.data(), 90));
    }

    // Events the pump's way: passes of pass events, a picture with every fifth.
    void StorePasses(CKxReport& r, int events, int pass, CKxImageJPEG* picture, std::vector<int64_t>* keys = nullptr)
    {
        for (int i = 0; i < events;) {
            r.BeginBatch();
            for (int n = 0; n < pass && i < events; ++n, ++i) {
                LARGE_INTEGER key{Store(r, ("intrusion on the north fence, sensor " + std::to_string(i)).c_str())};
                if (keys)
                    keys->push_back(key.QuadPart);
                if (picture && i % 5 == 0) {
                    EXPECT_EQ(r.StoreImage(*picture, &key), 1) << i;
                }
            }
            r.EndBatch();
        }
    }

    static int64_t CountInFile(const std::string& path)
    {
        sqlite3* h = nullptr;
        int64_t n = -1;
        if (sqlite3_open_v2(path.c_str(), &h, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
            sqlite3_stmt* st = nullptr;
            if (sqlite3_prepare_v2(h, "SELECT count(*) FROM events", -1, &st, nullptr) == SQLITE_OK
                && sqlite3_step(st) == SQLITE_ROW)
                n = sqlite3_column_int64(st, 0);
            sqlite3_finalize(st);
        }
        sqlite3_close(h);
        return n;
    }

    int64_t Store(CKxReport& r, const char* text, BYTE kind = 5)
    {
        SYSTEMTIME t = clock.LocalTime();
        LARGE_INTEGER key;
        key.QuadPart = -7;
        EXPECT_EQ(r.StoreEvent(&t, kind, 1, 3, 1, 0.5f, 0.25f, &key, "%s", text), 1) << text;
        return key.QuadPart;
    }
};

} // namespace

TEST_F(ReportFixture, EachPeriodStartsWithOnCreateBeforeItsFirstEvent)
{
    TestReport r(&clock);
    ASSERT_EQ(r.Create(folder.c_str(), 0), 1);
    EXPECT_EQ(r.creates, 1);
    EXPECT_EQ(r.eventsAtCreate, 0);
    const int64_t first = r.GetPeriod();
    EXPECT_GT(first, 0);
    Store(r, "one");
    ASSERT_EQ(r.Reset(), 1);
    EXPECT_EQ(r.creates, 2);
    EXPECT_EQ(r.eventsAtCreate, 1);
    EXPECT_GT(r.GetPeriod(), first);
    Store(r, "two");

    std::vector<REPORT_EVENT> evs;
    ASSERT_TRUE(r.ReadEvents(evs));
    ASSERT_EQ(evs.size(), 2u);
    EXPECT_EQ(evs[0].period, first);
    EXPECT_EQ(evs[1].period, r.GetPeriod());
    std::vector<REPORT_SENSOR> sensors;
    ASSERT_TRUE(r.ReadSensors(r.GetPeriod(), sensors));
    ASSERT_EQ(sensors.size(), 2u);
    EXPECT_EQ(sensors[1].index, 1);
    EXPECT_EQ(sensors[1].name, "Gate");
    EXPECT_EQ(sensors[1].x, 0.75f);
    std::vector<REPORT_FILTER> filters;
    ASSERT_TRUE(r.ReadFilters(first, filters));
    ASSERT_EQ(filters.size(), 1u);
    EXPECT_EQ(filters[0].kind, 5);
    EXPECT_EQ(filters[0].name, "Alarm");
    // WAL journal beside the store while it is open.
    EXPECT_EQ(::access((db + "-wal").c_str(), F_OK), 0);
}

TEST_F(ReportFixture, TextsAreStoredAsDataAndReadBackVerbatim)
{
    const std::string texts[] = {
        "50% '; DROP TABLE events;--",
        "Robert'); DELETE FROM images; --",
        "%s %n %x %%",
        "",
        "\"quoted\" \\ back\\slash",
        "Zone S\xC3\xBC" "d, Tor 3",
        std::string(64, 'x'),
    };
    TestReport r(&clock);
    ASSERT_EQ(r.Create(folder.c_str(), 0), 1);
    std::vector<int64_t> keys;
    for (const auto& t : texts)
        keys.push_back(Store(r, t.c_str()));
    for (size_t i = 1; i < keys.size(); ++i)
        EXPECT_GT(keys[i], keys[i - 1]); // unique, rising, never 0

    std::vector<REPORT_EVENT> evs;
    ASSERT_TRUE(r.ReadEvents(evs));
    ASSERT_EQ(evs.size(), std::size(texts));
    for (size_t i = 0; i < evs.size(); ++i) {
        EXPECT_EQ(evs[i].text, texts[i]);
        EXPECT_EQ(evs[i].key, keys[i]);
        EXPECT_EQ(evs[i].kind, 5);
        EXPECT_TRUE(evs[i].withSensor);
        EXPECT_EQ(evs[i].sensor, 3);
        EXPECT_TRUE(evs[i].withPosition);
        EXPECT_EQ(evs[i].x, 0.5f);
        EXPECT_EQ(evs[i].y, 0.25f);
        EXPECT_EQ(evs[i].time, plat::FileTimeToU64(plat::SystemTimeToFileTime(At(2026, 3, 1, 12, 0))));
    }
    // Still every table there after the texts: a reopened engine reads them all.
    TestReport again(&clock);
    ASSERT_EQ(again.Create(folder.c_str(), 0), 1);
    EXPECT_EQ(again.CountEvents(), static_cast<int64_t>(std::size(texts)));
    EXPECT_GT(Store(again, "after reopen"), keys.back());
}

TEST_F(ReportFixture, SearchByTimeKindAndSensor)
{
    TestReport r(&clock);
    ASSERT_EQ(r.Create(folder.c_str(), 0), 1);
    // Sensor 3 with kind 5 (Store), then kind 2 and a kind 8 without a sensor.
    Store(r, "alarm");
    clock.Advance(60 * 1000);
    SYSTEMTIME t = clock.LocalTime();
    LARGE_INTEGER key;
    ASSERT_EQ(r.StoreEvent(&t, 2, 1, 1, 0, 0, 0, &key, "%s", "secure"), 1);
    clock.Advance(60 * 1000);
    t = clock.LocalTime();
    ASSERT_EQ(r.StoreEvent(&t, 8, 0, 0, 0, 0, 0, &key, "%s", "' OR 1=1 --"), 1);
    const uint64_t minute = 600000000ull;
    const uint64_t start = plat::FileTimeToU64(plat::SystemTimeToFileTime(At(2026, 3, 1, 12, 0)));
    struct Case
    {
        REPORT_QUERY q;
        std::vector<std::string> texts;
    };
    const Case cases[] = {
        {{}, {"alarm", "secure", "' OR 1=1 --"}},
        {{start + minute, UINT64_MAX, -1, -1, -1}, {"secure", "' OR 1=1 --"}},
        {{0, start + minute, -1, -1, -1}, {"alarm"}},
        {{0, UINT64_MAX, 2, -1, -1}, {"secure"}},
        {{0, UINT64_MAX, -1, 3, -1}, {"alarm"}},
        {{0, UINT64_MAX, -1, 0, -1}, {}}, // the kind 8 has no sensor
        {{0, UINT64_MAX, -1, -1, 2}, {"alarm", "secure"}},
    };
    for (const Case& c : cases) {
        std::vector<REPORT_EVENT> out;
        ASSERT_TRUE(r.SearchEvents(c.q, out));
        std::vector<std::string> texts;
        for (const REPORT_EVENT& e : out)
            texts.push_back(e.text);
        EXPECT_EQ(texts, c.texts) << c.q.from << " " << c.q.kind << " " << c.q.sensor;
    }
}

TEST_F(ReportFixture, PicturesAreBoundToTheirEventsKeys)
{
    TestReport r(&clock);
    ASSERT_EQ(r.Create(folder.c_str(), 0), 1);
    const int64_t k1 = Store(r, "first alarm");
    const int64_t k2 = Store(r, "second alarm");

    std::vector<uint8_t> pixels(DibStride(16, 24) * 8);
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = static_cast<uint8_t>(i * 13);
    const BITMAPINFOHEADER h = Header(16, 8);
    CKxImageJPEG a, b;
    ASSERT_TRUE(a.Create(&h, pixels.data(), 66));
    std::fill(pixels.begin(), pixels.end(), 0x80);
    ASSERT_TRUE(b.Create(&h, pixels.data(), 66));
    const std::vector<uint8_t> ja(a.m_pBuffer, a.m_pBuffer + a.m_nLength);
    const std::vector<uint8_t> jb(b.m_pBuffer, b.m_pBuffer + b.m_nLength);
    ASSERT_NE(ja, jb);

    LARGE_INTEGER key1{k1}, key2{k2}, none{k2 + 100}, zero{0};
    EXPECT_EQ(r.StoreImage(a, &key1), 1);
    EXPECT_EQ(r.StoreImage(b, &key2), 1);
    EXPECT_EQ(r.StoreImage(a, &key2), 1);
    {
        CKxLogCapture log;
        EXPECT_EQ(r.StoreImage(a, &none), 0); // no such event
        EXPECT_TRUE(log.Has("CKxReport::StoreImage", "no event with key"));
    }
    EXPECT_EQ(r.StoreImage(a, &zero), 0);
    EXPECT_EQ(r.StoreImage(a, nullptr), 0);
    CKxImageJPEG empty;
    EXPECT_EQ(r.StoreImage(empty, &key1), 0);

    std::vector<std::vector<uint8_t>> got;
    ASSERT_TRUE(r.ReadImages(k1, got));
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], ja);
    ASSERT_TRUE(r.ReadImages(k2, got));
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0], jb);
    EXPECT_EQ(got[1], ja);

    // The period's map picture: the latest one counts.
    CKxImageDIB map;
    ASSERT_TRUE(map.Set(&h, nullptr));
    ASSERT_EQ(r.StoreBackground(map), 1);
    ASSERT_TRUE(map.Set(&h, pixels.data()));
    ASSERT_EQ(r.StoreBackground(map), 1);
    std::vector<uint8_t> dib;
    ASSERT_TRUE(r.ReadBackground(r.GetPeriod(), dib));
    ASSERT_EQ(dib.size(), map.GetSize());
    EXPECT_EQ(std::memcmp(dib.data(), map.m_pBuffer, dib.size()), 0);
    CKxImageDIB blank;
    EXPECT_EQ(r.StoreBackground(blank), 0);
}

// On a small disk the journal must not outgrow the data: it is checkpointed as events
// come and cut back when it starts over, so it stays a small bound whatever is stored.
TEST_F(ReportFixture, TheJournalStaysSmallWhileEventsAreStored)
{
    TestReport r(&clock);
    ASSERT_EQ(r.Create(folder.c_str(), 0), 1);
    std::vector<uint8_t> pixels(DibStride(64, 24) * 48);
    uint32_t noise = 1;
    for (auto& p : pixels)
        p = static_cast<uint8_t>((noise = noise * 1103515245u + 12345u) >> 24);
    const BITMAPINFOHEADER h = Header(64, 48);
    CKxImageJPEG picture;
    ASSERT_TRUE(picture.Create(&h, pixels.data(), 90));

    const std::string wal = db + "-wal";
    off_t largest = 0;
    const int events = 600;
    for (int i = 0; i < events; ++i) {
        LARGE_INTEGER key{Store(r, ("intrusion on the north fence, sensor " + std::to_string(i)).c_str())};
        ASSERT_GT(key.QuadPart, 0);
        if (i % 5 == 0) {
            ASSERT_EQ(r.StoreImage(picture, &key), 1);
        }
        struct stat st{};
        if (::stat(wal.c_str(), &st) == 0)
            largest = std::max(largest, st.st_size);
    }
    EXPECT_EQ(r.CountEvents(), events);
    EXPECT_GT(largest, 0); // the journal is in use
    EXPECT_LE(largest, 512 * 1024) << "journal grew to " << largest << " bytes";
}

// A small disk: the journal's room goes to the data when the disk fills, so a volume
// that holds the data with a little to spare takes every event, one by one or in passes.
TEST_F(ReportFixture, OnASmallVolumeTheStoreNeedsLittleMoreThanItsData)
{
    CKxImageJPEG picture;
    Picture(picture, 16, 16);
    const struct
    {
        const char* name;
        int pass;
        bool pictures;
    } cases[] = {
        {"single events", 1, false},
        {"passes", 9, false},
        {"passes with pictures", 9, true},
    };
    constexpr int kEvents = 243;
    constexpr int64_t kSpare = 96 * 1024; // the journal's index and one pass
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The data: the file of the same events on a disk without bounds.
        int64_t data = 0;
        {
            plat::TempDir d;
            const std::string f = plat::JoinPath(d.Path(), "REPORT");
            {
                TestReport r(&clock);
                ASSERT_EQ(r.Create(f.c_str(), 0), 1);
                StorePasses(r, kEvents, c.pass, c.pictures ? &picture : nullptr);
            }
            struct stat st{};
            ASSERT_EQ(::stat(plat::JoinPath(f, "report.db").c_str(), &st), 0);
            data = st.st_size;
        }
        plat::TempDir d;
        const std::string f = plat::JoinPath(d.Path(), "REPORT");
        ASSERT_TRUE(plat::MakeDirs(f));
        CSmallVolume volume(f, data + kSpare);
        TestReport r(&clock);
        ASSERT_EQ(r.Create(f.c_str(), 0), 1);
        StorePasses(r, kEvents, c.pass, c.pictures ? &picture : nullptr);
        EXPECT_EQ(r.GetBacklog(), 0u);
        EXPECT_EQ(r.CountEvents(), kEvents) << "volume of " << data + kSpare << " bytes";
        EXPECT_EQ(CountInFile(plat::JoinPath(f, "report.db")), kEvents);
    }
}

// A map picture of noise (packs badly, as a scanned site plan would), seed picks which.
static void NoiseMap(CKxImageDIB& map, uint32_t seed, int w = 160, int h = 120)
{
    std::vector<uint8_t> pixels(DibStride(w, 24) * static_cast<size_t>(h));
    for (auto& p : pixels)
        p = static_cast<uint8_t>((seed = seed * 1103515245u + 12345u) >> 24);
    const BITMAPINFOHEADER bi = Header(w, h);
    ASSERT_TRUE(map.Set(&bi, pixels.data()));
}

static int64_t CountRows(const std::string& path, const char* sql)
{
    sqlite3* h = nullptr;
    int64_t n = -1;
    if (sqlite3_open_v2(path.c_str(), &h, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(h, sql, -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
            n = sqlite3_column_int64(st, 0);
        sqlite3_finalize(st);
    }
    sqlite3_close(h);
    return n;
}

static std::vector<uint8_t> Bytes(const CKxImageDIB& map)
{
    return std::vector<uint8_t>(map.m_pBuffer, map.m_pBuffer + map.GetSize());
}

// Each period names the map; one that did not change is the same picture, stored once and
// shown by every period, however often it is handed in; a changed one is a picture of its
// own, and the pictures no period shows any more go.
TEST_F(ReportFixture, AnUnchangedMapIsStoredOnceForEveryPeriod)
{
    struct MapReport : TestReport
    {
        using TestReport::TestReport;
        CKxImageDIB* map = nullptr;
        int OnCreate() override
        {
            TestReport::OnCreate();
            return map ? StoreBackground(*map) : 1;
        }
    };
    CKxImageDIB a, b;
    NoiseMap(a, 1);
    NoiseMap(b, 2);
    const std::string maps = "SELECT count(*) FROM maps";
    MapReport r(&clock);
    r.map = &a;
    ASSERT_EQ(r.Create(folder.c_str(), 2), 1);
    const int64_t first = r.GetPeriod();
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(r.StoreBackground(a), 1); // the map redrawn as it was
        ASSERT_EQ(r.Reset(), 1);
        Store(r, "alarm");
    }
    EXPECT_EQ(CountRows(db, maps.c_str()), 1);
    EXPECT_EQ(CountRows(db, "SELECT count(*) FROM backgrounds WHERE map IS NOT NULL AND length(dib) = 0"), 6);
    EXPECT_LT(CountRows(db, "SELECT sum(length(packed)) FROM maps"), static_cast<int64_t>(a.GetSize()) * 11 / 10);
    for (int64_t p = first; p <= r.GetPeriod(); ++p) {
        std::vector<uint8_t> dib;
        ASSERT_TRUE(r.ReadBackground(p, dib));
        EXPECT_EQ(dib, Bytes(a)) << "period " << p;
    }

    // The last period's map changes, and back: the other picture goes again.
    const int64_t last = r.GetPeriod();
    EXPECT_EQ(r.StoreBackground(b), 1);
    EXPECT_EQ(CountRows(db, maps.c_str()), 2);
    std::vector<uint8_t> dib;
    ASSERT_TRUE(r.ReadBackground(last, dib));
    EXPECT_EQ(dib, Bytes(b));
    ASSERT_TRUE(r.ReadBackground(last - 1, dib));
    EXPECT_EQ(dib, Bytes(a));
    EXPECT_EQ(r.StoreBackground(a), 1);
    EXPECT_EQ(CountRows(db, maps.c_str()), 1);

    // The purged periods take their map along once no period left shows it.
    r.map = &b;
    clock.Advance(3 * kDayMs);
    ASSERT_EQ(r.Reset(), 1); // the period before stays, and shows the first map
    Store(r, "later");
    EXPECT_EQ(CountRows(db, maps.c_str()), 2);
    ASSERT_TRUE(r.ReadBackground(first, dib));
    EXPECT_TRUE(dib.empty());
    clock.Advance(3 * kDayMs);
    ASSERT_EQ(r.Reset(), 1);
    EXPECT_EQ(CountRows(db, maps.c_str()), 1);
    ASSERT_TRUE(r.ReadBackground(r.GetPeriod(), dib));
    EXPECT_EQ(dib, Bytes(b));
}

// A store of the first version keeps each period's map in its own row: it is upgraded in
// place, its periods still show their maps, and new periods share theirs.
TEST_F(ReportFixture, AStoreOfTheFirstVersionIsUpgradedAndReadAsItWas)
{
    CKxImageDIB a;
    NoiseMap(a, 7);
    ASSERT_TRUE(plat::MakeDirs(folder));
    {
        sqlite3* h = nullptr;
        ASSERT_EQ(sqlite3_open(db.c_str(), &h), SQLITE_OK);
        const char* v1 =
            "CREATE TABLE periods(id INTEGER PRIMARY KEY AUTOINCREMENT, started INTEGER NOT NULL);"
            "CREATE TABLE filters(period INTEGER NOT NULL REFERENCES periods(id) ON DELETE CASCADE,"
            " kind INTEGER NOT NULL, name TEXT NOT NULL, PRIMARY KEY(period, kind));"
            "CREATE TABLE sensors(period INTEGER NOT NULL REFERENCES periods(id) ON DELETE CASCADE,"
            " idx INTEGER NOT NULL, name TEXT NOT NULL, x REAL NOT NULL, y REAL NOT NULL, PRIMARY KEY(period, idx));"
            "CREATE TABLE backgrounds(period INTEGER PRIMARY KEY REFERENCES periods(id) ON DELETE CASCADE,"
            " stored INTEGER NOT NULL, dib BLOB NOT NULL);"
            "CREATE TABLE events(key INTEGER PRIMARY KEY AUTOINCREMENT, period INTEGER NOT NULL,"
            " stored INTEGER NOT NULL, time INTEGER NOT NULL, kind INTEGER NOT NULL, with_sensor INTEGER NOT NULL,"
            " sensor INTEGER NOT NULL, with_position INTEGER NOT NULL, x REAL NOT NULL, y REAL NOT NULL,"
            " text TEXT NOT NULL);"
            "CREATE INDEX events_stored ON events(stored);"
            "CREATE INDEX events_period ON events(period);"
            "CREATE TABLE images(id INTEGER PRIMARY KEY AUTOINCREMENT,"
            " key INTEGER NOT NULL REFERENCES events(key) ON DELETE CASCADE, stored INTEGER NOT NULL,"
            " jpeg BLOB NOT NULL);"
            "CREATE INDEX images_key ON images(key);"
            "INSERT INTO periods(started) VALUES(1);"
            "INSERT INTO sensors VALUES(1, 0, 'KXS 1', 0.25, 0.5);"
            "INSERT INTO events(period, stored, time, kind, with_sensor, sensor, with_position, x, y, text)"
            " VALUES(1, 1, 1, 5, 1, 0, 0, 0, 0, 'old alarm');"
            "PRAGMA user_version = 1;";
        ASSERT_EQ(sqlite3_exec(h, v1, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(h);
        sqlite3_stmt* st = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(h, "INSERT INTO backgrounds VALUES(1, 1, ?1)", -1, &st, nullptr), SQLITE_OK);
        sqlite3_bind_blob(st, 1, a.m_pBuffer, static_cast<int>(a.GetSize()), SQLITE_STATIC);
        ASSERT_EQ(sqlite3_step(st), SQLITE_DONE);
        sqlite3_finalize(st);
        sqlite3_close(h);
    }
    TestReport r(&clock);
    ASSERT_EQ(r.Create(folder.c_str(), 0), 1);
    EXPECT_TRUE(r.failures.empty());
    EXPECT_EQ(CountRows(db, "PRAGMA user_version"), CKxReportStore::kSchemaVersion);
    std::vector<uint8_t> dib;
    ASSERT_TRUE(r.ReadBackground(1, dib));
    EXPECT_EQ(dib, Bytes(a));
    std::vector<REPORT_EVENT> evs;
    ASSERT_TRUE(r.ReadEvents(evs));
    ASSERT_EQ(evs.size(), 1u);
    EXPECT_EQ(evs[0].text, "old alarm");

    EXPECT_EQ(r.StoreBackground(a), 1);
    ASSERT_EQ(r.Reset(), 1);
    EXPECT_EQ(r.StoreBackground(a), 1);
    EXPECT_EQ(CountRows(db, "SELECT count(*) FROM maps"), 1);
    for (int64_t p = 1; p <= r.GetPeriod(); ++p) {
        ASSERT_TRUE(r.ReadBackground(p, dib));
        EXPECT_EQ(dib, Bytes(a)) << "period " << p;
    }
}

// A map row whose packed picture is damaged is no map, and the store goes on.
TEST_F(ReportFixture, ADamagedMapRowReadsAsNoMap)
{
    CKxImageDIB a;
    NoiseMap(a, 3);
    TestReport r(&clock);
    ASSERT_EQ(r.Create(folder.c_str(), 0), 1);
    ASSERT_EQ(r.StoreBackground(a), 1);
    const int64_t period = r.GetPeriod();
    sqlite3* h = nullptr;
    ASSERT_EQ(sqlite3_open(db.c_str(), &h), SQLITE_OK);
    for (const char* sql : {"UPDATE maps SET size = size + 1", "UPDATE maps SET size = 1 << 40",
                            "UPDATE maps SET size = size - 1, packed = substr(packed, 1, 40)",
                            "UPDATE maps SET packed = x''"}) {
        ASSERT_EQ(sqlite3_exec(h, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sql;
        CKxLogCapture log;
        std::vector<uint8_t> dib{1};
        EXPECT_FALSE(r.ReadBackground(period, dib)) << sql;
        EXPECT_TRUE(dib.empty()) << sql;
        EXPECT_TRUE(log.Has("is damaged")) << sql;
    }
    sqlite3_close(h);
    EXPECT_TRUE(r.failures.empty());
    EXPECT_GT(Store(r, "after"), 0);
}

// A report on a volume of its own, as big as a test lets it be; one event is stored
// before the test fills it.
struct VolumeFixture : ReportFixture
{
    static constexpr int64_t kRoomy = int64_t(1) << 30;
    std::unique_ptr<CSmallVolume> volume;
    std::unique_ptr<TestReport> r; // goes before its volume
    CKxImageJPEG picture;
    int64_t before = 0;

    void SetUp() override
    {
        ASSERT_TRUE(plat::MakeDirs(folder));
        volume = std::make_unique<CSmallVolume>(folder, kRoomy);
        Picture(picture, 16, 16);
        r = std::make_unique<TestReport>(&clock);
        ASSERT_EQ(r->Create(folder.c_str(), 0), 1);
        before = Store(*r, "before the disk filled");
    }
    void Fill() { volume->SetSize(volume->Used()); }
    void Free() { volume->SetSize(kRoomy); }
    // The next pass after the retry time, with nothing of its own.
    void EmptyPassAfterRetry()
    {
        clock.Advance(CKxReport::kRetryMs);
        r->BeginBatch();
        EXPECT_EQ(r->EndBatch(), 1);
    }
};

// A full disk: the events are held with their keys and pictures, the loss is logged once
// and the return once, and what is held goes to the file when there is room again; what
// never found room is counted at the end.
TEST_F(VolumeFixture, AFullVolumeHoldsTheEventsAndLogsTheLossAndTheReturnOnce)
{
    CKxLogCapture log(12);
    Fill();
    std::vector<int64_t> keys;
    StorePasses(*r, 60, 20, &picture, &keys);
    EXPECT_GT(volume->Full(), 0);
    EXPECT_EQ(r->GetBacklog(), 60u);
    EXPECT_EQ(log.Count("ERROR"), 1) << "the loss once";
    EXPECT_EQ(log.Count("CKxReport::", "cannot store, events are held"), 1);
    EXPECT_EQ(r->failures.size(), 1u);
    ASSERT_EQ(keys.size(), 60u);
    for (size_t i = 0; i < keys.size(); ++i)
        EXPECT_GT(keys[i], i == 0 ? before : keys[i - 1]); // handed out at once, never twice

    // Room again: the next pass after the retry time stores what is held, under its keys.
    Free();
    EmptyPassAfterRetry();
    EXPECT_EQ(r->GetBacklog(), 0u);
    EXPECT_EQ(log.Count("ERROR"), 1);
    EXPECT_EQ(log.Count("stores again, 60 held events stored"), 1);
    std::vector<REPORT_EVENT> evs;
    ASSERT_TRUE(r->ReadEvents(evs, before));
    ASSERT_EQ(evs.size(), keys.size());
    for (size_t i = 0; i < evs.size(); ++i) {
        EXPECT_EQ(evs[i].key, keys[i]);
        EXPECT_EQ(evs[i].text, "intrusion on the north fence, sensor " + std::to_string(i));
        std::vector<std::vector<uint8_t>> got;
        ASSERT_TRUE(r->ReadImages(keys[i], got));
        EXPECT_EQ(got.size(), i % 5 == 0 ? 1u : 0u) << i;
    }
    EXPECT_GT(Store(*r, "after"), keys.back());

    // Full again until the end: counted once more, and at the end.
    log.Clear();
    Fill();
    StorePasses(*r, 5, 5, nullptr);
    r.reset();
    EXPECT_EQ(log.Count("cannot store, events are held"), 1);
    EXPECT_EQ(log.Count("CKxReport::~CKxReport", "5 events were never stored"), 1);
    EXPECT_EQ(log.Count("ERROR"), 2);
}

// What a full disk holds stays within its bound also when every retry brings one more
// event straight to the store: the oldest go, counted, and the rest are stored later.
TEST_F(VolumeFixture, AFullVolumeHoldsNoMoreThanItsBoundAcrossRetries)
{
    Fill();
    constexpr int kBound = static_cast<int>(CKxReport::kMaxBacklog);
    StorePasses(*r, kBound, 1000, nullptr);
    EXPECT_EQ(r->GetBacklog(), CKxReport::kMaxBacklog);
    CKxLogCapture log(12);
    for (int retry = 0; retry < 3; ++retry) {
        clock.Advance(CKxReport::kRetryMs);
        Store(*r, ("after retry " + std::to_string(retry)).c_str());
        EXPECT_EQ(r->GetBacklog(), CKxReport::kMaxBacklog) << "retry " << retry;
    }
    Free();
    EmptyPassAfterRetry();
    EXPECT_EQ(r->GetBacklog(), 0u);
    EXPECT_EQ(r->CountEvents(), 1 + kBound);
    EXPECT_EQ(log.Count("stores again, " + std::to_string(kBound) + " held events stored"), 1);
    EXPECT_EQ(log.Count("CKxReport::EndBatch", "3 events were lost while they waited for the store"), 1);
    log.Clear();
    r.reset();
    EXPECT_EQ(log.Count("CKxReport::~CKxReport", "3 events were never stored"), 1);
}

// A period that cannot be written is held with its events and written before them when
// there is room: no event is ever stored under a period the file does not have.
TEST_F(VolumeFixture, APeriodThatFailsIsWrittenBeforeItsEvents)
{
    const int64_t old = r->GetPeriod();
    Fill();
    ASSERT_EQ(r->Reset(), 1);
    EXPECT_EQ(r->GetPeriod(), 0); // not in the file
    std::vector<int64_t> keys;
    StorePasses(*r, 30, 10, &picture, &keys);
    EXPECT_EQ(r->GetBacklog(), 30u);
    clock.Advance(CKxReport::kRetryMs);
    StorePasses(*r, 10, 10, nullptr, &keys); // a retry on the full disk
    Free();
    EmptyPassAfterRetry();
    EXPECT_EQ(r->GetBacklog(), 0u);
    const int64_t period = r->GetPeriod();
    EXPECT_GT(period, old);
    std::vector<REPORT_SENSOR> sensors;
    ASSERT_TRUE(r->ReadSensors(period, sensors));
    EXPECT_EQ(sensors.size(), 2u);
    std::vector<REPORT_EVENT> evs;
    ASSERT_TRUE(r->ReadEvents(evs, before));
    ASSERT_EQ(evs.size(), keys.size());
    for (const REPORT_EVENT& e : evs)
        EXPECT_EQ(e.period, period) << e.key;
    EXPECT_EQ(CountRows(db, "SELECT count(*) FROM events WHERE period NOT IN (SELECT id FROM periods)"), 0);
}

// No room for a new map picture: the events are stored without it, the loss is logged
// once, and the map follows when there is room.
TEST_F(VolumeFixture, EventsGoOnWhileTheMapFindsNoRoom)
{
    CKxImageDIB map;
    NoiseMap(map, 5, 320, 240); // about 230 KB, all but unpackable
    volume->SetSize(volume->Used() + 200 * 1024);
    CKxLogCapture log(12);
    EXPECT_EQ(r->StoreBackground(map), 1);
    std::vector<uint8_t> dib;
    ASSERT_TRUE(r->ReadBackground(r->GetPeriod(), dib));
    EXPECT_TRUE(dib.empty());
    for (int pass = 0; pass < 3; ++pass) {
        clock.Advance(CKxReport::kRetryMs);
        StorePasses(*r, 10, 10, nullptr);
        EXPECT_EQ(r->StoreBackground(map), 1);
    }
    EXPECT_EQ(r->GetBacklog(), 0u);
    EXPECT_EQ(r->CountEvents(), 31);
    EXPECT_EQ(log.Count("ERROR"), 1);
    EXPECT_EQ(log.Count("The map picture of period", "is not stored, the events are"), 1);
    Free();
    EmptyPassAfterRetry();
    ASSERT_TRUE(r->ReadBackground(r->GetPeriod(), dib));
    EXPECT_EQ(dib, Bytes(map));
    EXPECT_EQ(log.Count("The map picture of period", "is stored"), 1);
}

// Pictures held with their events on a full disk until the end are counted beside them.
TEST_F(VolumeFixture, PicturesNeverStoredAreCountedAtTheEnd)
{
    Fill();
    StorePasses(*r, 10, 5, &picture); // a picture with the first and the sixth
    CKxLogCapture log(12);
    r.reset();
    EXPECT_EQ(log.Count("CKxReport::~CKxReport", "10 events were never stored"), 1);
    EXPECT_EQ(log.Count("CKxReport::~CKxReport", "2 pictures were never stored"), 1);
}

// A pass is one transaction: none of it is in the file before the batch ends, all of it
// after; its keys are handed out at once and take pictures inside the pass.
TEST_F(ReportFixture, APassIsOneTransactionAndItsKeysTakePicturesAtOnce)
{
    CKxImageJPEG picture;
    Picture(picture, 16, 16);
    TestReport r(&clock);
    ASSERT_EQ(r.Create(folder.c_str(), 0), 1);
    r.BeginBatch();
    r.BeginBatch(); // nested: the outer end commits
    std::vector<int64_t> keys;
    for (const char* text : {"one", "two", "three"})
        keys.push_back(Store(r, text));
    LARGE_INTEGER second{keys[1]};
    EXPECT_EQ(r.StoreImage(picture, &second), 1);
    EXPECT_EQ(r.EndBatch(), 1);
    EXPECT_EQ(CountInFile(db), 0);
    EXPECT_EQ(r.EndBatch(), 1);
    EXPECT_EQ(CountInFile(db), 3);
    EXPECT_TRUE(keys[0] > 0 && keys[1] > keys[0] && keys[2] > keys[1]);
    std::vector<std::vector<uint8_t>> got;
    ASSERT_TRUE(r.ReadImages(keys[1], got));
    EXPECT_EQ(got.size(), 1u);
    // A picture after its pass, and one of a key nobody was given.
    LARGE_INTEGER third{keys[2]}, none{keys[2] + 1};
    EXPECT_EQ(r.StoreImage(picture, &third), 1);
    EXPECT_EQ(r.StoreImage(picture, &none), 0);
    ASSERT_TRUE(r.ReadImages(keys[2], got));
    EXPECT_EQ(got.size(), 1u);
    // A period starting inside a pass ends the transaction first.
    r.BeginBatch();
    Store(r, "four");
    EXPECT_EQ(r.Reset(), 1);
    EXPECT_EQ(CountInFile(db), 4);
    Store(r, "five");
    EXPECT_EQ(r.EndBatch(), 1);
    EXPECT_EQ(CountInFile(db), 5);
}

TEST_F(ReportFixture, PurgeByStorageTimeOnTheClock)
{
    TestReport r(&clock);
    ASSERT_EQ(r.Create(folder.c_str(), 2), 1);
    const int64_t old = Store(r, "three days old");
    const BITMAPINFOHEADER h = Header(8, 8);
    std::vector<uint8_t> pixels(DibStride(8, 24) * 8, 0x40);
    CKxImageJPEG jpeg;
    ASSERT_TRUE(jpeg.Create(&h, pixels.data(), 66));
    LARGE_INTEGER k{old};
    ASSERT_EQ(r.StoreImage(jpeg, &k), 1);
    const int64_t firstPeriod = r.GetPeriod();

    clock.Advance(kDayMs);
    ASSERT_EQ(r.Reset(), 1);
    const int64_t recent = Store(r, "one day younger");
    clock.Advance(kDayMs - 1000);
    EXPECT_EQ(r.Purge(), 0); // the first is a second short of 2 days
    clock.Advance(2000);
    EXPECT_EQ(r.Purge(), 1); // now past them; the second is a day younger
    std::vector<REPORT_EVENT> evs;
    ASSERT_TRUE(r.ReadEvents(evs));
    ASSERT_EQ(evs.size(), 1u);
    EXPECT_EQ(evs[0].key, recent);
    std::vector<std::vector<uint8_t>> imgs;
    ASSERT_TRUE(r.ReadImages(old, imgs));
    EXPECT_TRUE(imgs.empty()); // went with its event
    std::vector<REPORT_SENSOR> sensors;
    ASSERT_TRUE(r.ReadSensors(firstPeriod, sensors));
    EXPECT_TRUE(sensors.empty()); // the emptied old period went too

    // 0 days keeps everything, however old.
    r.SetMaxStoreTime(0);
    clock.Advance(1000 * kDayMs);
    EXPECT_EQ(r.Purge(), 0);
    EXPECT_EQ(r.CountEvents(), 1);
    // A shorter time takes effect at once.
    r.SetMaxStoreTime(1);
    EXPECT_EQ(r.CountEvents(), 0);
    // A purged key is never handed out again.
    EXPECT_GT(Store(r, "new"), recent);
}

TEST_F(ReportFixture, AStoreCutInHalfIsReportedKeptAndReplaced)
{
    {
        TestReport r(&clock);
        ASSERT_EQ(r.Create(folder.c_str(), 0), 1);
        std::string big(60, 'e');
        for (int i = 0; i < 400; ++i)
            Store(r, (big + std::to_string(i)).c_str());
    }
    struct stat st{};
    ASSERT_EQ(::stat(db.c_str(), &st), 0);
    const off_t half = st.st_size / 2;
    ASSERT_GT(half, 4096);
    ASSERT_EQ(::truncate(db.c_str(), half), 0);

    CKxLogCapture log;
    TestReport r(&clock);
    EXPECT_EQ(r.Create(folder.c_str(), 0), 1); // goes on in a fresh store
    ASSERT_EQ(r.failures.size(), 1u);
    EXPECT_NE(r.failures[0].find("damaged"), std::string::npos);
    EXPECT_TRUE(log.Has("ERROR", "is damaged"));
    struct stat kept{};
    ASSERT_EQ(::stat((db + ".bad").c_str(), &kept), 0);
    EXPECT_EQ(kept.st_size, half); // the evidence as it was
    EXPECT_EQ(r.CountEvents(), 0);
    EXPECT_GT(Store(r, "after the damage"), 0);
    EXPECT_EQ(r.CountEvents(), 1);
}

TEST_F(ReportFixture, DamagedFilesOfOtherKinds)
{
    const struct { const char* name; std::string bytes; } cases[] = {
        {"garbage", std::string(5000, '\x5A')},
        {"header only", std::string("SQLite format 3\0", 16) + std::string(84, '\0')},
    };
    for (const auto& c : cases) {
        plat::TempDir d;
        const std::string f = plat::JoinPath(d.Path(), "REPORT");
        ASSERT_TRUE(plat::MakeDirs(f));
        ASSERT_TRUE(plat::WriteFileAtomic(plat::JoinPath(f, "report.db"), c.bytes.data(), c.bytes.size()));
        TestReport r(&clock);
        EXPECT_EQ(r.Create(f.c_str(), 0), 1) << c.name;
        EXPECT_EQ(r.failures.size(), 1u) << c.name;
        EXPECT_EQ(::access(plat::JoinPath(f, "report.db.bad").c_str(), F_OK), 0) << c.name;
        EXPECT_GT(Store(r, c.name), 0);
    }
}

// The store's name taken by a FIFO, a folder or a device: refused at once with its
// reason, kept aside like a damaged store, and the events go to a fresh one.
TEST_F(ReportFixture, AStoreThatIsNoFileIsRefusedKeptAsideAndReplaced)
{
    for (const kit::FileKind& k : kit::MakeFileKinds(dir.Path(), "store", {})) {
        SCOPED_TRACE(k.kind);
        plat::TempDir d;
        const std::string f = plat::JoinPath(d.Path(), "REPORT");
        ASSERT_TRUE(plat::MakeDirs(f));
        ASSERT_EQ(0, ::symlink(k.path.c_str(), plat::JoinPath(f, "report.db").c_str()));
        CKxLogCapture log(0);
        ASSERT_TRUE(kit::ReturnsWithoutWaiting(k, [&] {
            TestReport r(&clock);
            EXPECT_EQ(r.Create(f.c_str(), 0), 1);
            EXPECT_GT(Store(r, k.kind), 0);
            EXPECT_EQ(r.CountEvents(), 1);
            const std::string kind = k.kind;
            if (kind == "regular" || kind == "missing") {
                EXPECT_TRUE(r.failures.empty());
                return;
            }
            ASSERT_EQ(r.failures.size(), 1u);
            EXPECT_NE(r.failures[0].find(kind == "folder" ? "a folder, not a file" : "not a regular file"),
                      std::string::npos) << r.failures[0];
            EXPECT_EQ(::access(plat::JoinPath(f, "report.db.bad").c_str(), F_OK), 0);
        }));
    }
}

// A store that cannot be opened at the start (its folder's name taken, its volume full)
// holds what comes, with keys that take pictures, says so once, and is tried again every
// retry time until it opens, by a pass of its own or by a new period; what waited is then
// stored in order under a period of the file, and the return is said once.
TEST_F(ReportFixture, AStoreThatCannotOpenAtTheStartIsTriedAgainAndHoldsWhatComes)
{
    enum How { Folder, Volume };
    const struct
    {
        const char* name;
        How how;
        bool byReset; // the store opens with a new period, not a pass
        const char* why;
    } cases[] = {
        {"folder taken by a file, a pass", Folder, false, "Report folder"},
        {"folder taken by a file, a new period", Folder, true, "Report folder"},
        {"volume full", Volume, false, "or disk is full"},
    };
    CKxImageJPEG picture;
    Picture(picture, 16, 16);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        plat::TempDir d;
        const std::string f = plat::JoinPath(d.Path(), "REPORT");
        std::unique_ptr<CSmallVolume> volume;
        if (c.how == Folder) {
            ASSERT_TRUE(plat::WriteFileAtomic(f, "x", 1));
        } else {
            ASSERT_TRUE(plat::MakeDirs(f));
            volume = std::make_unique<CSmallVolume>(f, 0);
        }
        CKxLogCapture log(12);
        auto r = std::make_unique<TestReport>(&clock);
        EXPECT_EQ(r->Create(f.c_str(), 0), 0);
        EXPECT_EQ(r->creates, 1); // the period starts all the same
        EXPECT_EQ(r->CountEvents(), -1);

        // Held, with keys that take their pictures, across retries that fail again.
        std::vector<int64_t> keys;
        for (int retry = 0; retry < 3; ++retry) {
            StorePasses(*r, 10, 5, &picture, &keys);
            clock.Advance(CKxReport::kRetryMs);
        }
        EXPECT_EQ(r->GetBacklog(), 30u);
        EXPECT_FALSE(r->IsStoreOpen());
        for (size_t i = 0; i < keys.size(); ++i)
            EXPECT_GT(keys[i], i == 0 ? 0 : keys[i - 1]);
        EXPECT_EQ(log.Count("ERROR"), 1) << "the outage once";
        EXPECT_EQ(log.Count("CKxReport::Create", c.why), 1);
        EXPECT_EQ(log.Count("events are held"), 1);
        EXPECT_EQ(r->failures.size(), 1u);

        // Room again: the next pass after the retry time (or the next period) stores it.
        if (c.how == Folder)
            ASSERT_EQ(::unlink(f.c_str()), 0);
        else
            volume->SetSize(int64_t(1) << 30);
        if (c.byReset) {
            EXPECT_EQ(r->Reset(), 1);
        } else {
            clock.Advance(CKxReport::kRetryMs);
            r->BeginBatch();
            EXPECT_EQ(r->EndBatch(), 1);
        }
        EXPECT_TRUE(r->IsStoreOpen());
        EXPECT_EQ(r->GetBacklog(), 0u);
        EXPECT_EQ(log.Count("stores again, 30 held events stored"), 1);
        // Pictures taken now of events that waited, and events after the return.
        LARGE_INTEGER waited{keys[1]};
        EXPECT_EQ(r->StoreImage(picture, &waited), 1);
        StorePasses(*r, 5, 5, &picture, &keys);

        const int64_t period = r->GetPeriod();
        EXPECT_GT(period, 0);
        std::vector<REPORT_EVENT> evs;
        ASSERT_TRUE(r->ReadEvents(evs));
        ASSERT_EQ(evs.size(), 35u);
        for (size_t i = 0; i < evs.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(evs[i].text, "intrusion on the north fence, sensor " + std::to_string(i < 30 ? i % 10 : i - 30));
            EXPECT_EQ(evs[i].period, period);
            if (i > 0) {
                EXPECT_GT(evs[i].key, evs[i - 1].key);
            }
            std::vector<std::vector<uint8_t>> got;
            ASSERT_TRUE(r->ReadImages(evs[i].key, got));
            const size_t n = i < 30 ? i % 10 : i - 30;
            EXPECT_EQ(got.size(), (n % 5 == 0 ? 1u : 0u) + (i == 1 ? 1u : 0u));
        }
        std::vector<REPORT_SENSOR> sensors;
        ASSERT_TRUE(r->ReadSensors(period, sensors));
        EXPECT_EQ(sensors.size(), 2u);
        EXPECT_EQ(log.Count("ERROR"), 1);
        log.Clear();
        r.reset();
        EXPECT_EQ(log.Count("never stored"), 0);
    }
}

// A store that never opens: what was held is counted at the end, events and pictures,
// also the events (and their pictures) the bound pushed out and pictures past theirs.
TEST_F(ReportFixture, AStoreThatNeverOpensCountsWhatWasNeverStored)
{
    ASSERT_TRUE(plat::WriteFileAtomic(folder, "x", 1));
    CKxImageJPEG picture;
    Picture(picture, 16, 16);
    CKxLogCapture log(12);
    auto r = std::make_unique<TestReport>(&clock);
    EXPECT_EQ(r->Create(folder.c_str(), 0), 0);
    constexpr int kOver = 3;
    StorePasses(*r, static_cast<int>(CKxReport::kMaxBacklog) + kOver, 1000, &picture);
    EXPECT_EQ(r->GetBacklog(), CKxReport::kMaxBacklog);
    // Its event went with the bound: refused, and counted.
    LARGE_INTEGER first{CKxReport::kStandInKey};
    EXPECT_EQ(r->StoreImage(picture, &first), 0);
    EXPECT_EQ(log.Count("ERROR"), 1);
    log.Clear();
    r.reset();
    EXPECT_EQ(log.Count("CKxReport::~CKxReport", std::to_string(kOver) + " events were never stored"), 1);
    // One picture every five events, of which the first went with its event, and one refused.
    EXPECT_EQ(log.Count("CKxReport::~CKxReport",
                        std::to_string((CKxReport::kMaxBacklog + kOver + 4) / 5 + 1) + " pictures were never stored"),
              1);
}

TEST_F(ReportFixture, ANewerSchemaIsLeftAlone)
{
    {
        TestReport r(&clock);
        ASSERT_EQ(r.Create(folder.c_str(), 0), 1);
        Store(r, "kept");
    }
    sqlite3* h = nullptr;
    ASSERT_EQ(sqlite3_open(db.c_str(), &h), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(h, "PRAGMA user_version = 7", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(h);

    TestReport r(&clock);
    EXPECT_EQ(r.Create(folder.c_str(), 1), 0);
    ASSERT_EQ(r.failures.size(), 1u);
    EXPECT_NE(r.failures[0].find("newer"), std::string::npos);
    EXPECT_NE(::access((db + ".bad").c_str(), F_OK), 0); // not moved, not purged
    ASSERT_EQ(sqlite3_open(db.c_str(), &h), SQLITE_OK);
    sqlite3_stmt* st = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(h, "SELECT text FROM events", -1, &st, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
    EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)), "kept");
    sqlite3_finalize(st);
    sqlite3_close(h);
}

TEST_F(ReportFixture, TheReportFolderLivesInTheDataFolder)
{
    plat::SetDataDirOverride(dir.Path());
    TestReport r(&clock);
    EXPECT_EQ(r.Create("\\REPORT", 0), 1);
    EXPECT_EQ(r.GetStorePath(), plat::JoinPath(plat::JoinPath(dir.Path(), "REPORT"), "report.db"));
    plat::SetDataDirOverride("");
}

// A crash keeps every committed event, and one in the middle of a pass leaves the file
// whole without that pass.
TEST_F(ReportFixture, EventsOutliveACrashOfTheProgram)
{
    const struct
    {
        const char* name;
        int pass;      // events a pass, 0: one by one
        int openPass;  // events of the pass the crash cuts
        int64_t kept;
    } cases[] = {
        {"single events", 0, 0, 50},
        {"passes and one cut short", 10, 7, 50},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        plat::TempDir d;
        const std::string f = plat::JoinPath(d.Path(), "REPORT");
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            CKxReport r(&clock);
            int ok = r.Create(f.c_str(), 0);
            const SYSTEMTIME t = clock.LocalTime();
            for (int i = 0; i < 50 + c.openPass; ++i) {
                if (c.pass && i % c.pass == 0)
                    r.BeginBatch();
                LARGE_INTEGER key;
                ok &= r.StoreEvent(&t, 5, 0, 0, 0, 0, 0, &key, "%s", "before the crash");
                if (c.pass && (i % c.pass == c.pass - 1))
                    r.EndBatch();
            }
            ::_exit(ok ? 0 : 3); // no destructor, no close, no checkpoint
        }
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status));
        ASSERT_EQ(WEXITSTATUS(status), 0);
        EXPECT_EQ(::access(plat::JoinPath(f, "report.db-wal").c_str(), F_OK), 0); // left behind, as after a crash

        TestReport r(&clock);
        ASSERT_EQ(r.Create(f.c_str(), 0), 1);
        EXPECT_TRUE(r.failures.empty());
        EXPECT_EQ(r.CountEvents(), c.kept);
        EXPECT_GT(Store(r, "after the crash"), 0);
    }
}
