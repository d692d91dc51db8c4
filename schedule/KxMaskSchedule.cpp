// "ovra_hzmask.dat", all integers little-endian:
//   "OVHZ"              magic
//   u32 version         1
//   u32 count           entries
//   count times:        i32 sensor index (>= 0), u16 n (<= 259), n bytes of the sensor's
//                       name (no NUL), u8 days (1..127), u8 hour (0..23),
//                       u8 minute (0..59), u8 state (0..31), u8 apply (1..31)
//   u32 crc             CRC-32 of every byte before it
// A file that breaks any of these is refused whole.
#include "schedule/KxMaskSchedule.h"

#include "core/base/KxLogger.h"
#include "platform/Clock.h"
#include "platform/Files.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <tuple>
#include <unistd.h>

// Keeps a weekly list of hidden-zone switches, stores it in a checksummed file and sends each
// switch out as a request when its minute comes. Load and the editing methods fill m_entries and
// keep m_lastFired the same length, index for index, so that OnTimer can tell what has already
// fired. The first OnTimer call goes through CatchUp to restore the state earlier switches left;
// later calls walk the minutes passed since the last one. Both paths build their request in Fire
// and hand it to MaskSwitch. A refused Load is remembered, so that Save does not overwrite a file
// whose content was never taken in.
KX_BUILD_STAMP();

namespace {

constexpr uint8_t kMagic[4] = {'O', 'V', 'H', 'Z'};
constexpr uint32_t kVersion = 1;
// Index, name length and the five trailing bytes: 11 bytes for an entry with an empty name.
constexpr size_t kMinEntry = 4 + 2 + 5;
constexpr size_t kMaxFile = 16u << 20;
constexpr uint64_t kTicksPerMinute = 600000000ull; // 100 ns units

// Shifting makes the byte order independent of the machine: 1 is written as 01 00 00 00.
void PutU32(std::vector<uint8_t>& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

uint32_t GetU32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16)
           | (static_cast<uint32_t>(p[3]) << 24);
}

// Minutes since 1601-01-01 of a local time; -1 for a time that is not one.
int64_t LocalMinute(const SYSTEMTIME& st)
{
    const FILETIME ft = plat::SystemTimeToFileTime(st);
    const uint64_t t = plat::FileTimeToU64(ft);
    // Zero ticks stands for a failed conversion, so the first minute of 1601 at exactly 00:00 also
    // gives -1.
    if (t == 0)
        return -1;
    return static_cast<int64_t>(t / kTicksPerMinute);
}

// 1601-01-01 was a Monday; Sunday is 0.
int DayOfWeek(int64_t minute) { return static_cast<int>((minute / 1440 + 1) % 7); }

// Bit 0 of days is Sunday. Minute 1830 is day 1 after the Monday start, so Tuesday (bit 2), and
// 390 minutes into it, so 06:30.
bool DueAt(const MASK_ENTRY& e, int64_t minute)
{
    const int inDay = static_cast<int>(minute % 1440);
    return (e.days & (1u << DayOfWeek(minute))) != 0 && e.hour == inDay / 60 && e.minute == inDay % 60;
}

} // namespace

CKxMaskSchedule::CKxMaskSchedule() = default;
CKxMaskSchedule::~CKxMaskSchedule() = default;

// This body ignores the request: with it, entries come due and are marked as fired but nothing is
// switched.
void CKxMaskSchedule::MaskSwitch(MASK_SWITCH* /*request*/) {}

int CKxMaskSchedule::Create()
{
    m_created = true;
    return 1;
}

// Parse, Add and Set all pass through here, so m_entries holds only entries that Serialize can
// write and Parse will accept again. A NUL in the name is refused because Fire copies it as a C
// string. State may be 0, which switches zones off, but apply must name at least one zone.
bool CKxMaskSchedule::IsValid(const MASK_ENTRY& e)
{
    return e.sensorIndex >= 0 && e.sensorName.size() < KX_MASK_NAME && e.sensorName.find('\0') == std::string::npos
           && e.days >= 1 && e.days <= 0x7F && e.hour <= 23 && e.minute <= 59 && e.state <= 0x1F && e.apply >= 1
           && e.apply <= 0x1F;
}

