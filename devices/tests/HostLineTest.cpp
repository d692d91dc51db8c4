/*
 * Drives the host link line CSocketCCC and the multi-drop line CSocketMD, and checks return
 * values, reply bytes and the events left in a fake site. The HostTable tests hand two-byte
 * requests straight to OnTransactionCCC, while HostPollsOverAPty sends them through a pty to the
 * running line. A line has to be created and then run before it answers a host or can be woken.
 * The fake site collects the events, and Drain hands them over and empties it, so a check sees
 * what came since the last drain.
 */
#include "core/base/KxLogCapture.h"
#include "devices/SocketMD.h"
#include "devices/tests/SiteFake.h"
#include "tests/kit/FakeConnection.h"
#include "tests/kit/HostPoller.h"
#include "tests/kit/PtyPair.h"
#include "tests/kit/Waits.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

KX_BUILD_STAMP();

namespace {

using devtest::FakeSite;
using kit::Bytes;

// Both outcomes carry the same kind and differ in sub-state, colour and text: ok 1 gives sub-state
// 1 and green 0x00FF00, ok 0 gives sub-state 0 and red 0x0000FF. The socket type travels in index.
// The line's own index travels in param, which is left to the callers to check.
void ExpectCreation(const EVENT& ev, int ok, int type, const std::string& text)
{
    EXPECT_EQ(EVENT_SOCKET_COMMUNICATION, ev.kind);
    EXPECT_EQ(ok ? 1 : 0, ev.subState);
    EXPECT_EQ(type, ev.index);
    EXPECT_EQ(ok ? 0x00FF00u : 0x0000FFu, ev.color);
    EXPECT_EQ(text, std::string(GetEventText(ev)));
}

struct HostTable : ::testing::Test
{
    // Members are built in this order and the wire takes the clock in its initializer, so the
    // clock has to stay first. The line comes last and is therefore destroyed before the site and
    // the wire it was given pointers to.
    kit::ScopedFakeClock clock;
    kit::FakeConnection wire{clock.Clock()};
    FakeSite site;
    CSocketCCC line;

    void SetUp() override
    {
        CKxLogCapture::Silence();
        // Number, state and name. Reset events name a sensor by its position in this list, not by
        // its number: Gate is number 5 at position 1, and number 7 is at position 4.
        site.AddSensor(4, 1, "North");
        site.AddSensor(5, 1, "Gate");
        site.AddSensor(5, 5, "Second gate"); // the first in site order answers
        site.AddSensor(6, 5, "Fence");
        // The percent signs would be acted on if the name were used as a format string, and 80
        // characters are more than an event's text holds.
        site.AddSensor(7, 4, std::string(80, 'x') + "%s%n");
        ASSERT_EQ(1, line.CreateOn(&site, &wire, "COM2"));
        // Throws away the creation event, so that the tests count resets alone.
        site.Drain();
    }
};

TEST_F(HostTable, AnswersFromTheTableFixedAtRun)
{
    BYTE reply[2] = {0, 0};
    const BYTE ask[2] = {0x85, 0x40};
    EXPECT_EQ(0, line.OnTransactionCCC(ask, reply)); // the site is still loading
    line.Run();

    struct Case
    {
        Bytes request;
        Bytes reply; // empty: none
        int resets;
    };
    // The low six bits of the second request byte ask for a reset: 0x41 and 0x7F have some of them
    // set and list one event, 0x40 and 0xC0 have none. The first byte comes back unchanged, and
    // 0x85 and 0x05 both reach sensor 5. The second reply byte is 0x40 for state 1 and 0x41 for
    // states 4 and 5.
    const Case cases[] = {
        {{0x85, 0x40}, {0x85, 0x40}, 0},
        {{0x85, 0x41}, {0x85, 0x40}, 1},
        {{0x85, 0x7F}, {0x85, 0x40}, 1},
        {{0x85, 0xC0}, {0x85, 0x40}, 0}, // no reset bit in the low six
        {{0x05, 0x40}, {0x05, 0x40}, 0}, // address bits only
        {{0x86, 0x40}, {0x86, 0x41}, 0}, // alarm
        {{0x87, 0x40}, {0x87, 0x41}, 0}, // post-alarm
        {{0x88, 0x41}, {}, 0},           // nobody there
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.request));
        BYTE out[2] = {0xEE, 0xEE};
        const int answered = line.OnTransactionCCC(c.request.data(), out);
        EXPECT_EQ(c.reply.empty() ? 0 : 1, answered);
        if (answered) {
            EXPECT_EQ(c.reply, Bytes(out, out + 2));
        }
        EXPECT_EQ(c.resets, static_cast<int>(site.Drain().size()));
    }
    // Run fixes which sensor answers for a number, not its state: Gate changes to state 5 after
    // Run, and its second reply byte turns from 0x40 to 0x41.
    site.sensors[1]->SetState(5);
    BYTE out[2];
    ASSERT_EQ(1, line.OnTransactionCCC(ask, out));
    EXPECT_EQ(0x41, out[1]);
}

