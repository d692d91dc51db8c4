/*
 * Checks the event queue and its record helpers from one thread: order, growth, refusal when full,
 * text limits, time stamps, loss reports and picture ownership. The queue tests fill a queue of
 * their own and read it back through Pop, so what they compare is the record a consumer would get.
 * Where a result depends on the time or on log lines, a fake clock or a log capture is put in.
 */
#include "site/events/Event.h"

#include "core/base/KxLogCapture.h"
#include "platform/Clock.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Counts its living instances through the caller's int, which must outlive the pictures; a leak
// leaves the count above the expected number.
struct CountedPicture : CEventPicture
{
    explicit CountedPicture(int* alive) : m_alive(alive) { ++*m_alive; }
    ~CountedPicture() override { --*m_alive; }
    int* m_alive;
};

bool IsAllZero(const void* p, size_t n)
{
    const auto* b = static_cast<const BYTE*>(p);
    for (size_t i = 0; i < n; ++i)
        if (b[i] != 0)
            return false;
    return true;
}

} // namespace

TEST(EventQueue, CapacityThreeHoldsTwoAndKeepsTheirOrder)
{
    CEventQueue q(3);
    EXPECT_EQ(q.Post(EVENT_SENSOR_ALARM, 0, 1, 0, 0x0000FF, "first"), 1);
    EXPECT_EQ(q.Post(EVENT_SENSOR_SECURE, 0, 2, 0, 0x00FF00, "second"), 1);
    // Two records are already queued and the limit is 3 - 1 = 2, so this one is refused and the
    // earlier two stay.
    EXPECT_EQ(q.Post(EVENT_SENSOR_TIMEOUT, 0, 3, 0, 0, "third"), 0);

    EVENT ev;
    ASSERT_EQ(q.Pop(&ev), 1);
    EXPECT_EQ(ev.kind, EVENT_SENSOR_ALARM);
    EXPECT_EQ(GetEventText(ev), "first");
    ASSERT_EQ(q.Pop(&ev), 1);
    EXPECT_EQ(ev.kind, EVENT_SENSOR_SECURE);
    EXPECT_EQ(ev.index, 2);

    // An empty queue leaves the caller's record as it was.
    std::memset(static_cast<void*>(&ev), 0xA5, sizeof ev);
    // The bytes are 0xA5 beforehand, so even a clearing of the destination would show in the
    // comparison.
    EVENT before = ev;
    EXPECT_EQ(q.Pop(&ev), 0);
    EXPECT_EQ(std::memcmp(&ev, &before, sizeof ev), 0);
}

TEST(EventQueue, IndicesWrapAroundTheRing)
{
    // Capacity 3 gives a ring of just 2 slots, so each round's two pops move the read index from 0
    // to 1 and back to 0.
    CEventQueue q(3);
    for (int round = 0; round < 10; ++round) {
        ASSERT_EQ(q.Post(EVENT_ERRORS, 1, 0, static_cast<DWORD>(round), 0), 1);
        ASSERT_EQ(q.Post(EVENT_ERRORS, 1, 0, static_cast<DWORD>(round + 100), 0), 1);
        EXPECT_EQ(q.GetCount(), 2);
        EVENT ev;
        ASSERT_EQ(q.Pop(&ev), 1);
        EXPECT_EQ(ev.param, static_cast<DWORD>(round));
        ASSERT_EQ(q.Pop(&ev), 1);
        EXPECT_EQ(ev.param, static_cast<DWORD>(round + 100));
    }
    EXPECT_EQ(q.GetCount(), 0);
}

