#include "report/KxReport.h"

#include "core/base/KxLogger.h"
#include "core/gui/KxImageDIB.h"
#include "core/gui/KxImageJPEG.h"
#include "platform/Files.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <unistd.h>

KX_BUILD_STAMP();

namespace {

constexpr uint64_t kTicksPerDay = 864000000000ull; // 100 ns units

// "\REPORT" (a folder at the root of the Windows drive) is the folder REPORT of our
// data folder; anything else is a path of its own.
std::string ResolveFolder(const char* folder)
{
    std::string f = folder ? folder : "";
    if (!f.empty() && f[0] != '\\')
        return f;
    const size_t b = f.find_first_not_of('\\');
    std::string rest = b == std::string::npos ? std::string() : f.substr(b);
    for (char& c : rest)
        if (c == '\\')
            c = '/';
    return plat::JoinPath(plat::DataDir(), rest.empty() ? std::string("REPORT") : rest);
}

bool Exists(const std::string& path)
{
    return ::access(path.c_str(), F_OK) == 0 || errno != ENOENT;
}

} // namespace

CKxReport::CKxReport(plat::Clock* clock)
    : m_clock(clock ? clock : &plat::GetClock())
{
}

CKxReport::~CKxReport()
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    const char* fn = "CKxReport::~CKxReport";
    CommitLocked(fn);
    // A last try for what is held; a store not open yet is tried once more, whatever the
    // rhythm, when its period waits (no subclass is left to start a new one).
    if (m_pending && !m_store.IsOpen()) {
        m_retryAt = m_clock->MonotonicMs();
        ReopenLocked(fn);
    }
    FlushBacklogLocked(fn);
    size_t events = m_lost;
    size_t pictures = m_lostPictures;
    for (const TAKEN& t : m_backlog) {
        events += t.eventStored ? 0 : 1;
        pictures += t.pictures.size();
    }
    if (events != 0)
        CKxLogger::Log(0, KX_ERROR, this, fn, "%zu events were never stored", events);
    if (pictures != 0)
        CKxLogger::Log(0, KX_ERROR, this, fn, "%zu pictures were never stored", pictures);
    m_store.Close();
}

uint64_t CKxReport::NowLocked() const
{
    return plat::FileTimeToU64(plat::SystemTimeToFileTime(m_clock->LocalTime()));
}

void CKxReport::ReportLocked(const char* function, const std::string& text)
{
    CKxLogger::Log(0, KX_ERROR, this, function, "%s", text.c_str());
    try {
        OnStoreFailure(text.c_str());
    } catch (...) {
        CKxLogger::Log(0, KX_ERROR, this, function, "C++ Exception");
    }
}

bool CKxReport::MoveAsideLocked(bool quiet)
{
    const std::string path = m_store.Path();
    m_store.Close();
    std::string aside;
    for (int n = 0; n < 1000 && aside.empty(); ++n) {
        const std::string c = path + (n == 0 ? std::string(".bad") : ".bad." + std::to_string(n));
        if (!Exists(c) && !Exists(c + "-wal") && !Exists(c + "-shm"))
            aside = c;
    }
    if (aside.empty() || std::rename(path.c_str(), aside.c_str()) != 0) {
        if (!quiet)
            CKxLogger::Log(0, KX_ERROR, this, "CKxReport::MoveAside", "Damaged store %s could not be moved aside",
                           path.c_str());
        return false;
    }
    // Its journal belongs to it: never replayed into the fresh store.
    for (const char* side : {"-wal", "-shm"})
        if (Exists(path + side))
            std::rename((path + side).c_str(), (aside + side).c_str());
    CKxLogger::Log(0, KX_WARNING, this, "CKxReport::MoveAside", "Damaged store kept as %s", aside.c_str());
    return true;
}

