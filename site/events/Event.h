// The one record every producer posts, and the ring it travels in.
#pragma once

#include "core/base/KxOverflow.h"
#include "platform/WinTypes.h"

#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <type_traits>

enum : BYTE {
    EVENT_ERRORS = 1,
    EVENT_SENSOR_SECURE = 2,
    EVENT_SENSOR_TIMEOUT = 3,
    EVENT_SENSOR_CONNECTED = 4,
    EVENT_SENSOR_ALARM = 5,
    EVENT_SENSOR_POSTALARM = 6,
    EVENT_SENSOR_NOTICE = 7,
    EVENT_SYSTEM_RESET = 8,
    EVENT_HOST_REQUEST = 11,
    EVENT_HOST_SWITCH = 12,
    EVENT_LOGON = 13,
    EVENT_GPRU_COMMAND = 15,
    EVENT_GPRU_RESULT = 16,
    EVENT_SOCKET_COMMUNICATION = 17,
    EVENT_PATROL = 18,
    EVENT_MANUAL_CAPTURE = 20,
    EVENT_CAPTURE_DONE = 21,
    EVENT_DEMO_TARGET = 22,
    EVENT_RESET_BY_CCC = 23,
    EVENT_KXS_POWER = 24,
    EVENT_FULL_SYSTEM_REPAIR = 25,
    EVENT_KXS_AUTO_RESET = 26,
};

inline constexpr int KX_EVENT_TEXT = 64;
inline constexpr int KX_EVENT_PAYLOAD = 32;
inline constexpr int KX_EVENT_QUEUE_SIZE = 10000;

// The picture a kind-21 record carries. The record owns it: whoever takes the record
// out of a queue takes the picture with it, and a queue that drops or still holds the
// record deletes it.
class CEventPicture
{
public:
    virtual ~CEventPicture() = default;
};

// In-memory record only (never written to a file or a wire), so its size is free.
// Zero-filled before a producer sets the fields its kind uses.
struct EVENT
{
    BYTE kind;
    FILETIME time;
    COLORREF color;
    char text[KX_EVENT_TEXT + 1]; // at most 64 characters; the last byte is always 0
    DWORD mark;
    int64_t reportKey;
    BYTE reserved[20];
    BYTE subState;
    WORD index;
    DWORD param;
    void* object;
    BYTE payload[KX_EVENT_PAYLOAD];
};
static_assert(std::is_trivially_copyable_v<EVENT>);

// Target payload of kind 5 (KXS and TQM sensors): the record the KXS device reports.
struct EVENT_TARGET
{
    BYTE head;   // 0 master, 1 slave, 111 Doppler
    BYTE kind;   // 0 normal, 4 wide, 111 Doppler
    BYTE pad[6];
    double angle;    // degrees from the sensor's own zero direction
    double distance; // metres
    BYTE rest[8];
};
static_assert(sizeof(EVENT_TARGET) == KX_EVENT_PAYLOAD);

// Payload of kind 22, the simulated demo target.
struct EVENT_DEMO
{
    double distance;
    double angle; // whole degrees 0..359
    BYTE rest[16];
};
static_assert(sizeof(EVENT_DEMO) == KX_EVENT_PAYLOAD);

inline void ClearEvent(EVENT& ev) { std::memset(static_cast<void*>(&ev), 0, sizeof ev); }

template <class T>
void SetEventPayload(EVENT& ev, const T& value)
{
    static_assert(std::is_trivially_copyable_v<T> && sizeof(T) <= KX_EVENT_PAYLOAD);
    std::memcpy(ev.payload, &value, sizeof(T));
}
template <class T>
T GetEventPayload(const EVENT& ev)
{
    static_assert(std::is_trivially_copyable_v<T> && sizeof(T) <= KX_EVENT_PAYLOAD);
    T value;
    std::memcpy(&value, ev.payload, sizeof(T));
    return value;
}

// Text bounded by its field, whatever a producer wrote into it.
inline std::string_view GetEventText(const EVENT& ev) { return {ev.text, ::strnlen(ev.text, KX_EVENT_TEXT)}; }
// Copies at most 64 characters and terminates.
void SetEventText(EVENT& ev, std::string_view text);

// The picture of a kind-21 record (still owned by the record) and its hand-over.
CEventPicture* GetCapturePicture(const EVENT& ev);
std::unique_ptr<CEventPicture> TakeCapturePicture(EVENT& ev);

// The event list's row text: "MM/DD/YYYY hh:mm:ss text".
void FormatEvent(const EVENT* ev, std::string& out);
// Now, as local time.
void GetLocalFileTime(FILETIME& ft);
// Zero-filled kind-21 record stamped now; the record takes the picture.
void BuildCaptureEvent(EVENT& ev, void* object, CEventPicture* picture);
// Name of the kind in the report's filter list, or nullptr for kinds it does not list.
const char* GetEventFilterName(int kind);

// Mutex ring of fixed records; a queue of capacity N holds at most N - 1 of them.
// Any thread may put records in; one consumer takes them out. The ring grows to the
// most records ever queued at once, not to the capacity: every line has a queue of
// 10000 records (1.7 MB), and a quiet line never holds more than a few.
class CEventQueue
{
public:
    explicit CEventQueue(int capacity);
    ~CEventQueue();
    CEventQueue(const CEventQueue&) = delete;
    CEventQueue& operator=(const CEventQueue&) = delete;

    // Builds a record with an empty text. 1, or 0 when the ring is full.
    int Post(BYTE kind, BYTE subState, WORD index, DWORD param, COLORREF color);
    // Builds a record whose text is formatted and cut to 64 characters.
    int Post(BYTE kind, BYTE subState, WORD index, DWORD param, COLORREF color, const char* format, ...)
        __attribute__((format(printf, 7, 8)));
    int PostV(BYTE kind, BYTE subState, WORD index, DWORD param, COLORREF color, const char* format,
              va_list args) __attribute__((format(printf, 7, 0)));
    // Copies a complete record in. A kind-21 record's picture goes with it, also when
    // the ring is full (it is deleted then).
    int Push(const EVENT* ev);
    // Kind-21 record; the queue takes the picture in every case.
    int PostCapture(void* object, CEventPicture* picture);
    // 1 and the oldest record, or 0 and the destination untouched.
    int Pop(EVENT* ev);

    int GetCapacity() const { return m_nCapacity; }
    int GetCount() const;
    int64_t GetLost() const;

private:
    bool IsFullLocked() const { return m_nCount >= m_nCapacity - 1; }
    // The slot of the queued record i (0 the oldest).
    EVENT& SlotLocked(int i) const { return m_pRing[static_cast<size_t>((m_nRead + i) % m_nSlots)]; }
    // A slot for one more record, the ring grown when it has none free; null when no
    // memory could be had.
    EVENT* FreeSlotLocked();

    int m_nCapacity;
    std::unique_ptr<EVENT[]> m_pRing; // m_nSlots records, only the queued ones meaningful
    int m_nSlots = 0;
    int m_nRead = 0;
    int m_nCount = 0;
    mutable std::mutex m_mutex;
    CKxOverflow m_overflow; // under m_mutex
};
