/*
 * Keeps report events, their pictures, and the periods with their filters, sensors and map
 * pictures in one SQLite database. Open checks the file header, opens the connection, creates or
 * upgrades the schema and sets the journal's bounds; until it succeeds the other operations return
 * Failed or a neutral value. Writes go through bound statements, alone or inside a Begin/Commit
 * pair, and SQLite's codes are turned into a Result with the text left in m_error. The three
 * statements kept between calls belong to the connection, so Close finalises them before it closes
 * the database.
 */
#include "report/ReportStore.h"

#include "core/base/KxLogger.h"
#include "platform/Files.h"

#include <QByteArray>

#include <sqlite3.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

KX_BUILD_STAMP();

namespace {

// The journal's bounds: a checkpoint once it holds this many pages (of 4 KiB), and the
// size it is cut back to when it starts over after a larger transaction. A checkpoint is
// two syncs; a pump pass is one transaction, so a burst of passes syncs every few passes.
// The limit is above a checkpoint's worth, so a usual cycle reuses the file instead of
// cutting it each time; a full disk cuts it to nothing (Checkpoint).
constexpr int kWalCheckpointPages = 64;
// 2 * 64 * 4096 is 524288 bytes (512 KiB), twice the 256 KiB that a checkpoint's worth of pages
// takes.
constexpr int kWalSizeLimit = 2 * kWalCheckpointPages * 4096;

// Schema of version 1. Keys are never reused (AUTOINCREMENT), so a picture bound to a
// purged event can never be taken for a later one's.
const char* const kSchema =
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
    " key INTEGER NOT NULL REFERENCES events(key) ON DELETE CASCADE, stored INTEGER NOT NULL, jpeg BLOB NOT NULL);"
    "CREATE INDEX images_key ON images(key);"
    "PRAGMA user_version = 1;";

// Version 2: a map picture is stored once, packed, and the periods that show it refer to
// it; a background row of version 1 keeps its picture in dib (map NULL), later ones an
// empty dib. Only added, so a store of version 1 upgrades without copying anything.
const char* const kUpgrade2 =
    "CREATE TABLE maps(id INTEGER PRIMARY KEY AUTOINCREMENT, hash INTEGER NOT NULL, size INTEGER NOT NULL,"
    " packed BLOB NOT NULL);"
    "CREATE INDEX maps_hash ON maps(hash);"
    "ALTER TABLE backgrounds ADD COLUMN map INTEGER REFERENCES maps(id);"
    "PRAGMA user_version = 2;";

// A map picture is a DIB of at most 1000 x 1000 pixels; a stored size beyond this is damage.
constexpr int64_t kMaxMapBytes = 64 << 20;

// FNV-1a: stable across builds, as it is kept in the file.
int64_t MapHash(const uint8_t* p, size_t n)
{
    // The multiplication wraps modulo 2^64, which unsigned arithmetic defines and the hash relies
    // on.
    uint64_t h = 14695981039346656037ull;
    for (size_t i = 0; i < n; ++i)
        h = (h ^ p[i]) * 1099511628211ull;
    // SQLite integers are signed 64-bit. The cast keeps the bits, so a hash with its top bit set
    // is stored as a negative number and still compares equal on lookup.
    return static_cast<int64_t>(h);
}

// The picture of a maps row; false when it does not unpack to its size.
bool UnpackMap(const uint8_t* packed, size_t n, int64_t size, std::vector<uint8_t>& out)
{
    // Cleared first, so a refused picture leaves out empty and not with an earlier call's bytes.
    out.clear();
    // qUncompress trusts the length in front: checked against the row's own size first.
    if (size <= 0 || size > kMaxMapBytes || n < 4 || n > static_cast<size_t>(INT32_MAX))
        return false;
    // qCompress puts the unpacked length in front as four bytes, highest first: a picture of
    // 3000000 bytes (0x002DC6C0) begins with 00 2D C6 C0.
    const uint32_t front = (static_cast<uint32_t>(packed[0]) << 24) | (static_cast<uint32_t>(packed[1]) << 16)
                           | (static_cast<uint32_t>(packed[2]) << 8) | static_cast<uint32_t>(packed[3]);
    if (front != static_cast<uint64_t>(size))
        return false;
    const QByteArray raw = qUncompress(reinterpret_cast<const uchar*>(packed), static_cast<qsizetype>(n));
    // A failed unpacking gives an empty array. As size is above 0 here, the same comparison
    // catches that and a wrong length.
    if (raw.size() != size)
        return false;
    out.assign(raw.constData(), raw.constData() + raw.size());
    return true;
}

// One-shot statement, finalised on scope exit.
class Stmt
{
public:
    // If the SQL does not compile, m_st stays null and rc() holds the reason; a caller that wants
    // the exact code has to read rc() before stepping.
    Stmt(sqlite3* db, const char* sql) { m_rc = sqlite3_prepare_v2(db, sql, -1, &m_st, nullptr); }
    ~Stmt() { sqlite3_finalize(m_st); }
    Stmt(const Stmt&) = delete;
    Stmt& operator=(const Stmt&) = delete;
    int rc() const { return m_rc; }
    // Lets a Stmt be passed straight to the sqlite3_ functions; ownership stays here, so a caller
    // must not finalise the pointer.
    operator sqlite3_stmt*() const { return m_st; }

private:
    sqlite3_stmt* m_st = nullptr;
    int m_rc = SQLITE_OK;
};

// Tells a broken file from an ordinary failure such as a full disk or a lock. Fail and Exec use it
// to choose between Damaged and Failed.
bool IsDamage(int rc)
{
    // Open turns extended codes on, and these carry the primary code in the low byte:
    // SQLITE_CORRUPT_INDEX is 779, and 779 & 0xFF gives 11, SQLITE_CORRUPT.
    const int primary = rc & 0xFF;
    return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}

// Reads four bytes, highest first, as SQLite's file header stores its numbers: 00 00 01 02 gives
// 258.
uint32_t Be32(const uint8_t* p)
{
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16)
           | (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]);
}