TEST_F(HostTable, AResetIsListedAsKind23WithTheSensorsName)
{
    line.Run();
    BYTE out[2];
    const BYTE reset5[2] = {0x85, 0x41};
    const BYTE reset7[2] = {0x87, 0x41};
    ASSERT_EQ(1, line.OnTransactionCCC(reset5, out));
    ASSERT_EQ(1, line.OnTransactionCCC(reset7, out));
    const auto events = site.Drain();
    ASSERT_EQ(2u, events.size());
    EXPECT_EQ(EVENT_RESET_BY_CCC, events[0].kind);
    EXPECT_EQ("Gate reseted by CCC", std::string(GetEventText(events[0])));
    EXPECT_EQ(0xFFFFFFu, events[0].color);
    EXPECT_EQ(1, events[0].index);
    EXPECT_EQ(0, events[0].subState);
    EXPECT_EQ(0u, events[0].param);
    EXPECT_NE(0u, plat::FileTimeToU64(events[0].time));
    // 63 characters of the name, taken as data; the record keeps 64 characters.
    EXPECT_EQ(std::string(63, 'x') + " ", std::string(GetEventText(events[1])));
    EXPECT_EQ(4, events[1].index);
}

TEST(HostLine, CreationEvents)
{
    CKxLogCapture::Silence();
    FakeSite site;
    CSocketCCC bad;
    bad.SetIndex(3);
    EXPECT_EQ(0, bad.Create(&site, "/nonexistent/ttyX"));
    EXPECT_EQ(0, bad.IsCreated());
    auto events = site.Drain();
    ASSERT_EQ(1u, events.size());
    ExpectCreation(events[0], 0, SOCKET_TYPE_CCC, "Can't create 'CCC' line </nonexistent/ttyX>");
    EXPECT_EQ(3u, events[0].param);
    EVENT ev;
    ClearEvent(ev);
    // A line whose creation failed takes no events.
    EXPECT_EQ(0, bad.Post(&ev));
}