// Records keep their order however the posts and pops interleave while the ring grows
// (also when it grows with the oldest record in the middle), and the queue still holds
// its capacity less one.
TEST(EventQueue, OrderKeptWhileTheRingGrows)
{
    // The first round leaves 20 records with the read index at 30, so the second makes the 64
    // slots grow while the queue is wrapped. The third leaves 5, and the fourth grows the ring
    // again from read index 120. It leaves 6, so 993 of the next 1000 fit and 7 are refused. The
    // last round empties the queue with 999 pops and gets 0 from the final one.
    const struct
    {
        int posts;
        int pops;
    } rounds[] = {{50, 30}, {100, 0}, {5, 120}, {300, 299}, {1000, 0}, {0, 1000}};
    CEventQueue q(1000);
    DWORD next = 0, expected = 0;
    int queued = 0;
    for (const auto& r : rounds) {
        for (int i = 0; i < r.posts; ++i) {
            // A refused post does not use up its number, so the accepted values stay consecutive
            // and one counter can check them.
            const bool room = queued < 999;
            ASSERT_EQ(q.Post(EVENT_ERRORS, 0, 0, next, 0, "%u", next), room ? 1 : 0) << next;
            if (room) {
                ++next;
                ++queued;
            }
        }
        EXPECT_EQ(q.GetCount(), queued);
        for (int i = 0; i < r.pops; ++i) {
            EVENT ev;
            ASSERT_EQ(q.Pop(&ev), queued > 0 ? 1 : 0);
            if (queued == 0)
                continue;
            ASSERT_EQ(ev.param, expected) << "after " << r.posts << " posts";
            EXPECT_EQ(GetEventText(ev), std::to_string(expected));
            ++expected;
            --queued;
        }
    }
    EXPECT_EQ(q.GetCount(), 0);
    EXPECT_EQ(q.GetLost(), 7); // of the 1000 posted onto 6 already queued
}

// The application's and every line's queue: 10000, so 9999 records at once, the ring
// grown past its doublings to exactly that.
TEST(EventQueue, ApplicationQueueHoldsItsCapacityLessOne)
{
    // The loops below use 9999 as a literal, so a changed queue size stops the build here.
    static_assert(KX_EVENT_QUEUE_SIZE == 10000);
    CEventQueue q(KX_EVENT_QUEUE_SIZE);
    // The ring doubles from 64 up to 8192 and then goes to 9999, since twice 8192 is over the
    // limit.
    for (DWORD i = 0; i < 9999; ++i)
        ASSERT_EQ(q.Post(EVENT_ERRORS, 0, 0, i, 0), 1) << i;
    EXPECT_EQ(q.Post(EVENT_ERRORS, 0, 0, 9999, 0), 0);
    EXPECT_EQ(q.GetCount(), 9999);
    EVENT ev;
    for (DWORD i = 0; i < 9999; ++i) {
        ASSERT_EQ(q.Pop(&ev), 1);
        ASSERT_EQ(ev.param, i);
    }
    EXPECT_EQ(q.Pop(&ev), 0);
}

TEST(EventQueue, TextIsCutAt64AndAlwaysTerminated)
{
    CEventQueue q(8);
    const std::string seventy(70, 'x');
    ASSERT_EQ(q.Post(EVENT_SENSOR_NOTICE, 0, 0, 0, 0, "%s", seventy.c_str()), 1);
    EVENT ev;
    ASSERT_EQ(q.Pop(&ev), 1);
    EXPECT_EQ(GetEventText(ev), std::string(64, 'x'));
    EXPECT_EQ(std::strlen(ev.text), 64u);

    // A producer's own record with a full text field and a mark set still reads 64.
    EVENT own;
    ClearEvent(own);
    // This overwrites the terminator too, all 65 bytes; Push has to put the zero back into the
    // queued copy.
    std::memset(own.text, 'y', sizeof own.text);
    own.mark = 0x2A2A2A2A;
    ASSERT_EQ(q.Push(&own), 1);
    ASSERT_EQ(q.Pop(&ev), 1);
    EXPECT_EQ(std::strlen(ev.text), 64u);
    EXPECT_EQ(ev.mark, 0x2A2A2A2Au);

    SetEventText(own, seventy);
    EXPECT_EQ(GetEventText(own).size(), 64u);
}

