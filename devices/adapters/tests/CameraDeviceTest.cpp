// The PTZ camera devices and their lines, one suite over every make, then what the
// Dunmere and Selvik devices add. The devices run their turns here without a wire:
// requests are read from the net device's queue, replies put into the device's node.
#include "devices/adapters/DeviceCameraAmericanDynamics.h"
#include "devices/adapters/DeviceCameraDunmere.h"
#include "devices/adapters/DeviceCameraMic1300.h"
#include "devices/adapters/DeviceCameraPelco.h"
#include "devices/adapters/DeviceCameraPhilipsG3AD.h"
#include "devices/adapters/DeviceCameraTKS576.h"
#include "devices/adapters/DeviceCameraVicon.h"
#include "devices/adapters/DeviceSelvikPTZ.h"

#include "core/base/KxLogCapture.h"
#include "devices/adapters/tests/AdapterFakes.h"
#include "tests/kit/Waits.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>

// Holds a table of camera makes against one set of expected behaviour: a table row supplies
// closures that build a camera and, where it has one, its line, and its flags tell the shared
// tests which answer to expect. A test issues commands through the PTZ facet, runs a turn to move
// them into the net device's queue and reads them there; a reply pushed into the node needs
// another turn before the recording camera hears of it. Cameras and lines from the table are made
// with new and live until their destroy closure runs. The closing tests build Dunmere and Selvik
// devices directly for their own messages and addresses.
KX_BUILD_STAMP();

namespace {

using adtest::Call;

// A message popped from the net device, split into its code and the argument bytes after it. A
// code of -1 means not filled in yet.
struct Request
{
    int code = -1;
    std::vector<BYTE> args;
    // Reads the arguments as 4-byte ints by copying, so the byte buffer needs no int alignment. 12
    // bytes give 3 ints; a tail shorter than 4 bytes is left out, and no arguments give an empty
    // list.
    std::vector<int> Ints() const
    {
        std::vector<int> v(args.size() / 4);
        // With nothing to copy the pointers may be null, which memcpy does not allow even for zero
        // bytes.
        if (!v.empty())
            std::memcpy(v.data(), args.data(), v.size() * 4);
        return v;
    }
};

// One camera device of any make behind a common face.
struct Camera
{
    // The four pointers lead into one device and own nothing; only destroy frees it.
    CDevice* device = nullptr;
    CDevicePTZ* facet = nullptr;
    CKxNetObject* node = nullptr;
    CKxNetSocketDevice* net = nullptr;
    std::function<int(CKxNetSocket*, CKxProtocol*)> turn;
    std::function<void()> destroy;

