// The report engine: stores events, their pictures and the site map of each report
// period for a number of days. The console derives its glue from it.
#pragma once

#include "platform/Clock.h"
#include "platform/WinTypes.h"
#include "report/ReportStore.h"

#include <cstdarg>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

class CKxImageDIB;
class CKxImageJPEG;

// The key of a stored event; 0 is never a key.
struct LARGE_INTEGER
{
    int64_t QuadPart = 0;
};

class CKxReport
{
public:
    // clock: storage times and purging (null: the process clock).
    explicit CKxReport(plat::Clock* clock = nullptr);
    // Closes the store.
    virtual ~CKxReport();
    CKxReport(const CKxReport&) = delete;
    CKxReport& operator=(const CKxReport&) = delete;

    // Called at the start of every period, before its first event.
    virtual int OnCreate() { return 1; }
    // Called when the store could not be opened or was found damaged, with what the log
    // says; the engine goes on either way (with a fresh store, or holding the events in
    // memory until one opens). The console answers 0.
    virtual int OnStoreFailure(const char* /*text*/) { return 0; }

    // Opens or creates the store in folder ("\REPORT" is the report folder of the data
    // folder) keeping events that many days (0: all), and starts a period. 1 when the
    // store is open.
    int Create(const char* folder, int storageDays);
    // Starts a new period (and tries the store again when it was not open).
    int Reset();
    void SetMaxStoreTime(int days);
    int GetMaxStoreTime() const;
    int OnFilter(BYTE kind, const char* name);
    int OnSensor(const char* name, float x, float y);
    // 0 when not stored; the new key, or 0, is written to key. The text is formatted
    // here and stored as data, whatever it holds.
    int StoreEvent(const SYSTEMTIME* time, BYTE kind, int withSensor, WORD sensorIndex, int withPosition, float x,
                   float y, LARGE_INTEGER* key, const char* format, ...) __attribute__((format(printf, 10, 11)));
    int StoreEventV(const SYSTEMTIME* time, BYTE kind, int withSensor, WORD sensorIndex, int withPosition, float x,
                    float y, LARGE_INTEGER* key, const char* format, va_list args)
        __attribute__((format(printf, 10, 0)));
    // The period's map picture (replaces the one stored before in this period).
    int StoreBackground(CKxImageDIB& image);
    // A picture of the event stored under key.
    int StoreImage(CKxImageJPEG& image, const LARGE_INTEGER* key);

    // Removes what is older than the storage time; the number of events removed.
    int64_t Purge();

    // Reading back, for the browser.
    bool IsStoreOpen() const;
    std::string GetStorePath() const;
    int64_t GetPeriod() const;
    size_t GetBacklog() const; // events held in memory while the store is not open
    bool ReadEvents(std::vector<REPORT_EVENT>& out, int64_t afterKey = 0, int limit = -1);
    bool SearchEvents(const REPORT_QUERY& query, std::vector<REPORT_EVENT>& out);
    int64_t CountEvents();
    bool ReadImages(int64_t key, std::vector<std::vector<uint8_t>>& jpegs);
    bool ReadBackground(int64_t period, std::vector<uint8_t>& dib);
    bool ReadSensors(int64_t period, std::vector<REPORT_SENSOR>& out);
    bool ReadFilters(int64_t period, std::vector<REPORT_FILTER>& out);
    bool GetLastPeriod(int64_t& period);

    static constexpr const char* kFileName = "report.db";
    static constexpr size_t kMaxBacklog = 10000;
    static constexpr size_t kMaxText = 4096;

private:
    bool OpenLocked();
    bool BeginPeriodLocked();
    // A failed call: a damaged store is moved aside and a fresh one opened once.
    bool HandleLocked(CKxReportStore::Result r, const char* function, const char* what);
    bool MoveAsideLocked();
    void ReportLocked(const char* function, const std::string& text);
    void FlushBacklogLocked();
    int64_t PurgeLocked();
    uint64_t NowLocked() const;

    plat::Clock* m_clock;
    mutable std::recursive_mutex m_mutex;
    CKxReportStore m_store;
    std::string m_folder;
    int m_days = 0;
    int64_t m_period = 0;
    int m_sensorIndex = 0;
    bool m_created = false;
    std::deque<REPORT_EVENT> m_backlog;
    size_t m_dropped = 0;
};