// The text is asked for before its length, so that the length is that of the UTF-8 form. The
// length, not a terminating zero, ends the string, and NULL becomes an empty string.
std::string ColumnText(sqlite3_stmt* st, int col)
{
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st, col));
    const int n = sqlite3_column_bytes(st, col);
    return p ? std::string(p, static_cast<size_t>(n)) : std::string();
}

std::vector<uint8_t> ColumnBlob(sqlite3_stmt* st, int col)
{
    // SQLite returns a null pointer for a blob of no bytes as well as for NULL; both become an
    // empty vector.
    const auto* p = static_cast<const uint8_t*>(sqlite3_column_blob(st, col));
    const int n = sqlite3_column_bytes(st, col);
    return p && n > 0 ? std::vector<uint8_t>(p, p + n) : std::vector<uint8_t>();
}

// Columns 0 to 10 of an events row: key, period, stored, time, kind, with_sensor,
// sensor, with_position, x, y, text.
REPORT_EVENT ColumnEvent(sqlite3_stmt* st)
{
    // The columns are read by position, so the SELECT lists of ReadEvents and SearchEvents have to
    // keep this order. The images count stays 0 here; SearchEvents fills it from a column of its
    // own.
    REPORT_EVENT e;
    e.key = sqlite3_column_int64(st, 0);
    e.period = sqlite3_column_int64(st, 1);
    // Undoes the cast to signed made when the event was bound; the bits are the same both ways.
    e.stored = static_cast<uint64_t>(sqlite3_column_int64(st, 2));
    e.time = static_cast<uint64_t>(sqlite3_column_int64(st, 3));
    e.kind = static_cast<BYTE>(sqlite3_column_int(st, 4));
    e.withSensor = sqlite3_column_int(st, 5) != 0;
    e.sensor = static_cast<WORD>(sqlite3_column_int(st, 6));
    e.withPosition = sqlite3_column_int(st, 7) != 0;
    e.x = static_cast<float>(sqlite3_column_double(st, 8));
    e.y = static_cast<float>(sqlite3_column_double(st, 9));
    e.text = ColumnText(st, 10);
    return e;
}

// Steps through every row, each read by row(st) onto out; returns the last step's code.
template <class T, class Row>
int ReadRows(sqlite3_stmt* st, std::vector<T>& out, Row row)
{
    // Rows read before an error stay in out, so the caller has to compare the returned code with
    // SQLITE_DONE to know that the list is complete.
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW)
        out.push_back(row(st));
    return rc;
}

// A query of one number: sets value only when the row came; returns the step's code.
int ReadNumber(sqlite3* db, const char* sql, int64_t& value)
{
    // A statement that did not compile is null, and stepping it returns SQLITE_MISUSE. Callers
    // test for SQLITE_ROW, so that counts as a failure too and value keeps what it had.
    Stmt st(db, sql);
    const int rc = sqlite3_step(st);
    if (rc == SQLITE_ROW)
        value = sqlite3_column_int64(st, 0);
    return rc;
}

} // namespace

CKxReportStore::~CKxReportStore()
{
    Close();
}

// May be called at any time and more than once: finalising a null statement does nothing, and a
// null m_db skips the rest. m_error and m_path are kept, so the reason for a failed Open can still
// be read afterwards.
void CKxReportStore::Close()
{
    // The statements go first, because sqlite3_close refuses with SQLITE_BUSY while one of the
    // connection's statements is still alive.
    sqlite3_finalize(m_insertEvent);
    sqlite3_finalize(m_insertImage);
    sqlite3_finalize(m_eventExists);
    // Null slots make Prepare compile the statements again for the next connection; a statement
    // cannot outlive the one it was compiled on.
    m_insertEvent = m_insertImage = m_eventExists = nullptr;
    if (m_db) {
        // A clean close checkpoints the journal back into the file.
        if (sqlite3_close(m_db) != SQLITE_OK)
            CKxLogger::Log(0, KX_ERROR, this, "CKxReportStore::Close", "%s", sqlite3_errmsg(m_db));
        m_db = nullptr;
    }
}

// Reads the first 100 bytes without SQLite and compares the size they promise with the real one.
// It returns false only for something that is surely not a whole store; where it cannot tell, it
// returns true and leaves the verdict to SQLite.
bool CKxReportStore::HeaderLooksWhole(const std::string& path, std::string& why)
{
    // A FIFO or a device in the store's place is refused here, before the database opens it.
    const int fd = plat::OpenFile(path, O_RDONLY);
    if (fd < 0 && (errno == EINVAL || errno == EISDIR)) {
        why = plat::FileErrorText(errno);
        return false;
    }
    FILE* f = fd >= 0 ? ::fdopen(fd, "rb") : nullptr;
    if (!f) {
        // When fdopen fails it does not take the descriptor over, so it is closed here. On success
        // fclose closes both.
        if (fd >= 0)
            ::close(fd);
        return true; // nothing there yet, or not readable: Open reports that itself
    }
    // The database header of SQLite is exactly 100 bytes long.
    uint8_t h[100];
    const size_t n = std::fread(h, 1, sizeof h, f);
    struct stat st{};
    // Asked of the open descriptor and not of the path, so the size belongs to the same file as
    // the header just read.
    const int sr = ::fstat(fileno(f), &st);
    std::fclose(f);
    if (n == 0 && sr == 0 && st.st_size == 0)
        return true; // an empty file becomes a new database
    // The 16 bytes compared are the 15 characters and the terminating zero, which is part of the
    // signature.
    if (n < sizeof h || std::memcmp(h, "SQLite format 3", 16) != 0) {
        why = "not a report store";
        return false;
    }
    // The page size is two bytes, highest first: 10 00 is 4096. The largest size, 65536, does not
    // fit into them and is written as 1.
    uint32_t pageSize = (static_cast<uint32_t>(h[16]) << 8) | h[17];
    if (pageSize == 1)
        pageSize = 65536;
    // Offset 28 holds the database size in pages, offset 24 the change counter, and offset 92 the
    // counter's value when that size was written. If the two counters differ, the page count is
    // out of date and proves nothing.
    const uint32_t pages = Be32(h + 28);
    // The header's count is valid only while its change counter matches (3.7.0 on).
    if (pages == 0 || Be32(h + 24) != Be32(h + 92) || sr != 0)
        return true;
    // With 50 pages of 4096 bytes the file must have at least 204800 bytes; one of 200000 is
    // refused. A longer file passes. The product is taken in 64 bits, as it can exceed 32.
    if (static_cast<uint64_t>(st.st_size) < static_cast<uint64_t>(pages) * pageSize) {
        why = "file is shorter than its header says";
        return false;
    }
    return true;
}

