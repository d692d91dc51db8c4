// The PTZ makes of the rigs behind their net devices and codecs, against each make's
// simulated camera over a scripted connection on the virtual clock: moves and position
// round trips, an up tilt, a silent camera, garbage answers, and each make's own faults.
#include "drivers/ptz/makes_tests/tests/PtzMakesCover.h"
#include "drivers/ptz/makes_tests/tests/PtzMakesRigs.h"
#include "drivers/ptz/ad/AmericanDynamics.h"
#include "drivers/ptz/jvc/JvcTks576.h"
#include "drivers/ptz/mic/Mic1300.h"
#include "drivers/ptz/philips/PhilipsG3.h"
#include "drivers/ptz/selvik/SelvikFrames.h"
#include "drivers/ptz/vicon/ViconS2000.h"
#include "core/base/KxLogCapture.h"
#include "tests/kit/FakeConnection.h"
#include "tools/sim/ptz/makes_SimFactory.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace ptzmakes;

namespace {

// The camera model answers every write, after a short line delay.
class ModelWire : public kit::SimWire
{
public:
    // The clock is held by reference, so a wire must not outlive it. Answer makes one per write,
    // while the factory test makes one per case.
    explicit ModelWire(plat::FakeClock& clock) : m_clock(clock) {}
    // Sends append rather than replace, so an echo and an answer sent in separate calls end up in
    // one buffer in the order they were sent.
    void Send(const kit::Bytes& bytes) override { out.insert(out.end(), bytes.begin(), bytes.end()); }
    // The model reads the same fake clock as the line, so head travel and the driver's pauses run
    // on one time scale.
    int64_t NowMs() const override { return m_clock.MonotonicMs(); }
    kit::Bytes out;

private:
    plat::FakeClock& m_clock;
};

// Installs a responder that passes each write to the model and returns what the model sent during
// that call. Because the wire is new for each write, no bytes carry over from an earlier request.
// Clock and model are captured by reference, so both have to be alive whenever something is
// written to the line. Calling this again on the same line puts another model behind it.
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

// One make on its own line: the rig supplies driver, device, codec and simulated camera, the
// parent sends commands and collects events, and time is virtual. Tests either drive the whole
// device through Request and RunUntil, or call the driver directly and step it with Turns.
struct Bench
{
    explicit Bench(const MakeEntry& entry) : Bench(entry.make(entry.traits)) {}
    explicit Bench(std::unique_ptr<Rig> r) : rig(std::move(r)), line(clock.Clock())
    {
        rig->Codec().Attach(&line);
        Answer(line, clock.Clock(), rig->Model());
        parent.LinkChild(&rig->Dev());
    }
    // The device is unlinked in the body, while parent and device both still exist; the members
    // are destroyed only afterwards.
    ~Bench() { parent.UnlinkChild(nullptr); }

    // The message is taken by value, so the addressing goes onto a copy and the caller can rebuild
    // and resend its own message. A failed assertion here ends only this function, not the test
    // that called it.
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
            // One poll of the device. The bound is a number of polls, not a time, so a driver that
            // never produces the event ends the loop instead of hanging the test.
            rig->Dev().DeviceProc(nullptr, &rig->Codec());
            // Only freshly drained events can match. The events already in seen are not searched,
            // so waiting twice for the same code takes two events.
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
    // Counts what RunUntil has collected since seen was last cleared, over several waits if there
    // were several. Tests use it to show that an event did not occur, which a wait for another
    // code would not reveal.
    int Count(int code) const
    {
        int n = 0;
        for (const auto& m : seen) {
            n += m.GetCode() == code ? 1 : 0;
        }
        return n;
    }
    // Lets a make that reports its initialisation finish it, then forgets the events so far.
    // Without this, a fault set by the test could hit the initialisation instead of the request
    // under test. Makes without the initEvent trait go straight on.
    void Settle()
    {
        if (rig->Traits().initEvent) {
            ASSERT_TRUE(RunUntil(EVT_PTZ_INIT_DONE)) << rig->Traits().name;
        }
        seen.clear();
    }

