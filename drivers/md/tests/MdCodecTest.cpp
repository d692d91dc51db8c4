/*
 * Checks the frame codec alone, without a line thread: tests feed bytes into a fake connection,
 * call Read or Write, and compare payloads or the bytes written. Codec, connection and test share
 * one fake clock, so timeouts can be checked exactly. The cases cover encoding, failed writes,
 * resynchronising after noise, skipped echoes, split frames and the deadline. Tests that run
 * several inputs through one codec reattach it and purge the line in between.
 */
#include "drivers/md/KxProtocolMD.h"
#include "tests/kit/FakeConnection.h"
#include "tests/kit/SimHarness.h"

#include <gtest/gtest.h>

namespace {

using kit::Bytes;
using kit::MdFrame;

Bytes Cat(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const Bytes& p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

struct MdCodec : ::testing::Test
{
    // Must stay declared before line, whose initializer uses it.
    kit::ScopedFakeClock clock;
    kit::FakeConnection line{clock.Clock()};
    CKxProtocolMD md;
    void SetUp() override { md.Attach(&line); }
    int64_t Now() { return clock.Clock().MonotonicMs(); }
    // Reads one frame; returns its payload or {0xEE} when nothing valid came.
    Bytes ReadOne(int timeoutMs, int flag)
    {
        BYTE* p = nullptr;
        int n = 0;
        // The marker differs from an empty payload, which is a valid frame and comes back as empty
        // Bytes. No payload in these tests is a lone 0xEE.
        if (!md.Read(&p, &n, timeoutMs, flag))
            return Bytes{0xEE};
        return Bytes(p, p + n);
    }
};

TEST_F(MdCodec, WritesFramesWithDirectionAndSum)
{
    struct Case
    {
        Bytes payload;
        int flag;
        Bytes wire;
    };
    // The direction bit counts in the sum: 55+82+05+00 gives DC, while the same payload as a reply
    // gives 55+02+05+00 = 5C.
    const Case cases[] = {
        {{0x05, 0x00}, 1, {0x55, 0x82, 0x05, 0x00, 0xDC}},
        {{0x05, 0x00}, 0, {0x55, 0x02, 0x05, 0x00, 0x5C}},
        {{0x05, 0x07}, 1, {0x55, 0x82, 0x05, 0x07, 0xE3}},
        {{}, 0, {0x55, 0x00, 0x55}},
    };
    for (const Case& c : cases) {
        line.ClearWritten();
        EXPECT_EQ(1, md.Write(c.payload.data(), static_cast<int>(c.payload.size()), 100, c.flag));
        EXPECT_EQ(c.wire, line.Written());
    }
    Bytes sixty(60, 0x11);
    line.ClearWritten();
    EXPECT_EQ(1, md.Write(sixty.data(), 60, 100, 1));
    // 60 payload bytes plus sync, length and sum.
    EXPECT_EQ(63u, line.Written().size());
    Bytes big(61, 0x11);
    line.ClearWritten();
    EXPECT_EQ(0, md.Write(big.data(), 61, 100, 1)); // refused before anything is sent
    EXPECT_TRUE(line.Written().empty());
}

TEST_F(MdCodec, WriteFailsUnlessEveryByteWentOut)
{
    const BYTE p[] = {5, 0};
    line.FailWrites(1);
    EXPECT_EQ(0, md.Write(p, 2, 100, 1));
    // The frame has 2 + 3 = 5 bytes, so four sent is a failure.
    line.SetShortWrite(4);
    EXPECT_EQ(0, md.Write(p, 2, 100, 1));
    // Without a connection both calls must return 0 before they reach for a port.
    CKxProtocolMD detached;
    EXPECT_EQ(0, detached.Write(p, 2, 100, 1));
    BYTE* out;
    int n;
    EXPECT_EQ(0, detached.Read(&out, &n, 100, 1));
}

// A master drops a late answer before its next request, so it is never taken for the
// answer to that request.
TEST_F(MdCodec, MasterWriteDropsStaleInput)
{
    // Its direction and sum are right, so the master would accept it if the purge did not remove
    // it.
    line.Feed(MdFrame({0x05, 0x00, 0x99}, 0)); // late answer of an earlier request
    const BYTE p[] = {5, 0};
    ASSERT_EQ(1, md.Write(p, 2, 100, 1));
    EXPECT_EQ(1, line.PurgeCalls());
    EXPECT_EQ(Bytes{0xEE}, ReadOne(50, 1));
    ASSERT_EQ(1, md.Write(p, 2, 100, 0)); // a device's reply drops nothing
    EXPECT_EQ(1, line.PurgeCalls());
}

TEST_F(MdCodec, ReadCases)
{
    const Bytes reply = {0x05, 0x00, 0x12, 0x34};
    const Bytes good = MdFrame(reply, 0);
    Bytes badSum = good;
    // Flipping all bits of the sum is sure to make it wrong.
    badSum.back() ^= 0xFF;
    struct Case
    {
        const char* name;
        Bytes input;
        int flag;
        Bytes want;
    };
    // In "only 0x3D" the last byte is the true sum, 55+3D = 92, so the length of 61 alone must
    // rule the frame out. In "noise first" the false start 55 FE has length 0x7E = 126, also over
    // 60, and the search moves on to the good frame.
    const Case cases[] = {
        {"reply", good, 1, reply},
        {"echo then reply", Cat({MdFrame({0x05, 0x00}, 1), good}), 1, reply},
        {"bad check then good", Cat({badSum, good}), 1, reply},
        {"length 0x3D is no frame start", Cat({Bytes{0x55, 0x3D, 0x55, 0x3D}, good}), 1, reply},
        {"only 0x3D", Bytes{0x55, 0x3D, 0x00, 0x00, 0x92}, 1, Bytes{0xEE}},
        {"noise first", Cat({Bytes{0x00, 0xFF, 0x55, 0xFE, 0x13}, good}), 1, reply},
        {"listener takes master frames", Cat({good, MdFrame({0x07, 0x01}, 1)}), 0, Bytes{0x07, 0x01}},
        {"empty payload", MdFrame({}, 0), 1, Bytes{}},
        {"nothing", Bytes{}, 1, Bytes{0xEE}},
        {"own echo only", MdFrame({0x05, 0x00}, 1), 1, Bytes{0xEE}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // All cases share one codec and line, so each starts from a new attach and a purged input.
        md.Detach();
        md.Attach(&line);
        line.PurgeInput();
        line.Feed(c.input);
        EXPECT_EQ(c.want, ReadOne(100, c.flag));
    }
}

TEST_F(MdCodec, ChunkedDeliveryIsReassembled)
{
    const Bytes reply = {0x09, 0x02, 1, 2, 3, 4, 5, 6, 7, 8};
    // The stream holds 18 bytes, 5 of echo and 13 of reply. A single Read must skip the first
    // frame and go on gathering the second.
    line.FeedChunked(Cat({MdFrame({0x09, 0x02}, 1), MdFrame(reply, 0)}), 1, 2);
    EXPECT_EQ(reply, ReadOne(200, 1));
}

TEST_F(MdCodec, CutFrameStaysBufferedForTheNextRead)
{
    const Bytes f = MdFrame({0x05, 0x00, 0x01}, 0);
    // The frame has 6 bytes; these four are sync, length and two payload bytes. Read sees the
    // length 3, wants 3 + 3 bytes and keeps the four when the rest stays away.
    line.Feed(Bytes(f.begin(), f.begin() + 4));
    EXPECT_EQ(Bytes{0xEE}, ReadOne(50, 1));
    EXPECT_EQ(4, md.GetBuffered());
    line.Feed(Bytes(f.begin() + 4, f.end()));
    EXPECT_EQ((Bytes{0x05, 0x00, 0x01}), ReadOne(50, 1));
}

// The deadline bounds the whole call, echo skips included.
TEST_F(MdCodec, ReadEndsAtItsDeadline)
{
    struct Case
    {
        const char* name;
        std::function<void()> feed;
    };
    // Each entry keeps Read busy in another way: the echo is valid but skipped, the echo stream
    // restarts the outer loop again and again, and the zeros are dropped one by one in the search
    // for a sync byte. The late answer comes at 500, well past the timeout of 100.
    const Case cases[] = {
        {"silence", [] {}},
        {"echo, answer too late", [&] {
             line.Feed(MdFrame({0x05, 0x00}, 1));
             line.FeedAfter(500, MdFrame({0x05, 0x00}, 0));
         }},
        {"echoes without end", [&] {
             Bytes many;
             for (int i = 0; i < 100; ++i)
                 many = Cat({many, MdFrame({0x05, 0x00}, 1)});
             line.FeedChunked(many, 5, 5);
         }},
        {"noise without end", [&] {
             Bytes noise(2000, 0x00);
             line.FeedChunked(noise, 1, 1);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        md.Detach();
        md.Attach(&line);
        line.PurgeInput();
        c.feed();
        const int64_t t0 = Now();
        EXPECT_EQ(Bytes{0xEE}, ReadOne(100, 1));
        // Holds exactly because the time comes from the fake clock, not from the speed of the
        // machine.
        EXPECT_LE(Now() - t0, 100);
        clock.Clock().Advance(10000); // let every leftover chunk arrive, then drop it
        line.PurgeInput();
    }
}

TEST_F(MdCodec, EchoThenLateReplyWithinTheDeadline)
{
    line.SetEcho(true);
    // The echo comes first and the answer 30 later, inside the timeout of 100, so one Read has to
    // pass over the echo and keep waiting.
    line.SetResponder([](const Bytes&) { return MdFrame({0x05, 0x00, 0x42}, 0); }, 30);
    BYTE* p = nullptr;
    int n = 0;
    const BYTE req[] = {0x05, 0x00};
    ASSERT_EQ(1, md.Transact(req, 2, &p, &n, 100, 3, 1));
    EXPECT_EQ(3, n);
    EXPECT_EQ(0x42, p[2]);
    // One write shows that the echo did not make Transact send the request again.
    EXPECT_EQ(1u, line.Writes().size());
    const BYTE* last = nullptr;
    int lastLen = 0;
    ASSERT_EQ(1, md.GetLastFrame(&last, &lastLen));
    EXPECT_EQ(3, lastLen);
}

TEST_F(MdCodec, NoiseNeverCrashesAndGoodFramesSurvive)
{
    for (uint32_t seed = 1; seed <= 50; ++seed) {
        line.FeedNoise(200, seed);
        line.Feed(MdFrame({0x05, 0x00, 0x77}, 0));
        Bytes got;
        // The cap is needed: a false start with a long length can leave a cut frame buffered, so
        // GetBuffered never drops to 0 and the break below is not reached. What this loop reads is
        // not asserted, since noise may have swallowed the frame.
        for (int i = 0; i < 400 && got != Bytes{0x05, 0x00, 0x77}; ++i) {
            got = ReadOne(20, 1);
            if (line.PendingInput() == 0 && md.GetBuffered() == 0 && got == Bytes{0xEE})
                break;
        }
        // Noise may hide a frame start only by swallowing the frame into a fake one;
        // the reader must stay usable either way.
        line.PurgeInput();
        // The part that must hold for every seed: after a new attach, a good frame is read at the
        // first try.
        md.Detach();
        md.Attach(&line);
        line.Feed(MdFrame({0x05, 0x00, 0x77}, 0));
        EXPECT_EQ((Bytes{0x05, 0x00, 0x77}), ReadOne(20, 1)) << seed;
    }
}

TEST(MdCodecCheck, SumCoversSyncAndLength)
{
    const BYTE f[] = {0x55, 0x82, 0x05, 0x00};
    EXPECT_EQ(0xDC, CKxProtocolMD::CheckSum(f, 4));
    BYTE out[KX_MD_MAX_FRAME];
    // f has only four bytes, so Encode must refuse the length before it copies anything.
    EXPECT_EQ(0, CKxProtocolMD::Encode(f, 61, 1, out));
    EXPECT_EQ(0, CKxProtocolMD::Encode(f, -1, 1, out));
}

} // namespace