// An empty schedule takes 16 bytes; one entry with a three-letter name adds 4 + 2 + 3 + 5 = 14.
std::vector<uint8_t> CKxMaskSchedule::Serialize(const std::vector<MASK_ENTRY>& entries)
{
    std::vector<uint8_t> out(kMagic, kMagic + 4);
    PutU32(out, kVersion);
    PutU32(out, static_cast<uint32_t>(entries.size()));
    for (const MASK_ENTRY& e : entries) {
        PutU32(out, static_cast<uint32_t>(e.sensorIndex));
        const size_t n = e.sensorName.size();
        out.push_back(static_cast<uint8_t>(n));
        out.push_back(static_cast<uint8_t>(n >> 8));
        out.insert(out.end(), e.sensorName.begin(), e.sensorName.end());
        out.push_back(e.days);
        out.push_back(e.hour);
        out.push_back(e.minute);
        out.push_back(e.state);
        out.push_back(e.apply);
    }
    // The sum is computed before PutU32 appends it, so it covers exactly the bytes in front of it.
    PutU32(out, plat::Crc32(out.data(), out.size()));
    return out;
}

// Entries are gathered aside and moved to out only when the whole file has passed; on failure out
// is empty and why holds the reason.
bool CKxMaskSchedule::Parse(const uint8_t* data, size_t size, std::vector<MASK_ENTRY>& out, std::string& why)
{
    out.clear();
    // 16 bytes are magic, version, count and sum with no entries. The check also keeps size - 4
    // and the fixed header reads below within the data.
    if (size < 16 || data == nullptr) {
        why = "file too short";
        return false;
    }
    if (std::memcmp(data, kMagic, 4) != 0) {
        why = "not a schedule file";
        return false;
    }
    const size_t end = size - 4;
    if (GetU32(data + end) != plat::Crc32(data, end)) {
        why = "check sum does not match";
        return false;
    }
    if (GetU32(data + 4) != kVersion) {
        why = "unknown version";
        return false;
    }
    const uint32_t count = GetU32(data + 8);
    size_t pos = 12;
    // Bounds count before memory is reserved for it. In a 30-byte file end is 26, and (26 - 12) /
    // 11 = 1, so a count of 2 is refused here.
    if (count > kMaxEntries || count > (end - pos) / kMinEntry) {
        why = "entry count larger than the file";
        return false;
    }
    std::vector<MASK_ENTRY> parsed;
    parsed.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
        // pos never passes end, so this unsigned difference cannot wrap.
        if (end - pos < 6) {
            why = "entry cut short";
            return false;
        }
        MASK_ENTRY e;
        // A stored value above 0x7FFFFFFF turns negative here and is refused by IsValid.
        e.sensorIndex = static_cast<int32_t>(GetU32(data + pos));
        const size_t n = static_cast<size_t>(data[pos + 4]) | (static_cast<size_t>(data[pos + 5]) << 8);
        pos += 6;
        // Covers the name and the five bytes after it, which are then read without further checks.
        if (n >= KX_MASK_NAME || end - pos < n + 5) {
            why = "entry cut short";
            return false;
        }
        e.sensorName.assign(reinterpret_cast<const char*>(data + pos), n);
        pos += n;
        e.days = data[pos];
        e.hour = data[pos + 1];
        e.minute = data[pos + 2];
        e.state = data[pos + 3];
        e.apply = data[pos + 4];
        pos += 5;
        if (!IsValid(e)) {
            why = "entry " + std::to_string(i) + " out of range";
            return false;
        }
        parsed.push_back(std::move(e));
    }
    if (pos != end) {
        why = "bytes after the last entry";
        return false;
    }
    out = std::move(parsed);
    return true;
}

// Returns 1 only when a file was read and accepted; otherwise the schedule is left empty.
// m_lastMinute is not reset, so only entries loaded before the first OnTimer call are caught up.
int CKxMaskSchedule::Load(const char* path)
{
    m_entries.clear();
    m_lastFired.clear();
    m_modified = false;
    m_loadRefused = false;
    m_refusedPath.clear();
    if (path == nullptr)
        return 0;
    std::vector<uint8_t> bytes;
    if (!plat::ReadFile(path, bytes, kMaxFile)) {
        // An absent file is a normal start, not a refusal, so a later Save may create it.
        if (errno == ENOENT) {
            CKxLogger::Log(4, KX_INFO, this, "CKxMaskSchedule::Load", "No schedule file %s", path);
            return 0;
        }
        const int err = errno;
        CKxLogger::Log(0, KX_ERROR, this, "CKxMaskSchedule::Load", "Schedule file %s cannot be read: %s", path,
                       plat::FileErrorText(err));
        // Without this mark, the next Save would replace the unread file with the empty schedule.
        m_loadRefused = true;
        m_refusedPath = path;
        return 0;
    }
    std::string why;
    std::vector<MASK_ENTRY> entries;
    if (!Parse(bytes.data(), bytes.size(), entries, why)) {
        CKxLogger::Log(0, KX_ERROR, this, "CKxMaskSchedule::Load", "Schedule file %s refused: %s", path,
                       why.c_str());
        m_loadRefused = true;
        m_refusedPath = path;
        return 0;
    }
    m_entries = std::move(entries);
    // -1 matches no minute, so no entry counts as fired.
    m_lastFired.assign(m_entries.size(), -1);
    CKxLogger::Log(4, KX_INFO, this, "CKxMaskSchedule::Load", "%zu entries", m_entries.size());
    return 1;
}

