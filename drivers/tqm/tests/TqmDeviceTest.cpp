// The TQM net device over the multi-drop codec and a scripted connection on the
// virtual clock: request turns, retries, the link state and spy mode.
#include "drivers/md/KxProtocolMD.h"
#include "drivers/tqm/KxNetDeviceTQM.h"
#include "core/base/KxLogCapture.h"
#include "tests/kit/FakeConnection.h"
#include "tests/kit/SimHarness.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

namespace {

using Bytes = std::vector<BYTE>;
using M = CKxNetMessageTQM;

// Drives the TQM device one DeviceProc turn at a time against a scripted line and checks the bytes
// it writes and the events it queues. A test sets answer, posts requests to the device, calls Turn
// and then drains the events that reached the parent node. Respond stands between the line and the
// script: it strips the frame, records the payload and frames the scripted reply. Draining empties
// the queue, so a second Events call shows just what came after the first.
struct Event
{
    int code;
    int destination;
    Bytes args;
};

class TqmDevice : public testing::Test
{
protected:
    void SetUp() override
    {
        md.Attach(&line);
        // Payloads in these tests therefore start with 0x05, and a reply from 0x06 or 0x07 counts
        // as a stranger's.
        dev.SetBusAddress(5);
        ASSERT_EQ(sensor.LinkChild(&dev), 1);
        line.SetResponder([this](const Bytes& frame) { return Respond(frame); });
    }

    // The sensor's answer to one written frame, as a device frame.
    Bytes Respond(const Bytes& frame)
    {
        // Two bytes precede the payload and one follows it, so in a shorter frame the two
        // iterators below would cross.
        if (frame.size() < 3)
            return {};
        Bytes payload(frame.begin() + 2, frame.end() - 1);
        requests.push_back(payload);
        // An empty function plays a silent sensor. The payload has been recorded by now, so
        // unanswered tries still show up in requests.
        if (!answer)
            return {};
        const Bytes reply = answer(payload);
        // An empty reply means silence too; it is not sent as a frame with an empty payload.
        return reply.empty() ? Bytes{} : kit::MdFrame(reply, 0);
    }

    // The tests expect 1 for a turn with a good answer and 0 for a failed try.
    int Turn() { return dev.DeviceProc(nullptr, &md); }

    // Only queues the request; nothing is written before the next Turn. The source decides which
    // node gets the answer: the sensor, unless another node is passed.
    void Post(int code, const Bytes& args = {}, CKxNetObject* from = nullptr)
    {
        CKxNetMessageTQM msg;
        msg.Build(code, args.empty() ? nullptr : args.data(), static_cast<int>(args.size()), 1);
        msg.SetSource(from ? from->GetID() : sensor.GetID());
        msg.SetDestination(dev.GetID());
        ASSERT_EQ(dev.PushMessage(msg), 1);
    }

    std::vector<Event> Events(CKxNetObject& node)
    {
        std::vector<Event> out;
        CKxNetMessage msg;
        while (node.PopMessage(msg))
        {
            const BYTE* d = msg.GetData();
            // Byte 0 of the data is not an argument, yet GetSize counts it, so an event without
            // arguments has size 1 and gives empty args here.
            out.push_back(Event{msg.GetCode(), msg.GetDestination(), Bytes(d + 1, d + msg.GetSize())});
        }
        return out;
    }
    std::vector<Event> Events() { return Events(sensor); }

    static std::vector<int> Codes(const std::vector<Event>& events)
    {
        std::vector<int> out;
        for (const Event& e : events)
            out.push_back(e.code);
        return out;
    }

    // The first argument as an int. It is copied out because a byte vector promises no int; the
    // event must carry at least 4 argument bytes.
    static int Int(const Event& e)
    {
        int v = 0;
        std::memcpy(&v, e.args.data(), 4);
        return v;
    }

