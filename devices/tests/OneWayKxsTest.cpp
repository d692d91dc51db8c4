/*
 * Checks the one-way KXS protocol from the bytes up: the frame parser, then the device that turns
 * a byte stream into target reports, then the line that runs the device on its own thread. Bytes
 * go from the wire through CDeviceKXSs to the owner's OnTarget, and commands go back only after a
 * frame has come in. The parser and device tests run in the test's thread with fed bytes or a fake
 * wire. The pty tests put a simulator on the far end and wait for results, because the line works
 * concurrently there.
 */
#include "core/base/KxLogCapture.h"
#include "devices/SocketKXS.h"
#include "devices/tests/SiteFake.h"
#include "devices/tests/StubOwners.h"
#include "tests/kit/FakeConnection.h"
#include "tests/kit/PtyPair.h"
#include "tests/kit/SimHarness.h"
#include "tests/kit/Waits.h"
#include "tools/sim/kxs1/SimOneWayKxs.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

KX_BUILD_STAMP();

namespace {

using kit::Bytes;

// One recorded OnTarget call. The doubles are compared exactly, which works because a distance
// unit is 1/512 of a 100 m range, and the fractions expected here are whole multiples of 1/512
// that a double holds without rounding.
struct Target
{
    int head, kind;
    double angle, distance;
    bool operator==(const Target& o) const
    {
        return head == o.head && kind == o.kind && angle == o.angle && distance == o.distance;
    }
};

// The sensor side: records the pushers the device calls.
class RecordingSensor : public devtest::StubSensor
{
public:
    explicit RecordingSensor(double range = 100.0) : StubSensor(range) {}
    void OnTarget(int head, int kind, double angle, double distance) override
    {
        // In the pty tests the line's thread calls this while the test thread reads the list,
        // hence the lock here and the atomic reset counter.
        std::lock_guard<std::mutex> g(m_mutex);
        m_targets.push_back({head, kind, angle, distance});
    }
    void OnReset() override { m_resets.fetch_add(1); }