// The host on the other end of a pty: bytes 85 41 come back 85 40 and the reset is
// listed.
TEST(HostLine, HostPollsOverAPty)
{
    CKxLogCapture::Silence();
    kit::PtyPair pty;
    ASSERT_TRUE(pty.IsValid());
    FakeSite site;
    site.AddSensor(5, 1, "Gate");
    site.AddSensor(9, 5, "Pier");
    CSocketCCC line;
    line.SetIndex(2);
    ASSERT_EQ(1, line.Create(&site, pty.Path().c_str()));
    auto events = site.Drain();
    ASSERT_EQ(1u, events.size());
    ExpectCreation(events[0], 1, SOCKET_TYPE_CCC, "'CCC' line <" + pty.Path() + "> created");
    EXPECT_EQ(2u, events[0].param);

    kit::HostPoller host(pty);
    EXPECT_FALSE(host.Ask(5, false, 300)); // paused until the lines run
    line.Run();
    // The request made while paused may still be answered now, or may not: ask sensor 9
    // and read up to its answer, so that no answer of before is left for the next ask.
    ASSERT_TRUE(pty.MasterWrite(kit::HostPoller::Request(9, false)));
    Bytes heard;
    const int64_t end = kit::KitNowMs() + kit::kEventuallyMs;
    // An answer is two bytes, so 0x89 in the last place but one means that sensor 9's answer is
    // complete. If the paused request is answered after all, heard becomes 85 40 89 41 and the
    // loop still stops at the right byte.
    while (!(heard.size() >= 2 && heard[heard.size() - 2] == 0x89) && kit::KitNowMs() < end) {
        const Bytes more = pty.MasterRead(1, 100);
        heard.insert(heard.end(), more.begin(), more.end());
    }
    ASSERT_TRUE(heard.size() >= 2 && heard[heard.size() - 2] == 0x89) << "the running line never answered";
    const auto answer = host.Ask(5, true, kit::kEventuallyMs);
    ASSERT_TRUE(answer);
    EXPECT_EQ((Bytes{0x85, 0x40}), *answer);
    events.clear();
    ASSERT_TRUE(kit::EventuallyWithin(kit::kEventuallyMs, [&] {
        const auto more = site.Drain();
        events.insert(events.end(), more.begin(), more.end());
        return !events.empty();
    }));
    ASSERT_EQ(1u, events.size());
    EXPECT_EQ(EVENT_RESET_BY_CCC, events[0].kind);
    EXPECT_EQ("Gate reseted by CCC", std::string(GetEventText(events[0])));

    const auto states = host.PollAll({5, 9}, kit::kEventuallyMs);
    EXPECT_EQ((std::map<int, int>{{5, 0}, {9, 1}}), states);
    EXPECT_FALSE(host.Ask(12, false, 300)) << "no sensor 12";
    // Sensor 9 answered once, sensor 5 once, and both again in the poll, so three is a lower bound
    // with one to spare.
    EXPECT_GE(line.GetSuccessCount(), 3);
}

TEST(MultiDropLine, CreationTextsAndRunFlag)
{
    CKxLogCapture::Silence();
    struct Case
    {
        int demo, spy;
        const char* port;
        int ok;
        std::string text;
    };
    const Case cases[] = {
        {1, 0, "COM3", 1, "'KXS multi-point' line <COM3> created"},
        {1, 1, "COM3", 1, "Spy 'KXS multi-point' line <COM3> created"},
        {0, 1, "/nonexistent/ttyY", 0, "Can't create spy 'KXS multi-point' line </nonexistent/ttyY>"},
        {0, 0, "/nonexistent/ttyY", 0, "Can't create 'KXS multi-point' line </nonexistent/ttyY>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        FakeSite site(c.demo);
        CSocketMD line;
        EXPECT_EQ(c.ok, line.Create(&site, c.port, 9600, c.spy));
        EXPECT_EQ(c.ok, line.IsCreated());
        auto events = site.Drain();
        ASSERT_EQ(1u, events.size());
        ExpectCreation(events[0], c.ok, SOCKET_TYPE_MD, c.text);
        EVENT ev;
        ClearEvent(ev);
        ev.kind = EVENT_DEMO_TARGET;
        // Posting needs a created line but not a running one, whereas Wake returns 1 only between
        // Run and Stop.
        EXPECT_EQ(c.ok, line.Post(&ev));
        EXPECT_EQ(0, line.Wake()); // not running yet
        if (c.ok) {
            line.Run();
            EXPECT_EQ(1, line.Wake());
            line.Stop();
            EXPECT_EQ(0, line.Wake());
        }
    }
}

TEST(LineBase, PostReturnsWhatThePushDid)
{
    CKxLogCapture::Silence();
    FakeSite site(1);
    CSocketMD line;
    ASSERT_EQ(1, line.Create(&site, "COM1", 9600, 0));
    EVENT ev;
    ClearEvent(ev);
    ev.kind = EVENT_DEMO_TARGET;
    int queued = 0;
    // The line is never run, so nothing takes events out and the ring fills up: the last post of
    // the loop returns 0, which leaves the sum one short of the size.
    for (int i = 0; i < KX_EVENT_QUEUE_SIZE; ++i)
        queued += line.Post(&ev);
    EXPECT_EQ(KX_EVENT_QUEUE_SIZE - 1, queued); // the ring keeps one slot free
    EXPECT_EQ(0, line.Post(&ev));
    EXPECT_EQ("noname", line.GetName());
    EXPECT_EQ(SOCKET_TYPE_MD, line.GetType());
}

} // namespace
