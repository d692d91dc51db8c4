// Request payloads and answer parsing of the TQM protocol, byte for byte.
#include "drivers/tqm/KxTQMWire.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <vector>

namespace {

using Bytes = std::vector<BYTE>;
using M = CKxNetMessageTQM;
using tqmwire::Answer;

// Checks the TQM payload builder and the answer parser against literal bytes, with no device or
// line involved. The helpers spell arguments out as bytes; Request puts them into a fresh
// TQM_STORE and builds the payload from it, since the builder reads its arguments only from there.
// The answer tests run the other way, from payload bytes to an answer kind and an event. Where an
// answer depends on an earlier request or feeds a later one, a single store is carried through the
// calls.
Bytes Le32(int32_t v)
{
    uint32_t u = static_cast<uint32_t>(v);
    return {static_cast<BYTE>(u), static_cast<BYTE>(u >> 8), static_cast<BYTE>(u >> 16), static_cast<BYTE>(u >> 24)};
}

Bytes Cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Copies the double as it lies in memory, whereas Le32 fixes the byte order by shifting.
Bytes DoubleBytes(double d)
{
    Bytes b(8);
    std::memcpy(b.data(), &d, 8);
    return b;
}

// Values fill a and b in turn: {1, 2, 0x0304, 0x0506} gives the entries {1, 2} and {0x0304,
// 0x0506}. The count is set apart from the values, so a test can make it disagree with them. At
// most 16 values fit the 8 entries.
Bytes ListBytes(int32_t count, std::initializer_list<WORD> values)
{
    TQM_LIST l{};
    l.count = count;
    int i = 0;
    for (WORD v : values)
    {
        if (i % 2 == 0)
            l.entries[i / 2].a = v;
        else
            l.entries[i / 2].b = v;
        ++i;
    }
    // 4 bytes of count and 8 entries of 4 bytes.
    Bytes b(36);
    std::memcpy(b.data(), &l, 36);
    return b;
}

// Stores and builds in one go, dropping any warning from StoreArguments. That call is given no
// length, so non-empty args must hold all ArgumentLength(code) bytes.
Bytes Request(int code, const Bytes& args, int address = 5)
{
    TQM_STORE store;
    if (!args.empty())
        tqmwire::StoreArguments(code, args.data(), store);
    BYTE out[tqmwire::kMaxPayload];
    int n = tqmwire::BuildRequest(code, address, store, out);
    // A code that is no request has length 0, so nothing is read from the unset buffer.
    return Bytes(out, out + n);
}

struct RequestCase
{
    int code;
    Bytes args;
    Bytes payload;
};

TEST(TqmWire, RequestPayloads)
{
    // Three different ints, so that a swapped or misplaced field shows in the payload.
    const Bytes abc = Cat({Le32(0x11223344), Le32(0x0A0B0C0D), Le32(-2)});
    // The code byte is one less than the request number: 16 goes out as 0x0F, 18 as 0x11. The byte
    // command keeps only the low byte of its int. Both broadcasts and the set block send b and c;
    // the broadcast set appends the low byte of a, 0x44. Any nonzero x sets flag bit 0 and any
    // nonzero y bit 1, so 0 and 7 give 0x02. Settings go out in truncated tenths: 12.39 gives 123
    // = 0x7B, and -1.25 gives -12 = 0xFFF4.
    const RequestCase cases[] = {
        {0, {}, {0x05, 0x00}},
        {M::CMD_BYTE_COMMAND, Le32(0x1234567F), {0x05, 0x01, 0x7F}},
        // Requests 3 and 4 go to address 0, whatever the device's address.
        {M::CMD_BROADCAST_QUERY, abc, Cat({{0x00, 0x02}, Le32(0x0A0B0C0D), Le32(-2)})},
        {M::CMD_BROADCAST_SET, abc, Cat({{0x00, 0x03}, Le32(0x0A0B0C0D), Le32(-2), {0x44}})},
        {M::CMD_GET_BLOCK, {}, {0x05, 0x04}},
        {M::CMD_SET_BLOCK, abc, Cat({{0x05, 0x05}, Le32(0x0A0B0C0D), Le32(-2)})},
        {M::CMD_GET_INFO, {}, {0x05, 0x06}},
        {M::CMD_RESET, {}, {0x05, 0x07}},
        {M::CMD_GET_VALUE, {}, {0x05, 0x08}},
        {M::CMD_SET_VALUE, {1, 2, 0x34, 0x12}, {0x05, 0x09, 1, 2, 0x34, 0x12}},
        {M::CMD_GET_LEVELS, {}, {0x05, 0x0A}},
        {M::CMD_GET_FLAGS, {}, {0x05, 0x0B}},
        {M::CMD_SET_FLAGS, Cat({Le32(0), Le32(7)}), {0x05, 0x0C, 0x02}},
        {M::CMD_SET_FLAGS, Cat({Le32(-1), Le32(0)}), {0x05, 0x0C, 0x01}},
        {M::CMD_GET_READING, {}, {0x05, 0x0D}},
        {M::CMD_GET_SETTING, {}, {0x05, 0x0E}},
        {M::CMD_SET_SETTING, Cat({Bytes(8, 0xEE), DoubleBytes(12.39)}), {0x05, 0x0F, 0x7B, 0x00}},
        {M::CMD_SET_SETTING, Cat({Bytes(8, 0), DoubleBytes(-1.25)}), {0x05, 0x0F, 0xF4, 0xFF}},
        {M::CMD_GET_LIST_A, {}, {0x05, 0x10}},
        {M::CMD_SET_LIST_A, ListBytes(2, {1, 2, 0x0304, 0x0506}), {0x05, 0x11, 2, 1, 0, 2, 0, 4, 3, 6, 5}},
        {M::CMD_GET_LIST_B, {}, {0x05, 0x12}},
        {M::CMD_SET_LIST_B, ListBytes(0, {}), {0x05, 0x13, 0}},
    };
    for (const RequestCase& c : cases)
    {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(Request(c.code, c.args), c.payload);
    }
}

TEST(TqmWire, UnknownCodesBuildNothing)
{
    // 1 and 21 lie just below request 2 and just above request 20.
    for (int code : {1, 21, 129, 255, -1})
    {
        EXPECT_EQ(tqmwire::ArgumentLength(code), -1) << code;
        EXPECT_TRUE(Request(code, {}).empty()) << code;
    }
}

TEST(TqmWire, OutsideValuesAreBounded)
{
    // x * 10 beyond the i16 range is clamped, never undefined.
    EXPECT_EQ(tqmwire::ScaleToI16(1e9), 32767);
    EXPECT_EQ(tqmwire::ScaleToI16(-1e9), -32768);
    EXPECT_EQ(tqmwire::ScaleToI16(std::numeric_limits<double>::infinity()), 32767);
    // NaN compares false with both limits, so bounding alone would not catch it.
    EXPECT_EQ(tqmwire::ScaleToI16(std::numeric_limits<double>::quiet_NaN()), 0);
    // -1.9 is cut toward zero; rounding down would give -2.
    EXPECT_EQ(tqmwire::ScaleToI16(-0.19), -1);

    // A list count above 8 sends 8 entries; a negative one none.
    Bytes big = ListBytes(1000, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16});
    Bytes wire = Request(M::CMD_SET_LIST_A, big);
    // Address and code, the count byte, then 8 entries of 4 bytes: 35 in all, within kMaxPayload.
    ASSERT_EQ(wire.size(), 2u + 1u + 32u);
    EXPECT_EQ(wire[2], 8);
    TQM_STORE store;
    // StoreArguments bounds the count by itself and does not count on CheckArguments having been
    // called first.
    EXPECT_NE(tqmwire::StoreArguments(M::CMD_SET_LIST_B, ListBytes(-3, {1, 2}).data(), store), nullptr);
    EXPECT_EQ(store.listB.count, 0);
    EXPECT_EQ(Request(M::CMD_SET_LIST_B, ListBytes(-3, {1, 2})), (Bytes{0x05, 0x13, 0}));
}

