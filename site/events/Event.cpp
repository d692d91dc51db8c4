/*
 * Fills and reads event records and carries them from producers to a consumer through a bounded
 * ring. Posting claims a slot behind the newest record and writes it there; popping copies the
 * oldest out, wipes its slot and moves the read index on, with one mutex around both. The picture
 * pointer inside a capture record means ownership, so dropping such a record deletes the picture,
 * and a hand-over wipes the pointer left behind.
 */
#include "site/events/Event.h"

#include "core/base/KxLogger.h"
#include "platform/Clock.h"

#include <algorithm>
#include <cstdio>
#include <new>
#include <utility>

KX_BUILD_STAMP();

void SetEventText(EVENT& ev, std::string_view text)
{
    const size_t n = std::min<size_t>(text.size(), KX_EVENT_TEXT);
    std::memcpy(ev.text, text.data(), n);
    // The tail is cleared to the end of the 65-byte field: a 3-character text leaves 62 zero
    // bytes, and a full 64 still leaves the terminator.
    std::memset(ev.text + n, 0, sizeof ev.text - n);
}

CEventPicture* GetCapturePicture(const EVENT& ev)
{
    if (ev.kind != EVENT_CAPTURE_DONE)
        return nullptr;
    return GetEventPayload<CEventPicture*>(ev);
}

std::unique_ptr<CEventPicture> TakeCapturePicture(EVENT& ev)
{
    // The pointer in the record is nulled once the unique_ptr holds it, so a second take gets null
    // instead of freeing twice. Records of other kinds keep their payload untouched.
    std::unique_ptr<CEventPicture> picture(GetCapturePicture(ev));
    if (picture)
        SetEventPayload<CEventPicture*>(ev, nullptr);
    return picture;
}

void FormatEvent(const EVENT* ev, std::string& out)
{
    const SYSTEMTIME st = plat::FileTimeToSystemTime(ev->time);
    const std::string_view text = GetEventText(*ev);
    char buf[32 + KX_EVENT_TEXT + 1];
    std::snprintf(buf, sizeof buf, "%02hu/%02hu/%04hu %02hu:%02hu:%02hu %.*s", st.wMonth, st.wDay, st.wYear,
                  st.wHour, st.wMinute, st.wSecond, static_cast<int>(text.size()), text.data());
    out = buf;
}

void GetLocalFileTime(FILETIME& ft)
{
    ft = plat::SystemTimeToFileTime(plat::GetClock().LocalTime());
}

void BuildCaptureEvent(EVENT& ev, void* object, CEventPicture* picture)
{
    ClearEvent(ev);
    GetLocalFileTime(ev.time);
    ev.kind = EVENT_CAPTURE_DONE;
    ev.object = object;
    SetEventPayload<CEventPicture*>(ev, picture);
}

const char* GetEventFilterName(int kind)
{
    switch (kind) {
    case EVENT_ERRORS: return "Errors";
    case EVENT_SENSOR_SECURE: return "Sensor secure";
    case EVENT_SENSOR_TIMEOUT: return "Sensor timeout";
    case EVENT_SENSOR_CONNECTED: return "Sensor connected";
    case EVENT_SENSOR_ALARM: return "Sensor alarm";
    case EVENT_SENSOR_POSTALARM: return "Sensor post-alarm";
    case EVENT_SYSTEM_RESET: return "System reset";
    case EVENT_SOCKET_COMMUNICATION: return "Socket communication";
    case EVENT_MANUAL_CAPTURE: return "Manual capture";
    case EVENT_RESET_BY_CCC: return "Reset by CCC";
    case EVENT_KXS_POWER: return "KXS power";
    case EVENT_FULL_SYSTEM_REPAIR: return "Full system repair";
    case EVENT_KXS_AUTO_RESET: return "KXS auto reset";
    default: return nullptr;
    }
}

CEventQueue::CEventQueue(int capacity) : m_nCapacity(std::max(capacity, 1))
{
    CKxLogger::Log(4, KX_INFO, this, "CEventQueue::CEventQueue", "%s", "");
}

CEventQueue::~CEventQueue()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Pictures of records nobody took out are ours to free.
        for (int i = 0; i < m_nCount; ++i)
            TakeCapturePicture(SlotLocked(i));
        m_overflow.Report(this, "CEventQueue::~CEventQueue");
    }
    CKxLogger::Log(4, KX_INFO, this, "CEventQueue::~CEventQueue", "%s", "");
}

