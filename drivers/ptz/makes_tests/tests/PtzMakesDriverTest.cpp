// The six PTZ makes behind their net devices and codecs, against each make's simulated
// camera over a scripted connection on the virtual clock: moves and position round
// trips, an up tilt, a silent camera, garbage answers, and each make's own faults.
#include "drivers/ptz/makes_tests/tests/PtzMakesRigs.h"
#include "tests/kit/FakeConnection.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace ptzmakes;

namespace {

// The camera model answers every write, after a short line delay.
class ModelWire : public kit::SimWire
{
public:
    explicit ModelWire(plat::FakeClock& clock) : m_clock(clock) {}
    void Send(const kit::Bytes& bytes) override { out.insert(out.end(), bytes.begin(), bytes.end()); }
    int64_t NowMs() const override { return m_clock.MonotonicMs(); }
    kit::Bytes out;

private:
    plat::FakeClock& m_clock;
};

void Answer(kit::FakeConnection& line, plat::FakeClock& clock, kit::SimModel& model)
{
    line.SetResponder(
        [&clock, &model](const kit::Bytes& written) {
            ModelWire wire(clock);
            model.OnBytes(written.data(), written.size(), wire);
            return wire.out;
        },
        3);
}

struct Bench
{
    explicit Bench(const MakeEntry& entry) : rig(entry.make()), line(clock.Clock())
    {
        rig->Codec().Attach(&line);
        Answer(line, clock.Clock(), rig->Model());
        parent.LinkChild(&rig->Dev());
    }
    ~Bench() { parent.UnlinkChild(nullptr); }

    void Request(CKxNetMessagePTZ m)
    {
        m.SetSource(parent.GetID());
        m.SetDestination(rig->Dev().GetID());
        ASSERT_EQ(parent.SendMessageToChild(m), 1);
    }
    // Polls until an event of this code came up (kept with all others in seen).
    bool RunUntil(int code, int maxPolls = 400)
    {
        for (int i = 0; i < maxPolls; ++i) {
            rig->Dev().DeviceProc(nullptr, &rig->Codec());
            for (auto& m : parent.Drain()) {
                seen.push_back(m);
                if (m.GetCode() == code) {
                    last = m;
                    return true;
                }
            }
        }
        return false;
    }
    int Count(int code) const
    {
        int n = 0;
        for (const auto& m : seen) {
            n += m.GetCode() == code ? 1 : 0;
        }
        return n;
    }
    void Settle()
    {
        if (rig->Traits().initEvent) {
            ASSERT_TRUE(RunUntil(EVT_PTZ_INIT_DONE)) << rig->Traits().name;
        }
        seen.clear();
    }

    std::unique_ptr<Rig> rig;
    kit::ScopedFakeClock clock;
    kit::FakeConnection line;
    Parent parent;
    std::vector<CKxNetMessagePTZ> seen;
    CKxNetMessagePTZ last;
};

CKxNetMessagePTZ SetPTZ(int p, int t, int z)
{
    CKxNetMessagePTZ m;
    m.BuildCmdSetPTZ(p, t, z);
    return m;
}
CKxNetMessagePTZ GetPTZ()
{
    CKxNetMessagePTZ m;
    m.BuildCmdGetPTZ();
    return m;
}
CKxNetMessagePTZ MovePan(int d, int s)
{
    CKxNetMessagePTZ m;
    m.BuildCmdMovePan(d, s);
    return m;
}

} // namespace

// ---------------------------------------------------------------- every make

TEST(PtzMakesDriver, MoveRoundTrip)
{
    for (const auto& make : Makes()) {
        Bench b(make);
        b.Settle();
        b.Request(MovePan(1, 50));
        ASSERT_TRUE(b.RunUntil(EVT_MOVE_PAN)) << make.traits.name;
        EXPECT_EQ(Arg(b.last, 0), 1) << make.traits.name;
        EXPECT_EQ(Arg(b.last, 1), 50) << make.traits.name;
        EXPECT_TRUE(b.rig->head->IsMoving()) << make.traits.name;
        b.Request(MovePan(1, 0));
        ASSERT_TRUE(b.RunUntil(EVT_MOVE_PAN)) << make.traits.name;
        EXPECT_FALSE(b.rig->head->IsMoving()) << make.traits.name;
        EXPECT_TRUE(b.rig->Driver().IsReady()) << make.traits.name;
    }
}