    // One device turn with neither a socket nor a protocol passed in. The tests read a result of 1
    // as a good turn and 0 as a failed one.
    int Turn() { return turn(nullptr, nullptr); }
    // Empties the net device's queue, oldest first, so a second call sees only what was queued
    // since. The source check ties the messages to this camera's node.
    std::vector<Request> Requests() const
    {
        std::vector<Request> out;
        CKxNetMessage m;
        while (net->PopMessage(m)) {
            EXPECT_EQ(m.GetSource(), node->GetID());
            Request r;
            r.code = m.GetCode();
            // The message size counts the code byte, so the arguments start at offset 1 and a size
            // of 1 means there are none.
            if (m.GetSize() > 1)
                r.args.assign(m.GetData() + 1, m.GetData() + m.GetSize());
            out.push_back(r);
        }
        return out;
    }
    // Builds an event from 4-byte ints and addresses it to the node, where it waits for the next
    // Turn. A failed push ends only this helper, because ASSERT returns from the function it
    // stands in; the calling test runs on.
    void Reply(int code, std::vector<int> ints) const
    {
        CKxNetMessage m;
        m.Build(code, ints.data(), static_cast<int>(ints.size() * 4));
        m.SetDestination(node->GetID());
        ASSERT_EQ(node->PushMessage(m), 1);
    }
};

// T must convert to CDevice, CDevicePTZ and CKxNetSocketDevice. The conversions are made here,
// while the concrete type is known, since the bases may sit at different addresses inside the
// object. The deleter keeps the concrete type too. The caller owes one call of destroy per camera.
template <class T>
Camera MakeCamera()
{
    T* d = new T;
    Camera c;
    c.device = d;
    c.facet = d;
    c.node = &d->GetNode();
    c.net = d;
    c.turn = [d](CKxNetSocket* s, CKxProtocol* p) { return d->DeviceProc(s, p); };
    c.destroy = [d] { delete d; };
    return c;
}

// A line of some make seen through its socket and net bases, with creation and deletion kept as
// closures over the concrete type.
struct Line
{
    CSocket* socket = nullptr;
    CKxNetSocket* net = nullptr;
    std::function<int(ISocketOwner*, const char*)> create;
    std::function<void()> destroy;
};

template <class T>
Line MakeLine()
{
    T* l = new T;
    Line out;
    out.socket = l;
    out.net = l;
    out.create = [l](ISocketOwner* site, const char* port) { return l->Create(site, port); };
    out.destroy = [l] { delete l; };
    return out;
}

// One row of expectations. Rows are filled by position, so a new field must take the same place in
// all of them. The name goes into the test name and the expected class name, while make is used
// only in the event texts.
struct Make
{
    const char* name;
    std::function<Camera()> camera;
    std::function<Line()> line; // empty: the camera sits on the multi-drop line
    // The socket type expected from GetType and in the index of the creation event. Several makes
    // share 14, so it does not identify a make.
    int type;
    const char* make; // as the creation texts name it
    int kind;
    // True when the wiper command goes to the camera as a request, false when the device answers
    // ready by itself inside the call.
    bool wiperQueued;
    // True when SetOwner itself reports position 0, 0, 0 to the new owner.
    bool reportsOnOwner;
    // True when a move command wakes the line.
    bool wakes;
    int resetRequest; // -1: reset asks the camera nothing
};

// Dunmere has no line factory, so the tests that create a line skip it. Selvik is the one row that
// expects silence towards a new owner and a request on reset.
const Make kMakes[] = {
    {"AmericanDynamics", MakeCamera<CDeviceCameraAmericanDynamics>, MakeLine<CSocketCameraAmericanDynamics>, 14,
     "American Dynamics", 10, false, true, true, -1},
    {"Dunmere", MakeCamera<CDeviceCameraDunmere>, {}, 0, "", 10, false, true, false, -1},
    {"Mic1300", MakeCamera<CDeviceCameraMic1300>, MakeLine<CSocketCameraMic1300>, 12, "MIC1-300", 10, true, true, true,
     -1},
    {"Pelco", MakeCamera<CDeviceCameraPelco>, MakeLine<CSocketCameraPelco>, 10, "Pelco", 10, false, true, true, -1},
    {"PhilipsG3AD", MakeCamera<CDeviceCameraPhilipsG3AD>, MakeLine<CSocketCameraPhilipsG3AD>, 14,
     "G3 AutoDome(Philips)", 10, false, true, true, -1},
    {"TKS576", MakeCamera<CDeviceCameraTKS576>, MakeLine<CSocketCameraTKS576>, 13, "TK-S576(JVC)", 10, false, true,
     true, -1},
    {"Vicon", MakeCamera<CDeviceCameraVicon>, MakeLine<CSocketCameraVicon>, 14, "S2000(Vicon)", 10, false, true, true,
     -1},
    {"Selvik", MakeCamera<CDeviceSelvikPTZ>, MakeLine<CSocketSelvikPTZ>, 10, "Selvik", -1, false, false, true,
     CMD_PTZ_14},
};

// The order of members matters: line takes the address of site, so site comes first, and log
// exists before SetUp builds the camera, so it catches the constructor's log line.
class CameraMake : public testing::TestWithParam<Make>
{
protected:
    CKxLogCapture log{4};
    adtest::FakeSite site{0};
    adtest::CountingLine line{&site, GetParam().type};
    adtest::RecordingCamera camera;
    Camera cam;