    // The order of these members matters. The clock is declared before the line that is built from
    // it, and the rig comes first so that it is destroyed last, after the line whose responder
    // refers to its model.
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
// Builds a message from a raw code and argument bytes, for commands whose arguments a test wants
// to choose itself, such as address 0 or an empty block.
CKxNetMessagePTZ Block(int code, const Bytes& args)
{
    CKxNetMessagePTZ m;
    m.Build(code, args.data(), static_cast<int>(args.size()), 1);
    return m;
}

// Looks a make up by the exact text of its traits name. A name that is not found gives the first
// make and no failure, so a misspelt name would run the test against another camera.
const MakeEntry& Make(const char* name)
{
    for (const auto& m : Makes()) {
        if (std::string(m.traits.name) == name) {
            return m;
        }
    }
    return Makes()[0];
}

// Writes whose second byte (or first) is this command.
int CountFrames(const std::vector<kit::Bytes>& writes, size_t at, uint8_t value)
{
    int n = 0;
    for (const auto& w : writes) {
        // The length is tested before the index, so writes too short to have a byte at this place
        // are passed over rather than read past their end.
        n += (w.size() > at && w[at] == value) ? 1 : 0;
    }
    return n;
}

// A head that does not pan: every position move stays off.
sim::PtzCameraConfig StuckPan(double tiltMin, double tiltMax)
{
    // Only driven pan motion is off. SetPosition still places the head, which is how the tests put
    // it at 5 or 100 degrees before asking for 0.
    sim::PtzCameraConfig c = FastHead(tiltMin, tiltMax);
    c.panDegPerSec = 0;
    return c;
}


// One turn of the line: what WriteProc sent (empty: nothing) and the pause it asked for.
struct Turn
{
    Bytes frame;
    int delay;
    // Lets a whole list of turns be compared with an expected one in a single check, so frames,
    // pauses and their order are all covered.
    bool operator==(const Turn& o) const { return frame == o.frame && delay == o.delay; }
};

// Runs the driver's own poll (write, then read when a reply is due, or the pause on
// the virtual clock) until it is ready.
std::vector<Turn> Turns(Bench& b, int maxTurns = 20)
{
    std::vector<Turn> turns;
    for (int i = 0; i < maxTurns && !b.rig->Driver().IsReady(); ++i) {
        // Cleared on every turn, so the frame recorded below was written in this turn and an empty
        // one really means that nothing was sent.
        b.line.ClearWritten();
        // Starts at -1, so a WriteProc that sets no delay shows up in the record as -1 and not as
        // a value left from the turn before.
        int delay = -1;
        const int r = b.rig->Driver().WriteProc(&b.rig->Codec(), &delay);
        const auto w = b.line.Writes();
        turns.push_back({w.empty() ? Bytes{} : w.back(), delay});
        // The delay has two meanings. When WriteProc returns nonzero a reply is due and the delay
        // is the time ReadProc may wait for it; when it returns 0 the delay is a pause, which has
        // to be advanced here because no device poll does it.
        if (r) {
            b.rig->Driver().ReadProc(&b.rig->Codec(), delay, 1);
        } else if (delay > 0) {
            b.clock.Clock().Advance(delay); // the line's pause
        }
    }
    return turns;
}

// Used by the test library when a comparison of turns fails. Bytes are cast to int because they
// would otherwise print as characters, and the stream goes back to decimal so that a delay of 250
// is not shown as fa.
std::ostream& operator<<(std::ostream& os, const Turn& t)
{
    os << "{";
    for (BYTE x : t.frame) os << std::hex << static_cast<int>(x) << " ";
    return os << std::dec << "/ " << t.delay << "}";
}
} // namespace

// ---------------------------------------------------------------- every make

TEST(PtzMakesDriver, EveryMakeHasARig)
{
    // Comparing text rather than a flag makes a failure print what Uncovered returned.
    EXPECT_EQ(Uncovered(Makes(), [](const MakeEntry& e) { return e.traits.simMode; }), "")
        << "makes of kPtzMakes with no rig in PtzMakesRigs.h";
}

TEST(PtzMakesDriver, MoveRoundTrip)
{
    for (const auto& make : Makes()) {
        // A new bench for each make, so that no fault, position or pending event passes from one
        // make to the next.
        Bench b(make);
        b.Settle();
        b.Request(MovePan(1, 50));
        ASSERT_TRUE(b.RunUntil(EVT_MOVE_PAN)) << make.traits.name;
        EXPECT_EQ(Arg(b.last, 0), 1) << make.traits.name;
        EXPECT_EQ(Arg(b.last, 1), 50) << make.traits.name;
        // The event could be raised without the camera having understood anything; the moving head
        // shows that the command arrived and was decoded.
        EXPECT_TRUE(b.rig->head->IsMoving()) << make.traits.name;
        // Speed 0 is the stop. It comes back as the same event code as the start, and the head
        // standing still tells the two apart.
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
        // The head is carried one second past the current virtual time so that it has finished
        // travelling before it is measured. The clock itself is not advanced by this.
        b.rig->head->Update(b.clock.Clock().MonotonicMs() + 1000);
        const sim::PtzPosition at = b.rig->head->Position();
        // One unit wider than the trait. With a tolerance of 1, for example, a requested tilt of
        // 10 may end anywhere from 8 to 12.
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
        // Nothing has cleared seen since Settle, so this covers both the move and the query.
        EXPECT_EQ(b.Count(EVT_COMMAND_ERROR), 0) << make.traits.name;
    }
}

TEST(PtzMakesDriver, UpTiltGoesUp)
{
    for (const auto& make : Makes()) {
        Bench b(make);
        b.Settle();
        // Request and expected head tilt are separate traits because the two sides count
        // differently: the drivers report tilt from 0 to 359, the head has signed degrees. In the
        // MIC1-300 test below, a head at -10 reads as 350.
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
        // The fault is set only after Settle, since an initialisation also needs its answers.
        b.rig->Model().SetFault(sim::PtzFault::Silent);
        b.Request(GetPTZ());
        ASSERT_TRUE(b.RunUntil(EVT_COMMAND_ERROR, 200)) << make.traits.name;
        int code = 0;
        // ErrorText returns the text and stores the code of the command that failed, so the test
        // can tell that the error belongs to this request and not to an earlier one.
        EXPECT_EQ(ErrorText(b.last, &code), "NO RESPONSE") << make.traits.name;
        EXPECT_EQ(code, CMD_GET_PTZ) << make.traits.name;
        EXPECT_EQ(b.Count(EVT_GET_PTZ), 0) << make.traits.name;
        // Giving up has to leave the driver ready, or the next request would never be taken from
        // the queue.
        EXPECT_TRUE(b.rig->Driver().IsReady()) << make.traits.name;

        // The camera back: the line goes on with the next request.
        b.rig->Model().SetFault(sim::PtzFault::None);
        b.Request(GetPTZ());
        EXPECT_TRUE(b.RunUntil(EVT_GET_PTZ)) << make.traits.name;

        // A move the camera never acknowledges is not reported done (unless the make's
        // moves are never answered: they are done once written).
        const std::string name = make.traits.name;
        if (make.traits.movesDoneWhenWritten) {
            continue;
        }
        b.rig->Model().SetFault(sim::PtzFault::Silent);
        // Cleared so that the count below speaks of this move alone.
        b.seen.clear();
        b.Request(MovePan(1, 30));
        ASSERT_TRUE(b.RunUntil(EVT_COMMAND_ERROR, 200)) << name;
        EXPECT_EQ(ErrorText(b.last, &code), "NO RESPONSE") << name;
        EXPECT_EQ(code, CMD_MOVE_PAN) << name;
        EXPECT_EQ(b.Count(EVT_MOVE_PAN), 0) << name;
    }
}

TEST(PtzMakesDriver, GarbageDoesNotStopTheLine)
{
    for (const auto& make : Makes()) {
        Bench b(make);
        b.Settle();
        // A make whose answers are taken by their length alone (Vicon) takes garbage of
        // that length as an answer (kept in range); every other make drops it and asks again.
        const bool byLength = make.traits.answerByLength;
        // A pan of 120 lies far from 0, so a result left at its default cannot pass for the real
        // answer.
        b.rig->head->SetPosition({120, 20, 60});
        // The garbage is limited to a few answers so that the same request can still succeed.
        // Makes that check their answers get three and must keep asking; a make that goes by
        // length takes the first one, so one is enough.
        b.rig->Model().SetFaultFor(sim::PtzFault::Garbage, byLength ? 1 : 3);
        b.Request(GetPTZ());
        ASSERT_TRUE(b.RunUntil(EVT_GET_PTZ)) << make.traits.name;
        for (int i = 0; i < 3; ++i) {
            EXPECT_GE(Arg(b.last, i), 0) << make.traits.name;
            // The third argument is the zoom, which ends at 100; pan and tilt end at 359. For a
            // make that goes by length this range is all that can be checked here, as the value
            // itself came from garbage.
            EXPECT_LE(Arg(b.last, i), i == 2 ? 100 : 359) << make.traits.name;
        }
        if (!byLength) {
            EXPECT_TRUE(NearAngle(Arg(b.last, 0), 120, make.traits.tolerance + 1)) << make.traits.name;
            // Noise on the line ahead of the answer is skipped.
            b.line.FeedAfter(1, {0x00, 0xFF, 0x0A, 0x41, 0x80, 0xA0, 0x13, 0x86, 0x01, 0x02});
        }
        // For the makes that go by length this is the first query with a real answer, and it must
        // not be disturbed by the garbage accepted before.
        b.Request(GetPTZ());
        ASSERT_TRUE(b.RunUntil(EVT_GET_PTZ)) << make.traits.name;
        EXPECT_TRUE(NearAngle(Arg(b.last, 0), 120, make.traits.tolerance + 1)) << make.traits.name;

        // Broken check bytes for a while, then the line goes on.
        b.rig->Model().SetFaultFor(sim::PtzFault::Corrupt, 2);
        // The target of 10 is far from the 120 used so far, so the query that follows can only
        // match if the move itself got through.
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
        // The failing write need not fall in the first poll, so a few are allowed; the loop stops
        // as soon as the driver reports the failure.
        for (int i = 0; i < 3 && !failed; ++i) {
            b.rig->Dev().DeviceProc(nullptr, &b.rig->Codec());
            failed = b.rig->Driver().WriteFailed() != 0;
        }
        EXPECT_TRUE(failed) << make.traits.name;
        int delay = 0;
        b.line.FailWrites(1);
        // A write that fails again returns 0, since no reply can be due. The delay of at least 10
        // keeps the driver from repeating without a pause.
        EXPECT_EQ(b.rig->Driver().WriteProc(&b.rig->Codec(), &delay), 0) << make.traits.name;
        EXPECT_GE(delay, 10) << make.traits.name;
        // Nothing was requested a second time, so this event shows that the driver kept the
        // request through both failures.
        ASSERT_TRUE(b.RunUntil(EVT_GET_PTZ)) << make.traits.name;
    }
}

// A two-wire converter hears every request before the answer.
TEST(PtzMakesDriver, EchoingLine)
{
    for (const auto& make : Makes()) {
        Bench b(make);
        // Switched on before Settle, so a make that initialises itself has to cope with its own
        // bytes there too.
        b.line.SetEcho(true);
        b.Settle();
        b.Request(SetPTZ(300, 15, 25));
        ASSERT_TRUE(b.RunUntil(EVT_SET_PTZ)) << make.traits.name;
        b.Request(GetPTZ());
        ASSERT_TRUE(b.RunUntil(EVT_GET_PTZ)) << make.traits.name;
        EXPECT_TRUE(NearAngle(Arg(b.last, 0), 300, make.traits.tolerance + 1)) << make.traits.name;
        EXPECT_NEAR(Arg(b.last, 2), 25, make.traits.tolerance + 1) << make.traits.name;
        EXPECT_EQ(b.Count(EVT_COMMAND_ERROR), 0) << make.traits.name;

        // Only the echo comes back: that is no answer.
        b.rig->Model().SetFault(sim::PtzFault::Silent);
        b.Request(GetPTZ());
        ASSERT_TRUE(b.RunUntil(EVT_COMMAND_ERROR, 200)) << make.traits.name;
        int code = 0;
        EXPECT_EQ(ErrorText(b.last, &code), "NO RESPONSE") << make.traits.name;
        EXPECT_EQ(code, CMD_GET_PTZ) << make.traits.name;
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
        // Two different refusals are told apart here: an unknown code gives -1, while a known
        // command that the driver does not carry out gives 0.
        EXPECT_EQ(code, -1) << make.traits.name;

        // A focus setting reaches every driver; only some (JVC) carry it out.
        m.BuildCmdSetFocus(50);
        b.Request(m);
        const bool sets = make.traits.setsFocus;
        // The casts give both branches the plain int that RunUntil takes.
        ASSERT_TRUE(b.RunUntil(sets ? static_cast<int>(EVT_SET_FOCUS) : static_cast<int>(EVT_COMMAND_ERROR))) << make.traits.name;
        if (!sets) {
            EXPECT_EQ(ErrorText(b.last, &code), "UNSUPPORTED") << make.traits.name;
            EXPECT_EQ(code, 0) << make.traits.name;
        }
        EXPECT_TRUE(b.rig->Driver().IsReady()) << make.traits.name;
    }
}

TEST(PtzMakesDriver, UnsupportedFocusIsLoggedByTheMakesThatSaySo)
{
    for (const auto& make : Makes()) {
        if (make.traits.setsFocus) {
            continue;
        }
        Bench b(make);
        b.Settle();
        // The capture starts after Settle, so messages logged during initialisation are not
        // counted.
        CKxLogCapture log(0);
        CKxNetMessagePTZ m;
        m.BuildCmdSetFocus(50);
        b.Request(m);
        ASSERT_TRUE(b.RunUntil(EVT_COMMAND_ERROR)) << make.traits.name;
        // A make with a refusal place must log its exact text there, line ending included, and
        // exactly once. A make without one still sends the error event but must not log such a
        // text.
        if (make.traits.focusRefusalAt) {
            EXPECT_EQ(log.Count(make.traits.focusRefusalAt, std::string(make.traits.focusRefusalText) + "\r\n"), 1)
                << make.traits.name;
        } else {
            EXPECT_EQ(log.Count("not supported yet"), 0) << make.traits.name;
        }
    }
}

// ---------------------------------------------------------------- American Dynamics

TEST(PtzMakesAmericanDynamics, EchoIsNotTheAcknowledgement)
{
    Bench b(Make("American Dynamics"));
    b.line.SetEcho(true);
    b.Request(MovePan(1, 40));
    ASSERT_TRUE(b.RunUntil(EVT_MOVE_PAN));
    // On an echoing line the request's own bytes come back first, so the event alone might stem
    // from them. The moving head proves that the camera got the command.
    EXPECT_TRUE(b.rig->head->IsMoving());

    // A silent camera on an echoing line: our own first byte is no answer.
    b.rig->Model().SetFault(sim::PtzFault::Silent);
    b.seen.clear();
    b.Request(MovePan(1, 0));
    ASSERT_TRUE(b.RunUntil(EVT_COMMAND_ERROR, 100));
    int code = 0;
    EXPECT_EQ(ErrorText(b.last, &code), "NO RESPONSE");
    EXPECT_EQ(code, CMD_MOVE_PAN);
    EXPECT_EQ(b.Count(EVT_MOVE_PAN), 0);
}

TEST(PtzMakesAmericanDynamics, PositionOffIsSentOnceMore)
{
    Bench b(std::make_unique<RigAD>(Make("American Dynamics").traits, StuckPan(-21, 90), uint8_t{3}));
    b.rig->head->SetPosition({5, 0, 0});
    b.Request(SetPTZ(0, 0, 0));
    ASSERT_TRUE(b.RunUntil(EVT_SET_PTZ));
    // The first position frame and one repetition. Queries in between are written to the same line
    // but carry another command byte, so they are not counted.
    EXPECT_EQ(CountFrames(b.line.Writes(), 1, ad::kPosition), 2);
    // The head has not moved from 5, since it cannot pan; the reported 4 comes from converting the
    // counts back to degrees.
    EXPECT_EQ(Arg(b.last, 0), 4) << "the position read (455 counts) is reported";

    // 359 for 0 counts as reached: one position frame.
    b.line.ClearWritten();
    // 359.2 is only 0.8 degrees from 0 when measured round the circle. A plain difference would be
    // about 359 and would cause a second frame.
    b.rig->head->SetPosition({359.2, 0, 0});
    b.Request(SetPTZ(0, 0, 0));
    ASSERT_TRUE(b.RunUntil(EVT_SET_PTZ));
    EXPECT_EQ(CountFrames(b.line.Writes(), 1, ad::kPosition), 1);
}

TEST(PtzMakesAmericanDynamics, AnswerIsFoundBehindNoiseAndFalseHeaders)
{
    kit::ScopedFakeClock clock;
    kit::FakeConnection line(clock.Clock());
    CKxProtocolAD codec;
    codec.Attach(&line);
    codec.SetAddress(3);
    codec.SetMode(CKxProtocolAD::MODE_ANSWER);
    ad::Answer a;
    a.iris = 9;
    a.rawPan = 0x1234;
    a.rawTilt = 0x2345;
    a.rawZoom = 0x0456;
    const ad::Frame answer = ad::BuildAnswer(3, a);
    struct Case
    {
        const char* name;
        Bytes before;
        size_t chunk;
    };
    // The bad header case is 13 bytes, as long as a real answer, so it must be rejected by its
    // check and the real answer behind it still found. In the noise case three stray bytes come in
    // chunks of four, so the first chunk ends with the first byte of the answer.
    const Case cases[] = {
        {"clean, byte by byte", {}, 1},
        {"noise", {0x55, 0xA5, 0x00}, 4},
        {"lone address bytes", {3, 0x10, 3, 3, 0x20}, 2},
        {"a header with a bad check", {3, 3, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 0}, 5},
    };
    for (const Case& c : cases) {
        Bytes bytes = c.before;
        bytes.insert(bytes.end(), answer.begin(), answer.end());
        // One codec serves all the cases in turn, so bytes left over from one case would spoil the
        // next.
        line.FeedChunked(bytes, c.chunk, 1);
        BYTE* got = nullptr;
        int n = 0;
        ASSERT_EQ(codec.Read(&got, &n, 250, 0), 1) << c.name;
        // Only the answer itself may be returned, with everything ahead of it cut off.
        EXPECT_EQ(Bytes(got, got + n), Bytes(answer.begin(), answer.end())) << c.name;
    }
    BYTE* got = nullptr;
    int n = 0;
    line.Feed({3, 3, 0x40});
    EXPECT_EQ(codec.Read(&got, &n, 250, 0), 0) << "an answer cut short is no answer";
}

TEST(PtzMakesAmericanDynamics, IrisKeepsThePosition)
{
    Bench b(Make("American Dynamics"));
    b.rig->head->SetPosition({45, 10, 70});
    CKxNetMessagePTZ m;
    m.BuildCmdSetIris(100);
    b.Request(m);
    ASSERT_TRUE(b.RunUntil(EVT_SET_IRIS));
    EXPECT_EQ(Arg(b.last, 0), 100);
    auto* model = static_cast<sim::CSimADCamera*>(&b.rig->Model());
    // The event reports the 100 that was requested, while the camera receives full scale, 255.
    EXPECT_EQ(model->LastIris(), 255);
    // Gives any motion started by the iris command a second to show. A head sent towards 0 would
    // no longer read 45 and 70.
    b.rig->head->Update(b.clock.Clock().MonotonicMs() + 1000);
    EXPECT_TRUE(NearAngle(b.rig->head->Position().pan, 45, 1));
    EXPECT_NEAR(b.rig->head->Position().zoom, 70, 1);
}

// ---------------------------------------------------------------- MIC1-300

TEST(PtzMakesMic1300, TiltReadBackInRange)
{
    Bench b(Make("MIC1-300"));
    b.rig->head->SetPosition({0, 10, 0});
    b.Request(GetPTZ());
    ASSERT_TRUE(b.RunUntil(EVT_GET_PTZ));
    EXPECT_EQ(Arg(b.last, 1), 10) << "10 down is 10, not 370";
    b.rig->head->SetPosition({0, -10, 0});
    b.Request(GetPTZ());
    ASSERT_TRUE(b.RunUntil(EVT_GET_PTZ));
    // The head's -10 comes back as 360 - 10 = 350, since readings are never negative.
    EXPECT_NEAR(Arg(b.last, 1), 350, 1);
}

TEST(PtzMakesMic1300, AddressChangeKeepsTheCamera)
{
    Bench b(Make("MIC1-300"));
    auto& rig = static_cast<RigMic&>(*b.rig);
    // The same raw code means different things to different makes: here it carries the new
    // address, while the JVC test sends it without arguments to initialise.
    b.Request(Block(13, {0x05}));
    // The answer to the second 's' (the one the camera switches on) is lost.
    for (int i = 0; i < 10 && rig.model->RequestCount() < 1; ++i) {
        rig.dev.DeviceProc(nullptr, &rig.codec);
    }
    // The fault must be set after the first exchange and before the second. Set earlier, it would
    // swallow the wrong answer and the camera would not yet have switched.
    rig.model->SetFaultFor(sim::PtzFault::Silent, 1);
    ASSERT_TRUE(b.RunUntil(EVT_PTZ_142, 100));
    BYTE a = 0;
    ASSERT_TRUE(b.last.GetByte(a));
    EXPECT_EQ(a, 5);
    // Camera and device must agree on 5 although the confirming answer was lost. If only one of
    // them had changed, the query below would go unanswered.
    EXPECT_EQ(rig.model->Address(), 5);
    EXPECT_EQ(rig.dev.GetAddress(), 5);
    b.rig->head->SetPosition({100, 0, 0});
    b.Request(GetPTZ());
    ASSERT_TRUE(b.RunUntil(EVT_GET_PTZ));
    EXPECT_NEAR(Arg(b.last, 0), 100, 1);

    // Address 0 is refused.
    b.Request(Block(13, {0x00}));
    ASSERT_TRUE(b.RunUntil(EVT_COMMAND_ERROR));
    int code = 0;
    EXPECT_EQ(ErrorText(b.last, &code), "BAD ADDRESS");
    // A refused address leaves the working one in place.
    EXPECT_EQ(rig.dev.GetAddress(), 5);
}

TEST(PtzMakesMic1300, WiperStaysInEveryMotionFrame)
{
    Bench b(Make("MIC1-300"));
    auto& rig = static_cast<RigMic&>(*b.rig);
    CKxNetMessagePTZ m;
    m.BuildCmdWiper(1);
    b.Request(m);
    ASSERT_TRUE(b.RunUntil(EVT_WIPER));
    // 0x42 is 0x40 for the wiper and 0x02, which is also present when the wiper is off.
    EXPECT_EQ(rig.model->LastB2(), 0x42);
    b.Request(MovePan(1, 100));
    ASSERT_TRUE(b.RunUntil(EVT_MOVE_PAN));
    // The pan frame carries the same byte. Had it been built without the wiper state, this would
    // read 0x02 and the move would have stopped the wiper.
    EXPECT_EQ(rig.model->LastB2(), 0x42);
    m.BuildCmdWiper(0);
    b.Request(m);
    ASSERT_TRUE(b.RunUntil(EVT_WIPER));
    EXPECT_EQ(rig.model->LastB2(), 0x02);
}

TEST(PtzMakesMic1300, MissLimitRunsTheSetupAtSlowSpeed)
{
    kit::ScopedFakeClock clock;
    // No responder is set on this line, so every request goes unanswered without any fault being
    // needed.
    kit::FakeConnection line(clock.Clock());
    CKxNetSocketMic1300PTZ socket;
    CKxNetDeviceMic1300PTZ dev;
    Parent parent;
    dev.SetAddress(1);
    socket.GetCodec().Attach(&line);
    ASSERT_EQ(socket.LinkDevice(&dev), 1);
    parent.LinkChild(&dev);
    CKxNetMessagePTZ m;
    m.BuildCmdMovePan(1, 50);
    m.SetSource(parent.GetID());
    m.SetDestination(dev.GetID());
    parent.SendMessageToChild(m);
    std::vector<CKxNetMessagePTZ> seen;
    int polls = 0;
    // The counter goes up after each poll, so the 21 checked below means that the error came out
    // of the twenty-first poll and not earlier.
    for (; polls < 40 && seen.empty(); ++polls) {
        dev.DeviceProc(nullptr, &socket.GetCodec());
        for (auto& e : parent.Drain()) seen.push_back(e);
    }
    EXPECT_EQ(polls, 21);
    ASSERT_EQ(seen.size(), 1u);
    int code = 0;
    EXPECT_EQ(ErrorText(seen[0], &code), "NO RESPONSE");
    EXPECT_EQ(code, CMD_MOVE_PAN);
    line.ClearWritten();
    for (int i = 0; i < 2; ++i) {
        dev.DeviceProc(nullptr, &socket.GetCodec()); // the 50 ms pause, then the probe
    }
    const auto writes = line.Writes();
    // Exactly one write in two polls: the first only paused, the second sent the probe, by which
    // time the line had already gone to 1200 baud.
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0][6], 'a');
    EXPECT_EQ(line.GetBaudRate(), 1200);
    socket.UnlinkDevice(nullptr);
}

