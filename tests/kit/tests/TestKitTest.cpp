/*
 * Checks the test kit itself: the fake connection, the pty pair and the simulators. The fake
 * connection's tests run on a virtual clock, so their time-outs are exact numbers and cost no real
 * waiting. The pty tests use real descriptors and real time, with long upper bounds for what must
 * arrive. The simulator tests write as the console on the slave side, wait for bytes or an answer,
 * and stop the harness before checking results, so that its thread has finished with the model.
 */
#include "drivers/md/KxProtocolMD.h"
#include "tests/kit/FakeConnection.h"
#include "tests/kit/PtyPair.h"
#include "tests/kit/SimHarness.h"
#include "tests/kit/Waits.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using kit::Bytes;

// The console's side of a pty: n bytes, or fewer once kit::kEventuallyMs passed.
Bytes SlaveRead(const kit::PtyPair& pty, size_t n)
{
    Bytes out;
    const int64_t deadline = kit::KitNowMs() + kit::kEventuallyMs;
    while (out.size() < n && kit::KitNowMs() < deadline) {
        uint8_t buf[64];
        // Asks for no more than is still missing, so surplus bytes stay in the pty for the next
        // read.
        const ssize_t r = ::read(pty.SlaveFd(), buf, std::min(sizeof buf, n - out.size()));
        if (r > 0)
            out.insert(out.end(), buf, buf + r);
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return out;
}

struct Fake : ::testing::Test
{
    // Must stay above line, which is built from this clock; members are constructed in order of
    // declaration.
    kit::ScopedFakeClock clock;
    kit::FakeConnection line{clock.Clock()};
    int64_t Now() { return clock.Clock().MonotonicMs(); }
    Bytes Read(int count, int timeoutMs)
    {
        Bytes b(static_cast<size_t>(count));
        const int n = line.Read(b.data(), count, timeoutMs);
        // Cuts the buffer to what arrived, so a timed-out read compares as a short or empty
        // vector.
        b.resize(static_cast<size_t>(n));
        return b;
    }
};

TEST_F(Fake, ReadsMoveTheVirtualClockNotTheRealOne)
{
    const int64_t t0 = Now();
    EXPECT_TRUE(Read(4, 250).empty());
    EXPECT_EQ(250, Now() - t0);

    line.FeedAfter(40, {1, 2, 3});
    const int64_t t1 = Now();
    EXPECT_EQ((Bytes{1, 2, 3}), Read(3, 100)); // ends at the arrival, not the deadline
    EXPECT_EQ(40, Now() - t1);

    line.FeedChunked({1, 2, 3, 4, 5}, 2, 10);
    // The first chunk is due at once, so a zero time-out is enough.
    EXPECT_EQ((Bytes{1, 2}), Read(2, 0));
    EXPECT_EQ((Bytes{3, 4}), Read(5, 15)); // 3 4 at +10, 5 at +20 is too late
    // The read before ran out at +15, so the 5 due at +20 comes 5 ms into this one.
    EXPECT_EQ((Bytes{5}), Read(1, 50));
    EXPECT_EQ(0u, line.PendingInput());
}

TEST_F(Fake, EchoResponderAndFailures)
{
    line.SetEcho(true);
    line.SetResponder([](const Bytes& w) { return Bytes{static_cast<uint8_t>(w[0] + 1)}; }, 5);
    const BYTE out[] = {7};
    EXPECT_EQ(1, line.Write(out, 1, 100));
    // The echo 7 comes first, then the responder's 7 + 1 = 8.
    EXPECT_EQ((Bytes{7, 8}), Read(2, 100));
    line.FailWrites(1);
    EXPECT_EQ(0, line.Write(out, 1, 100));
    EXPECT_EQ(1, line.Write(out, 1, 100));
    // Three writes were tried so far; the failed one is not recorded.
    EXPECT_EQ(2u, line.Writes().size());
    line.SetShortWrite(0);
    EXPECT_EQ(0, line.Write(out, 1, 100));
    EXPECT_EQ(1, line.SetRTS(1));
    EXPECT_EQ(1, line.RtsState());
}

TEST_F(Fake, PurgeDropsOnlyWhatHasArrived)
{
    // 1 is already in the input when the purge comes, 2 is still 10 ms away and survives it.
    line.Feed({1});
    line.FeedAfter(10, {2});
    line.PurgeInput();
    EXPECT_EQ((Bytes{2}), Read(1, 50));
}

TEST(Pty, BytesFlowBothWays)
{
    kit::PtyPair pty;
    ASSERT_TRUE(pty.IsValid());
    ASSERT_TRUE(pty.MasterWrite({1, 2, 3}));
    EXPECT_EQ((Bytes{1, 2, 3}), SlaveRead(pty, 3));
    ASSERT_EQ(2, ::write(pty.SlaveFd(), "\x09\x0A", 2));
    // Also shows that the slave does not echo: the 1 2 3 written by the master would otherwise
    // come back ahead of these.
    EXPECT_EQ((Bytes{9, 10}), pty.MasterRead(2, kit::kEventuallyMs)); // raw: no newline translation
    EXPECT_TRUE(pty.MasterDrain(10).empty());
}

// A port names the pty through a link of its own; the link goes before the pty, so a
// line left polling the name never reaches the next pty that gets the same number.
TEST(Pty, PortNameIsALinkThatGoesBeforeThePty)
{
    std::string link;
    {
        kit::PtyPair a, b;
        ASSERT_TRUE(a.IsValid() && b.IsValid());
        link = a.Path();
        EXPECT_NE(a.SlavePath(), link);
        EXPECT_NE(b.Path(), link) << "a name per pty";
        // readlink adds no terminator; the zeroed array and the size less one keep target a proper
        // string.
        char target[256] = {};
        ASSERT_GT(::readlink(link.c_str(), target, sizeof target - 1), 0);
        EXPECT_EQ(a.SlavePath(), std::string(target));
    }
    struct stat st {};
    // lstat looks at the link itself. stat would follow it and fail on a dangling link too, hiding
    // one left behind.
    EXPECT_NE(0, ::lstat(link.c_str(), &st)) << link << " outlived its pty";
    kit::PtyPair next; // may take the freed number, never the old name
    EXPECT_NE(link, next.Path());
}

TEST(Simulator, MultiDropModelAnswersFramesInAnyChunking)
{
    kit::PtyPair pty;
    ASSERT_TRUE(pty.IsValid());
    kit::MdEchoModel model({5});
    kit::SimHarness sim(pty, model);
    ASSERT_TRUE(sim.Start());
    // 0x82 is the master bit plus length 2, the payload is 05 00, and the check byte is the sum 55
    // + 82 + 05 + 00 = DC.
    const Bytes request = {0x55, 0x82, 0x05, 0x00, 0xDC};
    for (uint8_t b : request) // one byte at a time
        ASSERT_EQ(1, ::write(pty.SlaveFd(), &b, 1));
    const Bytes other = {0x55, 0x82, 0x06, 0x00, 0xDD}; // address 6: silent
    ASSERT_EQ(5, ::write(pty.SlaveFd(), other.data(), 5));
    const Bytes bad = {0x55, 0x82, 0x05, 0x00, 0x00};
    ASSERT_EQ(5, ::write(pty.SlaveFd(), bad.data(), 5));
    // Three frames of five bytes. The count rises before the model handles a chunk, so the
    // counters are read only after Stop has joined the thread.
    ASSERT_TRUE(sim.WaitReceived(15, kit::kEventuallyMs));
    const Bytes answer = SlaveRead(pty, 5);
    sim.Stop();
    EXPECT_EQ((Bytes{0x55, 0x02, 0x05, 0x00, 0x5C}), answer);
    int requests = 0, badFrames = 0;
    sim.WithModel([&] {
        requests = model.RequestCount();
        badFrames = model.BadFrameCount();
    });
    // Addresses 5 and 6 both count as requests though only 5 is answered; the frame with the wrong
    // check byte does not.
    EXPECT_EQ(2, requests);
    EXPECT_GE(badFrames, 1);
}

TEST(Simulator, ScriptAnswersInOrder)
{
    kit::PtyPair pty;
    ASSERT_TRUE(pty.IsValid());
    kit::ScriptModel script;
    script.Expect({0x85, 0x40}, {0x85, 0x41});
    script.Expect({0x86, 0x40}, {0x86, 0x40});
    kit::SimHarness sim(pty, script);
    ASSERT_TRUE(sim.Start());
    // The leading 0x12 belongs to no request and must not stop the match.
    ASSERT_EQ(3, ::write(pty.SlaveFd(), "\x12\x85\x40", 3));
    const Bytes answer = SlaveRead(pty, 2);
    sim.Stop();
    EXPECT_EQ((Bytes{0x85, 0x41}), answer);
    EXPECT_EQ(1u, script.Remaining());
}

// Long runs: unscripted traffic and everything received stay bounded.
TEST(Simulator, LongRunsKeepBoundedBuffers)
{
    // Lets the test call the model directly, without a thread or a pty.
    struct NullWire : kit::SimWire
    {
        void Send(const Bytes& b) override { sent.push_back(b); }
        int64_t NowMs() const override { return 0; }
        std::vector<Bytes> sent;
    } wire;
    kit::ScriptModel script;
    script.Expect({0x85, 0x40, 0x01}, {0x01});
    const Bytes noise(100000, 0x11);
    script.OnBytes(noise.data(), noise.size(), wire);
    // A three-byte request needs at most its first two bytes kept.
    EXPECT_LE(script.Buffered(), 2u);
    const uint8_t a[] = {0x11, 0x85}, b[] = {0x40, 0x01};
    // The buffer goes from 11 11 to 11 11 11 85 and is cut to 11 85; adding 40 01 then completes
    // the request.
    script.OnBytes(a, sizeof a, wire); // the request split over two reads still counts
    script.OnBytes(b, sizeof b, wire);
    ASSERT_EQ(1u, wire.sent.size());
    EXPECT_EQ(0u, script.Remaining());
    EXPECT_EQ(0u, script.Buffered());

    kit::PtyPair pty;
    ASSERT_TRUE(pty.IsValid());
    kit::ScriptModel idle;
    kit::SimHarness sim(pty, idle);
    sim.SetReceivedLimit(16);
    ASSERT_TRUE(sim.Start());
    Bytes sent(100);
    for (size_t i = 0; i < sent.size(); ++i)
        sent[i] = static_cast<uint8_t>(i);
    ASSERT_EQ(100, ::write(pty.SlaveFd(), sent.data(), sent.size()));
    // Waits for 100 bytes although only 16 are stored, as the wait uses the total.
    EXPECT_TRUE(sim.WaitReceived(100, kit::kEventuallyMs));
    sim.Stop();
    EXPECT_EQ(100u, sim.ReceivedCount());
    // The newest 16 of the values 0 to 99 remain, 84 to 99.
    EXPECT_EQ(Bytes(sent.end() - 16, sent.end()), sim.Received());
}

} // namespace