    void SetUp() override
    {
        cam = GetParam().camera();
        cam.device->SetSocket(&line);
    }
    // Runs before the members are destroyed, so the device goes while the fixture's line, site and
    // recording camera still exist.
    void TearDown() override { cam.destroy(); }
    // Attaches the recording camera and discards the position some makes report at that moment, so
    // a test starts from an empty record.
    void Own()
    {
        cam.facet->SetOwner(&camera);
        camera.Take();
    }
};

TEST_P(CameraMake, IsBuiltWithItsKindAndLogsUnderItsName)
{
    EXPECT_EQ(cam.device->GetKind(), GetParam().kind);
    EXPECT_EQ(cam.node->GetChildCount(), 1);
    EXPECT_EQ(cam.node->GetChild(0), static_cast<CKxNetObject*>(cam.net));
    // The std::string makes this a comparison of characters; two plain pointers would compare
    // addresses. Selvik's class lacks the common prefix, while the Pelco row, for instance,
    // expects CDeviceCameraPelco::CDeviceCameraPelco in the log.
    const std::string cls = GetParam().name == std::string("Selvik") ? "CDeviceSelvikPTZ"
                                                                      : std::string("CDeviceCamera") + GetParam().name;
    EXPECT_TRUE(log.Has(cls + "::" + cls));
}

TEST_P(CameraMake, ANewOwnerLearnsPosition000)
{
    cam.facet->SetOwner(&camera);
    if (GetParam().reportsOnOwner)
        EXPECT_EQ(camera.Take(), (std::vector<Call>{{"OnPosition", {0, 0, 0}}}));
    else
        EXPECT_TRUE(camera.Take().empty());
}

TEST_P(CameraMake, SetPtzReachesTheDriverAndItsAnswerTheCamera)
{
    Own();
    // Values are cut toward zero and the third is sent in hundredths: 10.7, -3.2 and 0.456 leave
    // as 10, -3 and 45. Rounding down would give -4, rounding to nearest 46. The 45 in the reply
    // comes back to the camera as 0.45.
    EXPECT_EQ(cam.facet->CmdSetPTZ(10.7, -3.2, 0.456), 1);
    cam.Turn();
    const std::vector<Request> sent = cam.Requests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].code, CMD_SET_PTZ);
    EXPECT_EQ(sent[0].Ints(), (std::vector<int>{10, -3, 45}));
    // Drops whatever was reported during the request turn, so the next Take holds only the effect
    // of the reply.
    camera.Take();
    cam.Reply(EVT_SET_PTZ, {10, -3, 45});
    cam.Turn();
    const std::vector<Call> calls = camera.Take();
    ASSERT_FALSE(calls.empty());
    // Only the first call is compared, which lets a make report more after the position.
    EXPECT_EQ(calls[0], (Call{"OnPosition", {10.0, -3.0, 0.45}}));
}

TEST_P(CameraMake, MovesAndIrisBecomeTheirRequests)
{
    Own();
    // 100 times 0.29 or 0.57 falls just below 29 or 57 in doubles, so a bare cast would send 28 or
    // 56; these rows pin the scaling. Pan code 1 sends speed 0 whatever speed was asked for, while
    // 2 and 3 send the same 50 with the direction flag at 1 and 0.
    const struct
    {
        std::function<void()> command;
        int code;
        std::vector<int> ints;
    } rows[] = {
        {[&] { cam.facet->CmdPan(0.5, 1); }, CMD_MOVE_PAN, {0, 0}},
        {[&] { cam.facet->CmdPan(0.5, 3); }, CMD_MOVE_PAN, {0, 50}},
        {[&] { cam.facet->CmdPan(0.5, 2); }, CMD_MOVE_PAN, {1, 50}},
        {[&] { cam.facet->CmdTilt(0.29, 12); }, CMD_MOVE_TILT, {1, 29}},
        {[&] { cam.facet->CmdZoom(0.57, 32); }, CMD_MOVE_ZOOM, {0, 57}},
        {[&] { cam.facet->CmdIris(0.3); }, CMD_SET_IRIS, {30}},
        {[&] { cam.facet->CmdGetPTZ(); }, CMD_GET_PTZ, {}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.code);
        r.command();
        cam.Turn();
        const std::vector<Request> sent = cam.Requests();
        // The queue is drained after each row, so a command that sends two requests, or none,
        // fails in its own row.
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].code, r.code);
        EXPECT_EQ(sent[0].Ints(), r.ints);
    }
}