    CKxLogCapture log{8};
    kit::ScopedFakeClock clk;
    // The order of the members matters: line takes the clock from clk, and as destruction runs
    // backwards, dev and md go before the sensor and the line they are linked to.
    kit::FakeConnection line{clk.Clock()};
    CKxProtocolMD md;
    CKxNetObject sensor;
    CKxNetDeviceTQM dev;
    // Takes the request payload without its framing and returns the reply payload; empty stands
    // for no reply.
    std::function<Bytes(const Bytes&)> answer;
    std::vector<Bytes> requests;
};

TEST_F(TqmDevice, ResetIsWrittenAndAnswered)
{
    answer = [](const Bytes& p) { return Bytes{p[0], p[1]}; };
    Post(M::CMD_RESET);
    EXPECT_EQ(Turn(), 1);
    // The last byte is the sum of the four before it: 0x55 + 0x82 + 0x05 + 0x07 = 0xE3.
    EXPECT_EQ(line.Written(), (Bytes{0x55, 0x82, 0x05, 0x07, 0xE3}));
    auto ev = Events();
    // The first good answer also brings the link up, and that event is queued ahead of the
    // answer's own.
    ASSERT_EQ(Codes(ev), (std::vector<int>{M::EVT_CONNECTION, M::EVT_RESET}));
    EXPECT_EQ(Int(ev[0]), 1);
    EXPECT_EQ(ev[1].destination, sensor.GetID());
    EXPECT_TRUE(ev[1].args.empty());
    EXPECT_EQ(dev.IsReady(), 1);
    EXPECT_EQ(dev.GetCurrentRequest(), 0);
}

TEST_F(TqmDevice, IdleDetection)
{
    // Reply code 0, item 1, then a little-endian word: 0x03FF = 1023, which is full scale and so
    // gives 1.0.
    answer = [](const Bytes&) { return Bytes{0x05, 0x00, 0x01, 0xFF, 0x03}; };
    EXPECT_EQ(Turn(), 1);
    EXPECT_EQ(requests.at(0), (Bytes{0x05, 0x00}));
    auto ev = Events();
    ASSERT_EQ(Codes(ev), (std::vector<int>{M::EVT_CONNECTION, M::EVT_DETECTION}));
    double d = 0;
    std::memcpy(&d, ev[1].args.data(), 8);
    EXPECT_DOUBLE_EQ(d, 1.0);
}

TEST_F(TqmDevice, OtherAddressIsAFailedTry)
{
    // The reply code is right, so the address alone makes this answer fail.
    answer = [](const Bytes& p) { return Bytes{0x06, p[1]}; };
    Post(M::CMD_RESET);
    EXPECT_EQ(Turn(), 0);
    EXPECT_EQ(dev.GetTries(), 1);
    EXPECT_EQ(dev.GetCurrentRequest(), M::CMD_RESET);
    // The link was never up, so a failure has no change of connection to report.
    EXPECT_EQ(Codes(Events()), (std::vector<int>{M::EVT_TRANSACTION_FAILED}));
    EXPECT_TRUE(log.Has("Transaction failed"));

    // The same request goes out again on the next turn; the right answer ends it.
    answer = [](const Bytes& p) { return Bytes{0x05, p[1]}; };
    EXPECT_EQ(Turn(), 1);
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1], (Bytes{0x05, 0x07}));
    EXPECT_EQ(Codes(Events()), (std::vector<int>{M::EVT_CONNECTION, M::EVT_RESET}));
    EXPECT_EQ(dev.GetTries(), 0);
}

