/*
 * Translates between TQM request codes with their arguments and the short payloads on the bus, and
 * turns answers into events. A request is first measured and checked with ArgumentLength and
 * CheckArguments, then copied into TQM_STORE, from which BuildRequest can make the same bytes
 * again for a retry. ParseAnswer matches a reply to the request by address and wire code, tests
 * its length and fills a TQM_EVENT; ParseHeardAnswer does this for idle answers heard while
 * another master drives the bus. The event is written only when the result is Answer::Event. No
 * function here does I/O, and the store belongs to the caller.
 */
#include "drivers/tqm/KxTQMWire.h"

#include "core/base/KxLogger.h"

#include <cmath>
#include <cstring>

KX_BUILD_STAMP();

namespace tqmwire {

namespace {

using M = CKxNetMessageTQM;

int32_t ReadI32(const BYTE* p)
{
    // Built in unsigned arithmetic, so a top byte of 0x80 or more is not shifted into the sign of
    // an int.
    uint32_t v = static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
                 (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
    return static_cast<int32_t>(v);
}

WORD ReadU16(const BYTE* p)
{
    return static_cast<WORD>(p[0] | (p[1] << 8));
}

void PutI32(BYTE* p, int32_t v)
{
    uint32_t u = static_cast<uint32_t>(v);
    p[0] = static_cast<BYTE>(u);
    p[1] = static_cast<BYTE>(u >> 8);
    p[2] = static_cast<BYTE>(u >> 16);
    p[3] = static_cast<BYTE>(u >> 24);
}

void PutDouble(BYTE* p, double v)
{
    // memcpy because p need not be aligned for a double. The bytes keep the order of the machine,
    // unlike the integers above, which are written low byte first.
    std::memcpy(p, &v, 8);
}

double GetDouble(const BYTE* p)
{
    double v;
    std::memcpy(&v, p, 8);
    return v;
}

void SetEvent(TQM_EVENT& ev, int code, const void* args, int length)
{
    ev.code = code;
    ev.length = length;
    // Cleared first so that bytes of a longer earlier event do not remain behind a shorter one.
    // Callers must pass a length that fits ev.args.
    std::memset(ev.args, 0, sizeof(ev.args));
    if (length > 0)
        std::memcpy(ev.args, args, static_cast<size_t>(length));
}

// A list count from outside, bounded to what the list can hold.
int BoundCount(int32_t count, const char** note)
{
    if (count < 0)
    {
        if (note)
            *note = "negative list count taken as 0";
        return 0;
    }
    if (count > kMaxListEntries)
    {
        if (note)
            *note = "list count above 8 cut to 8";
        return kMaxListEntries;
    }
    return count;
}

int PutList(BYTE* out, const TQM_LIST& list)
{
    // Bounded here as well because the count sets the size of the copy. A list of two entries
    // takes 9 bytes, the count byte and two times four.
    int count = BoundCount(list.count, nullptr);
    out[0] = static_cast<BYTE>(count);
    std::memcpy(out + 1, list.entries, static_cast<size_t>(count) * 4);
    return 1 + count * 4;
}

// Count byte and entries; the count is at most 8 and must be backed by the bytes.
bool ParseList(const BYTE* data, int n, TQM_LIST& list, const char** note)
{
    if (n < 1)
    {
        if (note)
            *note = "list answer without a count";
        return false;
    }
    // A count above 8 is a damaged answer, even when enough bytes follow it.
    const int count = data[0];
    if (count > kMaxListEntries)
    {
        if (note)
            *note = "list answer count above 8";
        return false;
    }
    if (n < 1 + count * 4)
    {
        if (note)
            *note = "list answer shorter than its count";
        return false;
    }
    // All 36 bytes of the list go into the event, so the unused entries are zeroed rather than
    // left undefined.
    std::memset(&list, 0, sizeof(list));
    list.count = count;
    std::memcpy(list.entries, data + 1, static_cast<size_t>(count) * 4);
    return true;
}

// Minimum data bytes (after address and reply code) of each answer; -1 for lists.
int AnswerNeeds(int code)
{
    // These are lower limits: ParseAnswer accepts longer answers and ignores the rest.
    switch (code)
    {
    case M::CMD_BYTE_COMMAND: return 1;
    case M::CMD_BROADCAST_QUERY:
    case M::CMD_BROADCAST_SET: return 9;
    case M::CMD_GET_BLOCK:
    case M::CMD_SET_BLOCK: return 8;
    case M::CMD_GET_INFO: return 9;
    case M::CMD_RESET: return 0;
    case M::CMD_GET_VALUE:
    case M::CMD_SET_VALUE: return 4;
    case M::CMD_GET_LEVELS: return 4;
    case M::CMD_GET_FLAGS:
    case M::CMD_SET_FLAGS: return 1;
    case M::CMD_GET_READING:
    case M::CMD_GET_SETTING:
    case M::CMD_SET_SETTING: return 2;
    default: return -1;
    }
}

Answer ParseIdle(const BYTE* data, int n, TQM_EVENT& ev, const char** note)
{
    if (n < 1)
    {
        if (note)
            *note = "idle answer without an item";
        return Answer::Short;
    }
    // A complete item returns from its case; a break means too few bytes and leads to the Short
    // result below. An unknown item, whatever its length, is NoEvent and so still a good exchange
    // for the device.
    switch (data[0])
    {
    case 1: {
        if (n < 3)
            break;
        WORD v = ReadU16(data + 1);
        if (v > 1023)
        {
            // A detection lies on the sensor's line: never beyond its range.
            if (note)
                *note = "detection above full scale taken as 1023";
            v = 1023;
        }
        // Full scale 1023 gives exactly 1.0 and 341 gives one third.
        double fraction = v / 1023.0;
        SetEvent(ev, M::EVT_DETECTION, &fraction, 8);
        return Answer::Event;
    }
    case 2:
        if (n < 2)
            break;
        SetEvent(ev, M::EVT_STATUS_BYTE, data + 1, 1);
        return Answer::Event;
    case 3:
        if (n < 3)
            break;
        SetEvent(ev, M::EVT_STATUS_WORD, data + 1, 2);
        return Answer::Event;
    default:
        return Answer::NoEvent;
    }
    if (note)
        *note = "idle answer shorter than its item";
    return Answer::Short;
}

// At least address and reply code, from our address or 0.
bool IsFromUs(int address, const BYTE* payload, int length)
{
    return payload && length >= 2 && (payload[0] == static_cast<BYTE>(address & 0xFF) || payload[0] == 0);
}

bool IsOurs(int code, int address, const BYTE* payload, int length)
{
    // An answer must repeat the wire code: request 14 is answered with 13, the idle poll with 0.
    const int wire = code == kIdle ? 0 : code - 1;
    return IsFromUs(address, payload, length) && payload[1] == wire;
}

} // namespace

int16_t ScaleToI16(double x)
{
    double v = x * 10.0;
    // NaN fails both comparisons below, and casting it to an integer is undefined, so it is sorted
    // out first. The limits do the same for large values: 5000 becomes 32767, while 12.34 becomes
    // 123.
    if (std::isnan(v))
        return 0;
    if (v >= 32767.0)
        return 32767;
    if (v <= -32768.0)
        return -32768;
    return static_cast<int16_t>(v); // truncates toward zero
}

int ArgumentLength(int code)
{
    // 0 means a known request without arguments and -1 an unknown code; TakeRequest and
    // BuildRequest rely on the difference.
    switch (code)
    {
    case M::CMD_BYTE_COMMAND: return 4;
    case M::CMD_BROADCAST_QUERY:
    case M::CMD_BROADCAST_SET:
    case M::CMD_SET_BLOCK: return 12;
    case M::CMD_SET_VALUE: return 4;
    case M::CMD_SET_FLAGS: return 8;
    case M::CMD_SET_SETTING: return 16;
    case M::CMD_SET_LIST_A:
    case M::CMD_SET_LIST_B: return 36;
    default:
        return (code >= M::CMD_FIRST && code <= M::CMD_LAST) ? 0 : -1;
    }
}

const char* CheckArguments(int code, const BYTE* args)
{
    if (code == M::CMD_SET_LIST_A || code == M::CMD_SET_LIST_B)
    {
        const int32_t count = ReadI32(args);
        if (count < 0 || count > kMaxListEntries)
            return "list count outside 0..8";
    }
    return nullptr;
}

const char* StoreArguments(int code, const BYTE* args, TQM_STORE& store)
{
    const char* note = nullptr;
    switch (code)
    {
    // Requests with arguments of the same size share a field, which works because the device holds
    // one request at a time.
    case M::CMD_BYTE_COMMAND:
    case M::CMD_SET_VALUE: std::memcpy(store.value4, args, 4); break;
    case M::CMD_BROADCAST_QUERY:
    case M::CMD_BROADCAST_SET:
    case M::CMD_SET_BLOCK: std::memcpy(store.value12, args, 12); break;
    case M::CMD_SET_FLAGS: std::memcpy(store.flags8, args, 8); break;
    case M::CMD_SET_SETTING: std::memcpy(store.block16, args, 16); break;
    case M::CMD_SET_LIST_A:
    case M::CMD_SET_LIST_B: {
        TQM_LIST& list = code == M::CMD_SET_LIST_A ? store.listA : store.listB;
        std::memcpy(&list, args, 36);
        list.count = BoundCount(list.count, &note);
        break;
    }
    default: break;
    }
    return note;
}

int BuildRequest(int code, int address, const TQM_STORE& store, BYTE out[kMaxPayload])
{
    if (code != kIdle && ArgumentLength(code) < 0)
        return 0;
    int wire = code == kIdle ? 0 : code - 1;
    bool broadcast = code == M::CMD_BROADCAST_QUERY || code == M::CMD_BROADCAST_SET;
    out[0] = broadcast ? 0 : static_cast<BYTE>(address & 0xFF);
    out[1] = static_cast<BYTE>(wire);
    int n = 2;
    switch (code)
    {
    case M::CMD_BYTE_COMMAND: out[n++] = store.value4[0]; break;
    case M::CMD_BROADCAST_QUERY:
    case M::CMD_SET_BLOCK:
        // The 12 bytes are three ints, so offset 4 skips a, which is not sent for these two codes.
        std::memcpy(out + n, store.value12 + 4, 8); // b, c
        n += 8;
        break;
    case M::CMD_BROADCAST_SET:
        std::memcpy(out + n, store.value12 + 4, 8); // b, c, low byte of a
        n += 8;
        out[n++] = store.value12[0];
        break;
    case M::CMD_SET_VALUE:
        std::memcpy(out + n, store.value4, 4);
        n += 4;
        break;
    case M::CMD_SET_FLAGS: {
        int x = ReadI32(store.flags8);
        int y = ReadI32(store.flags8 + 4);
        // Any non-zero value sets its bit: x = 5, y = 0 gives 1, both set give 3.
        out[n++] = static_cast<BYTE>((x != 0 ? 1 : 0) | (y != 0 ? 2 : 0));
        break;
    }
    case M::CMD_SET_SETTING: {
        // Only the double is sent; the 8 bytes before it stay in the store and come back in the
        // answer event. 12.5 goes out as 125, bytes 0x7D 0x00.
        int16_t v = ScaleToI16(GetDouble(store.block16 + 8));
        out[n++] = static_cast<BYTE>(static_cast<uint16_t>(v));
        out[n++] = static_cast<BYTE>(static_cast<uint16_t>(v) >> 8);
        break;
    }
    case M::CMD_SET_LIST_A: n += PutList(out + n, store.listA); break;
    case M::CMD_SET_LIST_B: n += PutList(out + n, store.listB); break;
    default: break;
    }
    return n;
}

Answer ParseAnswer(int code, int address, const BYTE* payload, int length, TQM_STORE& store,
                   TQM_EVENT& ev, const char** note)
{
    if (note)
        *note = nullptr;
    if (!IsOurs(code, address, payload, length))
        return Answer::Rejected;
    const BYTE* data = payload + 2;
    int n = length - 2;
    if (code == kIdle)
        return ParseIdle(data, n, ev, note);

    // Lists are handled before the length table because their need depends on the count byte. The
    // event numbers do not follow the order of the codes, hence the array: code 19 picks index 2,
    // event 170.
    if (code >= M::CMD_GET_LIST_A && code <= M::CMD_SET_LIST_B)
    {
        TQM_LIST list;
        if (!ParseList(data, n, list, note))
            return Answer::Short;
        static constexpr int events[4] = {M::EVT_GET_LIST_A, M::EVT_SET_LIST_A, M::EVT_GET_LIST_B,
                                          M::EVT_SET_LIST_B};
        SetEvent(ev, events[code - M::CMD_GET_LIST_A], &list, 36);
        return Answer::Event;
    }

    int needs = AnswerNeeds(code);
    if (needs < 0)
        return Answer::Rejected;
    if (n < needs)
    {
        if (note)
            *note = "answer shorter than its kind";
        return Answer::Short;
    }

    BYTE buf[40] = {};
    switch (code)
    {
    case M::CMD_BYTE_COMMAND:
        PutI32(buf, data[0]);
        SetEvent(ev, M::EVT_BYTE_COMMAND, buf, 4);
        break;
    case M::CMD_BROADCAST_QUERY:
    case M::CMD_BROADCAST_SET:
        std::memcpy(buf, data, 8);
        PutI32(buf + 8, data[8]);
        SetEvent(ev, code == M::CMD_BROADCAST_QUERY ? M::EVT_BROADCAST_QUERY : M::EVT_BROADCAST_SET, buf, 12);
        break;
    case M::CMD_GET_BLOCK:
    case M::CMD_SET_BLOCK:
        // Bytes 8 to 11 stay zero and form the int 0 that ends the event.
        std::memcpy(buf, data, 8);
        SetEvent(ev, code == M::CMD_GET_BLOCK ? M::EVT_GET_BLOCK : M::EVT_SET_BLOCK, buf, 12);
        break;
    case M::CMD_GET_INFO: SetEvent(ev, M::EVT_GET_INFO, data, 9); break;
    case M::CMD_RESET: SetEvent(ev, M::EVT_RESET, nullptr, 0); break;
    case M::CMD_GET_VALUE:
    case M::CMD_SET_VALUE:
        std::memcpy(store.value4, data, 4);
        SetEvent(ev, code == M::CMD_GET_VALUE ? M::EVT_GET_VALUE : M::EVT_SET_VALUE, data, 4);
        break;
    case M::CMD_GET_LEVELS:
        PutDouble(buf, ReadU16(data) / 1023.0);
        PutDouble(buf + 8, ReadU16(data + 2) / 1023.0);
        SetEvent(ev, M::EVT_GET_LEVELS, buf, 16);
        break;
    case M::CMD_GET_FLAGS:
    case M::CMD_SET_FLAGS:
        PutI32(buf, data[0] & 1);
        PutI32(buf + 4, data[0] & 2);
        SetEvent(ev, code == M::CMD_GET_FLAGS ? M::EVT_GET_FLAGS : M::EVT_SET_FLAGS, buf, 8);
        break;
    case M::CMD_GET_READING:
        // The cast to a signed 16-bit value comes before scaling: bytes 0x38 0xFF are -200 and
        // give -20.0, not 6533.6.
        PutDouble(buf, static_cast<int16_t>(ReadU16(data)) * 0.1);
        SetEvent(ev, M::EVT_GET_READING, buf, 8);
        break;
    case M::CMD_GET_SETTING:
    case M::CMD_SET_SETTING:
        // The answer supplies just the value, so the first 8 bytes are taken from the store, where
        // a set request leaves them.
        std::memcpy(buf, store.block16, 16);
        PutDouble(buf + 8, static_cast<int16_t>(ReadU16(data)) * 0.1);
        SetEvent(ev, code == M::CMD_GET_SETTING ? M::EVT_GET_SETTING : M::EVT_SET_SETTING, buf, 16);
        break;
    default: return Answer::Rejected;
    }
    return Answer::Event;
}

Answer ParseHeardAnswer(int address, const BYTE* payload, int length, TQM_EVENT& ev, const char** note)
{
    if (note)
        *note = nullptr;
    if (!IsFromUs(address, payload, length))
        return Answer::Rejected;
    // Another code answers a request of the other master. It raises no event but still shows that
    // the sensor responds, so it is not Rejected.
    if (payload[1] != 0)
        return Answer::NoEvent;
    return ParseIdle(payload + 2, length - 2, ev, note);
}

} // namespace tqmwire