// Takes the text from the connection's latest error, so it has to run before any further call on
// m_db. That holds in undo(Fail(...)) too: the argument is evaluated before the rollback starts.
CKxReportStore::Result CKxReportStore::Fail(int rc, const char* what)
{
    m_error = std::string(what) + ": " + (m_db ? sqlite3_errmsg(m_db) : sqlite3_errstr(rc));
    return IsDamage(rc) ? Damaged : Failed;
}

// Runs one or several statements separated by semicolons and stops at the first that fails.
// m_error is written only on failure, so a successful ROLLBACK after an error keeps the first
// reason.
CKxReportStore::Result CKxReportStore::Exec(const char* sql)
{
    char* msg = nullptr;
    const int rc = sqlite3_exec(m_db, sql, nullptr, nullptr, &msg);
    if (rc != SQLITE_OK) {
        m_error = msg ? msg : sqlite3_errstr(rc);
        // The message is allocated by SQLite and has to be given back with its own function.
        sqlite3_free(msg);
        return IsDamage(rc) ? Damaged : Failed;
    }
    return Ok;
}

// Compiles a statement on first use and keeps it in slot for later calls. The caller gets it reset
// and with every parameter NULL, or null when it does not compile, and must not finalise it.
sqlite3_stmt* CKxReportStore::Prepare(sqlite3_stmt*& slot, const char* sql)
{
    if (!slot && sqlite3_prepare_v2(m_db, sql, -1, &slot, nullptr) != SQLITE_OK) {
        sqlite3_finalize(slot);
        slot = nullptr;
    }
    if (slot) {
        sqlite3_reset(slot);
        sqlite3_clear_bindings(slot);
    }
    return slot;
}

// Meant for statements that return no rows: a row counts as a failure here, since only SQLITE_DONE
// is accepted.
CKxReportStore::Result CKxReportStore::Step(sqlite3_stmt* st, const char* what)
{
    const int rc = sqlite3_step(st);
    // Reset at once, on failure too, so the statement no longer holds the database busy and can be
    // bound again. The reset leaves the statement's error on the connection, where Fail reads it.
    sqlite3_reset(st);
    if (rc != SQLITE_DONE)
        return Fail(rc, what);
    return Ok;
}

// A new file gets version 1 and then the same upgrade as an old one, so both end with the same
// tables. All of it, user_version included, is one transaction: a failure leaves the file at
// version 0 and the next Open starts again.
CKxReportStore::Result CKxReportStore::CreateSchema()
{
    if (Result r = Exec("BEGIN IMMEDIATE"); r != Ok)
        return r;
    Result r = Exec(kSchema);
    if (r == Ok)
        r = Exec(kUpgrade2);
    if (r != Ok) {
        Exec("ROLLBACK");
        return r;
    }
    return Exec("COMMIT");
}

// Brings a version 1 file to version 2 in one transaction, so it is either fully upgraded or still
// version 1. A file already at kSchemaVersion is not written to.
CKxReportStore::Result CKxReportStore::Upgrade(int version)
{
    if (version >= kSchemaVersion)
        return Ok;
    if (Result r = Exec("BEGIN IMMEDIATE"); r != Ok)
        return r;
    Result r = Exec(kUpgrade2);
    if (r != Ok) {
        Exec("ROLLBACK");
        return r;
    }
    r = Exec("COMMIT");
    if (r == Ok)
        CKxLogger::Log(2, KX_INFO, this, "CKxReportStore::Open", "Report store %s upgraded to version %d",
                       m_path.c_str(), kSchemaVersion);
    return r;
}