int CKxMaskSchedule::Save(const char* path)
{
    if (path == nullptr)
        return 0;
    if (m_loadRefused && m_refusedPath == path) {
        // Nothing was edited since the refusal, so there is nothing worth replacing the file for.
        if (!m_modified) {
            CKxLogger::Log(0, KX_WARNING, this, "CKxMaskSchedule::Save",
                           "Schedule file %s was not read; left as it is", path);
            return 0;
        }
        const std::string aside = std::string(path) + ".bad";
        // ENOENT means the file has gone meanwhile and there is nothing to keep. After any other
        // failure the write is given up, as it would destroy the unread file.
        if (std::rename(path, aside.c_str()) != 0 && errno != ENOENT) {
            const int err = errno;
            CKxLogger::Log(0, KX_ERROR, this, "CKxMaskSchedule::Save", "Schedule file %s not moved aside: %s", path,
                           std::strerror(err));
            return 0;
        }
        CKxLogger::Log(0, KX_WARNING, this, "CKxMaskSchedule::Save", "Unread schedule file kept as %s",
                       aside.c_str());
        // Cleared once the old file is aside; otherwise the next Save would move the good file
        // over the kept one.
        m_loadRefused = false;
        m_refusedPath.clear();
    }
    const std::vector<uint8_t> bytes = Serialize(m_entries);
    if (!plat::WriteFileAtomic(path, bytes)) {
        const int err = errno;
        CKxLogger::Log(0, KX_ERROR, this, "CKxMaskSchedule::Save", "Schedule file %s not written: %s", path,
                       std::strerror(err));
        return 0;
    }
    // Reset only after a successful write, so a failed Save leaves the edits marked as unsaved.
    m_modified = false;
    return 1;
}

bool CKxMaskSchedule::Add(const MASK_ENTRY& entry)
{
    if (!IsValid(entry) || m_entries.size() >= kMaxEntries) {
        CKxLogger::Log(0, KX_ERROR, this, "CKxMaskSchedule::Add", "Entry for sensor %d refused", entry.sensorIndex);
        return false;
    }
    m_entries.push_back(entry);
    // Grows together with m_entries, as OnTimer uses one index for both.
    m_lastFired.push_back(-1);
    m_modified = true;
    return true;
}

bool CKxMaskSchedule::Set(size_t i, const MASK_ENTRY& entry)
{
    if (i >= m_entries.size() || !IsValid(entry)) {
        CKxLogger::Log(0, KX_ERROR, this, "CKxMaskSchedule::Set", "Entry %zu refused", i);
        return false;
    }
    m_entries[i] = entry;
    // The old mark belonged to the replaced entry, whose time may have been different.
    m_lastFired[i] = -1;
    m_modified = true;
    return true;
}

bool CKxMaskSchedule::Remove(size_t i)
{
    if (i >= m_entries.size())
        return false;
    m_entries.erase(m_entries.begin() + static_cast<std::ptrdiff_t>(i));
    m_lastFired.erase(m_lastFired.begin() + static_cast<std::ptrdiff_t>(i));
    m_modified = true;
    return true;
}

void CKxMaskSchedule::Clear()
{
    // Clearing an empty schedule is no change: after a refused Load, Clear and then Save still
    // leave the file alone.
    m_modified = m_modified || !m_entries.empty();
    m_entries.clear();
    m_lastFired.clear();
}

// apply is passed separately because CatchUp may want only some of the entry's zones. With state 5
// and apply 7, zones 0 and 2 are requested on, zone 1 off, and zones 3 and 4 have apply 0.
void CKxMaskSchedule::Fire(size_t i, int64_t minute, BYTE apply, bool caughtUp)
{
    const MASK_ENTRY& e = m_entries[i];
    MASK_SWITCH req;
    req.index = e.sensorIndex;
    std::snprintf(req.name, sizeof req.name, "%s", e.sensorName.c_str());
    for (int z = 0; z < KX_MASK_ZONES; ++z) {
        req.state[z] = (e.state >> z) & 1;
        req.apply[z] = (apply >> z) & 1;
    }
    // The minute the entry was due, which may lie well before the tick that sends it.
    req.due = plat::FileTimeToSystemTime(plat::U64ToFileTime(static_cast<uint64_t>(minute) * kTicksPerMinute));
    req.caughtUp = caughtUp ? 1 : 0;
    MaskSwitch(&req);
}