TEST(EventQueue, PostWithoutFormatLeavesEveryOtherFieldZero)
{
    CEventQueue q(4);
    ASSERT_EQ(q.Post(EVENT_FULL_SYSTEM_REPAIR, 0, 0, 0, 0), 1);
    EVENT ev;
    // Filled with ones first, so the zeros checked below can only have come from the queue.
    std::memset(static_cast<void*>(&ev), 0xFF, sizeof ev);
    ASSERT_EQ(q.Pop(&ev), 1);
    EXPECT_EQ(ev.kind, EVENT_FULL_SYSTEM_REPAIR);
    EXPECT_TRUE(IsAllZero(ev.text, sizeof ev.text));
    EXPECT_EQ(ev.color, 0u);
    EXPECT_EQ(ev.mark, 0u);
    EXPECT_EQ(ev.reportKey, 0);
    EXPECT_TRUE(IsAllZero(ev.reserved, sizeof ev.reserved));
    EXPECT_EQ(ev.subState, 0);
    EXPECT_EQ(ev.index, 0);
    EXPECT_EQ(ev.param, 0u);
    EXPECT_EQ(ev.object, nullptr);
    EXPECT_TRUE(IsAllZero(ev.payload, sizeof ev.payload));
    EXPECT_NE(plat::FileTimeToU64(ev.time), 0u);
}

TEST(EventQueue, StampsLocalTimeAndFormatsMonthFirst)
{
    plat::FakeClock clock;
    SYSTEMTIME st{};
    st.wYear = 2026;
    st.wMonth = 12;
    st.wDay = 17;
    st.wHour = 9;
    st.wMinute = 5;
    st.wSecond = 3;
    clock.SetLocalTime(st);
    plat::SetClock(&clock);

    CEventQueue q(4);
    ASSERT_EQ(q.Post(EVENT_LOGON, 0, 0, 0, 0xFFFFFF, "%s", "abc"), 1);
    EVENT ev;
    ASSERT_EQ(q.Pop(&ev), 1);
    std::string row;
    FormatEvent(&ev, row);
    EXPECT_EQ(row, "12/17/2026 09:05:03 abc");

    FILETIME now;
    GetLocalFileTime(now);
    EXPECT_EQ(plat::FileTimeToU64(now), plat::FileTimeToU64(ev.time));
    // The fake is local to this test, so its pointer has to be taken out before it goes.
    plat::SetClock(nullptr);
}

TEST(EventQueue, FullQueueDropsTheNewestAndLogsACountedLine)
{
    CKxLogCapture log(0);
    {
        CEventQueue q(3);
        ASSERT_EQ(q.Post(EVENT_SENSOR_ALARM, 0, 0, 1, 0), 1);
        ASSERT_EQ(q.Post(EVENT_SENSOR_ALARM, 0, 0, 2, 0), 1);
        // The first refusal writes the overflow line; the next two only add to the count, which is
        // why the log shows one line after three losses.
        EXPECT_EQ(q.Post(EVENT_SENSOR_ALARM, 0, 0, 3, 0), 0);
        EXPECT_EQ(q.Post(EVENT_SENSOR_ALARM, 0, 0, 4, 0), 0);
        EVENT ev;
        // Push reads the kind and, for a capture record it drops, deletes the payload's pointer,
        // so the record must not hold leftover bytes.
        ClearEvent(ev);
        EXPECT_EQ(q.Push(&ev), 0);
        EXPECT_EQ(q.GetLost(), 3);
        EXPECT_EQ(log.Count("Overflow (more then 2 items)"), 1);

        ASSERT_EQ(q.Pop(&ev), 1);
        EXPECT_EQ(ev.param, 1u);
        // The first store after a loss logs the total of 3 and sets the count back to 0.
        ASSERT_EQ(q.Post(EVENT_SENSOR_ALARM, 0, 0, 5, 0), 1);
        EXPECT_EQ(log.Count("Overflow, lost 3 items"), 1);
        EXPECT_EQ(q.GetLost(), 0);
        ASSERT_EQ(q.Pop(&ev), 1);
        EXPECT_EQ(ev.param, 2u);
        ASSERT_EQ(q.Pop(&ev), 1);
        EXPECT_EQ(ev.param, 5u);

        // The queue is empty again, so 6 and 7 fit and 8 is lost; with no later store, the report
        // is left to the destructor.
        EXPECT_EQ(q.Post(EVENT_SENSOR_ALARM, 0, 0, 6, 0), 1);
        EXPECT_EQ(q.Post(EVENT_SENSOR_ALARM, 0, 0, 7, 0), 1);
        EXPECT_EQ(q.Post(EVENT_SENSOR_ALARM, 0, 0, 8, 0), 0);
    }
    // The queue going away still reports what it lost.
    EXPECT_EQ(log.Count("Overflow, lost 1 items"), 1);
}