CKxReportStore::Result CKxReportStore::Open(const std::string& path)
{
    // Opening again on the same object is allowed: the earlier connection and its statements go
    // first.
    Close();
    m_path = path;
    m_error.clear();
    std::string why;
    // Has to come before sqlite3_open_v2, which may create the file and would not notice missing
    // pages until it reads them.
    if (!HeaderLooksWhole(path, why)) {
        m_error = why;
        return Damaged;
    }
    // NOMUTEX leaves out the connection's own locking, so a store must not be used by two threads
    // at the same time.
    int rc = sqlite3_open_v2(path.c_str(), &m_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                             nullptr);
    // SQLite usually hands out a connection even when opening fails. Fail reads the message from
    // it, and only then does Close release it.
    if (rc != SQLITE_OK) {
        const Result r = Fail(rc, "open");
        Close();
        return r;
    }
    sqlite3_extended_result_codes(m_db, 1);
    // A lock held by another connection is waited for, up to 2 seconds, before a call gives up
    // with SQLITE_BUSY.
    sqlite3_busy_timeout(m_db, 2000);

    Result r = Ok;
    int version = -1;
    {
        // The braces finalise the statement before the journal mode is changed and before a
        // possible Close, which an unfinished statement would hinder.
        Stmt st(m_db, "PRAGMA user_version");
        if (st.rc() != SQLITE_OK) {
            r = Fail(st.rc(), "schema");
        } else if ((rc = sqlite3_step(st)) == SQLITE_ROW) {
            version = sqlite3_column_int(st, 0);
        } else {
            r = Fail(rc, "schema");
        }
    }
    if (r == Ok && version > kSchemaVersion) {
        m_error = "schema version " + std::to_string(version) + " is newer than " + std::to_string(kSchemaVersion);
        r = Newer;
    }
    if (r == Ok)
        r = Exec("PRAGMA journal_mode=WAL");
    // Each event writes a few pages to the journal; left at the default the journal grows
    // to 4 MiB before its first checkpoint and keeps that size. Checkpointed every few
    // events and cut back after each reset, the store needs little more than its data.
    if (r == Ok) {
        const std::string bounds = "PRAGMA wal_autocheckpoint=" + std::to_string(kWalCheckpointPages) +
                                   "; PRAGMA journal_size_limit=" + std::to_string(kWalSizeLimit);
        r = Exec(bounds.c_str());
    }
    // With WAL, NORMAL syncs at checkpoints and not at each commit: a power cut may lose the
    // latest commits but does not break the file. Foreign keys are set per connection; without
    // them the ON DELETE CASCADE rules, which Purge relies on, would do nothing.
    if (r == Ok)
        r = Exec("PRAGMA synchronous=NORMAL; PRAGMA foreign_keys=ON");
    // Version 0 is what a file has that was just created, but also a foreign database that never
    // set user_version. The table count tells them apart, so the schema is created only in an
    // empty one.
    if (r == Ok && version == 0) {
        int64_t tables = 0;
        Stmt st(m_db, "SELECT count(*) FROM sqlite_master");
        if ((rc = sqlite3_step(st)) == SQLITE_ROW)
            tables = sqlite3_column_int64(st, 0);
        else
            r = Fail(rc, "schema");
        if (r == Ok && tables != 0) {
            m_error = "tables of an unknown schema";
            r = Damaged;
        }
        if (r == Ok)
            r = CreateSchema();
    } else if (r == Ok) {
        r = Upgrade(version);
    }
    if (r == Ok) {
        // Reads the whole schema, so a damaged catalogue shows now.
        Stmt st(m_db, "SELECT max(key) FROM events");
        // An aggregate returns one row even for an empty table, so anything but SQLITE_ROW is an
        // error here and not a store without events.
        if (st.rc() != SQLITE_OK)
            r = Fail(st.rc(), "schema");
        else if ((rc = sqlite3_step(st)) != SQLITE_ROW)
            r = Fail(rc, "schema");
    }
    // The statement above is out of scope by now, so the connection can close. m_error still says
    // why Open failed.
    if (r != Ok)
        Close();
    return r;
}

// Starts a new period and returns its id, under which the filters, sensors, background and events
// are then stored. period is set only on Ok.
CKxReportStore::Result CKxReportStore::BeginPeriod(uint64_t stored, int64_t& period)
{
    if (!m_db)
        return Failed;
    Stmt st(m_db, "INSERT INTO periods(started) VALUES(?1)");
    if (st.rc() != SQLITE_OK)
        return Fail(st.rc(), "period");
    sqlite3_bind_int64(st, 1, static_cast<sqlite3_int64>(stored));
    if (Result r = Step(st, "period"); r != Ok)
        return r;
    period = sqlite3_last_insert_rowid(m_db);
    return Ok;
}