bool CKxReport::OpenLocked()
{
    m_period = 0;
    // Once for the outage: a retry that fails again says nothing new.
    const bool quiet = m_failing && !m_store.IsOpen();
    const auto fail = [&](const std::string& text) {
        HoldOffLocked();
        if (!quiet)
            ReportLocked("CKxReport::Create", text);
        return false;
    };
    if (!plat::MakeDirs(m_folder))
        return fail("Report folder " + m_folder + " cannot be created, events are held");
    const std::string path = plat::JoinPath(m_folder, kFileName);
    CKxReportStore::Result r = m_store.Open(path);
    if (r == CKxReportStore::Damaged) {
        if (!quiet)
            ReportLocked("CKxReport::Create", "Report store " + path + " is damaged: " + m_store.LastError());
        if (!MoveAsideLocked(quiet))
            return fail("Report store " + path + " cannot be opened, events are held: it is damaged and stays");
        r = m_store.Open(path);
    }
    if (r != CKxReportStore::Ok) // the store closes itself when it cannot open
        return fail("Report store " + path + " cannot be opened, events are held: " + m_store.LastError());
    CKxLogger::Log(4, KX_INFO, this, "CKxReport::Create", "Report store %s", path.c_str());
    AfterCommitLocked(); // a new schema on a small disk
    // Periods are the file's own: what waits goes under a period of this one.
    for (TAKEN& t : m_backlog)
        t.ev.period = 0;
    m_periodInTx = false;
    m_map.period = 0;
    // Keys are never handed out twice, also not those of a store moved aside.
    int64_t last = 0;
    if (m_store.LastKey(last) == CKxReportStore::Ok && last + 1 > m_nextKey)
        m_nextKey = last + 1;
    else if (m_nextKey <= 0)
        m_nextKey = 1;
    return true;
}

void CKxReport::ReopenLocked(const char* function)
{
    if (!m_created || m_store.IsOpen() || !RetryDueLocked())
        return;
    if (!OpenLocked())
        return;
    PurgeLocked();
    if (!m_pending) {
        // The period before went with a store that is gone: a fresh one for what comes.
        NewPeriodLocked();
        try {
            OnCreate();
        } catch (...) {
            CKxLogger::Log(0, KX_ERROR, this, function, "C++ Exception");
        }
    }
    // The period and what waits, then the map; the return is logged by the commit.
    FlushBacklogLocked(function);
    WriteMapLocked(function);
}

int64_t CKxReport::RealKeyLocked(int64_t key) const
{
    if (key < kStandInKey)
        return key;
    const auto it = std::lower_bound(m_rekeyed.begin(), m_rekeyed.end(), key,
                                     [](const std::pair<int64_t, int64_t>& e, int64_t k) { return e.first < k; });
    return it != m_rekeyed.end() && it->first == key ? it->second : key;
}

bool CKxReport::HandleLocked(CKxReportStore::Result r, const char* function, const char* what)
{
    if (r == CKxReportStore::Ok)
        return true;
    if (!m_store.IsOpen() && r == CKxReportStore::Failed)
        return false; // no store: already reported when it failed to open
    if (m_failing && r == CKxReportStore::Failed)
        return false; // the failing store was reported once
    const std::string text = std::string(what) + " failed: " + m_store.LastError();
    if (r != CKxReportStore::Damaged) {
        CKxLogger::Log(0, KX_ERROR, this, function, "%s", text.c_str());
        return false;
    }
    // Found damaged while running: keep the file, go on in a fresh one.
    RollbackLocked(true);
    ReportLocked(function, "Report store " + m_store.Path() + " is damaged: " + text);
    if (!MoveAsideLocked()) {
        HoldOffLocked(); // tried again as a store that cannot be opened
    } else if (OpenLocked()) {
        NewPeriodLocked(); // written with the next write
        try {
            OnCreate();
        } catch (...) {
            CKxLogger::Log(0, KX_ERROR, this, function, "C++ Exception");
        }
    }
    return false;
}

void CKxReport::NewPeriodLocked()
{
    m_pending = PERIOD{};
    m_pending->started = NowLocked();
    m_period = 0;
    m_periodInTx = false;
    m_sensorIndex = 0;
    m_map = MAP{};
}

