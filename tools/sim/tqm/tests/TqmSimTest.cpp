// The TQM net device on a real multi-drop line over a pty, against the simulated
// sensor: requests, detections, stray answers, and the link lost and found.
#include "drivers/md/KxNetSocketMD.h"
#include "drivers/tqm/KxNetDeviceTQM.h"
#include "core/base/KxLogCapture.h"
#include "tests/kit/PtyPair.h"
#include "tests/kit/SimHarness.h"
#include "tools/sim/tqm/SimTqmSensor.h"
#include "tests/kit/Waits.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <sstream>

namespace {

using M = CKxNetMessageTQM;
using Clock = std::chrono::steady_clock;

// One event taken from a node. Int and Double copy at most the bytes that are there into a zeroed
// value, so a short argument is never read past its end.
struct Got
{
    int code = -1;
    int destination = 0;
    std::vector<BYTE> args;
    int Int() const
    {
        int v = 0;
        std::memcpy(&v, args.data(), std::min<size_t>(4, args.size()));
        return v;
    }
    double Double() const
    {
        double d = 0;
        std::memcpy(&d, args.data(), std::min<size_t>(8, args.size()));
        return d;
    }
};

// Takes events from a node, waiting in real time.
bool NextEvent(CKxNetObject& node, Got& got, int timeoutMs)
{
    // The queue is tried before the clock, so a timeout of 0 still takes an event that is already
    // waiting. The wait is cut into 10 ms slices to keep the deadline in view.
    const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    CKxNetMessage msg;
    while (!node.PopMessage(msg))
    {
        if (Clock::now() > end)
            return false;
        node.GetMessageEvent()->Wait(10);
    }
    got.code = msg.GetCode();
    got.destination = msg.GetDestination();
    // The first data byte is left out, so args holds GetSize() - 1 bytes.
    got.args.assign(msg.GetData() + 1, msg.GetData() + msg.GetSize());
    return true;
}

// Skips events until one of `code` arrives.
bool WaitFor(CKxNetObject& node, int code, Got& got, int timeoutMs = kit::kEventuallyMs)
{
    // Events with another code are taken off the queue and lost, so a test must wait for events in
    // the order they arrive. After a timeout got may hold the last event skipped.
    const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (Clock::now() < end)
    {
        if (NextEvent(node, got, 50) && got.code == code)
            return true;
    }
    return false;
}

class TqmOnPty : public testing::Test
{
protected:
    // Starts the simulated sensor before the line opens, so that the first polls find somebody to
    // answer. The connection event is consumed here: each test begins with the link up and need
    // not expect that event.
    void SetUp() override
    {
        ASSERT_TRUE(pty.IsValid());
        ASSERT_TRUE(harness.Start());
        dev.SetBusAddress(5);
        ASSERT_EQ(sensor.LinkChild(&dev), 1);
        ASSERT_EQ(line.Open(pty.Path().c_str(), 9600, 0, 0), 1);
        ASSERT_EQ(line.LinkDevice(&dev), 1);
        Got got;
        ASSERT_TRUE(WaitFor(sensor, M::EVT_CONNECTION, got));
        ASSERT_EQ(got.Int(), 1);
    }
    void TearDown() override
    {
        line.Close();
        harness.Stop();
    }
    // Sends a request from the sensor node to the device and names the node as source, which is
    // where the answer event comes back. A failed assertion in here leaves only this helper, not
    // the test that called it.
    void Post(int code, const std::vector<BYTE>& args = {})
    {
        CKxNetMessageTQM msg;
        msg.Build(code, args.empty() ? nullptr : args.data(), static_cast<int>(args.size()), 1);
        msg.SetSource(sensor.GetID());
        msg.SetDestination(dev.GetID());
        ASSERT_EQ(sensor.SendMessageToChild(msg), 1);
    }
    bool Heard(const std::vector<BYTE>& frame) const
    {
        // The frame may lie anywhere in the received bytes, so the idle polls before and after it
        // do not matter.
        const kit::Bytes rx = harness.Received();
        return std::search(rx.begin(), rx.end(), frame.begin(), frame.end()) != rx.end();
    }