// ---------------------------------------------------------------- Philips G3

TEST(PtzMakesPhilipsG3, MovesAreNotifiedWhenWritten)
{
    Bench b(Make("Philips G3 AutoDome"));
    b.rig->Model().SetFault(sim::PtzFault::Silent);
    b.Request(MovePan(0, 100));
    ASSERT_TRUE(b.RunUntil(EVT_MOVE_PAN, 2));
    // The Silent fault holds back answers only. The model still carries out the command, which is
    // why the head moves although nothing came back.
    EXPECT_TRUE(b.rig->head->IsMoving());
}

TEST(PtzMakesPhilipsG3, PositionThenQueryAfter500ms)
{
    Bench b(Make("Philips G3 AutoDome"));
    b.Settle();
    b.rig->head->SetPosition({90, 10, 40}); // already there: no repetition
    // The driver is called directly, without the device, so that Turns can step it and record
    // every write and pause.
    ASSERT_EQ(b.rig->Driver().CmdSetPTZ(90, 10, 40), 1);
    const std::vector<Turn> turns = Turns(b);
    // Two turns mean one position frame and one query; a position found to be off would have added
    // more. This is asserted first because the entries are indexed below.
    ASSERT_EQ(turns.size(), 2u) << ::testing::PrintToString(turns);
    EXPECT_EQ(turns[0].frame, pg3ad::BuildPosition(200, pg3ad::PanToCounts(90, pg3ad::PanScale::Counts128000), 10, 40));
    EXPECT_EQ(turns[0].delay, 500) << "no answer is awaited; the query follows";
    EXPECT_EQ(turns[1].frame, pg3ad::BuildQuery(200));
    EXPECT_EQ(turns[1].delay, 2000) << "the answer is awaited this long";
}

