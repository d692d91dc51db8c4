// Each PTZ make on a real line: the make's socket opens the slave side of a pty, its
// thread polls the net device, and the make's simulated camera answers on the master.
#include "drivers/ptz/makes_tests/tests/PtzMakesRigs.h"
#include "tests/kit/PtyPair.h"

#include <gtest/gtest.h>

#include "platform/Clock.h"
#include "tests/kit/Waits.h"

#include <termios.h>

using namespace ptzmakes;

namespace {

struct Line
{
    explicit Line(const MakeEntry& entry) : rig(entry.make(entry.traits)), sim(pty, rig->Model())
    {
        parent.LinkChild(&rig->Dev());
    }
    ~Line()
    {
        if (socket) {
            socket->Close();
            socket->UnlinkDevice(nullptr);
        }
        sim.Stop();
        parent.UnlinkChild(nullptr);
    }
    bool Open()
    {
        if (!pty.IsValid() || !sim.Start()) {
            return false;
        }
        socket = rig->NewSocket();
        if (!socket->Open(pty.Path().c_str(), 0)) {
            return false;
        }
        return socket->LinkDevice(&rig->Dev()) == 1;
    }
    void Request(CKxNetMessagePTZ m)
    {
        m.SetSource(parent.GetID());
        m.SetDestination(rig->Dev().GetID());
        parent.SendMessageToChild(m);
    }
    // Waits (real time) for an event of this code.
    bool WaitFor(int code, int timeoutMs = kit::kEventuallyMs)
    {
        const int64_t end = plat::GetClock().MonotonicMs() + timeoutMs;
        for (;;) {
            for (auto& m : parent.Drain()) {
                if (m.GetCode() == code) {
                    last = m;
                    return true;
                }
            }
            const int64_t left = end - plat::GetClock().MonotonicMs();
            if (left <= 0) {
                return false;
            }
            parent.GetMessageEvent()->Wait(left < 50 ? left : 50);
        }
    }

    std::unique_ptr<Rig> rig;
    kit::PtyPair pty;
    kit::SimHarness sim;
    std::unique_ptr<CKxNetSocketPTZ> socket;
    Parent parent;
    CKxNetMessagePTZ last;
};

} // namespace

TEST(PtzMakesLine, MoveAndPositionRoundTrip)
{
    for (const auto& make : Makes()) {
        Line line(make);
        ASSERT_TRUE(line.Open()) << make.traits.name;
        if (make.traits.initEvent) {
            ASSERT_TRUE(line.WaitFor(EVT_PTZ_INIT_DONE)) << make.traits.name;
        }
        CKxNetMessagePTZ m;
        m.BuildCmdMovePan(0, 60);
        line.Request(m);
        ASSERT_TRUE(line.WaitFor(EVT_MOVE_PAN)) << make.traits.name;
        EXPECT_EQ(Arg(line.last, 0), 0) << make.traits.name;
        EXPECT_EQ(Arg(line.last, 1), 60) << make.traits.name;
        m.BuildCmdMovePan(0, 0);
        line.Request(m);
        ASSERT_TRUE(line.WaitFor(EVT_MOVE_PAN)) << make.traits.name;

        m.BuildCmdSetPTZ(45, 20, 30);
        line.Request(m);
        ASSERT_TRUE(line.WaitFor(EVT_SET_PTZ)) << make.traits.name;
        // The driver reports after its read-backs, near or not. Over a pty all of them can
        // fall within one millisecond of the head's clock, before it has moved at all: the
        // round trip is read once the head has come to rest.
        sim::CSimPtzCamera& head = line.rig->Model().Camera();
        ASSERT_TRUE(kit::EventuallyWithin(kit::kEventuallyMs, [&] { return !head.IsMoving(); })) << make.traits.name;
        m.BuildCmdGetPTZ();
        line.Request(m);
        ASSERT_TRUE(line.WaitFor(EVT_GET_PTZ)) << make.traits.name;
        const int tol = make.traits.tolerance + 1;
        EXPECT_TRUE(NearAngle(Arg(line.last, 0), 45, tol)) << make.traits.name << " pan " << Arg(line.last, 0);
        EXPECT_TRUE(NearAngle(Arg(line.last, 1), 20, tol)) << make.traits.name << " tilt " << Arg(line.last, 1);
        EXPECT_NEAR(Arg(line.last, 2), 30, tol) << make.traits.name;

        // A garbage answer costs one poll; the line goes on.
        line.rig->Model().SetFaultFor(sim::PtzFault::Garbage, 1);
        m.BuildCmdGetPTZ();
        line.Request(m);
        ASSERT_TRUE(line.WaitFor(EVT_GET_PTZ)) << make.traits.name;
        m.BuildCmdGetPTZ();
        line.Request(m);
        ASSERT_TRUE(line.WaitFor(EVT_GET_PTZ)) << make.traits.name;
        EXPECT_TRUE(NearAngle(Arg(line.last, 0), 45, tol)) << make.traits.name;
        EXPECT_GT(line.socket->GetSuccessCount(), 0) << make.traits.name;
    }
}

TEST(PtzMakesLine, LineSettings)
{
    struct Want
    {
        const char* make;
        speed_t speed;
        int parity;
    };
    const Want wants[] = {
        {"American Dynamics", B4800, KX_NOPARITY},  {"MIC1-300", B9600, KX_ODDPARITY},
        {"Philips G3 AutoDome", B9600, KX_NOPARITY}, {"JVC TK-S576", B9600, KX_EVENPARITY},
        {"Vicon S2000", B19200, KX_NOPARITY},       {"Selvik", B4800, KX_NOPARITY},
    };
    for (const auto& make : Makes()) {
        Line line(make);
        ASSERT_TRUE(line.Open()) << make.traits.name;
        struct termios t = {};
        ASSERT_TRUE(line.pty.GetSlaveAttr(&t)) << make.traits.name;
        const Want* w = nullptr;
        for (const auto& x : wants) {
            if (std::string(x.make) == make.traits.name) w = &x;
        }
        ASSERT_NE(w, nullptr) << make.traits.name << ": no line settings here";
        EXPECT_EQ(cfgetospeed(&t), w->speed) << make.traits.name;
        EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8)) << make.traits.name;
        EXPECT_EQ(t.c_cflag & CSTOPB, 0u) << make.traits.name;
        // A pty keeps no parity: the port's own settings show it.
        const CConnectionRS232& c = line.socket->GetConnection();
        EXPECT_EQ(c.GetParity(), w->parity) << make.traits.name;
        EXPECT_EQ(c.GetDataBits(), 8) << make.traits.name;
        EXPECT_EQ(c.GetStopBits(), KX_ONESTOPBIT) << make.traits.name;
    }
}
