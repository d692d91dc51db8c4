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
#include <optional>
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
    // Called when the store could not be opened, was found damaged or cannot store (a
    // full disk: once until it stores again), with what the log says; the engine goes on
    // either way (with a fresh store, or holding the events in memory until one takes
    // them). The console answers 0.
    virtual int OnStoreFailure(const char* /*text*/) { return 0; }

    // Opens or creates the store in folder ("\REPORT" is the report folder of the data
    // folder) keeping events that many days (0: all), and starts a period. 1 when the
    // store is open; a store that cannot be opened (a full disk, a folder not mounted yet)
    // is tried again every kRetryMs while events come and passes end, and what comes
    // meanwhile is held as on a full disk.
    int Create(const char* folder, int storageDays);
    // Starts a new period (and tries the store again when it was not open).
    int Reset();
    void SetMaxStoreTime(int days);
    int GetMaxStoreTime() const;
    int OnFilter(BYTE kind, const char* name);
    int OnSensor(const char* name, float x, float y);
    // 1 when taken, and the event's key is written to key. Inside a batch the event goes
    // to the file when the batch ends; an event the store cannot take (a full disk, no
    // store open) is held with its key and its pictures until it can. A key handed out
    // while no store is open stands in for the one the event gets when it is written, so
    // its pictures find it either way. The text is formatted here and stored as data,
    // whatever it holds.
    int StoreEvent(const SYSTEMTIME* time, BYTE kind, int withSensor, WORD sensorIndex, int withPosition, float x,
                   float y, LARGE_INTEGER* key, const char* format, ...) __attribute__((format(printf, 10, 11)));
    int StoreEventV(const SYSTEMTIME* time, BYTE kind, int withSensor, WORD sensorIndex, int withPosition, float x,
                    float y, LARGE_INTEGER* key, const char* format, va_list args)
        __attribute__((format(printf, 10, 0)));
    // The period's map picture (replaces the one stored before in this period). The same
    // picture again writes nothing; a new one goes to the file in a transaction of its own
    // after the events, and while there is no room for it the events go on without it and
    // it is tried again. 0 when no store is open.
    int StoreBackground(CKxImageDIB& image);
    // A picture of the event stored under key; 1 when stored or held with its event, 0
    // when refused (no key, held pictures at their bound, its event gone), counted then.
    int StoreImage(CKxImageJPEG& image, const LARGE_INTEGER* key);

    // A batch (a pump pass): what is stored from BeginBatch to EndBatch goes to the
    // file in one transaction when the batch ends, so a burst syncs seldom. Batches
    // nest; the outermost EndBatch commits. A batch that fails to commit loses nothing:
    // its events are held with their keys, counted by GetBacklog, and tried again.
    // EndBatch: 1 when nothing is held after it.
    void BeginBatch();
    int EndBatch();

    // Removes what is older than the storage time; the number of events removed.
    int64_t Purge();

    // Reading back, for the browser.
    bool IsStoreOpen() const;
    std::string GetStorePath() const;
    int64_t GetPeriod() const;
    size_t GetBacklog() const; // events held in memory: no store open, or it cannot store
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
    static constexpr size_t kMaxBatch = 1000;              // events of one transaction at most
    static constexpr int64_t kRetryMs = 2000;              // a failing store is tried again this often
    static constexpr size_t kMaxHeldPictureBytes = 32u << 20;
    // Below this room on its volume the journal is cut back after every commit, so it
    // never holds more than the data can take.
    static constexpr int64_t kLowRoomBytes = 8 << 20;
    // A new map picture is written only when this much room is left beside it, for events.
    static constexpr int64_t kMapSpareBytes = 64 << 10;
    // Keys handed out while no store is open count from here, far above any real key.
    static constexpr int64_t kStandInKey = int64_t(1) << 62;