TEST_F(TqmDevice, ShortAndWrongAnswersAreFailedTries)
{
    // The short reply lacks the second byte of its word. The one with the wrong code would be a
    // good idle answer, but the pending request accepts only reply code 0x0D.
    struct Case
    {
        const char* name;
        Bytes reply;
    } cases[] = {
        {"short", {0x05, 0x0D, 0x01}},
        {"wrong reply code", {0x05, 0x00, 0x02, 0x01}},
        {"other address", {0x07, 0x0D, 0x01, 0x00}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        answer = [&](const Bytes&) { return c.reply; };
        Post(M::CMD_GET_READING);
        EXPECT_EQ(Turn(), 0);
        EXPECT_EQ(dev.GetCurrentRequest(), M::CMD_GET_READING);
        EXPECT_EQ(Codes(Events()), (std::vector<int>{M::EVT_TRANSACTION_FAILED}));
        // 0x0064 = 100 tenths, so the reading is 10.0. This answer also ends the request, which
        // leaves the device free for the next case.
        answer = [](const Bytes&) { return Bytes{0x05, 0x0D, 0x64, 0x00}; };
        EXPECT_EQ(Turn(), 1);
        auto ev = Events();
        ASSERT_FALSE(ev.empty());
        // In the first case a connection event comes before the reading, in the later ones it does
        // not, so the test looks at the last event.
        EXPECT_EQ(ev.back().code, M::EVT_GET_READING);
        double d = 0;
        std::memcpy(&d, ev.back().args.data(), 8);
        EXPECT_DOUBLE_EQ(d, 10.0);
    }
}

TEST_F(TqmDevice, ListAnswerCountAboveEightIsAFailedTry)
{
    // A damaged count byte with 32 entry bytes behind it is no good list.
    answer = [](const Bytes& p) {
        Bytes r{0x05, p[1], 9};
        // 3 leading bytes and 8 entries of 4 bytes: a parser that cut the count down to 8 would
        // find every byte it needs and wrongly accept the list.
        r.resize(3 + 32, 0x11);
        return r;
    };
    Post(M::CMD_GET_LIST_A);
    EXPECT_EQ(Turn(), 0);
    EXPECT_EQ(dev.GetTries(), 1);
    EXPECT_EQ(dev.GetCurrentRequest(), M::CMD_GET_LIST_A);
    EXPECT_EQ(Codes(Events()), (std::vector<int>{M::EVT_TRANSACTION_FAILED}));
    EXPECT_TRUE(log.Has("list answer count above 8"));
    answer = [](const Bytes& p) { return Bytes{0x05, p[1], 1, 0x34, 0x12, 0x78, 0x56}; };
    EXPECT_EQ(Turn(), 1);
    auto ev = Events();
    ASSERT_FALSE(ev.empty());
    EXPECT_EQ(ev.back().code, M::EVT_GET_LIST_A);
    // The event's arguments begin with the count as an int, here 1.
    EXPECT_EQ(Int(ev.back()), 1);
}

TEST_F(TqmDevice, ListRequestCountOutsideRangeIsRefused)
{
    // Echoes the request's code, so the same script serves the idle poll and the list request,
    // where the 0 is an empty list.
    answer = [](const Bytes& p) { return Bytes{0x05, p[1], 0}; };
    const struct
    {
        int count;
        bool sent;
    } cases[] = {{-1, false}, {9, false}, {1000, false}, {0, true}, {8, true}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.count);
        requests.clear();
        // A full list is a 4-byte count and 8 entries of 4 bytes, whatever the count says.
        Bytes list(36, 0);
        std::memcpy(list.data(), &c.count, 4);
        Post(M::CMD_SET_LIST_B, list);
        Turn();
        ASSERT_FALSE(requests.empty());
        const auto ev = Events();
        ASSERT_FALSE(ev.empty());
        if (c.sent)
        {
            EXPECT_EQ(requests[0][1], 0x13);
            EXPECT_EQ(requests[0][2], c.count);
            // Only the counted entries are sent: 3 bytes for count 0 and 3 + 4 * 8 = 35 for count
            // 8.
            EXPECT_EQ(requests[0].size(), 3u + 4u * static_cast<size_t>(c.count));
            EXPECT_EQ(ev.back().code, M::EVT_SET_LIST_B);
            continue;
        }
        EXPECT_EQ(requests[0], (Bytes{0x05, 0x00})) << "the idle poll goes on, nothing is written for it";
        // The idle answer in the same turn may add a connection event, so the error is searched
        // for and not expected at a fixed place.
        const Event* err = nullptr;
        for (const Event& e : ev)
            if (e.code == EVT_COMMAND_ERROR)
                err = &e;
        ASSERT_NE(err, nullptr);
        EXPECT_EQ(Int(*err), M::CMD_SET_LIST_B);
        // A command error carries the request code as an int, then a zero-terminated text from
        // offset 4.
        EXPECT_STREQ(reinterpret_cast<const char*>(err->args.data() + 4), "BAD ARGUMENTS");
        EXPECT_EQ(dev.IsReady(), 1);
    }
}