// One answer and what it must parse to. The event and args fields are compared only when the
// result is Answer::Event; other rows leave them 0 and empty.
struct AnswerCase
{
    const char* name;
    int code;
    Bytes answer;
    Answer result;
    int event;
    Bytes args;
};

// The offset is in bytes, and the 8 bytes from there must lie within ev.args.
double ArgDouble(const TQM_EVENT& ev, int offset)
{
    double d;
    std::memcpy(&d, ev.args + offset, 8);
    return d;
}

TEST(TqmWire, Answers)
{
    const Bytes nine = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    // The broadcast query takes nine data bytes and returns the ninth as an int; the block answers
    // need eight, ignore a ninth and return 0 there. Flags 0x03 become the ints 1 and 2, so the
    // second keeps its bit value. The reading 0xFFF6 is -10 tenths, or -1.0. A list count of 3
    // needs 12 entry bytes, and the short one has 4.
    const AnswerCase cases[] = {
        {"idle detection", 0, {0x05, 0x00, 0x01, 0xFF, 0x03}, Answer::Event, M::EVT_DETECTION, DoubleBytes(1.0)},
        {"idle status byte", 0, {0x05, 0x00, 0x02, 0x42}, Answer::Event, M::EVT_STATUS_BYTE, {0x42}},
        {"idle status word", 0, {0x05, 0x00, 0x03, 0x01, 0x02}, Answer::Event, M::EVT_STATUS_WORD, {1, 2}},
        {"idle other item", 0, {0x05, 0x00, 0x07}, Answer::NoEvent, 0, {}},
        {"idle short item", 0, {0x05, 0x00, 0x01, 0xFF}, Answer::Short, 0, {}},
        {"idle no item", 0, {0x05, 0x00}, Answer::Short, 0, {}},
        {"address 0 is ours", 0, {0x00, 0x00, 0x02, 0x09}, Answer::Event, M::EVT_STATUS_BYTE, {9}},
        {"other address", 0, {0x06, 0x00, 0x02, 0x09}, Answer::Rejected, 0, {}},
        {"one byte", 0, {0x05}, Answer::Rejected, 0, {}},
        {"reset", M::CMD_RESET, {0x05, 0x07}, Answer::Event, M::EVT_RESET, {}},
        {"reset, wrong code", M::CMD_RESET, {0x05, 0x00, 0x01, 0, 0}, Answer::Rejected, 0, {}},
        {"byte command", M::CMD_BYTE_COMMAND, {0x05, 0x01, 0xC8}, Answer::Event, M::EVT_BYTE_COMMAND, Le32(200)},
        {"byte command short", M::CMD_BYTE_COMMAND, {0x05, 0x01}, Answer::Short, 0, {}},
        {"broadcast query", M::CMD_BROADCAST_QUERY, Cat({{0x05, 0x02}, nine}), Answer::Event, M::EVT_BROADCAST_QUERY,
         Cat({{1, 2, 3, 4, 5, 6, 7, 8}, Le32(9)})},
        {"broadcast set short", M::CMD_BROADCAST_SET, {0x05, 0x03, 1, 2, 3, 4, 5, 6, 7, 8}, Answer::Short, 0, {}},
        {"get block", M::CMD_GET_BLOCK, Cat({{0x05, 0x04}, nine}), Answer::Event, M::EVT_GET_BLOCK,
         Cat({{1, 2, 3, 4, 5, 6, 7, 8}, Le32(0)})},
        {"set block", M::CMD_SET_BLOCK, {0x05, 0x05, 1, 2, 3, 4, 5, 6, 7, 8}, Answer::Event, M::EVT_SET_BLOCK,
         Cat({{1, 2, 3, 4, 5, 6, 7, 8}, Le32(0)})},
        {"info", M::CMD_GET_INFO, Cat({{0x05, 0x06}, nine}), Answer::Event, M::EVT_GET_INFO, nine},
        {"info short", M::CMD_GET_INFO, {0x05, 0x06, 1, 2}, Answer::Short, 0, {}},
        {"get value", M::CMD_GET_VALUE, {0x05, 0x08, 1, 2, 3, 4}, Answer::Event, M::EVT_GET_VALUE, {1, 2, 3, 4}},
        {"set value", M::CMD_SET_VALUE, {0x05, 0x09, 4, 3, 2, 1}, Answer::Event, M::EVT_SET_VALUE, {4, 3, 2, 1}},
        {"flags", M::CMD_GET_FLAGS, {0x05, 0x0B, 0x03}, Answer::Event, M::EVT_GET_FLAGS, Cat({Le32(1), Le32(2)})},
        {"set flags", M::CMD_SET_FLAGS, {0x05, 0x0C, 0x02}, Answer::Event, M::EVT_SET_FLAGS, Cat({Le32(0), Le32(2)})},
        {"reading", M::CMD_GET_READING, {0x05, 0x0D, 0xF6, 0xFF}, Answer::Event, M::EVT_GET_READING, DoubleBytes(-1.0)},
        {"reading short", M::CMD_GET_READING, {0x05, 0x0D, 0xF6}, Answer::Short, 0, {}},
        {"list", M::CMD_GET_LIST_A, {0x05, 0x10, 1, 0x34, 0x12, 0x78, 0x56}, Answer::Event, M::EVT_GET_LIST_A,
         ListBytes(1, {0x1234, 0x5678})},
        {"set list B", M::CMD_SET_LIST_B, {0x05, 0x13, 0}, Answer::Event, M::EVT_SET_LIST_B, ListBytes(0, {})},
        {"list shorter than count", M::CMD_GET_LIST_B, {0x05, 0x12, 3, 1, 0, 2, 0}, Answer::Short, 0, {}},
        {"list without count", M::CMD_SET_LIST_A, {0x05, 0x11}, Answer::Short, 0, {}},
    };
    for (const AnswerCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A new store for each row, because some answers write to it.
        TQM_STORE store;
        TQM_EVENT ev;
        Answer a = tqmwire::ParseAnswer(c.code, 5, c.answer.data(), static_cast<int>(c.answer.size()), store, ev);
        EXPECT_EQ(a, c.result);
        if (a == Answer::Event)
        {
            EXPECT_EQ(ev.code, c.event);
            // Cutting at ev.length makes the comparison check the length as well as the bytes.
            EXPECT_EQ(Bytes(ev.args, ev.args + ev.length), c.args);
        }
    }
}

