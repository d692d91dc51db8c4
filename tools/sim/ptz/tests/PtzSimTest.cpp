// The simulated head and the Pelco-D wire model on their own, without a line.
#include "tools/sim/ptz/SimPelcoCamera.h"

#include <gtest/gtest.h>

#include <cmath>

using sim::CSimPtzCamera;

namespace {

// Stands in for the harness: it collects what the model sends and has a clock that moves only when
// the test sets it.
class Wire : public kit::SimWire
{
public:
    void Send(const kit::Bytes& b) override { sent.insert(sent.end(), b.begin(), b.end()); }
    int64_t NowMs() const override { return now; }
    kit::Bytes sent;
    int64_t now = 0;
};

// The last byte is the sum of the five bytes after 0xFF, modulo 256: for 2, 0x00, 0x4B, 0x23, 0x27
// it is 0x97.
kit::Bytes Frame(uint8_t a, uint8_t c1, uint8_t c2, uint8_t d1, uint8_t d2)
{
    return {0xFF, a, c1, c2, d1, d2, static_cast<uint8_t>(a + c1 + c2 + d1 + d2)};
}

} // namespace

TEST(PtzSimCamera, MovesAtItsSpeedAndTheShortWayRound)
{
    // Speeds are per second: pan 100, tilt 50, zoom 20. From 350 to 10 is 20 degrees through 0, so
    // 100 ms covers half of it.
    CSimPtzCamera cam(sim::PtzCameraConfig{100, 50, 20, -90, 90});
    cam.SetPosition({350, 0, 0});
    cam.Update(0);
    cam.GotoPan(10, 0);
    cam.GotoTilt(30, 0);
    cam.GotoZoom(100, 0);
    cam.Update(100);
    EXPECT_NEAR(cam.Position().pan, 0, 1e-9) << "through 0, not back round";
    EXPECT_NEAR(cam.Position().tilt, 5, 1e-9);
    EXPECT_NEAR(cam.Position().zoom, 2, 1e-9);
    EXPECT_TRUE(cam.IsMoving());
    cam.Update(1000);
    EXPECT_NEAR(cam.Position().pan, 10, 1e-9);
    EXPECT_NEAR(cam.Position().tilt, 30, 1e-9);
    // Zoom needs 5 seconds for its 100 percent, so it is the last axis to arrive.
    cam.Update(6000);
    EXPECT_NEAR(cam.Position().zoom, 100, 1e-9);
    EXPECT_FALSE(cam.IsMoving());
    // Half of 50 degrees a second for one second takes the tilt from 30 to 5.
    cam.MoveTilt(1, 0.5, 6000); // up: towards negative
    cam.Update(7000);
    EXPECT_NEAR(cam.Position().tilt, 5, 1e-9);
    cam.Update(100000);
    EXPECT_NEAR(cam.Position().tilt, -90, 1e-9) << "stops at its limit";
    cam.StopAll(100000);
    EXPECT_FALSE(cam.IsMoving());
}

TEST(PtzSimPelco, AnswersQueriesAndAbsoluteMoves)
{
    CSimPtzCamera cam;
    sim::CSimPelcoCamera model(cam, 2);
    Wire w;
    const kit::Bytes goPan = Frame(2, 0x00, 0x4B, 0x23, 0x27); // 8999
    model.OnBytes(goPan.data(), 3, w);                          // in two pieces
    EXPECT_TRUE(w.sent.empty());
    model.OnBytes(goPan.data() + 3, 4, w);
    // A move gets the short four-byte answer: sync, address, a zero and their sum without the
    // sync.
    EXPECT_EQ(w.sent, (kit::Bytes{0xFF, 2, 0, 2}));
    w.sent.clear();
    // Ten seconds let the head arrive, so the query returns the same two bytes as the move sent.
    w.now = 10000;
    const kit::Bytes q = Frame(2, 0x00, 0x51, 0, 0);
    model.OnBytes(q.data(), q.size(), w);
    EXPECT_EQ(w.sent, Frame(2, 0x00, 0x59, 0x23, 0x27));
    EXPECT_EQ(model.LastPanValue(), 8999);
    // Other cameras' frames and broken ones are not answered.
    w.sent.clear();
    const kit::Bytes other = Frame(3, 0x00, 0x51, 0, 0);
    kit::Bytes broken = q;
    // Flips one bit of the sum and leaves the rest of the frame valid.
    broken[6] ^= 1;
    model.OnBytes(other.data(), other.size(), w);
    model.OnBytes(broken.data(), broken.size(), w);
    EXPECT_TRUE(w.sent.empty());
    EXPECT_GT(model.BadByteCount(), 0);
}

TEST(PtzSimPelco, FaultsSilenceAndGarbage)
{
    CSimPtzCamera cam;
    sim::CSimPelcoCamera model(cam, 1);
    Wire w;
    const kit::Bytes q = Frame(1, 0x00, 0x51, 0, 0);
    model.SetFault(sim::PtzFault::Silent);
    model.OnBytes(q.data(), q.size(), w);
    EXPECT_TRUE(w.sent.empty());
    // A silent camera still counts the request, which lets a test tell a lost answer from a frame
    // never sent.
    EXPECT_EQ(model.RequestCount(), 1);
    model.SetFaultFor(sim::PtzFault::Garbage, 1);
    model.OnBytes(q.data(), q.size(), w);
    ASSERT_EQ(w.sent.size(), 7u);
    for (uint8_t b : w.sent) EXPECT_NE(b, 0xFF) << "garbage never carries a sync byte";
    w.sent.clear();
    model.OnBytes(q.data(), q.size(), w);
    EXPECT_EQ(w.sent, Frame(1, 0x00, 0x59, 0x00, 0x00)) << "back to normal after one";
    model.SetEcho(true);
    w.sent.clear();
    model.OnBytes(q.data(), q.size(), w);
    // Seven bytes of echo come first, then the seven of the answer.
    ASSERT_EQ(w.sent.size(), 14u);
    EXPECT_EQ(kit::Bytes(w.sent.begin(), w.sent.begin() + 7), q);
}
