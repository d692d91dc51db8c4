/*
 * Checks the simulated matrix without a port or a thread: requests go straight into OnBytes, and
 * answers are collected by a wire whose clock moves only when a test sets it. Requests are built
 * with the model's own Frame, so expected answers can be written the same way and compared whole.
 */
#include "core/base/KxLogger.h"
#include "tools/sim/vm/SimVideoMatrix.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

KX_BUILD_STAMP();

namespace {

using kit::Bytes;

// A wire that keeps what the model sends, on a time the test sets.
class TestWire : public kit::SimWire
{
public:
    void Send(const Bytes& b) override { sent.push_back(b); }
    int64_t NowMs() const override { return now; }
    std::vector<Bytes> sent;
    int64_t now = 0;
};

Bytes Req(uint8_t cmd, int address, std::vector<uint8_t> data = {0, 0, 0, 0})
{
    return sim::CSimVideoMatrix::Frame(cmd, address, data.data());
}

void Give(sim::CSimVideoMatrix& m, const Bytes& b, TestWire& w)
{
    m.OnBytes(b.data(), b.size(), w);
}

TEST(VideoMatrixSim, AnswersItsAddressesAndKeepsRoutes)
{
    sim::CSimVideoMatrix m({1, 2});
    TestWire w;
    Give(m, Req(0x14, 1, {0x3F, 3, 0x3F, 0x3F}), w);
    Give(m, Req(0x95, 1), w);
    Give(m, Req(0x95, 3), w); // not ours
    Give(m, Req(0x00, 2), w);
    ASSERT_EQ(3u, w.sent.size());
    EXPECT_EQ(Req(0x95, 1, {0x3F, 3, 0x3F, 0x3F}), w.sent[1]);
    EXPECT_EQ(0x81, w.sent[2][1]);
    EXPECT_EQ(3, m.Routes(1)[1]);
    // The request for address 3 was not answered but is still recorded.
    EXPECT_EQ(4, static_cast<int>(m.Frames().size()));
}

TEST(VideoMatrixSim, ResyncsOnNoiseAndHonoursFaults)
{
    sim::CSimVideoMatrix m;
    TestWire w;
    Bytes noisy = {0x0C, 0x01, 0xF3};
    const Bytes good = Req(0x95, 1);
    noisy.insert(noisy.end(), good.begin(), good.end());
    // Delivered a byte at a time.
    for (uint8_t b : noisy)
        m.OnBytes(&b, 1, w);
    EXPECT_EQ(1u, w.sent.size());
    // The noise starts with 0x0C like a real frame, so the model must give up that false start and
    // then the two bytes after it.
    EXPECT_EQ(3, m.BadFrames());

    m.SetSilent(true);
    Give(m, good, w);
    EXPECT_EQ(1u, w.sent.size());
    m.SetSilent(false);
    m.SetBadCheck(true);
    Give(m, good, w);
    ASSERT_EQ(2u, w.sent.size());
    EXPECT_NE(w.sent[0][10], w.sent[1][10]);
}

TEST(VideoMatrixSim, ScenarioSwitchesAndFallsSilent)
{
    sim::CSimVideoMatrix m({1});
    std::string error;
    ASSERT_TRUE(m.LoadScenario("# panel\nat 1 s route 5 2\nat 2 s silence\nat 3 s resume\n", error)) << error;
    TestWire w;
    // This call at time 0 starts the scenario clock; without it the step at 1 s would only run at
    // 2000.
    m.OnIdle(w);
    w.now = 1000;
    m.OnIdle(w);
    EXPECT_EQ(5, m.Routes(1)[2]);
    w.now = 2000;
    m.OnIdle(w);
    Give(m, Req(0x95, 1), w);
    EXPECT_TRUE(w.sent.empty());
    w.now = 3000;
    m.OnIdle(w);
    Give(m, Req(0x95, 1), w);
    EXPECT_EQ(1u, w.sent.size());

    for (const char* bad : {"at 1 s route 8 0", "at x s silence", "at 1 s dance", "route 1 1"}) {
        // In turn: input out of range, unreadable time, unknown event, missing "at".
        sim::CSimVideoMatrix other;
        EXPECT_FALSE(other.LoadScenario(bad, error)) << bad;
    }
}

} // namespace