TEST(PtzMakesPhilipsG3, PanScale102400)
{
    const MakeTraits t = Make("Philips G3 AutoDome").traits;
    // Both ends have to use the same pan scale. The camera model gets 102400 here and the driver
    // is switched separately on the next line, before anything is sent.
    Bench b(std::make_unique<RigPG3>(t, FastHead(-5, 90), 200, 102400));
    static_cast<RigPG3&>(*b.rig).dev.SetPanScale102400();
    b.Request(SetPTZ(270, 45, 50));
    ASSERT_TRUE(b.RunUntil(EVT_SET_PTZ));
    EXPECT_NEAR(Arg(b.last, 0), 270, 2);
    b.rig->head->Update(b.clock.Clock().MonotonicMs() + 1000);
    EXPECT_TRUE(NearAngle(b.rig->head->Position().pan, 270, 2));
}

// ---------------------------------------------------------------- JVC TK-S576

TEST(PtzMakesJvc, MoveAfterQueryIsAcknowledged)
{
    Bench b(Make("JVC TK-S576"));
    auto& rig = static_cast<RigJvc&>(*b.rig);
    b.Request(GetPTZ());
    ASSERT_TRUE(b.RunUntil(EVT_GET_PTZ));
    EXPECT_EQ(rig.dev.GetShortReply(), 0);
    b.Request(MovePan(1, 100));
    // The reply flag is 0 after the query and must be 1 after the move, so it has to change within
    // the single poll that writes the move and reads its acknowledgement.
    ASSERT_TRUE(b.RunUntil(EVT_MOVE_PAN, 1)) << "acknowledged in the poll that wrote it";
    EXPECT_EQ(rig.dev.GetNoReplyCount(), 0);
    EXPECT_EQ(rig.dev.GetShortReply(), 1);
}

