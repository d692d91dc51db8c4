#include "core/base/KxLogger.h"
#include "tools/sim/kxs1/SimOneWayKxs.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

KX_BUILD_STAMP();

namespace {

using kit::Bytes;

class TestWire : public kit::SimWire
{
public:
    void Send(const Bytes& b) override { sent.push_back(b); }
    int64_t NowMs() const override { return now; }
    std::vector<Bytes> sent;
    int64_t now = 0;
};

Bytes Text(const char* s)
{
    Bytes b(s, s + std::char_traits<char>::length(s));
    b.push_back(0);
    return b;
}

TEST(OneWayKxsSim, ReportsAsTheScenarioSays)
{
    sim::CSimOneWayKxs m;
    std::string error;
    ASSERT_TRUE(m.LoadScenario("at 0.5 s report a 45 100\nat 1 s raw b12x456\nat 2 s silence\nat 2.5 s report b 1 2\n"
                               "at 3 s resume\nat 3 s report w 7 8\n",
                               error))
        << error;
    TestWire w;
    for (w.now = 0; w.now <= 3000; w.now += 10)
        m.OnIdle(w);
    ASSERT_EQ(3u, w.sent.size());
    EXPECT_EQ(Text("a045100"), w.sent[0]);
    EXPECT_EQ(Text("b12x456"), w.sent[1]);
    EXPECT_EQ(Text("w007008"), w.sent[2]);
}

TEST(OneWayKxsSim, CountsTheCommandsItHears)
{
    sim::CSimOneWayKxs m;
    TestWire w;
    const std::string in = "xrrqqqr" "rr";
    for (char c : in) {
        const uint8_t b = static_cast<uint8_t>(c);
        m.OnBytes(&b, 1, w);
    }
    EXPECT_EQ(1, m.Restarts());
    EXPECT_EQ(1, m.Resets());
}

TEST(OneWayKxsSim, WalksWithoutAScenarioAndRefusesBadLines)
{
    sim::CSimOneWayKxs m;
    TestWire w;
    for (w.now = 0; w.now < 3000; w.now += 10)
        m.OnIdle(w);
    EXPECT_EQ(3u, w.sent.size());
    std::string error;
    for (const char* bad : {"at 1 s report a 1000 1", "at 1 s report ab 1 1", "at 1 s", "at 1 s garbage 2 s"}) {
        sim::CSimOneWayKxs other;
        EXPECT_FALSE(other.LoadScenario(bad, error)) << bad;
    }
}

} // namespace