TEST(TqmWire, ListAnswerAboveEightFails)
{
    // 32 entry bytes follow, yet a count of 9 or 200 is a damaged answer, not a list of 8.
    for (BYTE count : {BYTE{9}, BYTE{200}})
    {
        Bytes answer = {0x05, 0x10, count};
        for (int i = 0; i < 8 * 4; ++i)
            answer.push_back(static_cast<BYTE>(i));
        TQM_STORE store;
        TQM_EVENT ev;
        const char* note = nullptr;
        EXPECT_EQ(tqmwire::ParseAnswer(M::CMD_GET_LIST_A, 5, answer.data(), static_cast<int>(answer.size()), store,
                                       ev, &note),
                  Answer::Short)
            << int(count);
        // A count of 9 needs 36 entry bytes and would be too short anyway, so only the note proves
        // that the count itself was refused.
        ASSERT_NE(note, nullptr);
        EXPECT_STREQ(note, "list answer count above 8");
    }
    const Bytes nine = ListBytes(9, {});
    EXPECT_NE(tqmwire::CheckArguments(M::CMD_SET_LIST_A, nine.data()), nullptr);
    EXPECT_EQ(tqmwire::CheckArguments(M::CMD_SET_LIST_A, ListBytes(8, {}).data()), nullptr);
    // Request A's get form carries no arguments, so the bytes passed are not taken for a list.
    EXPECT_EQ(tqmwire::CheckArguments(M::CMD_GET_LIST_A, nine.data()), nullptr);
}