bool CKxReport::WritePeriodLocked(const char* function)
{
    if (!m_pending && m_period == 0) {
        // Never an event without a period, also one of no names.
        m_pending = PERIOD{};
        m_pending->started = NowLocked();
    }
    if (!m_pending || m_periodInTx)
        return m_store.IsOpen();
    if (!m_store.IsOpen())
        return false;
    CKxReportStore::Result r = CKxReportStore::Ok;
    if (!m_store.InTransaction())
        r = m_store.Begin();
    int64_t period = 0;
    if (r == CKxReportStore::Ok)
        r = m_store.BeginPeriod(m_pending->started, period);
    for (size_t i = 0; i < m_pending->sensors.size() && r == CKxReportStore::Ok; ++i) {
        const REPORT_SENSOR& s = m_pending->sensors[i];
        r = m_store.AddSensor(period, s.index, s.name, s.x, s.y);
    }
    for (size_t i = 0; i < m_pending->filters.size() && r == CKxReportStore::Ok; ++i)
        r = m_store.AddFilter(period, m_pending->filters[i].kind, m_pending->filters[i].name);
    if (r != CKxReportStore::Ok) {
        FailLocked(r, function);
        return false;
    }
    m_period = period;
    m_periodInTx = true;
    return true;
}

void CKxReport::FlushBacklogLocked(const char* function)
{
    if ((m_backlog.empty() && !m_pending) || !m_store.IsOpen())
        return;
    if (WriteHeldLocked(function))
        CommitLocked(function);
}

bool CKxReport::SideLocked(CKxReportStore::Result r, const char* function, const char* what)
{
    // A failed write may end the open transaction: the pass's events are held, not lost.
    if (r == CKxReportStore::Failed && !m_written.empty())
        FailLocked(r, function);
    else if (r == CKxReportStore::Ok && !m_store.InTransaction())
        AfterCommitLocked();
    return HandleLocked(r, function, what);
}

void CKxReport::AfterCommitLocked()
{
    if (m_store.FreeBytes() < kLowRoomBytes)
        m_store.Checkpoint();
}

void CKxReport::HoldOffLocked()
{
    m_failing = true;
    m_retryAt = m_clock->MonotonicMs() + kRetryMs;
}

bool CKxReport::RetryDueLocked() const
{
    return !m_failing || m_clock->MonotonicMs() - m_retryAt >= 0;
}

void CKxReport::HoldLocked(TAKEN&& t)
{
    t.held = true;
    if (!t.eventStored && m_backlog.size() >= kMaxBacklog)
        DropOldestLocked();
    m_backlog.push_back(std::move(t));
}

void CKxReport::DropOldestLocked()
{
    // The oldest event goes, with its pictures.
    for (auto it = m_backlog.begin(); it != m_backlog.end(); ++it) {
        if (it->eventStored)
            continue;
        for (const PICTURE& p : it->pictures)
            m_pictureBytes -= p.jpeg.size();
        m_lostPictures += it->pictures.size();
        m_backlog.erase(it);
        ++m_dropped;
        ++m_lost;
        return;
    }
}

bool CKxReport::WriteHeldLocked(const char* function)
{
    if (!m_store.IsOpen())
        return false;
    if (!m_store.InTransaction()) {
        const CKxReportStore::Result r = m_store.Begin();
        if (r != CKxReportStore::Ok) {
            FailLocked(r, function);
            return false;
        }
    }
    // The period goes before its events, in their transaction.
    if (!WritePeriodLocked(function))
        return false;
    while (!m_backlog.empty()) {
        TAKEN& t = m_backlog.front();
        CKxReportStore::Result r = CKxReportStore::Ok;
        if (!t.eventStored) {
            if (t.ev.key >= kStandInKey) {
                // Taken while no store was open: its pictures find it through its stand-in.
                const int64_t real = m_nextKey++;
                m_rekeyed.emplace_back(t.ev.key, real);
                if (m_rekeyed.size() > kMaxBacklog)
                    m_rekeyed.pop_front();
                t.ev.key = real;
            }
            if (t.ev.period == 0)
                t.ev.period = m_period; // taken while its period was not in the file
            r = m_store.AddEvent(t.ev);
        }
        for (size_t i = 0; i < t.pictures.size() && r == CKxReportStore::Ok; ++i)
            r = m_store.AddImage(t.ev.key, t.pictures[i].stored, t.pictures[i].jpeg.data(), t.pictures[i].jpeg.size());
        if (r == CKxReportStore::NotFound) {
            // A picture whose event went (purged, or in a store moved aside).
            CKxLogger::Log(0, KX_ERROR, this, function, "image failed: %s", m_store.LastError().c_str());
            for (const PICTURE& p : t.pictures)
                m_pictureBytes -= p.jpeg.size();
            m_lostPictures += t.pictures.size();
            m_backlog.pop_front();
            continue;
        }
        if (r != CKxReportStore::Ok) {
            FailLocked(r, function);
            return false;
        }
        m_written.push_back(std::move(t));
        m_backlog.pop_front();
    }
    return true;
}