TEST(PtzMakesDriver, PositionRoundTrip)
{
    for (const auto& make : Makes()) {
        Bench b(make);
        b.Settle();
        b.Request(SetPTZ(90, 10, 40));
        ASSERT_TRUE(b.RunUntil(EVT_SET_PTZ)) << make.traits.name;
        b.rig->head->Update(b.clock.Clock().MonotonicMs() + 1000);
        const sim::PtzPosition at = b.rig->head->Position();
        const int tol = make.traits.tolerance + 1;
        EXPECT_TRUE(NearAngle(at.pan, 90, tol)) << make.traits.name << " head pan " << at.pan;
        EXPECT_NEAR(at.tilt, 10, tol) << make.traits.name;
        EXPECT_NEAR(at.zoom, 40, tol) << make.traits.name;

        // The head somewhere else: the query reports where it is.
        b.rig->head->SetPosition({200, 30, 75});
        b.Request(GetPTZ());
        ASSERT_TRUE(b.RunUntil(EVT_GET_PTZ)) << make.traits.name;
        EXPECT_TRUE(NearAngle(Arg(b.last, 0), 200, tol)) << make.traits.name << " pan " << Arg(b.last, 0);
        EXPECT_TRUE(NearAngle(Arg(b.last, 1), 30, tol)) << make.traits.name << " tilt " << Arg(b.last, 1);
        EXPECT_NEAR(Arg(b.last, 2), 75, tol) << make.traits.name;
        EXPECT_EQ(b.Count(EVT_COMMAND_ERROR), 0) << make.traits.name;
    }
}

TEST(PtzMakesDriver, UpTiltGoesUp)
{
    for (const auto& make : Makes()) {
        Bench b(make);
        b.Settle();
        b.Request(SetPTZ(0, make.traits.upTiltRequest, 0));
        ASSERT_TRUE(b.RunUntil(EVT_SET_PTZ)) << make.traits.name;
        b.rig->head->Update(b.clock.Clock().MonotonicMs() + 1000);
        EXPECT_NEAR(b.rig->head->Position().tilt, make.traits.upTiltHead, make.traits.tolerance)
            << make.traits.name << ": tilt " << make.traits.upTiltRequest;
    }
}

TEST(PtzMakesDriver, SilentCameraEndsWithNoResponse)
{
    for (const auto& make : Makes()) {
        Bench b(make);
        b.Settle();
        b.rig->Model().SetFault(sim::PtzFault::Silent);
        b.Request(GetPTZ());
        ASSERT_TRUE(b.RunUntil(EVT_COMMAND_ERROR, 200)) << make.traits.name;
        int code = 0;
        EXPECT_EQ(ErrorText(b.last, &code), "NO RESPONSE") << make.traits.name;
        EXPECT_EQ(code, CMD_GET_PTZ) << make.traits.name;
        EXPECT_EQ(b.Count(EVT_GET_PTZ), 0) << make.traits.name;
        EXPECT_TRUE(b.rig->Driver().IsReady()) << make.traits.name;

        // The camera back: the line goes on with the next request.
        b.rig->Model().SetFault(sim::PtzFault::None);
        b.Request(GetPTZ());
        EXPECT_TRUE(b.RunUntil(EVT_GET_PTZ)) << make.traits.name;
    }
}