TEST(TqmWire, ScaledAnswers)
{
    TQM_STORE store;
    TQM_EVENT ev;
    // Levels are fractions of 1023.
    Bytes levels = {0x05, 0x0A, 0xFF, 0x03, 0x00, 0x02};
    ASSERT_EQ(tqmwire::ParseAnswer(M::CMD_GET_LEVELS, 5, levels.data(), 6, store, ev), Answer::Event);
    EXPECT_DOUBLE_EQ(ArgDouble(ev, 0), 1.0);
    // 0x0200 is 512; the two levels are separate doubles at offsets 0 and 8.
    EXPECT_DOUBLE_EQ(ArgDouble(ev, 8), 512.0 / 1023.0);

    // A detection above full scale stays on the sensor's line.
    Bytes far = {0x05, 0x00, 0x01, 0xFF, 0xFF};
    ASSERT_EQ(tqmwire::ParseAnswer(0, 5, far.data(), 5, store, ev), Answer::Event);
    // 0xFFFF is 65535, about 64 times full scale, and is held at 1.0.
    EXPECT_DOUBLE_EQ(ArgDouble(ev, 0), 1.0);

    // The setting block is the last request 16 with its double replaced.
    Bytes args = Cat({{9, 8, 7, 6, 5, 4, 3, 2}, DoubleBytes(3.3)});
    // Must come before the answer is parsed: the answer brings only the number, and the 8 bytes in
    // front of it come from the store.
    tqmwire::StoreArguments(M::CMD_SET_SETTING, args.data(), store);
    Bytes setting = {0x05, 0x0E, 0x2A, 0x00};
    ASSERT_EQ(tqmwire::ParseAnswer(M::CMD_GET_SETTING, 5, setting.data(), 4, store, ev), Answer::Event);
    EXPECT_EQ(ev.code, M::EVT_GET_SETTING);
    EXPECT_EQ(Bytes(ev.args, ev.args + 8), (Bytes{9, 8, 7, 6, 5, 4, 3, 2}));
    // 0x002A = 42 tenths, which takes the place of the stored 3.3.
    EXPECT_DOUBLE_EQ(ArgDouble(ev, 8), 4.2);

    // Answers to 9 and 10 overwrite the stored value that request 10 sends.
    Bytes value = {0x05, 0x08, 0xAA, 0xBB, 0xCC, 0xDD};
    ASSERT_EQ(tqmwire::ParseAnswer(M::CMD_GET_VALUE, 5, value.data(), 6, store, ev), Answer::Event);
    BYTE out[tqmwire::kMaxPayload];
    // No arguments were stored for this request, so its four value bytes can only come from the
    // answer just parsed.
    ASSERT_EQ(tqmwire::BuildRequest(M::CMD_SET_VALUE, 5, store, out), 6);
    EXPECT_EQ(Bytes(out + 2, out + 6), (Bytes{0xAA, 0xBB, 0xCC, 0xDD}));
}

TEST(TqmWire, HeardAnswers)
{
    TQM_EVENT ev;
    Bytes idle = {0x05, 0x00, 0x01, 0x00, 0x02};
    ASSERT_EQ(tqmwire::ParseHeardAnswer(5, idle.data(), 5, ev), Answer::Event);
    EXPECT_EQ(ev.code, M::EVT_DETECTION);
    Bytes other = {0x05, 0x0D, 0x01, 0x00};
    // With its request known this would be a good reading; a listener cannot tell, so it reports
    // nothing.
    EXPECT_EQ(tqmwire::ParseHeardAnswer(5, other.data(), 4, ev), Answer::NoEvent);
    // The same bytes as the detection above, but heard by a device at address 7.
    EXPECT_EQ(tqmwire::ParseHeardAnswer(7, idle.data(), 5, ev), Answer::Rejected);
}

} // namespace