    // The order of these members matters: the harness is built from pty and model, so both come
    // before it and outlive it, and line comes last so that it is destroyed before the device
    // linked to it.
    CKxLogCapture log{0};
    kit::PtyPair pty;
    sim::CSimTqmSensor model{5};
    kit::SimHarness harness{pty, model};
    CKxNetObject sensor;
    CKxNetDeviceTQM dev;
    CKxNetSocketMD line;
};

TEST_F(TqmOnPty, ResetAndDetection)
{
    Post(M::CMD_RESET);
    Got got;
    ASSERT_TRUE(WaitFor(sensor, M::EVT_RESET, got));
    EXPECT_TRUE(got.args.empty());
    EXPECT_EQ(got.destination, sensor.GetID());
    // The last byte is the low byte of the sum of the others: 0x55 + 0x82 + 0x05 + 0x07 = 0xE3.
    // The idle poll below has 0x00 for 0x07 and so ends in 0xDC.
    EXPECT_TRUE(Heard({0x55, 0x82, 0x05, 0x07, 0xE3}));
    EXPECT_EQ(model.Resets(), 1);

    // Full range goes out as 1023 / 1023, which is exactly 1.0. Other fractions are rounded to a
    // step of 1 / 1023: 0.5 becomes 512 / 1023, about 0.5005, hence the tolerance of 0.001 further
    // down.
    model.AddDetection(1.0);
    ASSERT_TRUE(WaitFor(sensor, M::EVT_DETECTION, got));
    EXPECT_DOUBLE_EQ(got.Double(), 1.0);
    EXPECT_TRUE(Heard({0x55, 0x82, 0x05, 0x00, 0xDC}));

    model.AddDetections({{0.5, 1}, {0.25, 2}});
    ASSERT_TRUE(WaitFor(sensor, M::EVT_DETECTION, got));
    EXPECT_NEAR(got.Double(), 0.5, 0.001);
    // An item held for two polls gives two events, one for each poll.
    for (int i = 0; i < 2; ++i)
    {
        ASSERT_TRUE(WaitFor(sensor, M::EVT_DETECTION, got));
        EXPECT_NEAR(got.Double(), 0.25, 0.001);
    }
}

TEST_F(TqmOnPty, RequestKindsAgainstTheSensor)
{
    Got got;
    Post(M::CMD_GET_READING);
    ASSERT_TRUE(WaitFor(sensor, M::EVT_GET_READING, got));
    // The model's initial reading is 215 tenths.
    EXPECT_DOUBLE_EQ(got.Double(), 21.5);

    TQM_LIST list{};
    list.count = 2;
    list.entries[0] = {10, 20};
    list.entries[1] = {300, 400};
    std::vector<BYTE> args(36);
    // The list travels as the raw 36 bytes of the structure, in the request and in the event that
    // answers it.
    std::memcpy(args.data(), &list, 36);
    Post(M::CMD_SET_LIST_B, args);
    ASSERT_TRUE(WaitFor(sensor, M::EVT_SET_LIST_B, got));
    TQM_LIST back{};
    std::memcpy(&back, got.args.data(), 36);
    EXPECT_EQ(back.count, 2);
    EXPECT_EQ(back.entries[1].b, 400);
    EXPECT_EQ(model.ListB().size(), 2u);

    // Queried by serial number on address 0, whatever the device's address.
    std::vector<BYTE> abc(12, 0);
    Post(M::CMD_BROADCAST_QUERY, abc);
    ASSERT_TRUE(WaitFor(sensor, M::EVT_BROADCAST_QUERY, got));
    ASSERT_EQ(got.args.size(), 12u);
    EXPECT_EQ(got.args[0], 0x54);
    // The answer holds the eight bytes of the serial number first and the sensor's own address
    // after them, at index 8.
    EXPECT_EQ(got.args[8], 5);
    EXPECT_TRUE(Heard({0x55, 0x8A, 0x00, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0xE1}));
}

TEST_F(TqmOnPty, AnswerFromAnotherAddressIsATry)
{
    model.SetReplyAddress(6);
    Post(M::CMD_GET_VALUE);
    // Each stray answer is a failed try: the request goes out again and again.
    Got got;
    const auto end = Clock::now() + std::chrono::seconds(2);
    while (model.RequestCount(8) < 3 && Clock::now() < end)
        ASSERT_TRUE(WaitFor(sensor, M::EVT_TRANSACTION_FAILED, got));
    EXPECT_GE(model.RequestCount(8), 3);
    while (NextEvent(sensor, got, 0))
        EXPECT_NE(got.code, M::EVT_GET_VALUE);
    // The request is still pending, so it succeeds on a later try without being posted again.
    model.SetReplyAddress(-1);
    ASSERT_TRUE(WaitFor(sensor, M::EVT_GET_VALUE, got));
    EXPECT_EQ(got.args, (std::vector<BYTE>{1, 0, 0x10, 0x27}));
}

TEST_F(TqmOnPty, ShortAnswerIsATry)
{
    // Three payload bytes leave room for the address, the command and a single byte of the text.
    model.SetTruncate(3);
    Post(M::CMD_GET_INFO);
    Got got;
    ASSERT_TRUE(WaitFor(sensor, M::EVT_TRANSACTION_FAILED, got));
    model.SetTruncate(-1);
    ASSERT_TRUE(WaitFor(sensor, M::EVT_GET_INFO, got));
    // Read as a C string, so the arguments must also hold the terminating zero.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(got.args.data())), "TQM 2.01");
    EXPECT_TRUE(log.Has("answer shorter than its kind"));
}

TEST_F(TqmOnPty, SilenceLosesTheLinkAtTheFortySecondFailure)
{
    // Idle answers report nothing, so after the connection event the queue stays quiet.
    Got got;
    // Drains the queue until 150 ms pass without an event, so that the count below starts from a
    // clean state.
    while (NextEvent(sensor, got, 150))
    {
    }
    harness.WithModel([this] { model.SetSilent(true); });
    int failures = 0;
    for (;;)
    {
        // While the sensor is silent only failures may arrive, each within a second of the last,
        // until the connection event with 0 ends the loop. Any other code fails the test.
        ASSERT_TRUE(NextEvent(sensor, got, 1000)) << failures;
        if (got.code == M::EVT_TRANSACTION_FAILED)
        {
            ++failures;
            continue;
        }
        ASSERT_EQ(got.code, M::EVT_CONNECTION);
        EXPECT_EQ(got.Int(), 0);
        break;
    }
    EXPECT_EQ(failures, 42);
    // The device is not linked again: the line goes on trying after the loss, and the first
    // answers bring the connection back.
    model.SetSilent(false);
    ASSERT_TRUE(WaitFor(sensor, M::EVT_CONNECTION, got));
    EXPECT_EQ(got.Int(), 1);
}

TEST(TqmSpyLine, ListensWithoutWriting)
{
    CKxLogCapture log(0);
    kit::PtyPair pty;
    ASSERT_TRUE(pty.IsValid());
    CKxNetObject sensor;
    CKxNetDeviceTQM dev;
    dev.SetBusAddress(5);
    ASSERT_EQ(sensor.LinkChild(&dev), 1);
    CKxNetSocketMD line;
    // The third argument, 1, opens the line as a listener, which the device then reports as host
    // mode 1.
    ASSERT_EQ(line.Open(pty.Path().c_str(), 9600, 1, 0), 1);
    ASSERT_EQ(line.LinkDevice(&dev), 1);
    EXPECT_EQ(dev.GetHostMode(), 1);

    // The other master polls address 5; the sensor answers with a detection.
    BYTE frame[2 * KX_MD_MAX_FRAME];
    const BYTE poll[] = {0x05, 0x00};
    // After address and command come the item kind, 1 for a detection, and its value with the low
    // byte first: 0x00, 0x02 is 512.
    const BYTE answer[] = {0x05, 0x00, 0x01, 0x00, 0x02};
    // Both frames are put back to back in one buffer, poll first, because the listener has to see
    // the answer follow its poll.
    int n = CKxProtocolMD::Encode(poll, 2, 1, frame);
    n += CKxProtocolMD::Encode(answer, 5, 0, frame + n);
    ASSERT_TRUE(pty.MasterWrite(frame, static_cast<size_t>(n)));
    Got got;
    ASSERT_TRUE(WaitFor(sensor, M::EVT_DETECTION, got));
    EXPECT_NEAR(got.Double(), 512.0 / 1023.0, 1e-9);

    // A request cannot be sent on another master's bus.
    CKxNetMessageTQM msg;
    msg.BuildCmd(M::CMD_GET_INFO);
    msg.SetSource(sensor.GetID());
    msg.SetDestination(dev.GetID());
    // Sending still returns 1 here. The refusal comes later as an event, with its text after the
    // first four argument bytes.
    ASSERT_EQ(sensor.SendMessageToChild(msg), 1);
    ASSERT_TRUE(pty.MasterWrite(frame, static_cast<size_t>(n)));
    ASSERT_TRUE(WaitFor(sensor, EVT_COMMAND_ERROR, got));
    EXPECT_STREQ(reinterpret_cast<const char*>(got.args.data() + 4), "SPY MODE");
    // The other end of the pty has received nothing, neither a poll nor the refused request.
    EXPECT_TRUE(pty.MasterDrain(50).empty());
    line.Close();
}

TEST(TqmDemoLine, FailedTurnsArePaced)
{
    CKxLogCapture log(0);
    CKxNetObject sensor;
    CKxNetDeviceTQM dev;
    dev.SetBusAddress(5);
    CKxNetSocketMD line;
    ASSERT_EQ(line.Open("COM1", 9600, 0, 1), 1); // demo: no port
    ASSERT_EQ(line.LinkDevice(&dev), 1);
    // The sensor joins while the line already runs, as the site builder does it.
    ASSERT_EQ(sensor.LinkChild(&dev), 1);
    int failed = 0;
    CKxNetMessage m;
    auto take = [&] {
        while (sensor.PopMessage(m))
            failed += m.GetCode() == M::EVT_TRANSACTION_FAILED;
    };
    // 200 ms at least, and until two turns have failed however loaded the machine is.
    const auto start = Clock::now();
    // The loop runs on past 200 ms only while fewer than two failures have been counted, and
    // kEventuallyMs bounds it in any case.
    while (Clock::now() - start < std::chrono::milliseconds(200) ||
           (failed < 2 && Clock::now() - start < std::chrono::milliseconds(kit::kEventuallyMs))) {
        sensor.GetMessageEvent()->Wait(5);
        take();
    }
    line.Close();
    // Failures queued before the line closed still count. The time is taken after this, so it
    // covers every turn that was counted.
    take();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    EXPECT_GE(failed, 2);
    // For 200 ms the limit is 200 / 10 + 5 = 25 failures. The 5 leaves some slack, and a line that
    // retried without a pause would go far over it.
    EXPECT_LE(failed, ms / 10 + 5) << "at least 10 ms a turn (" << ms << " ms)";
}

} // namespace