TEST_P(CameraMake, ResetEndsReadyWithoutTheTenSecondWait)
{
    Own();
    EXPECT_EQ(cam.facet->CmdReset(), 1);
    cam.Turn();
    const std::vector<Request> sent = cam.Requests();
    // With no request to wait for, ready must arrive in the same turn. Otherwise the owner hears
    // of the end only after the reply has been put in and a second turn has run.
    if (GetParam().resetRequest < 0) {
        EXPECT_TRUE(sent.empty());
        EXPECT_EQ(camera.Count("OnReady"), 1);
    } else {
        // The Selvik unit runs its maintenance; the end of it is the answer.
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].code, GetParam().resetRequest);
        cam.Reply(EVT_SELVIK_MAINTENANCE, {});
        cam.Turn();
        EXPECT_EQ(camera.Count("OnPosition"), 1);
    }
}

// Dunmere turns these two records into requests, which its own test below checks, so for that make
// nothing is checked here.
TEST_P(CameraMake, EveryRecordWithoutARequestReportsReady)
{
    Own();
    // The Doppler records ask a camera without a radar nothing.
    if (std::string(GetParam().name) != "Dunmere") {
        cam.facet->CmdGetDoplerHZ();
        cam.facet->CmdDopler(1, 90.0, 1000);
        cam.Turn();
        EXPECT_TRUE(cam.Requests().empty());
        EXPECT_EQ(camera.Count("OnReady"), 2);
    }
}

TEST_P(CameraMake, TheWiperIsAnsweredAtOnceUnlessTheCameraHasOne)
{
    Own();
    EXPECT_EQ(cam.facet->CmdWiper(1), 1);
    // What tells the cases apart is the time before the turn: an immediate answer is already in
    // the record, while a queued wiper leaves the record empty and shows up as a request
    // afterwards.
    if (GetParam().wiperQueued) {
        EXPECT_TRUE(camera.Take().empty());
        cam.Turn();
        const std::vector<Request> sent = cam.Requests();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].code, CMD_WIPER);
        EXPECT_EQ(sent[0].Ints(), (std::vector<int>{1}));
    } else {
        EXPECT_EQ(camera.Take(), (std::vector<Call>{{"OnReady", {}}}));
        cam.Turn();
        EXPECT_TRUE(cam.Requests().empty());
    }
}

TEST_P(CameraMake, CommandsWakeTheLineAndAFullQueueSaysDropped)
{
    cam.facet->CmdPan(0.5, 2);
    EXPECT_EQ(line.wakes.load(), GetParam().wakes ? 1 : 0);
    // A Doppler record takes a place in the queue but adds no wake, so the count stays where the
    // pan left it.
    cam.facet->CmdDopler(1, 1.0, 1);
    EXPECT_EQ(line.wakes.load(), GetParam().wakes ? 1 : 0);
    // Pan and Doppler already hold two of the 100 places, so 98 more commands fit and the next one
    // returns 0. No turn may run in between, as it would empty the queue.
    for (int i = 2; i < 100; ++i)
        ASSERT_EQ(cam.facet->CmdGetPTZ(), 1);
    EXPECT_EQ(cam.facet->CmdGetPTZ(), 0);
}

TEST_P(CameraMake, ErrorsReportReadyAndCountAsFailedTurns)
{
    Own();
    // The error still frees the waiting camera with a single ready, though the turn returns 0.
    cam.Reply(EVT_COMMAND_ERROR, {3, 0});
    EXPECT_EQ(cam.Turn(), 0);
    EXPECT_EQ(camera.Count("OnReady"), 1);
}