TEST(PtzMakesJvc, InitialisationAndFocus)
{
    Bench b(Make("JVC TK-S576"));
    auto& rig = static_cast<RigJvc&>(*b.rig);
    b.Request(Block(13, {}));
    ASSERT_TRUE(b.RunUntil(EVT_PTZ_INIT_DONE));
    EXPECT_EQ(rig.model->InitFrames(), 1);
    CKxNetMessagePTZ m;
    m.BuildCmdSetFocus(30);
    b.Request(m);
    ASSERT_TRUE(b.RunUntil(EVT_SET_FOCUS));
    EXPECT_NEAR(rig.model->Focus(), 30, 1);
    m.BuildCmdGetFocus();
    b.Request(m);
    ASSERT_TRUE(b.RunUntil(EVT_GET_FOCUS));
    // Wider than the check on the model, because the value has now been converted twice, once on
    // the way out and once on the way back.
    EXPECT_NEAR(Arg(b.last, 0), 30, 2);
    m.BuildCmdSetIris(50);
    b.Request(m);
    ASSERT_TRUE(b.RunUntil(EVT_COMMAND_ERROR));
    int code = -1;
    EXPECT_EQ(ErrorText(b.last, &code), "UNSUPPORTED");
}

TEST(PtzMakesJvc, PositionValuesGoOutOneAtATimeWith150msPauses)
{
    Bench b(Make("JVC TK-S576"));
    b.Settle();
    ASSERT_EQ(b.rig->Driver().CmdSetPTZ(180, 45, 100), 1);
    // Seven turns: three frames that each wait up to 250 for a reply, each followed by a turn that
    // sends nothing and pauses 150, then a last empty turn of 10. The frames differ only from the
    // sixth byte on.
    const std::vector<Turn> want = {
        {{0xB1, 0x01, 0x02, 0x84, 0x43, 0x04, 0x18, 0x7F}, 250}, {{}, 150},
        {{0xB1, 0x01, 0x02, 0x84, 0x43, 0x05, 0x0C, 0x40}, 250}, {{}, 150},
        {{0xB1, 0x01, 0x02, 0x84, 0x43, 0x02, 0x2F, 0x68}, 250}, {{}, 150},
        {{}, 10},
    };
    EXPECT_EQ(Turns(b), want);
    // The driver is already finished when Turns returns, so a single device poll is enough to
    // bring the event out.
    ASSERT_TRUE(b.RunUntil(EVT_SET_PTZ, 1));
    EXPECT_EQ(Arg(b.last, 0), 180) << "the requested position is reported";
}