// One name per kind and period: a second call for the same kind replaces the first. The new row
// gets a new rowid, so ReadFilters then lists it last.
CKxReportStore::Result CKxReportStore::AddFilter(int64_t period, BYTE kind, const std::string& name)
{
    if (!m_db)
        return Failed;
    Stmt st(m_db, "INSERT OR REPLACE INTO filters(period, kind, name) VALUES(?1, ?2, ?3)");
    if (st.rc() != SQLITE_OK)
        return Fail(st.rc(), "filter");
    sqlite3_bind_int64(st, 1, period);
    sqlite3_bind_int(st, 2, kind);
    // SQLITE_TRANSIENT makes SQLite copy the text, so name need not live longer than the call.
    sqlite3_bind_text(st, 3, name.data(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
    return Step(st, "filter");
}

// Repeating an index within a period replaces that sensor. The period has to exist already, as the
// foreign key refuses the row otherwise; AddFilter has the same condition.
CKxReportStore::Result CKxReportStore::AddSensor(int64_t period, int index, const std::string& name, float x,
                                                 float y)
{
    if (!m_db)
        return Failed;
    Stmt st(m_db, "INSERT OR REPLACE INTO sensors(period, idx, name, x, y) VALUES(?1, ?2, ?3, ?4, ?5)");
    if (st.rc() != SQLITE_OK)
        return Fail(st.rc(), "sensor");
    sqlite3_bind_int64(st, 1, period);
    sqlite3_bind_int(st, 2, index);
    sqlite3_bind_text(st, 3, name.data(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
    sqlite3_bind_double(st, 4, x);
    sqlite3_bind_double(st, 5, y);
    return Step(st, "sensor");
}

// Uses a kept statement, as events are the frequent write. Unlike filters and sensors, the period
// column of events has no foreign key, so SQLite does not check here that the period exists.
CKxReportStore::Result CKxReportStore::AddEvent(REPORT_EVENT& ev)
{
    if (!m_db)
        return Failed;
    sqlite3_stmt* st = Prepare(m_insertEvent,
                               "INSERT INTO events(period, stored, time, kind, with_sensor, sensor, with_position,"
                               " x, y, text, key) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)");
    if (!st)
        return Fail(sqlite3_errcode(m_db), "event");
    sqlite3_bind_int64(st, 1, ev.period);
    sqlite3_bind_int64(st, 2, static_cast<sqlite3_int64>(ev.stored));
    sqlite3_bind_int64(st, 3, static_cast<sqlite3_int64>(ev.time));
    sqlite3_bind_int(st, 4, ev.kind);
    sqlite3_bind_int(st, 5, ev.withSensor ? 1 : 0);
    sqlite3_bind_int(st, 6, ev.sensor);
    sqlite3_bind_int(st, 7, ev.withPosition ? 1 : 0);
    sqlite3_bind_double(st, 8, ev.x);
    sqlite3_bind_double(st, 9, ev.y);
    // SQLITE_STATIC means no copy is made: SQLite reads ev.text during the step, and the bindings
    // are cleared right after it so the kept statement holds no pointer into the caller's event.
    sqlite3_bind_text(st, 10, ev.text.data(), static_cast<int>(ev.text.size()), SQLITE_STATIC);
    // With key 0 and 41 as the largest key ever used, the event gets 42. A key that is already
    // taken violates the primary key and gives Failed, leaving the stored event as it was.
    if (ev.key > 0)
        sqlite3_bind_int64(st, 11, ev.key); // else NULL: the next key
    const Result r = Step(st, "event");
    sqlite3_clear_bindings(st);
    // Gives back the given key or the newly assigned one; on failure ev.key is left alone.
    if (r == Ok)
        ev.key = sqlite3_last_insert_rowid(m_db);
    return r;
}

// Looks the event up first, so a picture that arrives after its event was purged gives NotFound.
// The foreign key alone would refuse it as a plain Failed.
CKxReportStore::Result CKxReportStore::AddImage(int64_t key, uint64_t stored, const void* jpeg, size_t size)
{
    if (!m_db)
        return Failed;
    sqlite3_stmt* ex = Prepare(m_eventExists, "SELECT 1 FROM events WHERE key = ?1");
    if (!ex)
        return Fail(sqlite3_errcode(m_db), "image");
    sqlite3_bind_int64(ex, 1, key);
    const int rc = sqlite3_step(ex);
    // rc is already saved. Resetting now ends the read, so the kept statement does not stay open
    // during the insert.
    sqlite3_reset(ex);
    if (rc == SQLITE_DONE) {
        m_error = "no event with key " + std::to_string(key);
        return NotFound;
    }
    if (rc != SQLITE_ROW)
        return Fail(rc, "image");
    sqlite3_stmt* st = Prepare(m_insertImage, "INSERT INTO images(key, stored, jpeg) VALUES(?1, ?2, ?3)");
    if (!st)
        return Fail(sqlite3_errcode(m_db), "image");
    sqlite3_bind_int64(st, 1, key);
    sqlite3_bind_int64(st, 2, static_cast<sqlite3_int64>(stored));
    // Not copied, so jpeg must stay valid until the step is done. A null pointer would bind as
    // NULL, which the NOT NULL column refuses.
    sqlite3_bind_blob64(st, 3, jpeg, size, SQLITE_STATIC);
    const Result r = Step(st, "image");
    sqlite3_clear_bindings(st);
    return r;
}

// Ok with id 0 means that no such picture is stored; ids start at 1, so 0 is free for that.
CKxReportStore::Result CKxReportStore::FindMap(int64_t hash, const void* dib, size_t size, int64_t& id)
{
    id = 0;
    Stmt st(m_db, "SELECT id, size, packed FROM maps WHERE hash = ?1 ORDER BY id");
    if (st.rc() != SQLITE_OK)
        return Fail(st.rc(), "background");
    sqlite3_bind_int64(st, 1, hash);
    int rc;
    std::vector<uint8_t> raw;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
        // Comparing the size costs nothing, while unpacking does, so rows that merely share the
        // hash are passed over early.
        if (sqlite3_column_int64(st, 1) != static_cast<sqlite3_int64>(size))
            continue;
        const auto* p = static_cast<const uint8_t*>(sqlite3_column_blob(st, 2));
        const int n = sqlite3_column_bytes(st, 2);
        // Equal bytes, not only an equal hash: a period never shows another's map.
        if (p && UnpackMap(p, static_cast<size_t>(n), static_cast<int64_t>(size), raw)
            && std::memcmp(raw.data(), dib, size) == 0) {
            id = sqlite3_column_int64(st, 0);
            return Ok;
        }
    }
    // A row that does not unpack is skipped and not reported, so SetBackground then stores a fresh
    // copy of the picture.
    return rc == SQLITE_DONE ? Ok : Fail(rc, "background");
}

// Finds or stores the picture, points the period's row at it, then drops the picture it showed
// before if that is no longer used. The order matters: the foreign key wants the map to exist
// before a row names it, and to be unnamed before it is deleted.
CKxReportStore::Result CKxReportStore::SetBackground(int64_t period, uint64_t stored, const void* dib, size_t size,
                                                     int64_t keepFree)
{
    if (!m_db)
        return Failed;
    // The same limit as in UnpackMap, so nothing is stored that could not be read back.
    if (size == 0 || static_cast<int64_t>(size) > kMaxMapBytes) {
        m_error = "background: a map picture of " + std::to_string(size) + " bytes";
        return Failed;
    }
    const int64_t hash = MapHash(static_cast<const uint8_t*>(dib), size);
    // Inside the caller's transaction or a transaction of its own.
    if (Result r = Exec("SAVEPOINT background"); r != Ok)
        return r;
    // ROLLBACK TO takes the changes back but leaves the savepoint open; RELEASE then removes it.
    // Earlier writes of a caller's transaction survive, and a transaction that the savepoint
    // itself opened ends here.
    const auto undo = [&](Result r) {
        // A full disk may have ended the transaction already.
        if (InTransaction()) {
            Exec("ROLLBACK TO background");
            Exec("RELEASE background");
        }
        return r;
    };
    // 0 stands for a period without a background and also for a version 1 row, whose map is NULL.
    // Neither has a map to drop later.
    int64_t current = 0;
    {
        Stmt st(m_db, "SELECT ifnull(map, 0) FROM backgrounds WHERE period = ?1");
        sqlite3_bind_int64(st, 1, period);
        const int rc = sqlite3_step(st);
        if (rc == SQLITE_ROW)
            current = sqlite3_column_int64(st, 0);
        else if (rc != SQLITE_DONE)
            return undo(Fail(rc, "background"));
    }
    int64_t id = 0;
    if (Result r = FindMap(hash, dib, size, id); r != Ok)
        return undo(r);
    if (id == 0) {
        const QByteArray packed = qCompress(static_cast<const uchar*>(dib), static_cast<qsizetype>(size));
        if (packed.isEmpty()) {
            m_error = "background: the map picture cannot be packed";
            return undo(Failed);
        }
        // It goes through the journal, then into the file where its free pages do not hold it.
        const int64_t bytes = static_cast<int64_t>(packed.size());
        // For 300000 packed bytes, 100000 bytes of free pages and a keepFree of 1000000: 300000
        // for the journal, 200000 of growth and the reserve make 1500000. With keepFree 0 the room
        // is not checked, and an unknown room counts as INT64_MAX and passes.
        const int64_t need = bytes + std::max<int64_t>(0, bytes - FreeListBytes()) + keepFree;
        if (keepFree > 0 && FreeBytes() < need) {
            m_error = "background: " + std::to_string(need) + " bytes of room wanted, " +
                      std::to_string(FreeBytes()) + " left";
            return undo(Failed);
        }
        Stmt st(m_db, "INSERT INTO maps(hash, size, packed) VALUES(?1, ?2, ?3)");
        if (st.rc() != SQLITE_OK)
            return undo(Fail(st.rc(), "background"));
        sqlite3_bind_int64(st, 1, hash);
        sqlite3_bind_int64(st, 2, static_cast<sqlite3_int64>(size));
        sqlite3_bind_blob64(st, 3, packed.constData(), static_cast<sqlite3_uint64>(packed.size()), SQLITE_STATIC);
        if (Result r = Step(st, "background"); r != Ok)
            return undo(r);
        id = sqlite3_last_insert_rowid(m_db);
    }
    // If the period already shows this picture its row stays as it is, with its first stored time.
    // Replacing a version 1 row drops the picture held in its dib.
    if (id != current) {
        Stmt st(m_db, "INSERT OR REPLACE INTO backgrounds(period, stored, dib, map) VALUES(?1, ?2, x'', ?3)");
        if (st.rc() != SQLITE_OK)
            return undo(Fail(st.rc(), "background"));
        sqlite3_bind_int64(st, 1, period);
        sqlite3_bind_int64(st, 2, static_cast<sqlite3_int64>(stored));
        sqlite3_bind_int64(st, 3, id);
        if (Result r = Step(st, "background"); r != Ok)
            return undo(r);
    }
    // The period's own row already names the new map, so the NOT EXISTS below sees only other
    // periods.
    if (current != 0 && current != id) {
        // The period's earlier picture, unless another period shows it too.
        Stmt st(m_db, "DELETE FROM maps WHERE id = ?1 AND NOT EXISTS (SELECT 1 FROM backgrounds WHERE map = ?1)");
        if (st.rc() != SQLITE_OK)
            return undo(Fail(st.rc(), "background"));
        sqlite3_bind_int64(st, 1, current);
        if (Result r = Step(st, "background"); r != Ok)
            return undo(r);
    }
    // Without a caller's transaction this is the actual commit and can fail like one; inside one,
    // the changes wait for the caller's Commit.
    if (Result r = Exec("RELEASE background"); r != Ok)
        return undo(r);
    return Ok;
}

// Deletes events, then empty periods, then unused maps, in one transaction. Each step depends on
// the one before, as it asks what is still referred to. removedEvents counts only when the result
// is Ok.
CKxReportStore::Result CKxReportStore::Purge(uint64_t cutoff, int64_t keep, int64_t& removedEvents)
{
    removedEvents = 0;
    if (!m_db)
        return Failed;
    // Never inside another transaction: the report commits what is open first.
    if (Result r = Begin(); r != Ok)
        return r;
    Result r = Ok;
    {
        // The images of these events go with them through the foreign key's cascade.
        Stmt st(m_db, "DELETE FROM events WHERE stored < ?1");
        if (st.rc() != SQLITE_OK) {
            r = Fail(st.rc(), "purge");
        } else {
            sqlite3_bind_int64(st, 1, static_cast<sqlite3_int64>(cutoff));
            r = Step(st, "purge");
            // sqlite3_changes counts the rows the statement deleted itself, so images removed by
            // the cascade are not included.
            if (r == Ok)
                removedEvents = sqlite3_changes(m_db);
        }
    }
    if (r == Ok) {
        // A period that started before cutoff stays while a later event belongs to it. When it
        // goes, its filters, sensors and background row follow by cascade, which is what can leave
        // a map unused.
        Stmt st(m_db, "DELETE FROM periods WHERE started < ?1 AND id <> ?2"
                      " AND NOT EXISTS (SELECT 1 FROM events WHERE events.period = periods.id)");
        if (st.rc() != SQLITE_OK) {
            r = Fail(st.rc(), "purge");
        } else {
            sqlite3_bind_int64(st, 1, static_cast<sqlite3_int64>(cutoff));
            sqlite3_bind_int64(st, 2, keep);
            r = Step(st, "purge");
        }
    }
    if (r == Ok)
        r = Exec("DELETE FROM maps WHERE NOT EXISTS (SELECT 1 FROM backgrounds WHERE backgrounds.map = maps.id)");
    if (r != Ok) {
        Rollback();
        return r;
    }
    return Commit();
}

// IMMEDIATE takes the write lock now, waiting for it if need be, so a competing writer shows here
// and not halfway through the writes. SQLite refuses a Begin inside an open transaction.
CKxReportStore::Result CKxReportStore::Begin()
{
    if (!m_db)
        return Failed;
    return Exec("BEGIN IMMEDIATE");
}

CKxReportStore::Result CKxReportStore::Commit()
{
    if (!m_db)
        return Failed;
    return Exec("COMMIT");
}

void CKxReportStore::Rollback()
{
    // A failed write may have ended the transaction already.
    if (InTransaction())
        Exec("ROLLBACK");
}

bool CKxReportStore::InTransaction() const
{
    // SQLite switches autocommit off while a transaction is open, also one started by an outermost
    // savepoint, and on again when it ends or is rolled back by an error.
    return m_db && sqlite3_get_autocommit(m_db) == 0;
}

CKxReportStore::Result CKxReportStore::Checkpoint()
{
    if (!m_db)
        return Failed;
    // TRUNCATE waits for other readers and writers within the busy timeout, then cuts the journal
    // to zero bytes. It fails with SQLITE_LOCKED while this connection has a write transaction
    // open, so commit first.
    const int rc = sqlite3_wal_checkpoint_v2(m_db, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
    return rc == SQLITE_OK ? Ok : Fail(rc, "checkpoint");
}

int64_t CKxReportStore::FreeBytes()
{
    if (!m_db)
        return INT64_MAX;
    sqlite3_int64 free = 0;
    // A file layer that does not know this control answers SQLITE_NOTFOUND, and the file system is
    // asked instead.
    if (sqlite3_file_control(m_db, "main", kFreeBytesControl, &free) == SQLITE_OK)
        return free;
    struct statvfs vs{};
    if (::statvfs(plat::ParentDir(m_path).c_str(), &vs) != 0)
        return INT64_MAX;
    // f_bavail counts the blocks open to ordinary users, in units of f_frsize: 250000 blocks of
    // 4096 bytes are 1024000000 bytes.
    return static_cast<int64_t>(vs.f_bavail) * static_cast<int64_t>(vs.f_frsize);
}

CKxReportStore::Result CKxReportStore::LastKey(int64_t& key)
{
    key = 0;
    if (!m_db)
        return Failed;
    // sqlite_sequence keeps the highest key after its event is gone: if keys up to 41 were used
    // and all events purged, the first part gives 0, the second 41, and the result is 41. A store
    // that never held an event gives 0.
    const int rc = ReadNumber(m_db,
                              "SELECT max(ifnull((SELECT max(key) FROM events), 0),"
                              " ifnull((SELECT seq FROM sqlite_sequence WHERE name = 'events'), 0))",
                              key);
    return rc == SQLITE_ROW ? Ok : Fail(rc, "key");
}

// Reads in key order, so a caller can page through the store: start with afterKey 0 and pass the
// last key received as the next afterKey. A negative limit reads everything, 0 nothing.
CKxReportStore::Result CKxReportStore::ReadEvents(int64_t afterKey, int limit, std::vector<REPORT_EVENT>& out)
{
    out.clear();
    if (!m_db)
        return Failed;
    Stmt st(m_db, "SELECT key, period, stored, time, kind, with_sensor, sensor, with_position, x, y, text"
                  " FROM events WHERE key > ?1 ORDER BY key LIMIT ?2");
    if (st.rc() != SQLITE_OK)
        return Fail(st.rc(), "read");
    sqlite3_bind_int64(st, 1, afterKey);
    sqlite3_bind_int(st, 2, limit < 0 ? -1 : limit);
    const int rc = ReadRows(st, out, ColumnEvent);
    return rc == SQLITE_DONE ? Ok : Fail(rc, "read");
}

CKxReportStore::Result CKxReportStore::SearchEvents(const REPORT_QUERY& q, std::vector<REPORT_EVENT>& out)
{
    out.clear();
    if (!m_db)
        return Failed;
    // A negative kind or sensor switches its condition off. A given sensor matches only events
    // with with_sensor set, so sensor 0 does not pick up events that merely hold 0 there. Equal
    // times are ordered by key.
    Stmt st(m_db, "SELECT key, period, stored, time, kind, with_sensor, sensor, with_position, x, y, text,"
                  " (SELECT count(*) FROM images WHERE images.key = events.key)"
                  " FROM events WHERE time >= ?1 AND time < ?2 AND (?3 < 0 OR kind = ?3)"
                  " AND (?4 < 0 OR (with_sensor = 1 AND sensor = ?4)) ORDER BY time, key LIMIT ?5");
    if (st.rc() != SQLITE_OK)
        return Fail(st.rc(), "search");
    // Times are stored as signed 64-bit: an open end stays the largest of them.
    const auto clamp = [](uint64_t v) {
        // Without this the default end, UINT64_MAX, would turn into -1 and no event would lie
        // before it.
        return static_cast<sqlite3_int64>(v > static_cast<uint64_t>(INT64_MAX) ? INT64_MAX : v);
    };
    sqlite3_bind_int64(st, 1, clamp(q.from));
    sqlite3_bind_int64(st, 2, clamp(q.to));
    sqlite3_bind_int(st, 3, q.kind);
    sqlite3_bind_int(st, 4, q.sensor);
    sqlite3_bind_int(st, 5, q.limit < 0 ? -1 : q.limit);
    const int rc = ReadRows(st, out, [](sqlite3_stmt* s) {
        REPORT_EVENT e = ColumnEvent(s);
        e.images = sqlite3_column_int(s, 11);
        return e;
    });
    return rc == SQLITE_DONE ? Ok : Fail(rc, "search");
}

CKxReportStore::Result CKxReportStore::CountEvents(int64_t& count)
{
    count = 0;
    if (!m_db)
        return Failed;
    const int rc = ReadNumber(m_db, "SELECT count(*) FROM events", count);
    return rc == SQLITE_ROW ? Ok : Fail(rc, "count");
}

// Returns the pictures in the order they were added. A key without pictures, or one that does not
// exist, gives Ok and an empty list.
CKxReportStore::Result CKxReportStore::ReadImages(int64_t key, std::vector<std::vector<uint8_t>>& out)
{
    out.clear();
    if (!m_db)
        return Failed;
    Stmt st(m_db, "SELECT jpeg FROM images WHERE key = ?1 ORDER BY id");
    sqlite3_bind_int64(st, 1, key);
    const int rc = ReadRows(st, out, [](sqlite3_stmt* s) { return ColumnBlob(s, 0); });
    return rc == SQLITE_DONE ? Ok : Fail(rc, "images");
}

// A period without a background gives Ok and an empty out, so callers tell it from a failure by
// the result.
CKxReportStore::Result CKxReportStore::ReadBackground(int64_t period, std::vector<uint8_t>& out)
{
    out.clear();
    if (!m_db)
        return Failed;
    // A row of version 1 holds its picture itself; a later one names its map.
    Stmt st(m_db, "SELECT b.map, b.dib, m.size, m.packed FROM backgrounds b LEFT JOIN maps m ON m.id = b.map"
                  " WHERE b.period = ?1");
    sqlite3_bind_int64(st, 1, period);
    const int rc = sqlite3_step(st);
    if (rc == SQLITE_DONE)
        return Ok;
    if (rc != SQLITE_ROW)
        return Fail(rc, "background");
    if (sqlite3_column_type(st, 0) == SQLITE_NULL) {
        out = ColumnBlob(st, 1);
        return Ok;
    }
    const auto* p = static_cast<const uint8_t*>(sqlite3_column_blob(st, 3));
    const int n = sqlite3_column_bytes(st, 3);
    // Also reached when the row names a map that is not there, since the joined columns are NULL
    // then. The result is Failed and not Damaged: one picture is unreadable, not the whole store.
    if (!p || !UnpackMap(p, static_cast<size_t>(n), sqlite3_column_int64(st, 2), out)) {
        m_error = "the map of period " + std::to_string(period) + " is damaged";
        return Failed;
    }
    return Ok;
}

// Free pages times page size: 25 pages of 4096 bytes are 102400. When either number cannot be read
// it returns 0, which makes SetBackground ask for more room and not less.
int64_t CKxReportStore::FreeListBytes()
{
    int64_t pages = 0, pageSize = 0;
    if (!m_db || ReadNumber(m_db, "PRAGMA freelist_count", pages) != SQLITE_ROW
        || ReadNumber(m_db, "PRAGMA page_size", pageSize) != SQLITE_ROW)
        return 0;
    return pages * pageSize;
}

CKxReportStore::Result CKxReportStore::ReadSensors(int64_t period, std::vector<REPORT_SENSOR>& out)
{
    out.clear();
    if (!m_db)
        return Failed;
    Stmt st(m_db, "SELECT idx, name, x, y FROM sensors WHERE period = ?1 ORDER BY idx");
    sqlite3_bind_int64(st, 1, period);
    const int rc = ReadRows(st, out, [](sqlite3_stmt* row) {
        REPORT_SENSOR s;
        s.index = sqlite3_column_int(row, 0);
        s.name = ColumnText(row, 1);
        // Coordinates are stored as doubles, which hold every float exactly, so they come back
        // unchanged.
        s.x = static_cast<float>(sqlite3_column_double(row, 2));
        s.y = static_cast<float>(sqlite3_column_double(row, 3));
        return s;
    });
    return rc == SQLITE_DONE ? Ok : Fail(rc, "sensors");
}

CKxReportStore::Result CKxReportStore::ReadFilters(int64_t period, std::vector<REPORT_FILTER>& out)
{
    out.clear();
    if (!m_db)
        return Failed;
    // The rowid order is the order in which the filters were added.
    Stmt st(m_db, "SELECT kind, name FROM filters WHERE period = ?1 ORDER BY rowid");
    sqlite3_bind_int64(st, 1, period);
    const int rc = ReadRows(st, out, [](sqlite3_stmt* row) {
        REPORT_FILTER f;
        f.kind = static_cast<BYTE>(sqlite3_column_int(row, 0));
        f.name = ColumnText(row, 1);
        return f;
    });
    return rc == SQLITE_DONE ? Ok : Fail(rc, "filters");
}

// The highest id among the periods still stored, or 0 when there are none. Unlike LastKey it does
// not remember ids that Purge has removed.
CKxReportStore::Result CKxReportStore::LastPeriod(int64_t& period)
{
    period = 0;
    if (!m_db)
        return Failed;
    const int rc = ReadNumber(m_db, "SELECT ifnull(max(id), 0) FROM periods", period);
    return rc == SQLITE_ROW ? Ok : Fail(rc, "period");
}