void CKxReport::RollbackLocked(bool hold)
{
    m_store.Rollback();
    const int64_t gone = m_periodInTx ? m_period : 0; // the period went with the transaction
    if (m_periodInTx) {
        m_period = 0;
        m_periodInTx = false;
    }
    for (auto it = m_written.rbegin(); it != m_written.rend(); ++it) {
        if (hold)
            it->held = true;
        if (gone != 0 && !it->eventStored && it->ev.period == gone)
            it->ev.period = 0;
        m_backlog.push_front(std::move(*it));
    }
    m_written.clear();
}

void CKxReport::FailLocked(CKxReportStore::Result r, const char* function)
{
    RollbackLocked(true);
    if (r == CKxReportStore::Damaged) {
        HandleLocked(r, function, "event");
        return;
    }
    // Everything waiting is held now, also the record whose own write failed, and the
    // records that came in straight to be written count against the bound.
    for (TAKEN& t : m_backlog)
        t.held = true;
    while (m_backlog.size() > kMaxBacklog) {
        const size_t before = m_backlog.size();
        DropOldestLocked();
        if (m_backlog.size() == before)
            break; // only pictures of stored events left
    }
    const bool reported = m_failing || !m_store.IsOpen();
    HoldOffLocked();
    if (reported)
        return;
    // Once for the whole outage; the events wait in memory meanwhile.
    ReportLocked(function, "Report store " + m_store.Path() + " cannot store, events are held: " + m_store.LastError());
}

bool CKxReport::CommitLocked(const char* function)
{
    if (!m_store.InTransaction()) {
        if (m_written.empty() && !m_periodInTx)
            return true;
        FailLocked(CKxReportStore::Failed, function); // the transaction ended by itself
        return false;
    }
    CKxReportStore::Result r = m_store.Commit();
    if (r != CKxReportStore::Ok && r != CKxReportStore::Damaged) {
        // Most likely a full disk: the journal's space goes to the data, then once more.
        RollbackLocked(false); // written again at once: not counted as held
        m_store.Checkpoint();
        if (!WriteHeldLocked(function))
            return false;
        r = m_store.Commit();
    }
    if (r != CKxReportStore::Ok) {
        FailLocked(r, function);
        return false;
    }
    if (m_periodInTx) {
        m_pending.reset();
        m_periodInTx = false;
    }
    size_t held = 0;
    for (const TAKEN& t : m_written) {
        held += t.held && !t.eventStored ? 1 : 0;
        for (const PICTURE& p : t.pictures)
            m_pictureBytes -= p.jpeg.size();
    }
    m_written.clear();
    AfterCommitLocked();
    if (m_failing) {
        m_failing = false;
        CKxLogger::Log(0, KX_INFO, this, function, "Report store %s stores again, %zu held events stored",
                       m_store.Path().c_str(), held);
    } else if (held != 0) {
        CKxLogger::Log(4, KX_INFO, this, function, "%zu held events stored", held);
    }
    if (m_dropped != 0) {
        CKxLogger::Log(0, KX_ERROR, this, function, "%zu events were lost while they waited for the store", m_dropped);
        m_dropped = 0;
    }
    return true;
}

int CKxReport::TakeLocked(TAKEN&& t, LARGE_INTEGER* key)
{
    const char* fn = "CKxReport::StoreEvent";
    ReopenLocked(fn);
    // The key is handed out now, so the pictures of the event find it wherever it waits;
    // without a store a stand-in, until the event is written.
    t.ev.key = m_store.IsOpen() ? m_nextKey++ : m_nextStandIn++;
    if (key)
        key->QuadPart = t.ev.key;
    if (!m_store.IsOpen() || !RetryDueLocked()) {
        HoldLocked(std::move(t));
        return 1;
    }
    for (int attempt = 0; attempt < 2; ++attempt) {
        // The held records go first, in their order.
        m_backlog.push_back(std::move(t));
        if (!WriteHeldLocked(fn)) {
            if (m_failing || !m_store.IsOpen() || attempt == 1)
                return 1;
            // Damaged and replaced: the records go to the fresh store.
            t = std::move(m_backlog.back());
            m_backlog.pop_back();
            continue;
        }
        break;
    }
    if (m_batch == 0 || m_written.size() >= kMaxBatch)
        CommitLocked(fn);
    if (m_batch == 0)
        WriteMapLocked(fn);
    return 1;
}