// ---------------------------------------------------------------- Vicon S2000

TEST(PtzMakesVicon, PauseAfterAcknowledgement)
{
    Bench b(Make("Vicon S2000"));
    b.Settle();
    b.Request(MovePan(1, 100));
    ASSERT_TRUE(b.RunUntil(EVT_MOVE_PAN));
    b.line.ClearWritten();
    int delay = 0;
    // This call stands in for the next poll. It returns 0 and writes nothing, because the line has
    // to rest for 100 before another frame may follow.
    EXPECT_EQ(b.rig->Driver().WriteProc(&b.rig->Codec(), &delay), 0);
    EXPECT_EQ(delay, 100);
    EXPECT_TRUE(b.line.Writes().empty());
    auto& model = static_cast<sim::CSimViconCamera&>(b.rig->Model());
    // Still one after the move, so the initialisation is not sent again ahead of each command.
    EXPECT_EQ(model.InitFrames(), 1);
}

// ---------------------------------------------------------------- Selvik

namespace {
// Three distinct identities, so that an answer given to the wrong unit is noticed. The last has
// the high bit set in every byte.
const BYTE kIds[3][5] = {{1, 2, 3, 4, 5}, {9, 8, 7, 6, 5}, {0xA1, 0xB2, 0xC3, 0xD4, 0xE5}};
} // namespace