TEST_F(TqmDevice, FortyTwoFailuresLoseTheConnection)
{
    // Item 7 reports nothing, so the connection event stands alone.
    answer = [](const Bytes&) { return Bytes{0x05, 0x00, 0x07}; };
    ASSERT_EQ(Turn(), 1);
    ASSERT_EQ(Codes(Events()), (std::vector<int>{M::EVT_CONNECTION}));

    answer = nullptr; // silence
    // Failures 1 to 41 give only the failed event. The 42nd gives it as well and then adds the
    // connection event with 0.
    for (int i = 1; i <= 42; ++i)
    {
        EXPECT_EQ(Turn(), 0);
        auto ev = Events();
        if (i < 42)
            ASSERT_EQ(Codes(ev), (std::vector<int>{M::EVT_TRANSACTION_FAILED})) << i;
        else
        {
            ASSERT_EQ(Codes(ev), (std::vector<int>{M::EVT_TRANSACTION_FAILED, M::EVT_CONNECTION}));
            EXPECT_EQ(Int(ev[1]), 0);
        }
    }
    EXPECT_EQ(dev.IsConnected(), 0);
    // Further failures are only counted as tries.
    EXPECT_EQ(Turn(), 0);
    EXPECT_EQ(Codes(Events()), (std::vector<int>{M::EVT_TRANSACTION_FAILED}));

    answer = [](const Bytes&) { return Bytes{0x05, 0x00, 0x07}; };
    EXPECT_EQ(Turn(), 1);
    auto ev = Events();
    ASSERT_EQ(Codes(ev), (std::vector<int>{M::EVT_CONNECTION}));
    EXPECT_EQ(Int(ev[0]), 1);
    // One good answer clears the whole count, so only failures in a row can lose the link.
    EXPECT_EQ(dev.GetFailureCount(), 0);
}

TEST_F(TqmDevice, UnansweredRequestEndsAfter101Tries)
{
    answer = nullptr;
    Post(M::CMD_GET_INFO);
    for (int i = 0; i < 101; ++i)
        EXPECT_EQ(Turn(), 0);
    // Each try writes the full request again, with no idle poll in between.
    EXPECT_EQ(line.Writes().size(), 101u);
    for (const Bytes& w : line.Writes())
        ASSERT_EQ(w, (Bytes{0x55, 0x82, 0x05, 0x06, 0xE2}));
    auto ev = Events();
    ASSERT_FALSE(ev.empty());
    EXPECT_EQ(ev.back().code, EVT_COMMAND_ERROR);
    int code = 0;
    std::memcpy(&code, ev.back().args.data(), 4);
    EXPECT_EQ(code, M::CMD_GET_INFO);
    EXPECT_STREQ(reinterpret_cast<const char*>(ev.back().args.data() + 4), "NO RESPONSE");
    EXPECT_EQ(dev.IsReady(), 1);
    line.ClearWritten();
    Turn();
    // The request has been dropped after its error event, so the next turn is back to the idle
    // poll.
    EXPECT_EQ(line.Written(), (Bytes{0x55, 0x82, 0x05, 0x00, 0xDC}));
}

TEST_F(TqmDevice, OneRequestAtATime)
{
    answer = nullptr;
    Post(M::CMD_GET_FLAGS);
    Post(M::CMD_GET_INFO);
    Turn();
    Turn();
    // The second request stays queued while the first is unanswered, and the first is simply
    // repeated.
    EXPECT_EQ(requests, (std::vector<Bytes>{{0x05, 0x0B}, {0x05, 0x0B}}));
    // Only the pending request gets a reply; the following one meets silence, but its payload is
    // recorded all the same.
    answer = [](const Bytes& p) { return p[1] == 0x0B ? Bytes{0x05, 0x0B, 0x01} : Bytes{}; };
    EXPECT_EQ(Turn(), 1);
    requests.clear();
    Turn();
    EXPECT_EQ(requests.at(0), (Bytes{0x05, 0x06}));
}