    // Returns a copy made under the lock, so callers can index it while further targets arrive.
    std::vector<Target> Targets() const
    {
        std::lock_guard<std::mutex> g(m_mutex);
        return m_targets;
    }
    int Resets() const { return m_resets.load(); }

private:
    mutable std::mutex m_mutex;
    std::vector<Target> m_targets;
    std::atomic<int> m_resets{0};
};

// Appends the NUL that ends a frame: seven characters make the full eight bytes. Shorter texts
// need the padded helpers instead, since a frame of fewer than eight bytes is refused.
Bytes Text(const char* s)
{
    Bytes b(s, s + std::strlen(s));
    b.push_back(0);
    return b;
}

TEST(OneWayFrame, ParsedAsItsFormatWithinTheEightBytes)
{
    struct Case
    {
        Bytes bytes;
        int ok, a, b;
    };
    auto padded = [](const char* s) {
        Bytes b(s, s + std::strlen(s));
        b.resize(8, 0);
        return b;
    };
    // Eight bytes with no NUL among them, which the parser must refuse although both numbers are
    // readable.
    Bytes noNul = Text("a045100");
    noNul.back() = 'x';
    Bytes afterNul = padded("a045");
    afterNul[5] = '9'; // past the string's end: not read
    afterNul[6] = '9';
    // A sign counts towards a field's three characters, and a field ends early at a character that
    // cannot continue it. In "a-45100" the first field takes "-45" and leaves 100; in "a+4-1" it
    // takes "+4", stops at the minus, and the second field reads -1. In "b12x456" the first field
    // gives 12, but the second starts at 'x' and fails, so the whole frame does.
    const Case cases[] = {
        {Text("a045100"), 1, 45, 100},
        {Text("w359999"), 1, 359, 999},
        {Text("a-45100"), 1, -45, 100},
        {padded("a+4-1"), 1, 4, -1},
        {Text("a 45100"), 1, 451, 0}, // the width counts after the white space
        {Text(" 045100"), 1, 45, 100},
        {Text("a\t-9-99"), 1, -9, -99},
        {Text("1045100"), 1, 45, 100},
        {Text("a04510x"), 1, 45, 10},
        {padded("a12345"), 1, 123, 45},
        {padded("a1 2"), 1, 1, 2},
        {Text("b12x456"), 0, 0, 0},
        {padded("a- 5100"), 0, 0, 0},
        {padded("a---"), 0, 0, 0},
        {padded("a-"), 0, 0, 0},
        {padded("a045"), 0, 0, 0},
        {afterNul, 0, 0, 0},
        {padded(""), 0, 0, 0},
        {noNul, 0, 0, 0},
        {Text("a04510"), 0, 0, 0},
    };
    for (const Case& c : cases) {
        const std::string text(c.bytes.begin(), c.bytes.end());
        SCOPED_TRACE(text);
        kxs1::Frame f;
        ASSERT_EQ(c.ok, kxs1::ParseFrame(c.bytes.data(), static_cast<int>(c.bytes.size()), &f));
        if (c.ok) {
            EXPECT_EQ(c.bytes[0], static_cast<BYTE>(f.letter));
            EXPECT_EQ(c.a, f.a);
            EXPECT_EQ(c.b, f.b);
        }
        // The C library agrees wherever the bytes are a string.
        if (c.bytes.size() == 8 && c.bytes.back() == 0) {
            // Only full, terminated frames are compared. Without a NUL sscanf would read past the
            // vector, and it would accept the seven-byte "a04510" as 45 and 10, which ParseFrame
            // refuses for its length.
            char letter = 0;
            int a = 0, b = 0;
            const int fields = std::sscanf(reinterpret_cast<const char*>(c.bytes.data()), "%c%03d%03d", &letter, &a, &b);
            EXPECT_EQ(c.ok, fields == 3 ? 1 : 0);
        }
    }
}

TEST(OneWayDevice, ReportsTargetsAsFractionsOfTheRange)
{
    CKxLogCapture::Silence();
    struct Case
    {
        const char* name;
        Bytes stream;
        double range;
        std::vector<Target> want;
        int64_t dropped;
    };
    auto padded = [](const char* s) {
        Bytes b(s, s + std::strlen(s));
        b.resize(8, 0);
        return b;
    };
    auto join = [](std::initializer_list<Bytes> parts) {
        Bytes all;
        for (const Bytes& p : parts)
            all.insert(all.end(), p.begin(), p.end());
        return all;
    };
    // A distance unit is 0.1953125 m, and the report is that distance divided by the sensor's
    // range. 100 units are 19.53125 m, which gives 0.1953125 of 100 m and 0.390625 of 50 m; 512
    // units are 100 m and give 1.0. The letter selects head and kind: 'a' is head 0 kind 0, 'b'
    // head 1 kind 0, 'f' and 'w' head 0 kind 4. An unknown letter and stray bytes do not raise the
    // dropped count, but a field that fails to convert does.
    const Case cases[] = {
        {"head 0 at 19.53 m of 100", Text("a045100"), 100.0, {{0, 0, 45.0, 0.1953125}}, 0},
        {"range 50", Text("a045100"), 50.0, {{0, 0, 45.0, 0.390625}}, 0},
        {"heads and kinds", join({Text("b010200"), Text("f020000"), Text("w030512")}), 100.0,
         {{1, 0, 10.0, 0.390625}, {0, 4, 20.0, 0.0}, {0, 4, 30.0, 1.0}}, 0},
        {"other letters report nothing", Text("x045100"), 100.0, {}, 0},
        {"stray bytes before a frame", join({Bytes{'Z', 0x07}, Text("a045100")}), 100.0, {{0, 0, 45.0, 0.1953125}}, 0},
        {"a field that does not convert is dropped and counted", join({Text("b12x456"), Text("a001002")}), 100.0,
         {{0, 0, 1.0, 0.00390625}}, 1},
        {"signed and short fields report", join({Text("a-45100"), padded("a12345")}), 100.0,
         {{0, 0, -45.0, 0.1953125}, {0, 0, 123.0, 45 * 0.001953125}}, 0},
        {"no usable range: the default", Text("a045100"), 0.0, {{0, 0, 45.0, 0.1953125}}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new device for each case, so that neither a partial frame nor the dropped count
        // carries over.
        CDeviceKXSs dev;
        RecordingSensor sensor(c.range);
        dev.SetOwner(&sensor);
        for (BYTE b : c.stream) // any chunking
            dev.Consume(&b, 1);
        EXPECT_EQ(c.want, sensor.Targets());
        EXPECT_EQ(c.dropped, dev.GetDroppedCount());
    }
}

// Steps the device by hand on a fake wire, with no line and no thread, so that what one
// ProcessLine call writes can be checked exactly.
struct OneWayStep : ::testing::Test
{
    kit::ScopedFakeClock clock;
    kit::FakeConnection wire{clock.Clock()};
    CDeviceKXSs dev;
    RecordingSensor sensor;
    void SetUp() override
    {
        CKxLogCapture::Silence();
        dev.SetOwner(&sensor);
    }
    // A failed ASSERT here leaves Step only; the test that called it goes on.
    void Step() { ASSERT_EQ(1, dev.ProcessLine(&wire)); }
};

TEST_F(OneWayStep, CommandsGoOutOnlyRightAfterAReport)
{
    EXPECT_EQ(0, dev.ProcessLine(nullptr));
    // Enable stays 0 for the whole test, so the test also shows that a disabled device still sends
    // its reset and restart.
    dev.CmdEnable(0);
    dev.CmdReset();
    Step(); // silent sensor: the reset waits
    EXPECT_TRUE(wire.Written().empty());
    EXPECT_TRUE(dev.IsResetPending());
    EXPECT_EQ(0, dev.GetEnable());
    wire.Feed(Text("a045100"));
    Step();
    EXPECT_EQ((Bytes{'r', 'r', 'r'}), wire.Written());
    EXPECT_EQ(1, sensor.Resets());
    EXPECT_FALSE(dev.IsResetPending());

    // A restart goes before a reset asked at the same time; the reset follows later.
    wire.ClearWritten();
    // One report releases one command. The reset is asked first, yet the first report sends "qqq"
    // and the reset stays pending until the second report sends "rrr".
    dev.CmdReset();
    dev.CmdRestart();
    wire.Feed(Text("a045100"));
    Step();
    EXPECT_EQ((Bytes{'q', 'q', 'q'}), wire.Written());
    wire.Feed(Text("a045100"));
    Step();
    EXPECT_EQ((Bytes{'q', 'q', 'q', 'r', 'r', 'r'}), wire.Written());
    EXPECT_EQ(2, sensor.Resets());
}

TEST_F(OneWayStep, AResetIsConfirmedOnlyWhenAllThreeBytesWentOut)
{
    dev.CmdReset();
    // The first report meets a failed write and the second a write cut to two of the three bytes.
    // Both leave the reset pending, so the next report tries again, and OnReset comes only with
    // the third.
    wire.FailWrites(1);
    wire.Feed(Text("a045100"));
    Step();
    EXPECT_EQ(0, sensor.Resets());
    EXPECT_TRUE(dev.IsResetPending());
    wire.SetShortWrite(2);
    wire.Feed(Text("a045100"));
    Step();
    EXPECT_EQ(0, sensor.Resets());
    wire.SetShortWrite(-1);
    wire.Feed(Text("a045100"));
    Step();
    EXPECT_EQ(1, sensor.Resets());
    // Trouble with writing does not cost a report: all three reached the sensor.
    EXPECT_EQ(3u, sensor.Targets().size());
}

TEST(OneWayLine, CreationTexts)
{
    CKxLogCapture::Silence();
    devtest::FakeSite site;
    CSocketKXS line;
    EXPECT_EQ(0, line.Create(&site, "/nonexistent/ttyK"));
    auto events = site.Drain();
    ASSERT_EQ(1u, events.size());
    EXPECT_EQ("Can't create \"Single KXS\" line </nonexistent/ttyK>", std::string(GetEventText(events[0])));
    EXPECT_EQ(SOCKET_TYPE_KXS, events[0].index);
    EXPECT_EQ(0, line.IsCreated());
}

// The harness refers to the pty and the model, so it is declared after them. The line comes last
// and is destroyed first, while the device, the sensor and the site it works with still exist.
struct OneWayOverPty : ::testing::Test
{
    kit::PtyPair pty;
    sim::CSimOneWayKxs model;
    kit::SimHarness harness{pty, model};
    devtest::FakeSite site;
    RecordingSensor sensor;
    CDeviceKXSs dev;
    CSocketKXS line;

    void SetUp() override
    {
        CKxLogCapture::Silence();
        // With the walker off, only what a test queues arrives. The model is touched directly here
        // because the harness has not started; after that the tests go through WithModel.
        model.SetWalker(false);
        ASSERT_TRUE(pty.IsValid());
        ASSERT_TRUE(harness.Start());
        dev.SetOwner(&sensor);
        ASSERT_EQ(1, line.Create(&site, pty.Path().c_str()));
        auto events = site.Drain();
        ASSERT_EQ(1u, events.size());
        EXPECT_EQ("\"One-way\" KXS line created", std::string(GetEventText(events[0])));
    }
};

TEST_F(OneWayOverPty, ReportsReachTheSensorAndTheResetFollowsOne)
{
    // Running with no device linked: the thread waits, then listens once one is.
    line.Run();
    line.AttachDevice(&dev);
    harness.WithModel([&] { model.QueueReport('a', 45, 100); });
    ASSERT_TRUE(kit::EventuallyWithin(kit::kEventuallyMs, [&] { return !sensor.Targets().empty(); }));
    EXPECT_EQ((Target{0, 0, 45.0, 0.1953125}), sensor.Targets()[0]);

    // A frame that does not parse still ends a frame: the sensor listens right after it.
    dev.CmdReset();
    harness.WithModel([&] { model.QueueRaw("b12x456"); });
    ASSERT_TRUE(kit::EventuallyWithin(kit::kEventuallyMs, [&] { return dev.GetDroppedCount() == 1; }));
    ASSERT_TRUE(kit::EventuallyWithin(kit::kEventuallyMs, [&] { return sensor.Resets() == 1; }));
    int resets = 0;
    // The sensor's count shows that the device sent the reset, the model's count that the
    // simulator received it.
    ASSERT_TRUE(kit::EventuallyWithin(kit::kEventuallyMs, [&] {
        harness.WithModel([&] { resets = model.Resets(); });
        return resets == 1;
    }));
    harness.WithModel([&] { model.QueueReport('b', 90, 512); });
    ASSERT_TRUE(kit::EventuallyWithin(kit::kEventuallyMs, [&] { return sensor.Targets().size() == 2; }));
    EXPECT_EQ((Target{1, 0, 90.0, 1.0}), sensor.Targets().back());
    EXPECT_EQ(1, sensor.Resets());
    // The line counts a step's frames once the step is over, just after the sensor got them.
    EXPECT_TRUE(kit::EventuallyWithin(kit::kEventuallyMs, [&] { return line.GetSuccessCount() >= 2; }));
    // The one failure is the "b12x456" frame, which was dropped.
    EXPECT_EQ(1, line.GetFailureCount());
}

TEST_F(OneWayOverPty, ADeviceThatGoesFirstLeavesTheLine)
{
    line.Run();
    {
        CDeviceKXSs gone;
        line.AttachDevice(&gone);
        harness.WithModel([&] { model.QueueReport('a', 1, 1); });
        // The frame must be consumed before gone is destroyed. Otherwise report 1 could stay on
        // the wire for the next device and upset the exact list checked below.
        ASSERT_TRUE(kit::EventuallyWithin(kit::kEventuallyMs, [&] { return gone.GetFrameCount() == 1; }));
    }
    // With no device the line does not read: the report waits on the wire for the next one.
    harness.WithModel([&] { model.QueueReport('a', 2, 2); });
    line.AttachDevice(&dev);
    harness.WithModel([&] { model.QueueReport('a', 3, 3); });
    ASSERT_TRUE(kit::EventuallyWithin(kit::kEventuallyMs, [&] { return sensor.Targets().size() >= 2; }));
    const auto targets = sensor.Targets();
    ASSERT_EQ(2u, targets.size());
    EXPECT_EQ(2.0, targets[0].angle);
    EXPECT_EQ(3.0, targets[1].angle);
}

TEST_F(OneWayOverPty, GarbageIsSkipped)
{
    line.AttachDevice(&dev);
    line.Run();
    std::string error;
    harness.WithModel([&] {
        // A failed ASSERT leaves only this lambda, so after a scenario that does not load the test
        // still runs into the wait below.
        ASSERT_TRUE(model.LoadScenario("at 0 s garbage for 0.2 s\nat 0.3 s report w 10 20\n", error)) << error;
    });
    ASSERT_TRUE(kit::EventuallyWithin(kit::kEventuallyMs, [&] {
        const auto t = sensor.Targets();
        // Only the last target is compared, so a frame that the garbage happens to form does not
        // fail the test. 20 units are 3.90625 m, or 0.0390625 of 100 m.
        return !t.empty() && t.back() == Target{0, 4, 10.0, 20 * 0.1953125 / 100.0};
    }));
}

} // namespace