TEST(PtzMakesSelvik, LineHandsOutAddresses)
{
    CKxNetSocketSelvikPTZ line;
    CKxNetDeviceSelvikPTZ units[4];
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(line.LinkDevice(&units[i]), 1);
        EXPECT_EQ(units[i].GetAddress(), i + 1);
    }
    ASSERT_EQ(line.UnlinkDevice(&units[1]), 1);
    EXPECT_FALSE(line.IsAddressInUse(2));
    ASSERT_EQ(line.LinkDevice(&units[3]), 1);
    // With 1 and 3 taken, the new unit gets the gap at 2 and not the next number, 4.
    EXPECT_EQ(units[3].GetAddress(), 2);

    // Moving a unit frees its old address and refuses 0 and a taken one.
    EXPECT_EQ(units[0].ChangeAddress(0), 0);
    EXPECT_EQ(units[0].ChangeAddress(3), 0);
    EXPECT_EQ(units[0].ChangeAddress(200), 1);
    EXPECT_EQ(units[0].GetAddress(), 200);
    EXPECT_FALSE(line.IsAddressInUse(1));
    EXPECT_EQ(line.GetAddressOwner(200), &units[0]);
    ASSERT_EQ(line.LinkDevice(&units[1]), 1);
    // Address 1 is free again because the first unit moved to 200.
    EXPECT_EQ(units[1].GetAddress(), 1);
    line.UnlinkDevice(nullptr);
    EXPECT_FALSE(line.IsAddressInUse(200));
}

// Three units share one socket, one codec and one bus. The bus owns no heads but is built from
// those of the fixture, and its unit numbers follow the order in which they were added.
struct SelvikBench : ::testing::Test
{
    SelvikBench() : line(clock.Clock()), bus(heads[0], Id(0))
    {
        bus.AddUnit(heads[1], Id(1));
        bus.AddUnit(heads[2], Id(2));
        socket.GetCodec().Attach(&line);
        Answer(line, clock.Clock(), bus);
        for (auto& u : units) {
            // The order of linking decides the addresses, so the units get 1, 2 and 3 on the
            // driver side before any camera has been assigned one.
            socket.LinkDevice(&u);
            parent.LinkChild(&u);
        }
    }
    ~SelvikBench() override
    {
        // Both links are undone while parent, socket and units are all still alive.
        parent.UnlinkChild(nullptr);
        socket.UnlinkDevice(nullptr);
    }
    static std::array<uint8_t, 5> Id(int i)
    {
        std::array<uint8_t, 5> a{};
        std::copy(kIds[i], kIds[i] + 5, a.begin());
        return a;
    }
    void Request(CKxNetDeviceSelvikPTZ& u, CKxNetMessagePTZ m)
    {
        m.SetSource(parent.GetID());
        m.SetDestination(u.GetID());
        ASSERT_EQ(parent.SendMessageToChild(m), 1);
    }
    // Polls only the unit it is given, although all three share the line. Other events drained on
    // the way are dropped, not collected.
    bool RunUntil(CKxNetDeviceSelvikPTZ& u, int code, int maxPolls = 200)
    {
        for (int i = 0; i < maxPolls; ++i) {
            u.DeviceProc(nullptr, &socket.GetCodec());
            for (auto& m : parent.Drain()) {
                if (m.GetCode() == code) {
                    last = m;
                    return true;
                }
            }
        }
        return false;
    }

    kit::ScopedFakeClock clock;
    kit::FakeConnection line;
    sim::CSimPtzCamera heads[3] = {sim::CSimPtzCamera(FastHead()), sim::CSimPtzCamera(FastHead()),
                                   sim::CSimPtzCamera(FastHead())};
    sim::CSimSelvikBus bus;
    CKxNetSocketSelvikPTZ socket;
    CKxNetDeviceSelvikPTZ units[3];
    Parent parent;
    CKxNetMessagePTZ last;
};

TEST_F(SelvikBench, ThreeUnitsDiscoveredAndAddressed)
{
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(units[i].GetAddress(), i + 1);
        CKxNetMessagePTZ discover;
        ASSERT_EQ(discover.BuildCmdSelvikDiscover(), 1);
        Request(units[i], discover);
        ASSERT_TRUE(RunUntil(units[i], EVT_SELVIK_DISCOVER_ASSIGN)) << i;
        // One byte of code, one of address and five of identity; the size is checked before the
        // bytes are indexed.
        ASSERT_EQ(last.GetSize(), 7);
        EXPECT_EQ(last.GetData()[1], i + 1);
        EXPECT_EQ(Bytes(last.GetData() + 2, last.GetData() + 7), Bytes(kIds[i], kIds[i] + 5)) << i;
        // The address must be held by the camera as well, not just by the driver.
        EXPECT_EQ(bus.Unit(i).address, i + 1);
    }
    // The discovery and the assignment went out with the identity in stored order.
    const kit::Bytes discovery = selvik::BuildDiscovery();
    const kit::Bytes assign = selvik::BuildAssign(kIds[1], 2);
    int discoveries = 0, assigns = 0;
    for (const auto& w : line.Writes()) {
        discoveries += w == discovery ? 1 : 0;
        assigns += w == assign ? 1 : 0;
    }
    // One discovery per unit, and the second unit's assignment sent once, so nothing had to be
    // repeated.
    EXPECT_EQ(discoveries, 3);
    EXPECT_EQ(assigns, 1);

    heads[2].SetPosition({90, 0, 52});
    Request(units[2], GetPTZ());
    ASSERT_TRUE(RunUntil(units[2], EVT_GET_PTZ));
    EXPECT_NEAR(Arg(last, 0), 90, 2);
    EXPECT_NEAR(Arg(last, 2), 52, 1) << "zoom about 52 % is not -100";
}