TEST_P(CameraMake, InDemoEveryCommandIsAnsweredAtTheNextTurn)
{
    adtest::FakeSite demo(1);
    adtest::CountingLine demoLine(&demo, GetParam().type);
    // Replaces the line from SetUp; the device learns of demo mode through the site behind its
    // line.
    cam.device->SetSocket(&demoLine);
    Own();
    cam.facet->CmdSetPTZ(10.0, 20.0, 0.5);
    cam.facet->CmdGetPTZ();
    cam.facet->CmdPan(0.5, 2);
    cam.facet->CmdDopler(1, 1.0, 1);
    EXPECT_TRUE(camera.Calls().empty());
    EXPECT_EQ(cam.Turn(), 1);
    // Four commands get four answers in the order they were issued, within one turn. The set
    // position is echoed, yet the query after it still answers 0, 0, 0, so the demo does not carry
    // the position over.
    EXPECT_EQ(camera.Take(), (std::vector<Call>{{"OnPosition", {10, 20, 0.5}},
                                                {"OnPosition", {0, 0, 0}},
                                                {"OnReady", {}},
                                                {"OnReady", {}}}));
    EXPECT_TRUE(cam.Requests().empty());
}

TEST_P(CameraMake, DemoCreationPostsTheMakesLineText)
{
    // An empty std::function tests false, and calling it would throw std::bad_function_call, so a
    // make without a line leaves here.
    if (!GetParam().line)
        GTEST_SKIP() << "no line of its own";
    adtest::FakeSite demo(1);
    Line l = GetParam().line();
    EXPECT_EQ(l.socket->GetType(), GetParam().type);
    EXPECT_EQ(l.create(&demo, "COM7"), 1);
    EXPECT_EQ(l.socket->IsCreated(), 1);
    // Creation posts exactly one event. Its index carries the line type, and subState 1 stands for
    // success where the failure test expects 0.
    const std::vector<EVENT> events = demo.Drain();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, EVENT_SOCKET_COMMUNICATION);
    EXPECT_EQ(events[0].subState, 1);
    EXPECT_EQ(events[0].index, GetParam().type);
    EXPECT_EQ(events[0].color, 0x00FF00u);
    EXPECT_EQ(std::string(GetEventText(events[0])), "'" + std::string(GetParam().make) + "' PTZ line <COM7> created");
    l.destroy();
}

TEST_P(CameraMake, AFailedCreationPostsTheMakesFailureText)
{
    if (!GetParam().line)
        GTEST_SKIP() << "no line of its own";
    Line l = GetParam().line();
    // This site is not a demo one, so the missing port makes creation fail. It returns 0 and still
    // posts one event naming the port.
    EXPECT_EQ(l.create(&site, "/nonexistent/ttyX"), 0);
    EXPECT_EQ(l.socket->IsCreated(), 0);
    const std::vector<EVENT> events = site.Drain();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].subState, 0);
    EXPECT_EQ(events[0].color, 0x0000FFu);
    EXPECT_EQ(std::string(GetEventText(events[0])),
              "Can't create '" + std::string(GetParam().make) + "' PTZ line </nonexistent/ttyX>");
    l.destroy();
}

TEST_P(CameraMake, TheWakeResumesOnlyARunningLine)
{
    if (!GetParam().line)
        GTEST_SKIP() << "no line of its own";
    adtest::FakeSite demo(1);
    Line l = GetParam().line();
    ASSERT_EQ(l.create(&demo, "COM7"), 1);
    l.socket->Stop();
    EXPECT_EQ(l.socket->Wake(), 0);
    EXPECT_EQ(l.net->IsPaused(), 1);
    l.socket->Run();
    // A line that runs but is paused is what Wake resumes. After Stop, above, Wake returned 0 and
    // left the pause in place, so a stopped line cannot be started by a queued command.
    l.net->SetPause(1);
    EXPECT_EQ(l.socket->Wake(), 1);
    EXPECT_EQ(l.net->IsPaused(), 0);
    l.destroy();
}

TEST_P(CameraMake, ARunningIdleDemoLineCountsSuccesses)
{
    if (!GetParam().line)
        GTEST_SKIP() << "no line of its own";
    adtest::FakeSite demo(1);
    Line l = GetParam().line();
    Camera c = GetParam().camera();
    c.device->SetSocket(l.socket);
    ASSERT_EQ(l.create(&demo, "COM7"), 1);
    ASSERT_EQ(l.net->LinkDevice(c.net), 1);
    l.socket->Run();
    const int64_t end = plat::GetClock().MonotonicMs() + kit::kEventuallyMs;
    // Successes are counted while this thread only sleeps, so the loop polls in short steps up to
    // a deadline instead of relying on one fixed delay.
    while (l.socket->GetSuccessCount() < 5 && plat::GetClock().MonotonicMs() < end)
        l.net->SleepOrStop(5);
    EXPECT_GE(l.socket->GetSuccessCount(), 5);
    EXPECT_EQ(l.socket->GetFailureCount(), 0);
    c.destroy(); // off the running line first
    EXPECT_EQ(l.net->GetDeviceCount(), 0);
    l.destroy();
}

