#include "core/base/KxLogCapture.h"
#include "drivers/ccc/KxNetSocketCCC.h"
#include "tests/kit/FakeConnection.h"
#include "tests/kit/PtyPair.h"
#include "tests/kit/StalledLine.h"
#include "tests/kit/Waits.h"

#include <gtest/gtest.h>

#include <atomic>
#include <termios.h>

namespace {

using kit::Bytes;

struct HostCodec : ::testing::Test
{
    kit::ScopedFakeClock clock;
    kit::FakeConnection line{clock.Clock()};
    CKxProtocolCCC ccc;
    void SetUp() override { ccc.Attach(&line); }
    Bytes ReadOne(int timeoutMs)
    {
        BYTE* p = nullptr;
        int n = 0;
        if (!ccc.Read(&p, &n, timeoutMs, 0))
            return Bytes{0xEE};
        return Bytes(p, p + n);
    }
};

TEST_F(HostCodec, FindsRequestsInTheStream)
{
    struct Case
    {
        Bytes input;
        Bytes want;
    };
    const Case cases[] = {
        {{0x85, 0x40}, {0x85, 0x40}},
        {{0x12, 0x85, 0x41}, {0x85, 0x41}},
        {{0x85, 0xC0, 0x40}, {0xC0, 0x40}},
        {{0x85, 0x00}, {0xEE}},
        {{0x40, 0x40, 0x40}, {0xEE}},
        {{}, {0xEE}},
    };
    for (const Case& c : cases) {
        ccc.Detach();
        ccc.Attach(&line);
        line.PurgeInput();
        line.Feed(c.input);
        EXPECT_EQ(c.want, ReadOne(1000));
    }
}

TEST_F(HostCodec, RequestsThatFollowOneAnotherAreReadInTurn)
{
    line.FeedChunked({0x85, 0x40, 0x86, 0x41}, 1, 3);
    EXPECT_EQ((Bytes{0x85, 0x40}), ReadOne(1000));
    EXPECT_EQ((Bytes{0x86, 0x41}), ReadOne(1000));
}

// A noisy line must not hold the read past its time-out, or a stop would wait for ever.
TEST_F(HostCodec, ResyncEndsAtTheTimeout)
{
    line.FeedChunked(Bytes(5000, 0x12), 1, 1);
    const int64_t t0 = clock.Clock().MonotonicMs();
    EXPECT_EQ(Bytes{0xEE}, ReadOne(1000));
    EXPECT_LE(clock.Clock().MonotonicMs() - t0, 1000);
}

TEST_F(HostCodec, WritesAtMostTwoBytesAsTheyAre)
{
    const BYTE r[] = {0x85, 0x41, 0x00};
    EXPECT_EQ(1, ccc.Write(r, 2, 100, 0));
    EXPECT_EQ((Bytes{0x85, 0x41}), line.Written());
    EXPECT_EQ(0, ccc.Write(r, 3, 100, 0));
    line.FailWrites(1);
    EXPECT_EQ(0, ccc.Write(r, 2, 100, 0));
    EXPECT_EQ(0, line.PurgeCalls()); // a listener never drops input
}

// Answers address 5 with status bit 1; any other address is unknown.
struct TestHostLine : CKxNetSocketCCC
{
    ~TestHostLine() override { Close(); }
    int OnTransactionCCC(const BYTE* request, BYTE* reply) override
    {
        last0.store(request[0]);
        last1.store(request[1]);
        if ((request[0] & 0x7F) != 5)
            return 0;
        reply[0] = request[0];
        reply[1] = 0x40 | 0x01;
        return 1;
    }
    std::atomic<int> last0{0}, last1{0};
};

TEST(HostLink, AnswersOverARealPty)
{
    CKxLogCapture log(4);
    kit::PtyPair pty;
    ASSERT_TRUE(pty.IsValid());
    TestHostLine line;
    ASSERT_EQ(1, line.Open(pty.Path().c_str()));
    termios t {};
    ASSERT_TRUE(pty.GetSlaveAttr(&t));
    EXPECT_EQ(B1200, cfgetospeed(&t));

    ASSERT_TRUE(pty.MasterWrite({0x85, 0x40}));
    EXPECT_EQ((Bytes{0x85, 0x41}), pty.MasterRead(2, kit::kEventuallyMs));
    ASSERT_TRUE(pty.MasterWrite({0x12, 0x85, 0x41}));
    EXPECT_EQ((Bytes{0x85, 0x41}), pty.MasterRead(2, kit::kEventuallyMs));
    EXPECT_EQ(0x41, line.last1.load());

    ASSERT_TRUE(pty.MasterWrite({0x86, 0x40})); // unknown address: no answer
    EXPECT_TRUE(pty.MasterRead(2, 300).empty());
    EXPECT_TRUE(kit::EventuallyWithin(kit::kEventuallyMs, [&] { return log.Has("OnTransactionCCC failed on [86,40]"); }));
    ASSERT_TRUE(pty.MasterWrite({0x85, 0x40})); // and the line goes on
    EXPECT_EQ((Bytes{0x85, 0x41}), pty.MasterRead(2, kit::kEventuallyMs));
    // The line counts a transaction once its write has returned, after the answer left.
    EXPECT_TRUE(kit::EventuallyWithin(kit::kEventuallyMs, [&] { return line.GetSuccessCount() >= 3; }));
    EXPECT_GE(line.GetFailureCount(), 1);
    line.Close();
}

TEST(HostLink, StopsPromptlyOnASilentLine)
{
    kit::PtyPair pty;
    ASSERT_TRUE(pty.IsValid());
    TestHostLine line;
    ASSERT_EQ(1, line.Open(pty.Path().c_str()));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const auto t0 = std::chrono::steady_clock::now();
    line.Close(); // the stop event ends the 1000 ms read at once
    // Loose, for a loaded machine: only a stop that waits the read out reaches it.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(900));
}

// A line whose thread outlives its stop keeps its codec and port: the thread is still
// reading through them.
TEST(HostLink, CloseLeavesTheCodecToAThreadThatOutlivesItsStop)
{
    kit::ScopedFakeClock clock;
    kit::FakeConnection bus(clock.Clock());
    bus.StallNextRead(kit::kEventuallyMs, {0x05, 0x05}); // no request: the codec reads on after it
    TestHostLine line;
    ASSERT_EQ(1, line.OpenOn(&bus));
    kit::ExpectCloseLeavesTheCodecToAStalledThread(line, bus, [&] { return line.OpenOn(&bus); });
}

TEST(HostLink, WriteFailureIsLoggedAndCounted)
{
    CKxLogCapture log(4);
    kit::ScopedFakeClock clock;
    kit::FakeConnection bus(clock.Clock());
    bus.FailWrites(1000);
    bus.Feed({0x85, 0x40});
    TestHostLine line;
    ASSERT_EQ(1, line.OpenOn(&bus));
    EXPECT_TRUE(kit::EventuallyWithin(kit::kEventuallyMs, [&] {
        return log.Has("CKxNetSocketCCC::OnTransaction", "m_Protocol.Write for data failed");
    }));
    // Then the host says nothing more: every read fails and is counted.
    EXPECT_TRUE(kit::EventuallyWithin(kit::kEventuallyMs, [&] {
        return log.Has("CKxNetSocketCCC::OnTransaction", "Read host command failed") && line.GetFailureCount() >= 2;
    }));
    EXPECT_EQ(0, line.GetSuccessCount());
    line.Close();
}

} // namespace
