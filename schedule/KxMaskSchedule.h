// The hidden-zone schedule: planned switches of hidden zones 1 to 5 of the KXS
// sensors, their file and their clock. Requests come back through MaskSwitch, on the
// caller's thread, inside OnTimer.
#pragma once

#include "platform/WinTypes.h"

#include <cstdint>
#include <string>
#include <vector>

inline constexpr int KX_MASK_ZONES = 5;
inline constexpr int KX_MASK_NAME = 260;

// One KXS sensor of the site as the editor lists it, in sensor-list order.
struct CKxMaskScheduleKxs
{
    int index = 0;                // position in the site's sensor list
    char name[KX_MASK_NAME] = {}; // the sensor's name
};

// The switch request handed to MaskSwitch.
struct MASK_SWITCH
{
    int index = 0;
    char name[KX_MASK_NAME] = {};
    int state[KX_MASK_ZONES] = {}; // non-zero: zone on
    int apply[KX_MASK_ZONES] = {}; // non-zero: the state is to be applied
    SYSTEMTIME due = {};           // local time the switch fell due (seconds 0)
    int caughtUp = 0;              // non-zero: fell due before the start, put in force at the first tick
};

// One planned switch: on the days of the week in days (bit 0 Sunday .. bit 6 Saturday)
// at hour:minute local time, the zones in apply (bit n: zone n + 1) are set as in state.
struct MASK_ENTRY
{
    int sensorIndex = 0;
    std::string sensorName; // at most 259 bytes; a sensor now under another name is skipped
    BYTE days = 0x7F;
    BYTE hour = 0;
    BYTE minute = 0;
    BYTE state = 0;
    BYTE apply = 0;
};

class CKxMaskSchedule
{
public:
    CKxMaskSchedule();
    virtual ~CKxMaskSchedule();
    CKxMaskSchedule(const CKxMaskSchedule&) = delete;
    CKxMaskSchedule& operator=(const CKxMaskSchedule&) = delete;

    // Called back inside OnTimer for each entry that falls due.
    virtual void MaskSwitch(MASK_SWITCH* request);

    // Non-zero: ready.
    int Create();
    // 1 when read; a missing file leaves an empty schedule (0); a damaged one is
    // refused (0, logged) and left where it is, and the schedule stays empty.
    int Load(const char* path);
    // Written to a temporary file and renamed into place. After a damaged file was
    // refused, an unedited schedule is not written over it; an edited one moves the
    // damaged file aside to "<path>.bad" first.
    int Save(const char* path);
    // Every 250 ms with the local time. Each entry fires once for each minute it falls
    // due; after a gap (a stalled tick, the clock set forward) the entries of up to the
    // last 60 minutes are caught up in time order; a clock set back (the autumn hour)
    // fires no entry twice for the same local minute.
    // The first tick first puts in force, for each sensor and zone, the state of its
    // latest switch due before that tick's minute (caughtUp set, oldest first), unless
    // an entry of the minute itself switches that zone; then that minute fires as usual.
    void OnTimer(const SYSTEMTIME* now);

    // Editing. Add and Set refuse an entry out of range (logged).
    bool Add(const MASK_ENTRY& entry);
    bool Set(size_t i, const MASK_ENTRY& entry);
    bool Remove(size_t i);
    void Clear();
    const std::vector<MASK_ENTRY>& GetEntries() const { return m_entries; }
    bool IsModified() const { return m_modified; }

    static bool IsValid(const MASK_ENTRY& e);
    // The file image; Parse checks every count and length against the bytes there.
    static std::vector<uint8_t> Serialize(const std::vector<MASK_ENTRY>& entries);
    static bool Parse(const uint8_t* data, size_t size, std::vector<MASK_ENTRY>& out, std::string& why);

    static constexpr size_t kMaxEntries = 100000;
    static constexpr int kCatchUpMinutes = 60;

private:
    void Fire(size_t i, int64_t minute, BYTE apply, bool caughtUp);
    void CatchUp(int64_t minute);

    std::vector<MASK_ENTRY> m_entries;
    std::vector<int64_t> m_lastFired; // local minute number each entry last fired at
    int64_t m_lastMinute = -1;        // local minute number of the last tick
    bool m_created = false;
    bool m_modified = false;
    bool m_loadRefused = false; // the file on disk is damaged and was not read
    std::string m_refusedPath;
};