void CKxReport::BeginBatch()
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    ++m_batch;
}

int CKxReport::EndBatch()
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (m_batch > 0 && --m_batch > 0)
        return 1;
    const char* fn = "CKxReport::EndBatch";
    CommitLocked(fn);
    ReopenLocked(fn);
    if (RetryDueLocked())
        FlushBacklogLocked(fn);
    WriteMapLocked(fn);
    return m_backlog.empty() ? 1 : 0;
}

int CKxReport::Create(const char* folder, int storageDays)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    CommitLocked("CKxReport::Create");
    m_store.Close();
    m_folder = ResolveFolder(folder);
    m_days = storageDays < 0 ? 0 : storageDays;
    m_created = true;
    OpenLocked();
    return StartLocked("CKxReport::Create");
}

int CKxReport::Reset()
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (!m_created)
        return 0;
    CommitLocked("CKxReport::Reset");
    if (!m_store.IsOpen())
        OpenLocked(); // a new period tries at once, whatever the rhythm
    return StartLocked("CKxReport::Reset");
}

int CKxReport::StartLocked(const char* function)
{
    if (m_store.IsOpen())
        PurgeLocked();
    NewPeriodLocked();
    try {
        OnCreate();
    } catch (...) {
        CKxLogger::Log(0, KX_ERROR, this, function, "C++ Exception");
    }
    // The period with its sensors and kinds, then what waits, in one transaction; its map
    // after it in one of its own, so a full disk keeps the map out, not the events.
    if (m_store.IsOpen() && WriteHeldLocked(function))
        CommitLocked(function);
    WriteMapLocked(function);
    return m_store.IsOpen() ? 1 : 0;
}

void CKxReport::WriteMapLocked(const char* function)
{
    if (m_map.dib.empty() || !m_store.IsOpen() || m_period == 0 || m_pending || m_store.InTransaction()
        || m_map.period == m_period)
        return;
    const int64_t now = m_clock->MonotonicMs();
    if (m_mapFailing && now - m_mapRetryAt < 0)
        return;
    const CKxReportStore::Result r =
        m_store.SetBackground(m_period, m_map.stored, m_map.dib.data(), m_map.dib.size(), kMapSpareBytes);
    if (r == CKxReportStore::Ok) {
        m_map.period = m_period;
        AfterCommitLocked();
        if (m_mapFailing) {
            m_mapFailing = false;
            CKxLogger::Log(0, KX_INFO, this, function, "The map picture of period %lld is stored",
                           static_cast<long long>(m_period));
        }
        return;
    }
    if (r == CKxReportStore::Damaged) {
        HandleLocked(r, function, "background");
        return;
    }
    m_store.Checkpoint(); // the journal's room the failed write took
    m_mapRetryAt = now + kRetryMs;
    if (m_mapFailing)
        return;
    m_mapFailing = true;
    CKxLogger::Log(0, KX_ERROR, this, function, "The map picture of period %lld is not stored, the events are: %s",
                   static_cast<long long>(m_period), m_store.LastError().c_str());
}

void CKxReport::SetMaxStoreTime(int days)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_days = days < 0 ? 0 : days;
    CommitLocked("CKxReport::SetMaxStoreTime");
    PurgeLocked();
}

int CKxReport::GetMaxStoreTime() const
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return m_days;
}

int64_t CKxReport::Purge()
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return PurgeLocked();
}

int64_t CKxReport::PurgeLocked()
{
    if (m_days <= 0 || !m_store.IsOpen())
        return 0; // 0 days keeps everything
    CommitLocked("CKxReport::Purge");
    const uint64_t now = NowLocked();
    const uint64_t span = static_cast<uint64_t>(m_days) * kTicksPerDay;
    if (now <= span)
        return 0;
    int64_t removed = 0;
    if (!HandleLocked(m_store.Purge(now - span, m_period, removed), "CKxReport::Purge", "purge"))
        return 0;
    if (removed != 0)
        CKxLogger::Log(4, KX_INFO, this, "CKxReport::Purge", "%lld events older than %d days removed",
                       static_cast<long long>(removed), m_days);
    return removed;
}