TEST_F(TqmDevice, BadRequestsLeaveTheDeviceReady)
{
    answer = [](const Bytes&) { return Bytes{0x05, 0x00, 0x07}; };
    // Too short for its code, and a code that is no TQM request: no answer, no harm.
    Post(M::CMD_SET_SETTING, Bytes(15, 0));
    // The refused request does not use up the turn: the idle poll still goes out, and its answer
    // is what makes this 1.
    EXPECT_EQ(Turn(), 1);
    EXPECT_EQ(dev.IsReady(), 1);
    EXPECT_TRUE(log.Has("request 16 without its 16 argument bytes"));
    Post(1);
    EXPECT_EQ(Turn(), 1);
    EXPECT_EQ(dev.IsReady(), 1);
    EXPECT_EQ(requests, (std::vector<Bytes>{{0x05, 0x00}, {0x05, 0x00}}));
    // Unlike a list count out of range, these two requests produce no command error event, only a
    // log line for the short one.
    for (const Event& e : Events())
        EXPECT_EQ(e.code, M::EVT_CONNECTION);
    // The next good request is served at once.
    Post(M::CMD_GET_FLAGS);
    Turn();
    EXPECT_EQ(requests.back(), (Bytes{0x05, 0x0B}));
}

TEST_F(TqmDevice, UnsolicitedEventsGoToTheParent)
{
    // A request from a node higher up: its answer goes there, the link events and the
    // detection that follows go to the parent.
    CKxNetObject root;
    // The chain is now root, sensor, device, so the sender is not the device's direct parent.
    ASSERT_EQ(root.LinkChild(&sensor), 1);
    answer = [](const Bytes& p) { return Bytes{0x05, p[1]}; };
    Post(M::CMD_RESET, {}, &root);
    Turn();
    EXPECT_EQ(Codes(Events(sensor)), (std::vector<int>{M::EVT_CONNECTION}));
    EXPECT_EQ(Codes(Events(root)), (std::vector<int>{M::EVT_RESET}));
    answer = [](const Bytes&) { return Bytes{0x05, 0x00, 0x01, 0x00, 0x02}; };
    Turn();
    EXPECT_EQ(Codes(Events(sensor)), (std::vector<int>{M::EVT_DETECTION}));
    EXPECT_TRUE(Events(root).empty());
    // root is a local and dies before the fixture's sensor, so the link has to be cut here.
    sensor.UnlinkParent(&root);
}

TEST_F(TqmDevice, SpyModeOnlyListens)
{
    dev.SetHostMode(1);
    // The sensor's answer to the other master's idle poll.
    line.SetResponder(nullptr);
    // A frame put on the line unasked: item 1 with the word 0x0200, which gives a detection.
    line.Feed(kit::MdFrame({0x05, 0x00, 0x01, 0x00, 0x02}, 0));
    Post(M::CMD_RESET);
    Post(M::CMD_GET_INFO);
    EXPECT_EQ(Turn(), 1);
    EXPECT_EQ(Turn(), 0); // nothing more heard
    EXPECT_TRUE(line.Written().empty());
    // The first turn refuses the reset, then hears the frame, which gives connection and
    // detection. The second refuses the info request and hears nothing, which gives the failed
    // event.
    auto ev = Events();
    // Nothing was sent, so not even a reset is confirmed.
    ASSERT_EQ(Codes(ev), (std::vector<int>{EVT_COMMAND_ERROR, M::EVT_CONNECTION, M::EVT_DETECTION, EVT_COMMAND_ERROR,
                                           M::EVT_TRANSACTION_FAILED}));
    for (int i : {0, 3})
    {
        EXPECT_EQ(Int(ev[i]), i == 0 ? M::CMD_RESET : M::CMD_GET_INFO);
        EXPECT_STREQ(reinterpret_cast<const char*>(ev[i].args.data() + 4), "SPY MODE");
    }
    EXPECT_EQ(dev.IsReady(), 1);
}

TEST_F(TqmDevice, LineWithoutPortFailsEveryTurn)
{
    CKxProtocolMD demo; // no connection
    // A codec without a connection and no codec at all end the same way: 0 and one failed event
    // for the turn.
    EXPECT_EQ(dev.DeviceProc(nullptr, &demo), 0);
    EXPECT_EQ(dev.DeviceProc(nullptr, nullptr), 0);
    EXPECT_EQ(Codes(Events()), (std::vector<int>{M::EVT_TRANSACTION_FAILED, M::EVT_TRANSACTION_FAILED}));
}

} // namespace