EVENT* CEventQueue::FreeSlotLocked()
{
    if (m_nCount < m_nSlots)
        return &SlotLocked(m_nCount);
    constexpr int kFirstSlots = 64;
    // Sizes double from 64 and stop at the most records allowed: capacity 1000 gives 64, 128, 256,
    // 512, 999. Callers have checked that the ring is not full, so the size chosen here is larger
    // than the old one.
    const int slots = std::min(m_nCapacity - 1, std::max(kFirstSlots, 2 * m_nSlots));
    std::unique_ptr<EVENT[]> ring(new (std::nothrow) EVENT[static_cast<size_t>(slots)]);
    if (!ring)
        return nullptr;
    // Records are unrolled oldest first into slots 0 onwards, which is why the read index restarts
    // at 0. m_nSlots and m_nRead must not change before this loop, because SlotLocked uses both.
    for (int i = 0; i < m_nCount; ++i)
        ring[static_cast<size_t>(i)] = SlotLocked(i);
    m_pRing = std::move(ring);
    m_nSlots = slots;
    m_nRead = 0;
    return &SlotLocked(m_nCount);
}

int CEventQueue::Post(BYTE kind, BYTE subState, WORD index, DWORD param, COLORREF color)
{
    return Post(kind, subState, index, param, color, "%s", "");
}

int CEventQueue::Post(BYTE kind, BYTE subState, WORD index, DWORD param, COLORREF color, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    const int result = PostV(kind, subState, index, param, color, format, args);
    va_end(args);
    return result;
}

int CEventQueue::PostV(BYTE kind, BYTE subState, WORD index, DWORD param, COLORREF color, const char* format,
                       va_list args)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Full and out of memory end alike: the drop is counted and 0 returned.
    EVENT* slot = IsFullLocked() ? nullptr : FreeSlotLocked();
    if (!slot) {
        m_overflow.NoteDrop(this, "CEventQueue::Post", m_nCapacity - 1);
        return 0;
    }
    m_overflow.NoteStore(this, "CEventQueue::Post");
    EVENT& ev = *slot;
    ClearEvent(ev);
    ev.kind = kind;
    ev.subState = subState;
    ev.index = index;
    ev.param = param;
    ev.color = color;
    if (format)
        std::vsnprintf(ev.text, KX_EVENT_TEXT + 1, format, args); // cuts at 64 and terminates
    // Stamped while the lock is held, so the clock is read in the order the records are queued.
    GetLocalFileTime(ev.time);
    ++m_nCount;
    return 1;
}

int CEventQueue::Push(const EVENT* ev)
{
    if (!ev)
        return 0;
    std::unique_lock<std::mutex> lock(m_mutex);
    EVENT* slot = IsFullLocked() ? nullptr : FreeSlotLocked();
    if (!slot) {
        m_overflow.NoteDrop(this, "CEventQueue::Push", m_nCapacity - 1);
        // The picture's destructor belongs to a derived class, so it runs after the lock is
        // released and cannot hold up other threads at the mutex.
        lock.unlock();
        delete GetCapturePicture(*ev);
        return 0;
    }
    m_overflow.NoteStore(this, "CEventQueue::Push");
    *slot = *ev;
    slot->text[KX_EVENT_TEXT] = 0;
    ++m_nCount;
    return 1;
}

int CEventQueue::PostCapture(void* object, CEventPicture* picture)
{
    EVENT ev;
    BuildCaptureEvent(ev, object, picture);
    return Push(&ev);
}

int CEventQueue::Pop(EVENT* ev)
{
    if (!ev)
        return 0;
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_nCount == 0)
        return 0;
    EVENT& oldest = SlotLocked(0);
    *ev = oldest;
    ClearEvent(oldest); // the picture now belongs to the caller alone
    // A queued record implies an allocated ring, so m_nSlots is above 0 here. With 64 slots, index
    // 63 is followed by 0.
    m_nRead = (m_nRead + 1) % m_nSlots;
    --m_nCount;
    return 1;
}

int CEventQueue::GetCount() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_nCount;
}

int64_t CEventQueue::GetLost() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_overflow.GetLost();
}