private:
    struct PICTURE
    {
        uint64_t stored = 0;
        std::vector<uint8_t> jpeg;
    };
    // What was taken and is not in the file yet: an event with the pictures taken for
    // it, or (event stored) a picture of an event already written.
    struct TAKEN
    {
        REPORT_EVENT ev;
        std::vector<PICTURE> pictures;
        bool eventStored = false;
        bool held = false;
    };

    // A period not in the file yet: what OnCreate named for it, written with its first
    // write (and again after a failed one), before any of its events.
    struct PERIOD
    {
        uint64_t started = 0;
        std::vector<REPORT_SENSOR> sensors;
        std::vector<REPORT_FILTER> filters;
    };
    // The period's map picture as last handed in; period: the one it is stored for.
    struct MAP
    {
        std::vector<uint8_t> dib;
        uint64_t stored = 0;
        int64_t period = 0;
    };

    // Opens the store; a failure is reported once for the outage, and tried again after
    // kRetryMs.
    bool OpenLocked();
    // No store open and its retry due: tried again; a fresh one starts its period.
    void ReopenLocked(const char* function);
    // The key an event got for its stand-in key when it was written (the key itself else).
    int64_t RealKeyLocked(int64_t key) const;
    // A new period in memory; written by WritePeriodLocked.
    void NewPeriodLocked();
    // Writes the pending period into the open transaction (starting one); false when it
    // failed (everything is held then) or no store is open.
    bool WritePeriodLocked(const char* function);
    // Writes the map picture when it is not stored for the period and no transaction is open.
    void WriteMapLocked(const char* function);
    // A fresh period on an open store, the subclass's OnCreate, then the held events.
    int StartLocked(const char* function);
    // A failed call: a damaged store is moved aside and a fresh one opened once.
    bool HandleLocked(CKxReportStore::Result r, const char* function, const char* what);
    bool MoveAsideLocked(bool quiet = false);
    void ReportLocked(const char* function, const std::string& text);
    // Writes and commits the held records when a store is open.
    void FlushBacklogLocked(const char* function);
    void DropOldestLocked();
    // Writes the held records into the open transaction, starting one; false when the
    // store failed (everything is held then).
    bool WriteHeldLocked(const char* function);
    // Commits the open transaction; false when it failed and its records are held.
    bool CommitLocked(const char* function);
    // Undoes the open transaction: its records go back to the front of the held ones,
    // in their order (marked held when hold).
    void RollbackLocked(bool hold);
    // The open transaction failed: its records are held again, the loss logged once.
    void FailLocked(CKxReportStore::Result r, const char* function);
    void HoldLocked(TAKEN&& t);
    bool RetryDueLocked() const;
    // The store failed: nothing is tried again before kRetryMs.
    void HoldOffLocked();
    // Low on room: the journal is cut back at once.
    void AfterCommitLocked();
    // A write of the period's rows, which may share the open transaction.
    bool SideLocked(CKxReportStore::Result r, const char* function, const char* what);
    int TakeLocked(TAKEN&& t, LARGE_INTEGER* key);
    int64_t PurgeLocked();
    uint64_t NowLocked() const;

    plat::Clock* m_clock;
    mutable std::recursive_mutex m_mutex;
    CKxReportStore m_store;
    std::string m_folder;
    int m_days = 0;
    int64_t m_period = 0; // the current period's id in the file, 0 while it is not there
    std::optional<PERIOD> m_pending; // the current period while it is not committed
    bool m_periodInTx = false;       // m_pending is in the open transaction as m_period
    MAP m_map;
    bool m_mapFailing = false; // the map's loss is logged
    int64_t m_mapRetryAt = 0;  // monotonic ms
    int m_sensorIndex = 0;
    bool m_created = false;
    std::deque<TAKEN> m_backlog;  // held, in the order taken
    std::vector<TAKEN> m_written; // in the open transaction
    int m_batch = 0;
    int64_t m_nextKey = 0; // 0 until a store was open
    int64_t m_nextStandIn = kStandInKey;
    // Stand-in keys and the keys they were written under, in order, the last kMaxBacklog.
    std::deque<std::pair<int64_t, int64_t>> m_rekeyed;
    bool m_failing = false; // the loss is logged; the return will be
    int64_t m_retryAt = 0;  // monotonic ms
    size_t m_pictureBytes = 0; // of the pictures not in the file
    size_t m_dropped = 0; // since the last report of it
    size_t m_lost = 0;    // events never stored, of the whole run
    size_t m_lostPictures = 0; // pictures refused or dropped, of the whole run
};