TEST_F(SelvikBench, AssignRefusesZeroAndDuplicates)
{
    // Gives the camera the address its driver already has, which skips the discovery.
    bus.SetUnitAddress(0, 1);
    CKxNetMessagePTZ assign;
    ASSERT_EQ(assign.BuildCmdSelvikAssign(0, kIds[0]), 1);
    ASSERT_EQ(assign.GetSize(), 7);
    // The leading code byte is left out, because Block puts the code in front again when these
    // arguments are reused with other addresses.
    Bytes args(assign.GetData() + 1, assign.GetData() + 7);
    EXPECT_EQ(args, (Bytes{0x00, kIds[0][0], kIds[0][1], kIds[0][2], kIds[0][3], kIds[0][4]}));
    Request(units[0], assign);
    ASSERT_TRUE(RunUntil(units[0], EVT_COMMAND_ERROR));
    int code = 0;
    EXPECT_EQ(ErrorText(last, &code), "BAD ADDRESS");
    EXPECT_EQ(code, CMD_SELVIK_ASSIGN);

    // Address 2 was taken when the second unit was linked. No camera on the bus has been assigned
    // it, so the refusal comes from the driver side.
    args[0] = 2; // unit 2's
    Request(units[0], Block(CMD_SELVIK_ASSIGN, args));
    ASSERT_TRUE(RunUntil(units[0], EVT_COMMAND_ERROR));
    EXPECT_EQ(ErrorText(last, &code), "ADDRESS IN USE");
    EXPECT_EQ(units[0].GetAddress(), 1);

    args[0] = 9;
    // Cleared so that the first write found below is the assignment.
    line.ClearWritten();
    Request(units[0], Block(CMD_SELVIK_ASSIGN, args));
    ASSERT_TRUE(RunUntil(units[0], EVT_SELVIK_ASSIGNED));
    EXPECT_EQ(last.GetData()[1], 9);
    EXPECT_EQ(Bytes(last.GetData() + 2, last.GetData() + 7), Bytes(kIds[0], kIds[0] + 5)) << "the identity assigned";
    EXPECT_EQ(units[0].GetAddress(), 9);
    EXPECT_EQ(bus.Unit(0).address, 9);
    EXPECT_FALSE(socket.IsAddressInUse(1));
    EXPECT_EQ(socket.GetAddressOwner(9), &units[0]);
    ASSERT_FALSE(line.Writes().empty());
    EXPECT_EQ(line.Writes()[0], selvik::BuildAssign(kIds[0], 9));

    // An assignment nobody confirms gives its address back.
    bus.SetFault(sim::PtzFault::Silent);
    args[0] = 10;
    Request(units[0], Block(CMD_SELVIK_ASSIGN, args));
    ASSERT_TRUE(RunUntil(units[0], EVT_COMMAND_ERROR));
    EXPECT_EQ(ErrorText(last, &code), "NO RESPONSE");
    // The new address is held while the assignment is pending and must be released on failure, or
    // it would be lost to the other units. The unit itself stays at 9.
    EXPECT_FALSE(socket.IsAddressInUse(10));
    EXPECT_EQ(units[0].GetAddress(), 9);
}

TEST_F(SelvikBench, PositionGoesOutAtMostThreeTimes)
{
    sim::CSimPtzCamera stuck(StuckPan(-90, 90));
    sim::CSimSelvikBus one(stuck, Id(0));
    one.SetUnitAddress(0, 1);
    // Replaces the fixture's three-unit bus with one that has a single stuck head.
    Answer(line, clock.Clock(), one);
    stuck.SetPosition({100, 0, 0});
    Request(units[0], SetPTZ(0, 0, 0));
    ASSERT_TRUE(RunUntil(units[0], EVT_SET_PTZ));
    // The first frame and two repetitions, each with its own follow-up. After that the driver
    // stops trying.
    EXPECT_EQ(one.Unit(0).positionFrames, 3);
    EXPECT_EQ(one.Unit(0).followUps, 3);
    // The command ends as done, not as an error, and reports the 100 where the head really is
    // instead of the 0 requested.
    EXPECT_NEAR(Arg(last, 0), 100, 2);
}

TEST_F(SelvikBench, MaintenanceOnlyAfterManyPositions)
{
    bus.SetUnitAddress(0, 1);
    // The first request runs although no position has been sent yet, so the count only holds back
    // the later ones.
    Request(units[0], Block(CMD_SELVIK_MAINTENANCE, {}));
    ASSERT_TRUE(RunUntil(units[0], EVT_SELVIK_MAINTENANCE));
    EXPECT_EQ(bus.Unit(0).maintenance, 1);
    line.ClearWritten();
    Request(units[0], Block(CMD_SELVIK_MAINTENANCE, {}));
    // The event still comes, within two polls, but nothing is written: a maintenance that is not
    // due is reported without troubling the camera.
    ASSERT_TRUE(RunUntil(units[0], EVT_SELVIK_MAINTENANCE, 2));
    EXPECT_TRUE(line.Writes().empty());

    // Every position sent counts; past 512 of them the maintenance runs again.
    for (int i = 0; i < 513; ++i) {
        // The same position each time is enough, since sent positions are counted and not
        // distances moved.
        Request(units[0], SetPTZ(0, 0, 0));
        ASSERT_TRUE(RunUntil(units[0], EVT_SET_PTZ)) << i;
    }
    EXPECT_EQ(units[0].GetPositionCount(), 513);
    Request(units[0], Block(CMD_SELVIK_MAINTENANCE, {}));
    ASSERT_TRUE(RunUntil(units[0], EVT_SELVIK_MAINTENANCE));
    EXPECT_EQ(bus.Unit(0).maintenance, 2);
    // The count starts again from 0 once the maintenance has run, so the next one is again more
    // than 512 positions away.
    EXPECT_EQ(units[0].GetPositionCount(), 0);
}

// ---------------------------------------------------------------- stand-alone models

TEST(PtzMakesModels, FactoryAnswersQueries)
{
    kit::ScopedFakeClock clock;
    struct Case
    {
        const char* make;
        kit::Bytes query;
        size_t answer;
    };
    const BYTE pg3Address = 7;
    const Case cases[] = {
        {"ad", ad::BuildQuery(7), 13},
        {"mic1300", mic1300::BuildQuery(7), 20},
        {"pg3ad", pg3ad::BuildQuery(pg3Address), 15},
        {"tks576", tks576::BuildQuery(7, tks576::kPan), 31},
        {"vicon", vicon::BuildQuery(7), 11},
        {"selvik", selvik::BuildQuery(7), 9},
    };
    for (const auto& c : cases) {
        // The last argument makes the model echo by itself, without a converter on the line. That
        // is why the expected length is the query plus the answer, for ad the query and 13 bytes.
        auto model = sim::MakePtzMakeCamera(c.make, 7, true);
        ASSERT_TRUE(model) << c.make;
        ModelWire wire(clock.Clock());
        model->OnBytes(c.query.data(), c.query.size(), wire);
        EXPECT_EQ(wire.out.size(), c.query.size() + c.answer) << c.make << ": the echo, then the answer";
    }
    EXPECT_EQ(Uncovered(cases, [](const Case& c) { return c.make; }), "") << "makes of kPtzMakes with no query here";
    // An unknown make gives an empty pointer, so callers have to test the result before using it.
    EXPECT_FALSE(sim::MakePtzMakeCamera("pelco-x", 1, false));
}