// A start must not change what the sensors hide: each zone takes the state its latest
// switch left it in. The schedule repeats weekly, so the last 7 days hold that switch.
void CKxMaskSchedule::CatchUp(int64_t minute)
{
    struct Latest
    {
        int64_t minute = -1;
        size_t entry = 0;
    };
    // (sensor index, sensor name, zone): an entry under a stale name must not hide the
    // latest switch of the sensor now at that index.
    std::map<std::tuple<int, std::string, int>, Latest> latest;
    // Zones that an entry switches in this very minute are left out, since OnTimer fires that
    // entry right after the catch-up.
    std::set<std::tuple<int, std::string, int>> switchedNow;
    const int64_t today = minute - minute % 1440;
    for (size_t i = 0; i < m_entries.size(); ++i) {
        const MASK_ENTRY& e = m_entries[i];
        int64_t last = -1;
        // Looks at eight dates, as today's time may still lie ahead: on Wednesday at 08:00, an
        // entry for Wednesdays at 09:00 last fired seven days ago.
        for (int64_t day = today; day >= today - 7 * 1440 && last < 0; day -= 1440) {
            const int64_t m = day + e.hour * 60 + e.minute;
            if (m < minute && DueAt(e, m))
                last = m;
        }
        const bool now = DueAt(e, minute);
        for (int z = 0; z < KX_MASK_ZONES; ++z) {
            if (!((e.apply >> z) & 1))
                continue;
            const auto key = std::make_tuple(e.sensorIndex, e.sensorName, z);
            if (now)
                switchedNow.insert(key);
            // Equal minutes: the later entry wins, as when they fire.
            Latest& l = latest[key];
            if (last >= 0 && last >= l.minute)
                l = {last, i};
        }
    }
    // One request per entry occurrence, for the zones it still decides.
    std::map<std::pair<int64_t, size_t>, BYTE> requests;
    // If entry 0 switched zones 0 and 1 at 06:00 and entry 1 switched zone 0 at 07:00, entry 0 is
    // requested with apply 2 and entry 1 with apply 1.
    for (const auto& [key, l] : latest)
        if (l.minute >= 0 && switchedNow.count(key) == 0)
            requests[{l.minute, l.entry}] |= static_cast<BYTE>(1u << std::get<2>(key));
    // The map is ordered by minute and then by entry, so requests go out in the order the switches
    // came due.
    for (const auto& [when, apply] : requests)
        if (when.second < m_entries.size()) // a call-back may edit the schedule
            Fire(when.second, when.first, apply, true);
}

void CKxMaskSchedule::OnTimer(const SYSTEMTIME* now)
{
    if (now == nullptr)
        return;
    const int64_t minute = LocalMinute(*now);
    // Further ticks within a minute already handled do nothing, so the timer may run more often
    // than once a minute.
    if (minute < 0 || minute == m_lastMinute)
        return;
    // Must run while m_lastMinute is still negative, which is what marks the first tick.
    if (m_lastMinute < 0)
        CatchUp(minute);
    // The minutes that came due since the last tick: only this one at the first tick
    // and after the clock went back.
    int64_t first = minute;
    // Limits the walk to kCatchUpMinutes minutes, the current one included. If that were 10 and
    // the last minute 100, a tick at 105 would start at 101, and one at 150 at 141.
    if (m_lastMinute >= 0 && minute > m_lastMinute)
        first = std::max(m_lastMinute + 1, minute - kCatchUpMinutes + 1);
    // Set before firing, so a call-back that calls OnTimer for the same minute returns at once.
    m_lastMinute = minute;
    for (int64_t m = first; m <= minute; ++m) {
        // By index: a call-back may edit the schedule.
        for (size_t i = 0; i < m_entries.size(); ++i) {
            // After the clock went back, minutes are walked again; an entry whose latest firing
            // was in minute m is not fired for it twice.
            if (m_lastFired[i] == m || !DueAt(m_entries[i], m))
                continue;
            // Marked before Fire, because the call-back may remove entries and i may no longer be
            // valid afterwards.
            m_lastFired[i] = m;
            Fire(i, m, m_entries[i].apply, false);
        }
    }
}
