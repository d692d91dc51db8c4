#include "report/KxReport.h"

#include "core/base/KxLogger.h"
#include "core/gui/KxImageDIB.h"
#include "core/gui/KxImageJPEG.h"
#include "platform/Files.h"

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
    if (!m_backlog.empty())
        CKxLogger::Log(0, KX_ERROR, this, "CKxReport::~CKxReport", "%zu events were never stored",
                       m_backlog.size());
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

bool CKxReport::MoveAsideLocked()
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
    if (!plat::MakeDirs(m_folder)) {
        ReportLocked("CKxReport::Create", "Report folder " + m_folder + " cannot be created");
        return false;
    }
    const std::string path = plat::JoinPath(m_folder, kFileName);
    CKxReportStore::Result r = m_store.Open(path);
    if (r == CKxReportStore::Damaged) {
        ReportLocked("CKxReport::Create", "Report store " + path + " is damaged: " + m_store.LastError());
        if (!MoveAsideLocked())
            return false;
        r = m_store.Open(path);
    }
    if (r != CKxReportStore::Ok) {
        ReportLocked("CKxReport::Create", "Report store " + path + " cannot be opened: " + m_store.LastError());
        return false;
    }
    CKxLogger::Log(4, KX_INFO, this, "CKxReport::Create", "Report store %s", path.c_str());
    return true;
}

bool CKxReport::HandleLocked(CKxReportStore::Result r, const char* function, const char* what)
{
    if (r == CKxReportStore::Ok)
        return true;
    if (!m_store.IsOpen() && r == CKxReportStore::Failed)
        return false; // no store: already reported when it failed to open
    const std::string text = std::string(what) + " failed: " + m_store.LastError();
    if (r != CKxReportStore::Damaged) {
        CKxLogger::Log(0, KX_ERROR, this, function, "%s", text.c_str());
        return false;
    }
    // Found damaged while running: keep the file, go on in a fresh one.
    ReportLocked(function, "Report store " + m_store.Path() + " is damaged: " + text);
    if (MoveAsideLocked() && OpenLocked() && BeginPeriodLocked()) {
        try {
            OnCreate();
        } catch (...) {
            CKxLogger::Log(0, KX_ERROR, this, function, "C++ Exception");
        }
    }
    return false;
}

bool CKxReport::BeginPeriodLocked()
{
    m_sensorIndex = 0;
    int64_t period = 0;
    const CKxReportStore::Result r = m_store.BeginPeriod(NowLocked(), period);
    if (r != CKxReportStore::Ok) {
        m_period = 0;
        if (m_store.IsOpen())
            CKxLogger::Log(0, KX_ERROR, this, "CKxReport::BeginPeriod", "%s", m_store.LastError().c_str());
        return false;
    }
    m_period = period;
    return true;
}

void CKxReport::FlushBacklogLocked()
{
    if (m_dropped != 0) {
        CKxLogger::Log(0, KX_ERROR, this, "CKxReport::Flush", "%zu events were lost while the store was closed",
                       m_dropped);
        m_dropped = 0;
    }
    size_t stored = 0;
    while (!m_backlog.empty() && m_store.IsOpen()) {
        REPORT_EVENT& ev = m_backlog.front();
        ev.period = m_period;
        if (!HandleLocked(m_store.AddEvent(ev), "CKxReport::Flush", "held event"))
            break;
        m_backlog.pop_front();
        ++stored;
    }
    if (stored != 0)
        CKxLogger::Log(4, KX_INFO, this, "CKxReport::Flush", "%zu held events stored", stored);
}

int CKxReport::Create(const char* folder, int storageDays)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_store.Close();
    m_folder = ResolveFolder(folder);
    m_days = storageDays < 0 ? 0 : storageDays;
    m_created = true;
    if (OpenLocked()) {
        PurgeLocked();
        BeginPeriodLocked();
    }
    m_sensorIndex = 0;
    try {
        OnCreate();
    } catch (...) {
        CKxLogger::Log(0, KX_ERROR, this, "CKxReport::Create", "C++ Exception");
    }
    FlushBacklogLocked();
    return m_store.IsOpen() ? 1 : 0;
}

int CKxReport::Reset()
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (!m_created)
        return 0;
    if (!m_store.IsOpen())
        OpenLocked();
    if (m_store.IsOpen()) {
        PurgeLocked();
        BeginPeriodLocked();
    }
    m_sensorIndex = 0;
    try {
        OnCreate();
    } catch (...) {
        CKxLogger::Log(0, KX_ERROR, this, "CKxReport::Reset", "C++ Exception");
    }
    FlushBacklogLocked();
    return m_store.IsOpen() ? 1 : 0;
}

void CKxReport::SetMaxStoreTime(int days)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_days = days < 0 ? 0 : days;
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
    if (!m_store.IsOpen() || m_period == 0)
        return 0;
    return HandleLocked(m_store.AddFilter(m_period, kind, name ? name : ""), "CKxReport::OnFilter", "filter") ? 1 : 0;
}

int CKxReport::OnSensor(const char* name, float x, float y)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    const int index = m_sensorIndex++; // the glue names the sensors in index order
    if (!m_store.IsOpen() || m_period == 0)
        return 0;
    return HandleLocked(m_store.AddSensor(m_period, index, name ? name : "", x, y), "CKxReport::OnSensor", "sensor")
               ? 1
               : 0;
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
    ev.period = m_period;
    if (!m_backlog.empty())
        FlushBacklogLocked(); // the held events go first, in their order
    for (int attempt = 0; attempt < 2 && m_store.IsOpen() && m_backlog.empty(); ++attempt) {
        ev.period = m_period;
        if (HandleLocked(m_store.AddEvent(ev), "CKxReport::StoreEvent", "event")) {
            if (key)
                key->QuadPart = ev.key;
            return 1;
        }
    }
    // Held until a store opens again (the next period), so the history keeps it.
    if (m_backlog.size() >= kMaxBacklog) {
        m_backlog.pop_front();
        ++m_dropped;
    }
    ev.key = 0;
    m_backlog.push_back(std::move(ev));
    return 0;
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
    if (!m_store.IsOpen() || m_period == 0)
        return 0;
    return HandleLocked(m_store.SetBackground(m_period, NowLocked(), bytes.data(), bytes.size()),
                        "CKxReport::StoreBackground", "background")
               ? 1
               : 0;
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
    if (!m_store.IsOpen())
        return 0;
    return HandleLocked(m_store.AddImage(key->QuadPart, NowLocked(), bytes.data(), bytes.size()),
                        "CKxReport::StoreImage", "image")
               ? 1
               : 0;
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
    return m_backlog.size();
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
