// The SQLite file behind the report engine: one database "report.db" in the report
// folder, WAL journal, schema version in user_version, every value a bound parameter.
// A map picture is stored once, packed, however many periods show it; a store of
// version 1 (each period's picture in its own row) is upgraded in place and read as it is.
#pragma once

#include "platform/WinTypes.h"

#include <cstdint>
#include <string>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

// One stored event as the browser reads it back.
struct REPORT_EVENT
{
    int64_t key = 0;
    int64_t period = 0;
    uint64_t stored = 0; // local FILETIME of storing
    uint64_t time = 0;   // local FILETIME of the event
    BYTE kind = 0;
    bool withSensor = false;
    WORD sensor = 0;
    bool withPosition = false;
    float x = 0;
    float y = 0;
    std::string text;
    int images = 0; // pictures stored with it (filled by a search)
};

// A search of the browser: event times in [from, to), one kind or all (-1), one
// sensor index or all (-1), at most limit rows (-1: all), oldest first.
struct REPORT_QUERY
{
    uint64_t from = 0;
    uint64_t to = UINT64_MAX;
    int kind = -1;
    int sensor = -1;
    int limit = -1;
};

struct REPORT_SENSOR
{
    int index = 0;
    std::string name;
    float x = 0;
    float y = 0;
};

struct REPORT_FILTER
{
    BYTE kind = 0;
    std::string name;
};

class CKxReportStore
{
public:
    // NotFound: a picture for a key that names no stored event.
    enum Result { Ok, Failed, Damaged, Newer, NotFound };
    static constexpr int kSchemaVersion = 2;

    CKxReportStore() = default;
    ~CKxReportStore();
    CKxReportStore(const CKxReportStore&) = delete;
    CKxReportStore& operator=(const CKxReportStore&) = delete;

    // Opens or creates the file and its schema. Damaged: the file is not a usable
    // database (cut short, overwritten); Newer: a later schema that this build must
    // not touch. m_error says why.
    Result Open(const std::string& path);
    void Close();
    bool IsOpen() const { return m_db != nullptr; }
    const std::string& LastError() const { return m_error; }
    const std::string& Path() const { return m_path; }

    Result BeginPeriod(uint64_t stored, int64_t& period);
    Result AddFilter(int64_t period, BYTE kind, const std::string& name);
    Result AddSensor(int64_t period, int index, const std::string& name, float x, float y);
    // Under ev.key when it is set (a key handed out before), else ev.key receives the new key.
    Result AddEvent(REPORT_EVENT& ev);
    Result AddImage(int64_t key, uint64_t stored, const void* jpeg, size_t size);
    // The period's map picture: a picture already stored (for any period) is referred to,
    // not written again; the period's earlier one goes when no other period shows it.
    // keepFree > 0: a new picture is written only when that much room is left after it
    // (Failed else, nothing written).
    Result SetBackground(int64_t period, uint64_t stored, const void* dib, size_t size, int64_t keepFree = 0);
    // Deletes the events stored before cutoff with their images, the periods before it
    // that no longer hold an event (never the period keep), and the maps no period shows.
    Result Purge(uint64_t cutoff, int64_t keep, int64_t& removedEvents);

    // One transaction for many writes: nothing of it is in the file before Commit, and
    // a failed Commit leaves the file as it was before Begin.
    Result Begin();
    Result Commit();
    void Rollback();
    bool InTransaction() const;
    // Copies the journal into the file and cuts it to nothing, freeing its space.
    Result Checkpoint();
    // Room left on the store's volume (INT64_MAX when unknown): asked of SQLite's file
    // layer first (one that keeps a volume of its own answers kFreeBytesControl), else of
    // the file system.
    int64_t FreeBytes();
    // Room inside the file: its free pages.
    int64_t FreeListBytes();
    static constexpr int kFreeBytesControl = 0x4F565201;
    // The largest key ever handed out, also of purged events (0 for none).
    Result LastKey(int64_t& key);

    Result ReadEvents(int64_t afterKey, int limit, std::vector<REPORT_EVENT>& out);
    Result SearchEvents(const REPORT_QUERY& query, std::vector<REPORT_EVENT>& out);
    Result CountEvents(int64_t& count);
    Result ReadImages(int64_t key, std::vector<std::vector<uint8_t>>& out);
    Result ReadBackground(int64_t period, std::vector<uint8_t>& out);
    Result ReadSensors(int64_t period, std::vector<REPORT_SENSOR>& out);
    Result ReadFilters(int64_t period, std::vector<REPORT_FILTER>& out);
    Result LastPeriod(int64_t& period);

    // Checks the header's page count against the file's size: a file cut short is
    // damaged even where SQLite would only notice on reaching the missing pages.
    static bool HeaderLooksWhole(const std::string& path, std::string& why);

private:
    Result Fail(int rc, const char* what);
    Result Exec(const char* sql);
    sqlite3_stmt* Prepare(sqlite3_stmt*& slot, const char* sql);
    Result Step(sqlite3_stmt* st, const char* what); // one step to SQLITE_DONE, then reset
    Result CreateSchema();
    Result Upgrade(int version);
    // A stored map with exactly these bytes (0: none).
    Result FindMap(int64_t hash, const void* dib, size_t size, int64_t& id);

    sqlite3* m_db = nullptr;
    std::string m_path;
    std::string m_error;
    sqlite3_stmt* m_insertEvent = nullptr;
    sqlite3_stmt* m_insertImage = nullptr;
    sqlite3_stmt* m_eventExists = nullptr;
};