int CKxReport::OnFilter(BYTE kind, const char* name)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    const std::string n = name ? name : "";
    if (m_pending) {
        // Written with the period; one name a kind, the last one counts.
        auto& filters = m_pending->filters;
        auto it = std::find_if(filters.begin(), filters.end(), [&](const REPORT_FILTER& f) { return f.kind == kind; });
        if (it != filters.end())
            it->name = n;
        else
            filters.push_back(REPORT_FILTER{kind, n});
        if (!m_periodInTx)
            return m_store.IsOpen() ? 1 : 0;
    }
    if (!m_store.IsOpen() || m_period == 0)
        return 0;
    return SideLocked(m_store.AddFilter(m_period, kind, n), "CKxReport::OnFilter", "filter") ? 1 : 0;
}

int CKxReport::OnSensor(const char* name, float x, float y)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    const int index = m_sensorIndex++; // the glue names the sensors in index order
    const std::string n = name ? name : "";
    if (m_pending) {
        m_pending->sensors.push_back(REPORT_SENSOR{index, n, x, y});
        if (!m_periodInTx)
            return m_store.IsOpen() ? 1 : 0;
    }
    if (!m_store.IsOpen() || m_period == 0)
        return 0;
    return SideLocked(m_store.AddSensor(m_period, index, n, x, y), "CKxReport::OnSensor", "sensor") ? 1 : 0;
}

int CKxReport::StoreEvent(const SYSTEMTIME* time, BYTE kind, int withSensor, WORD sensorIndex, int withPosition,
                          float x, float y, LARGE_INTEGER* key, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    const int r = StoreEventV(time, kind, withSensor, sensorIndex, withPosition, x, y, key, format, args);
    va_end(args);
    return r;
}

int CKxReport::StoreEventV(const SYSTEMTIME* time, BYTE kind, int withSensor, WORD sensorIndex, int withPosition,
                           float x, float y, LARGE_INTEGER* key, const char* format, va_list args)
{
    if (key)
        key->QuadPart = 0;
    REPORT_EVENT ev;
    if (format) {
        char buf[kMaxText + 1];
        const int n = std::vsnprintf(buf, sizeof buf, format, args);
        if (n > 0)
            ev.text.assign(buf, static_cast<size_t>(n) < sizeof buf ? static_cast<size_t>(n) : kMaxText);
    }
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    ev.stored = NowLocked();
    ev.time = time ? plat::FileTimeToU64(plat::SystemTimeToFileTime(*time)) : 0;
    if (ev.time == 0) {
        CKxLogger::Log(0, KX_WARNING, this, "CKxReport::StoreEvent", "No valid event time: the storage time is used");
        ev.time = ev.stored;
    }
    ev.kind = kind;
    ev.withSensor = withSensor != 0;
    ev.sensor = sensorIndex;
    ev.withPosition = withPosition != 0;
    ev.x = x;
    ev.y = y;
    ev.period = m_pending ? 0 : m_period; // 0: the current period, once it is in the file
    TAKEN t;
    t.ev = std::move(ev);
    return TakeLocked(std::move(t), key);
}

int CKxReport::StoreBackground(CKxImageDIB& image)
{
    std::vector<uint8_t> bytes;
    {
        CKxLock il(image.GetLock());
        const size_t n = image.GetSize();
        if (n == 0 || image.m_pBuffer == nullptr)
            return 0;
        bytes.assign(image.m_pBuffer, image.m_pBuffer + n);
    }
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (!m_created)
        return 0;
    // A map redrawn as it was is no new picture.
    if (bytes != m_map.dib) {
        m_map.dib = std::move(bytes);
        m_map.stored = NowLocked();
        m_map.period = 0;
    }
    WriteMapLocked("CKxReport::StoreBackground");
    return m_store.IsOpen() ? 1 : 0;
}