namespace {

// The scenario the simulator program plays, checked on the model directly.
TEST(TqmSimScenario, PairsAndItemsAreAnsweredInOrder)
{
    sim::CSimTqmSensor model(7);
    std::istringstream text("# a target coming closer\n0.5 2\nquiet 1\ndetect 1\nstatus 0x21\nword 513\n");
    std::string error;
    ASSERT_TRUE(model.LoadScenario(text, &error)) << error;
    model.SetLoop(true);
    const BYTE poll[] = {0x07, 0x00};
    // Values go out low byte first: 0.5 is 512, sent as 0x00, 0x02; detect 1 is 1023, sent as
    // 0xFF, 0x03; word 513 is 0x01, 0x02. The script lasts six polls, so the seventh answer is the
    // first one again.
    const std::vector<kit::Bytes> want = {
        {0x07, 0x00, 0x01, 0x00, 0x02}, {0x07, 0x00, 0x01, 0x00, 0x02}, {0x07, 0x00, 0x00},
        {0x07, 0x00, 0x01, 0xFF, 0x03}, {0x07, 0x00, 0x02, 0x21},       {0x07, 0x00, 0x03, 0x01, 0x02},
        {0x07, 0x00, 0x01, 0x00, 0x02}, // and round again
    };
    for (const kit::Bytes& w : want)
    {
        kit::Bytes reply;
        ASSERT_TRUE(model.OnRequest(poll, 2, reply));
        EXPECT_EQ(reply, w);
    }
    kit::Bytes reply;
    // A poll for address 5 gets no reply from a sensor at address 7.
    const BYTE other[] = {0x05, 0x00};
    EXPECT_FALSE(model.OnRequest(other, 2, reply));

    for (const char* bad : {"1.5 1\n", "detect\n", "0.5 0\n", "status 300\n", "walk 3\n", "quiet 0\n", "0.5 abc\n",
                            "0.5 2x\n", "detect 0.5 2 9\n", "status 1 2\n"})
    {
        // A fresh model for each text. Refused are fractions above 1, poll counts of 0, bytes
        // above 255, unknown words, missing values and anything left over at the end of a line.
        sim::CSimTqmSensor m;
        std::istringstream in(bad);
        EXPECT_FALSE(m.LoadScenario(in, &error)) << bad;
        EXPECT_NE(error.find("line 1"), std::string::npos);
    }
    // Address 0 is refused, as the broadcast query uses it; with a valid address an empty script
    // name is fine.
    EXPECT_EQ(sim::MakeTqmSensor(0, "", false), nullptr);
    EXPECT_NE(sim::MakeTqmSensor(5, "", false), nullptr);
}

} // namespace