TEST(PtzMakesDriver, GarbageDoesNotStopTheLine)
{
    for (const auto& make : Makes()) {
        Bench b(make);
        b.Settle();
        // Vicon answers are taken by their length alone: garbage of that length is an
        // answer (kept in range); every other make drops it and asks again.
        const bool vicon = std::string(make.traits.name) == "Vicon S2000";
        b.rig->head->SetPosition({120, 20, 60});
        b.rig->Model().SetFaultFor(sim::PtzFault::Garbage, vicon ? 1 : 3);
        b.Request(GetPTZ());
        ASSERT_TRUE(b.RunUntil(EVT_GET_PTZ)) << make.traits.name;
        for (int i = 0; i < 3; ++i) {
            EXPECT_GE(Arg(b.last, i), 0) << make.traits.name;
            EXPECT_LE(Arg(b.last, i), i == 2 ? 100 : 359) << make.traits.name;
        }
        if (!vicon) {
            EXPECT_TRUE(NearAngle(Arg(b.last, 0), 120, make.traits.tolerance + 1)) << make.traits.name;
            // Noise on the line ahead of the answer is skipped.
            b.line.FeedAfter(1, {0x00, 0xFF, 0x0A, 0x41, 0x80, 0xA0, 0x13, 0x86, 0x01, 0x02});
        }
        b.Request(GetPTZ());
        ASSERT_TRUE(b.RunUntil(EVT_GET_PTZ)) << make.traits.name;
        EXPECT_TRUE(NearAngle(Arg(b.last, 0), 120, make.traits.tolerance + 1)) << make.traits.name;

        // Broken check bytes for a while, then the line goes on.
        b.rig->Model().SetFaultFor(sim::PtzFault::Corrupt, 2);
        b.Request(SetPTZ(10, 5, 20));
        ASSERT_TRUE(b.RunUntil(EVT_SET_PTZ)) << make.traits.name;
        b.Request(GetPTZ());
        ASSERT_TRUE(b.RunUntil(EVT_GET_PTZ)) << make.traits.name;
        EXPECT_TRUE(NearAngle(Arg(b.last, 0), 10, make.traits.tolerance + 1)) << make.traits.name;
    }
}

TEST(PtzMakesDriver, FailedWriteWaitsAndRepeats)
{
    for (const auto& make : Makes()) {
        Bench b(make);
        b.Settle();
        b.line.FailWrites(1);
        b.Request(GetPTZ());
        bool failed = false;
        for (int i = 0; i < 3 && !failed; ++i) {
            b.rig->Dev().DeviceProc(nullptr, &b.rig->Codec());
            failed = b.rig->Driver().WriteFailed() != 0;
        }
        EXPECT_TRUE(failed) << make.traits.name;
        int delay = 0;
        b.line.FailWrites(1);
        EXPECT_EQ(b.rig->Driver().WriteProc(&b.rig->Codec(), &delay), 0) << make.traits.name;
        EXPECT_GE(delay, 10) << make.traits.name;
        ASSERT_TRUE(b.RunUntil(EVT_GET_PTZ)) << make.traits.name;
    }
}

TEST(PtzMakesDriver, UnknownAndUnsupportedCodes)
{
    for (const auto& make : Makes()) {
        Bench b(make);
        b.Settle();
        CKxNetMessagePTZ m;
        m.BuildCmdMoveFocus(1, 10);
        b.Request(m);
        ASSERT_TRUE(b.RunUntil(EVT_COMMAND_ERROR)) << make.traits.name;
        int code = 0;
        EXPECT_EQ(ErrorText(b.last, &code), "UNKNOWN COMMAND") << make.traits.name;
        EXPECT_EQ(code, -1) << make.traits.name;

        // A focus setting reaches every driver; only JVC carries it out.
        m.BuildCmdSetFocus(50);
        b.Request(m);
        const bool jvc = std::string(make.traits.name) == "JVC TK-S576";
        ASSERT_TRUE(b.RunUntil(jvc ? static_cast<int>(EVT_SET_FOCUS) : static_cast<int>(EVT_COMMAND_ERROR))) << make.traits.name;
        if (!jvc) {
            EXPECT_EQ(ErrorText(b.last, &code), "UNSUPPORTED") << make.traits.name;
            EXPECT_EQ(code, 0) << make.traits.name;
        }
        EXPECT_TRUE(b.rig->Driver().IsReady()) << make.traits.name;
    }
}