// Generated test names must be unique and made of letters and digits, so they come from name, such
// as Mic1300, and not from make, where the hyphen in MIC1-300 would be refused.
INSTANTIATE_TEST_SUITE_P(Makes, CameraMake, testing::ValuesIn(kMakes),
                         [](const testing::TestParamInfo<Make>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- Dunmere

TEST(DunmereCamera, DopplerRecordsAndReportsTravelTheDopplerFamily)
{
    CKxLogCapture log;
    adtest::FakeSite site;
    adtest::CountingLine line(&site);
    adtest::RecordingCamera camera;
    Camera cam = MakeCamera<CDeviceCameraDunmere>();
    cam.device->SetSocket(&line);
    cam.facet->SetOwner(&camera);
    camera.Take();
    cam.facet->CmdGetDoplerHZ();
    // This make sends Doppler records to the camera instead of answering ready by itself. The
    // angle is cut to a whole number, 90.7 to 90.
    cam.facet->CmdDopler(1, 90.7, 1000);
    cam.Turn();
    const std::vector<Request> sent = cam.Requests();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].code, CMD_GET_DOPLER_MASK);
    EXPECT_EQ(sent[1].code, CMD_SET_DOPLER);
    EXPECT_EQ(sent[1].Ints(), (std::vector<int>{1, 90, 1000}));
    EXPECT_EQ(line.wakes.load(), 0);

    DOPLER_MASK mask;
    mask.tag = 2;
    mask.count = 1;
    // The mask has a byte layout of its own, so it is serialised and pushed by hand instead of
    // going through Reply, which takes ints.
    BYTE bytes[KX_DOPLER_MASK_SIZE];
    mask.ToBytes(bytes);
    CKxNetMessage m;
    m.Build(EVT_GET_DOPLER_MASK, bytes, sizeof bytes);
    m.SetDestination(cam.node->GetID());
    cam.node->PushMessage(m);
    cam.Reply(EVT_SET_DOPLER, {1, 90, 1000});
    cam.Reply(EVT_GET_DOPLER, {0, 45, 10});
    cam.Reply(EVT_DOPLER_ALARM, {7, 120});
    cam.Reply(EVT_DOPLER_ALARM, {7}); // short: skipped
    cam.Reply(EVT_DOPLER_INIT, {});
    cam.Turn();
    // Six messages give five calls in order of arrival. The sectors call shows the mask's tag 2
    // and count 1, and the one-int alarm leaves no trace.
    EXPECT_EQ(camera.Take(), (std::vector<Call>{{"OnDoplerSectors", {2, 1}},
                                                {"OnDoplerReply", {1, 90, 1000}},
                                                {"OnDoplerReply", {0, 45, 10}},
                                                {"OnDoplerAlarm", {7, 120}},
                                                {"OnReady", {}}}));
    cam.destroy();
}

// ---------------------------------------------------------------- Selvik