TEST(EventQueue, CapturePictureIsOwnedByTheRecord)
{
    int alive = 0;
    int object = 0;
    {
        CEventQueue q(3);
        ASSERT_EQ(q.PostCapture(&object, new CountedPicture(&alive)), 1);
        ASSERT_EQ(q.PostCapture(&object, new CountedPicture(&alive)), 1);
        EXPECT_EQ(alive, 2);
        // A full ring drops the record and with it the picture.
        EXPECT_EQ(q.PostCapture(&object, new CountedPicture(&alive)), 0);
        EXPECT_EQ(alive, 2);

        EVENT ev;
        ASSERT_EQ(q.Pop(&ev), 1);
        EXPECT_EQ(ev.kind, EVENT_CAPTURE_DONE);
        EXPECT_EQ(ev.object, &object);
        ASSERT_NE(GetCapturePicture(ev), nullptr);
        std::unique_ptr<CEventPicture> taken = TakeCapturePicture(ev);
        EXPECT_EQ(GetCapturePicture(ev), nullptr);
        taken.reset();
        EXPECT_EQ(alive, 1);
        // The record still in the ring is freed with the queue.
    }
    EXPECT_EQ(alive, 0);

    // Other kinds never hand out their payload as a picture.
    EVENT target;
    ClearEvent(target);
    target.kind = EVENT_SENSOR_ALARM;
    EVENT_TARGET t{};
    t.head = 1;
    t.angle = 12.5;
    t.distance = 40.0;
    SetEventPayload(target, t);
    // The kind decides, not the payload: these bytes are not all zero, yet kind 5 gives no
    // picture.
    EXPECT_EQ(GetCapturePicture(target), nullptr);
    EXPECT_EQ(target.payload[0], 1);
    EXPECT_DOUBLE_EQ(GetEventPayload<EVENT_TARGET>(target).distance, 40.0);
    double angleAt8;
    std::memcpy(&angleAt8, target.payload + 8, sizeof angleAt8);
    EXPECT_DOUBLE_EQ(angleAt8, 12.5);
}

TEST(EventQueue, ReportFilterNames)
{
    struct Row
    {
        int kind;
        const char* name;
    };
    // Kinds are written as numbers, so renumbering the enum breaks this test just as a changed
    // name does.
    const Row rows[] = {{1, "Errors"}, {2, "Sensor secure"}, {3, "Sensor timeout"}, {4, "Sensor connected"},
                        {5, "Sensor alarm"}, {6, "Sensor post-alarm"}, {8, "System reset"},
                        {17, "Socket communication"}, {20, "Manual capture"}, {23, "Reset by CCC"},
                        {24, "KXS power"}, {25, "Full system repair"}, {26, "KXS auto reset"}};
    for (const Row& r : rows)
        EXPECT_STREQ(GetEventFilterName(r.kind), r.name) << r.kind;
    EXPECT_EQ(GetEventFilterName(7), nullptr);
    EXPECT_EQ(GetEventFilterName(21), nullptr);
}