int CKxReport::StoreImage(CKxImageJPEG& image, const LARGE_INTEGER* key)
{
    if (key == nullptr || key->QuadPart <= 0)
        return 0;
    std::vector<uint8_t> bytes;
    {
        CKxLock il(image.m_cs);
        if (image.m_pBuffer == nullptr || image.m_nLength <= 0)
            return 0;
        bytes.assign(image.m_pBuffer, image.m_pBuffer + image.m_nLength);
    }
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    const char* fn = "CKxReport::StoreImage";
    ReopenLocked(fn);
    const int64_t k = RealKeyLocked(key->QuadPart);
    PICTURE picture{NowLocked(), std::move(bytes)};
    const size_t size = picture.jpeg.size();
    // A picture of an event not in the file yet waits with it; held ones are bounded.
    TAKEN* of = nullptr;
    for (TAKEN& t : m_backlog)
        if (!t.eventStored && t.ev.key == k) {
            of = &t;
            break;
        }
    if (!of && k >= kStandInKey) {
        // Its event was dropped while it waited: the picture goes with it.
        ++m_lostPictures;
        return 0;
    }
    const bool hold = of || !m_store.IsOpen() || !RetryDueLocked();
    if (hold && m_pictureBytes + size > kMaxHeldPictureBytes) {
        ++m_lostPictures;
        return 0;
    }
    m_pictureBytes += size;
    if (of) {
        of->pictures.push_back(std::move(picture));
        return 1;
    }
    TAKEN t;
    t.ev.key = k;
    t.eventStored = true;
    // Into the open transaction (or one of its own), behind what is held.
    if (hold || !WriteHeldLocked(fn)) {
        t.pictures.push_back(std::move(picture));
        HoldLocked(std::move(t));
        return 1;
    }
    const CKxReportStore::Result r = m_store.AddImage(k, picture.stored, picture.jpeg.data(), size);
    if (r == CKxReportStore::NotFound) {
        m_pictureBytes -= size;
        ++m_lostPictures;
        CKxLogger::Log(0, KX_ERROR, this, fn, "image failed: %s", m_store.LastError().c_str());
        if (m_batch == 0)
            CommitLocked(fn);
        return 0;
    }
    t.pictures.push_back(std::move(picture));
    if (r != CKxReportStore::Ok) {
        HoldLocked(std::move(t));
        FailLocked(r, fn);
        return 1;
    }
    m_written.push_back(std::move(t));
    if (m_batch == 0)
        CommitLocked(fn);
    return 1;
}

bool CKxReport::IsStoreOpen() const
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return m_store.IsOpen();
}

std::string CKxReport::GetStorePath() const
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return m_store.Path();
}

int64_t CKxReport::GetPeriod() const
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return m_period;
}

size_t CKxReport::GetBacklog() const
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    size_t n = 0;
    for (const TAKEN& t : m_backlog)
        n += t.eventStored ? 0 : 1;
    return n;
}

bool CKxReport::ReadEvents(std::vector<REPORT_EVENT>& out, int64_t afterKey, int limit)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return HandleLocked(m_store.ReadEvents(afterKey, limit, out), "CKxReport::ReadEvents", "read");
}

bool CKxReport::SearchEvents(const REPORT_QUERY& query, std::vector<REPORT_EVENT>& out)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return HandleLocked(m_store.SearchEvents(query, out), "CKxReport::SearchEvents", "search");
}

bool CKxReport::GetLastPeriod(int64_t& period)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return HandleLocked(m_store.LastPeriod(period), "CKxReport::GetLastPeriod", "period");
}

int64_t CKxReport::CountEvents()
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    int64_t n = 0;
    return HandleLocked(m_store.CountEvents(n), "CKxReport::CountEvents", "count") ? n : -1;
}

bool CKxReport::ReadImages(int64_t key, std::vector<std::vector<uint8_t>>& jpegs)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return HandleLocked(m_store.ReadImages(key, jpegs), "CKxReport::ReadImages", "images");
}

bool CKxReport::ReadBackground(int64_t period, std::vector<uint8_t>& dib)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return HandleLocked(m_store.ReadBackground(period, dib), "CKxReport::ReadBackground", "background");
}

bool CKxReport::ReadSensors(int64_t period, std::vector<REPORT_SENSOR>& out)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return HandleLocked(m_store.ReadSensors(period, out), "CKxReport::ReadSensors", "sensors");
}

bool CKxReport::ReadFilters(int64_t period, std::vector<REPORT_FILTER>& out)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return HandleLocked(m_store.ReadFilters(period, out), "CKxReport::ReadFilters", "filters");
}