TEST(SelvikDevice, InitDiscoversOrAssignsAtTheDriversAddress)
{
    CKxLogCapture log;
    adtest::FakeSite site;
    adtest::CountingLine line(&site, SOCKET_TYPE_SELVIK_PELCO);
    const BYTE identity[5] = {0x11, 0x22, 0x33, 0x44, 0x55};
    for (int discover = 0; discover < 2; ++discover) {
        SCOPED_TRACE(discover);
        CDeviceSelvikPTZ dev;
        dev.SetSocket(&line);
        dev.SetIdentity(identity);
        dev.SetDiscover(discover);
        ASSERT_EQ(dev.ChangeAddress(7), 1);
        // Identity, discovery flag and address are set before init because the request depends on
        // them; the turn after it puts that request into the net device's queue.
        static_cast<CDevicePTZ&>(dev).CmdInit();
        dev.DeviceProc(nullptr, nullptr);
        CKxNetMessage m;
        ASSERT_EQ(static_cast<CKxNetObject&>(static_cast<CKxNetSocketDevice&>(dev)).PopMessage(m), 1);
        if (discover) {
            EXPECT_EQ(m.GetCode(), CMD_SELVIK_DISCOVER_ASSIGN);
        } else {
            EXPECT_EQ(m.GetCode(), CMD_SELVIK_ASSIGN);
            // One code byte, one address byte and five identity bytes make 7.
            ASSERT_EQ(m.GetSize(), 7);
            EXPECT_EQ(std::vector<BYTE>(m.GetData() + 1, m.GetData() + 7),
                      (std::vector<BYTE>{7, 0x11, 0x22, 0x33, 0x44, 0x55}));
        }
    }
}

TEST(SelvikDevice, AnAssignmentOrMaintenanceEndsAtPosition000)
{
    CKxLogCapture log;
    adtest::FakeSite site;
    adtest::CountingLine line(&site, SOCKET_TYPE_SELVIK_PELCO);
    adtest::RecordingCamera camera;
    Camera cam = MakeCamera<CDeviceSelvikPTZ>();
    cam.device->SetSocket(&line);
    // No Take is needed here, since this device reports nothing to a new owner.
    cam.facet->SetOwner(&camera);
    // The ints 1, 2 do not reach the owner: the first three codes report 0, 0, 0 whatever they
    // carry, and the last one reports only ready.
    for (int code : {EVT_SELVIK_ASSIGNED, EVT_SELVIK_DISCOVER_ASSIGN, EVT_SELVIK_MAINTENANCE, EVT_SELVIK_DISCOVERED})
        cam.Reply(code, {1, 2});
    cam.Turn();
    EXPECT_EQ(camera.Take(), (std::vector<Call>{{"OnPosition", {0, 0, 0}},
                                                {"OnPosition", {0, 0, 0}},
                                                {"OnPosition", {0, 0, 0}},
                                                {"OnReady", {}}}));
    cam.destroy();
}

TEST(SelvikLine, UnitsGetAddressesInLinkOrderAndOnlyFreeOnesAfterwards)
{
    CKxLogCapture log;
    adtest::FakeSite demo(1);
    CSocketSelvikPTZ line;
    ASSERT_EQ(line.Create(&demo, "COM3"), 1);
    // A demo line runs at once and would take the queued command away before it is
    // counted: the line stays paused while the test reads the queue.
    line.Stop();
    CDeviceSelvikPTZ units[3];
    for (CDeviceSelvikPTZ& u : units) {
        u.SetSocket(&line);
        ASSERT_EQ(line.LinkDevice(&u), 1);
    }
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(units[i].GetAddress(), i + 1);
    // Only 1..254 and never an address another unit holds.
    for (int bad : {0, 255, 257, -1, 2}) {
        SCOPED_TRACE(bad);
        // The full int must be checked before it is narrowed: 257 cut to a byte would be 1, the
        // unit's own address, and would pass unnoticed.
        EXPECT_EQ(units[0].SetAddress(bad), 0);
        EXPECT_EQ(units[0].GetAddress(), 1);
    }
    EXPECT_TRUE(log.Has("CDeviceSelvikPTZ::SetAddress", "refused"));
    // Taken as a base because earlier steps may have queued commands already; an accepted change
    // must add exactly one.
    const int queued = static_cast<CDevicePTZ&>(units[0]).GetCommandQueue().GetCount();
    EXPECT_EQ(units[0].SetAddress(9), 1);
    EXPECT_EQ(units[0].GetAddress(), 9);
    EXPECT_EQ(static_cast<CDevicePTZ&>(units[0]).GetCommandQueue().GetCount(), queued + 1);
    EXPECT_EQ(units[1].SetAddress(1), 1); // freed by the move
    // The units are declared after the line and so are destroyed before it. Closing and unlinking
    // come first, while both sides still exist.
    line.Close();
    line.UnlinkDevice(nullptr);
}

} // namespace
