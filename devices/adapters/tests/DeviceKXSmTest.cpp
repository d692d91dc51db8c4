// The multi-drop KXS device without a wire: events put into its node reach the
// recording sensor, camera and event queue; facet records become the requests the net
// device finds in its queue.
#include "devices/adapters/DeviceKXSm.h"

#include "core/base/KxLogCapture.h"
#include "devices/adapters/tests/AdapterFakes.h"
#include "devices/adapters/tests/KxsRig.h"
#include "devices/SocketMD.h"
#include "tests/kit/Waits.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <set>

// Drives the device from both ends and compares exact lists of recorded calls. Injected events and
// facet commands alike wait in queues until a turn, so the tests alternate between filling a
// queue, calling Turn and emptying the recorders. The sensor is attached in SetUp, the camera only
// by tests that need it, because the device has two facets with an owner each. Later tests switch
// to a demo site, where the device answers by itself, and finally to a real multi-drop line that
// runs the devices on its own, so those results have to be waited for.
KX_BUILD_STAMP();

namespace {

using adtest::Call;
using M = CKxNetMessageKXS;

using adtest::KxsRig;

// A request as the tests compare it: the code and its arguments as whole 4-byte ints.
struct Request
{
    int code = -1;
    std::vector<int> ints;
};

class KxsDevice : public testing::Test
{
public:
    CKxLogCapture log;
    adtest::FakeSite site;
    adtest::CountingLine line{&site};
    adtest::RecordingSensor sensor{"Gate"};
    adtest::RecordingCamera camera;
    // Declared after the site, line and recorders, so it is destroyed before them and the pointers
    // it holds to them stay valid for its whole life.
    KxsRig dev;

    void SetUp() override
    {
        dev.SetSocket(&line);
        // The device has a SetOwner for its sensor facet and another for its camera facet; the
        // cast picks the sensor's.
        static_cast<CDeviceKXS&>(dev).SetOwner(&sensor);
    }

    void Turn() { dev.DeviceProc(nullptr, nullptr); }

    // An event from the net device, as it lands in the node.
    void Inject(int code, const void* args, int length)
    {
        // The length counts the argument bytes without the code byte, so null with 0 makes an
        // event with no arguments. The event takes effect only at the next Turn.
        CKxNetMessageKXS m;
        m.Build(code, args, length);
        m.SetDestination(dev.GetNode().GetID());
        ASSERT_EQ(dev.GetNode().PushMessage(m), 1);
    }
    void InjectInts(int code, std::vector<int> v) { Inject(code, v.data(), static_cast<int>(v.size() * 4)); }
    void InjectTarget(int head, int kind, double angle, double distance)
    {
        // Zeroed first, so fields not set here arrive as zeros. The struct is sent as raw bytes.
        // The width does not appear in the expected OnTarget calls, which carry head, kind, angle
        // and distance.
        KXS_TARGET t = {};
        t.bHead = static_cast<BYTE>(head);
        t.bKind = static_cast<BYTE>(kind);
        t.dAngle = angle;
        t.dDistance = distance;
        t.nWidth = 3;
        Inject(M::EVT_TARGET, &t, sizeof t);
    }
    // Lays out the error block by hand: the technical flag at byte 0, the type at 4 and the text
    // from 8. The count n must include the closing zero if one is wanted, as in 8 for the seven
    // letters of "ignored", and may be at most kErrorArgs - 8.
    void InjectError(int technical, int type, const char* text, size_t n)
    {
        BYTE b[M::kErrorArgs];
        // Filler other than zero, so a text copied without its terminator is not ended by
        // accident.
        std::memset(b, 'x', sizeof b);
        std::memcpy(b, &technical, 4);
        std::memcpy(b + 4, &type, 4);
        std::memcpy(b + 8, text, n);
        Inject(M::EVT_ERROR, b, sizeof b);
    }

    // Requests the node sent down, oldest first.
    std::vector<Request> Requests()
    {
        std::vector<Request> out;
        CKxNetMessagePTZ m;
        while (static_cast<CKxNetDeviceKXS&>(dev).PopMessage(m)) {
            Request r;
            r.code = m.GetCode();
            EXPECT_EQ(m.GetSource(), dev.GetNode().GetID());
            // Counts the code byte and takes whole ints only: a size of 9 gives two ints, a size
            // of 12 still two, and a size of 1 none.
            for (int i = 0; 1 + 4 * (i + 1) <= m.GetSize(); ++i) {
                int v = 0;
                std::memcpy(&v, m.GetData() + 1 + 4 * i, 4);
                r.ints.push_back(v);
            }
            out.push_back(r);
        }
        return out;
    }
};

// ---------------------------------------------------------------- dispatcher

struct DispatchCase
{
    const char* name;
    std::function<void(KxsDevice&)> inject;
    // Both lists are compared in full, and an empty one means silence, so a report that lands at
    // the wrong receiver fails the row.
    std::vector<Call> sensor;
    std::vector<Call> camera;
};

// Adds nothing to the fixture; it only gives the dispatcher tests a suite name of their own.
class KxsDispatch : public KxsDevice
{
};

TEST_F(KxsDispatch, EveryRowOfTheTableReachesItsReceiver)
{
    // The qualified name calls the base version directly, past any override. Attached through the
    // plain call, the camera would get an extra OnReady at the next turn, as the first-turn test
    // below shows, and the first row would fail.
    static_cast<CDevicePTZ&>(dev).CDevicePTZ::SetOwner(&camera);
    // Codes are written as numbers, so renumbering a constant fails here. Zoom arrives in
    // hundredths, 250 as 2.5 and 45 as 0.45. Heads 0 and 1 are accepted; 2 and 5 are refused. Kind
    // 20 has its distance forced to 0, so 0.9 is not passed on, and event 177 with 1, 3 becomes
    // the same kind of target for head 1 at angle 3. Payloads too short for their event are
    // dropped.
    const std::vector<DispatchCase> cases = {
        {"129 error", [](KxsDevice& t) { t.InjectInts(129, {3, 0}); }, {}, {{"OnReady", {}}}},
        {"132 position", [](KxsDevice& t) { t.InjectInts(132, {10, -5, 250}); }, {}, {{"OnPosition", {10, -5, 2.5}}}},
        {"133 position", [](KxsDevice& t) { t.InjectInts(133, {10, -3, 45}); }, {}, {{"OnPosition", {10, -3, 0.45}}}},
        {"132 short", [](KxsDevice& t) { t.InjectInts(132, {10, -5}); }, {}, {}},
        {"134 iris", [](KxsDevice& t) { t.InjectInts(134, {5}); }, {}, {{"OnReady", {}}}},
        {"137 tilt", [](KxsDevice& t) { t.InjectInts(137, {1, 5}); }, {}, {{"OnReady", {}}}},
        {"138 pan", [](KxsDevice& t) { t.InjectInts(138, {1, 5}); }, {}, {{"OnReady", {}}}},
        {"139 zoom", [](KxsDevice& t) { t.InjectInts(139, {1, 5}); }, {}, {{"OnReady", {}}}},
        {"141 wiper", [](KxsDevice& t) { t.InjectInts(141, {1}); }, {}, {{"OnReady", {}}}},
        {"152 reset", [](KxsDevice& t) { t.Inject(152, nullptr, 0); }, {{"OnReset", {}}}, {}},
        {"153 restart", [](KxsDevice& t) { t.Inject(153, nullptr, 0); }, {{"OnReset", {}}}, {}},
        {"154 quit", [](KxsDevice& t) { t.Inject(154, nullptr, 0); }, {{"OnReset", {}}}, {}},
        {"168 full reset", [](KxsDevice& t) { t.Inject(168, nullptr, 0); }, {{"OnReset", {}}}, {}},
        {"155 head 1 kind 4", [](KxsDevice& t) { t.InjectTarget(1, 4, 12.5, 0.3); }, {{"OnTarget", {1, 4, 12.5, 0.3}}}, {}},
        {"155 kind 8 dropped", [](KxsDevice& t) { t.InjectTarget(0, 8, 12.5, 0.3); }, {}, {}},
        {"155 kind 12 dropped", [](KxsDevice& t) { t.InjectTarget(0, 12, 12.5, 0.3); }, {}, {}},
        {"155 kind 20 no distance", [](KxsDevice& t) { t.InjectTarget(0, 20, 4, 0.9); }, {{"OnTarget", {0, 20, 4, 0}}}, {}},
        {"155 head 2 refused", [](KxsDevice& t) { t.InjectTarget(2, 0, 4, 0.9); }, {}, {}},
        {"155 blind head 5 refused", [](KxsDevice& t) { t.InjectTarget(5, 20, 4, 0.9); }, {}, {}},
        {"155 unknown kind dropped", [](KxsDevice& t) { t.InjectTarget(0, 7, 4, 0.9); }, {}, {}},
        {"155 short", [](KxsDevice& t) { t.InjectInts(155, {1, 2, 3}); }, {}, {}},
        {"177 blind", [](KxsDevice& t) { t.InjectInts(177, {1, 3}); }, {{"OnTarget", {1, 20, 3, 0}}}, {}},
        {"177 head 2 refused", [](KxsDevice& t) { t.InjectInts(177, {2, 3}); }, {}, {}},
        {"182 connection", [](KxsDevice& t) { t.InjectInts(182, {1}); }, {{"OnConnection", {1}}}, {}},
        {"183 voltage", [](KxsDevice& t) { t.InjectInts(183, {0}); }, {{"OnPower", {0}}}, {}},
        {"186", [](KxsDevice& t) { t.InjectInts(186, {40}); }, {{"OnGetHZProgress", {40}}}, {}},
        {"188", [](KxsDevice& t) { t.InjectInts(188, {41}); }, {{"OnSetHZProgress", {41}}}, {}},
        {"190", [](KxsDevice& t) { t.InjectInts(190, {42}); }, {{"OnGetCTProgress", {42}}}, {}},
        {"192", [](KxsDevice& t) { t.InjectInts(192, {43}); }, {{"OnSetCTProgress", {43}}}, {}},
        {"196 mode", [](KxsDevice& t) { t.InjectInts(196, {2}); }, {{"OnOperationMode", {2}}}, {}},
        {"182 short", [](KxsDevice& t) { t.Inject(182, nullptr, 0); }, {}, {}},
        {"176 flip unknown", [](KxsDevice& t) { t.InjectInts(176, {0, 1}); }, {}, {}},
    };
    for (const DispatchCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Empties both recorders, so a late call from one row cannot be counted in the next.
        sensor.Take();
        camera.Take();
        c.inject(*this);
        Turn();
        EXPECT_EQ(sensor.Take(), c.sensor);
        EXPECT_EQ(camera.Take(), c.camera);
    }
    EXPECT_TRUE(log.Has("CDeviceKXSm::DeviceProc", "received CKxNetMessageKXS::EVT_RESET"));
    EXPECT_TRUE(log.Has("CDeviceKXSm::DeviceProc", "received CKxNetMessageKXS::EVT_RESTART"));
    EXPECT_TRUE(log.Has("CDeviceKXSm::DeviceProc", "received CKxNetMessageKXS::EVT_FULL_RESET"));
    EXPECT_TRUE(log.Has("CDeviceKXSm::DeviceProc", "1 4"));
    EXPECT_TRUE(log.Has("received CKxNetMessageKXS::EVT_TARGET with unknown type 0"));
    EXPECT_TRUE(log.Has("CDeviceKXSm::DeviceProcDispatcher_", "CKxDeviceKXS::EVT_OPERATION_MODE"));
    EXPECT_TRUE(log.Has("received unknown message 176"));
    // None of these rows may post to the site, not even code 129, which ends as a ready for the
    // camera.
    EXPECT_TRUE(site.Drain().empty());
}

TEST_F(KxsDispatch, HiddenZonesAndTablesReachTheSensor)
{
    KXS_HZ_ARRAY zones;
    KXS_HZ_POLYGON poly;
    zones.Add(poly);
    KXS_CALIBRATION_TABLE table;
    table.nIndex = 1;
    KXS_CALIBRATION_ITEM item{1.0, 2.0};
    table.Add(item);
    const struct
    {
        int code;
        const char* call;
    } rows[] = {{M::EVT_GET_HZ_DATA, "OnGetHZ"}, {M::EVT_SET_HZ_DATA, "OnSetHZ"}};
    for (const auto& r : rows) {
        CKxNetMessageKXS m;
        ASSERT_EQ(m.BuildHzDataCommand(r.code, zones), 1);
        // The command builder serves as the encoder: its code byte is cut off and the rest is
        // injected as an event. The test therefore also ties the event payload to the layout the
        // commands use.
        Inject(r.code, m.GetData() + 1, m.GetSize() - 1);
        Turn();
        EXPECT_EQ(sensor.Take(), (std::vector<Call>{{r.call, {1}}}));
    }
    const struct
    {
        int code;
        const char* call;
    } tables[] = {{M::EVT_GET_CALIBRATION_TABLE, "OnGetCT"}, {M::EVT_SET_CALIBRATION_TABLE, "OnSetCT"}};
    for (const auto& r : tables) {
        CKxNetMessageKXS m;
        ASSERT_EQ(m.BuildCalibrationTableCommand(r.code, table), 1);
        Inject(r.code, m.GetData() + 1, m.GetSize() - 1);
        Turn();
        // The two values are the table's index and its number of items, both 1 here; the zone
        // calls above carry the number of zones.
        EXPECT_EQ(sensor.Take(), (std::vector<Call>{{r.call, {1, 1}}}));
    }
    // A payload that does not parse reaches nothing.
    InjectInts(M::EVT_GET_HZ_DATA, {1000000, 7});
    // Both payloads are only eight bytes long, so a size of 1000000 read from them cannot be met
    // by the data that follows.
    InjectInts(M::EVT_SET_CALIBRATION_TABLE, {1, 1000000});
    Turn();
    EXPECT_TRUE(sensor.Take().empty());
}

TEST_F(KxsDispatch, EveryOtherCodeIsLoggedAndReachesNothing)
{
    static_cast<CDevicePTZ&>(dev).CDevicePTZ::SetOwner(&camera);
    // The codes the dispatcher handles itself. When it learns a new one, that code must be added
    // here, or the loop will look in vain for its unknown-message line.
    const std::set<int> table = {129, 132, 133, 134, 137, 138, 139, 141, 152, 153, 154, 155, 157, 168, 177,
                                 182, 183, 186, 187, 188, 189, 190, 191, 192, 193, 196};
    for (int code = 0; code < 256; ++code) {
        if (table.count(code))
            continue;
        SCOPED_TRACE(code);
        // Cleared per code, so the exact count below belongs to this code alone.
        log.Clear();
        // Eight ints are more than the int events above need, so a handled code cannot slip
        // through just because its payload was too short.
        InjectInts(code, {1, 2, 3, 4, 5, 6, 7, 8});
        Turn();
        EXPECT_TRUE(sensor.Take().empty());
        EXPECT_TRUE(camera.Take().empty());
        EXPECT_EQ(log.Count("CDeviceKXSm::DeviceProc", "received unknown message " + std::to_string(code)), 1);
    }
    EXPECT_TRUE(site.Drain().empty());
}

TEST_F(KxsDispatch, ErrorEventsPostTheirTextAsData)
{
    // Long enough, together with the text added to it, to be cut at KX_EVENT_TEXT, which the first
    // expected entry spells out.
    const std::string longName(80, 'N');
    adtest::RecordingSensor named{longName};
    static_cast<CDeviceKXS&>(dev).SetOwner(&named);
    InjectError(1, 7, "ignored", 8);
    // This turn must run before the owner changes back, because the sensor's name is put into the
    // text when the event is dispatched, not when it is injected.
    Turn();
    static_cast<CDeviceKXS&>(dev).SetOwner(&sensor);
    InjectError(1, 7, "ignored", 8);
    InjectError(0, 3, "M LRF IS BROKEN", 16);
    // Format characters must come out unchanged. If this text were used as a printf format, the %n
    // in it would make the call write through an argument that does not exist.
    InjectError(0, 3, "%s%n%s%n", 9);
    // Fills the text area to its last byte, so the reader has to stop at the end of the area; the
    // event then keeps the first KX_EVENT_TEXT characters.
    std::string unterminated(KX_EVT_ERROR_TEXT, 'E'); // no zero in the 260 bytes
    InjectError(0, 4, unterminated.data(), unterminated.size());
    Turn();

    const std::vector<EVENT> posted = site.Drain();
    ASSERT_EQ(posted.size(), 5u);
    // A technical error builds its text from the sensor's name and the type and leaves the sent
    // text out; the others pass the sent text on. The subState repeats the technical flag.
    const struct
    {
        int sub;
        std::string text;
    } want[] = {
        {1, (longName + " technical event type <7>").substr(0, KX_EVENT_TEXT)},
        {1, "Gate technical event type <7>"},
        {0, "M LRF IS BROKEN"},
        {0, "%s%n%s%n"},
        {0, std::string(KX_EVENT_TEXT, 'E')},
    };
    for (size_t i = 0; i < posted.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(posted[i].kind, EVENT_ERRORS);
        EXPECT_EQ(posted[i].subState, want[i].sub);
        EXPECT_EQ(posted[i].color, 0x0000FFu);
        EXPECT_EQ(posted[i].index, 0);
        EXPECT_EQ(posted[i].param, 0u);
        EXPECT_EQ(std::string(GetEventText(posted[i])), want[i].text);
    }
    // The sensor is converted to its IDeviceKXSOwner base before it becomes void*, because the
    // base may lie at another address than the whole object. Code that reads the event has to cast
    // back to that same base.
    EXPECT_EQ(posted[1].object, static_cast<void*>(static_cast<IDeviceKXSOwner*>(&sensor)));
    // A short error block is dropped.
    InjectInts(M::EVT_ERROR, {1, 7});
    Turn();
    EXPECT_TRUE(site.Drain().empty());
}

TEST_F(KxsDispatch, ReportsOfADeviceWithNoSensorAreDroppedAndLoggedOnce)
{
    static_cast<CDeviceKXS&>(dev).SetOwner(nullptr);
    InjectError(1, 7, "ignored", 8);
    InjectError(0, 3, "M LRF IS BROKEN", 16);
    InjectTarget(0, 0, 12.5, 0.3);
    Inject(152, nullptr, 0);
    Turn();
    EXPECT_TRUE(site.Drain().empty());
    EXPECT_TRUE(sensor.Take().empty());
    // Four reports of three kinds are dropped, yet one log line covers them, so a device without a
    // sensor does not flood the log.
    EXPECT_EQ(log.Count("no sensor: report dropped"), 1);
}

TEST_F(KxsDispatch, RandomMessagesNeverCrashTheDispatcher)
{
    static_cast<CDevicePTZ&>(dev).CDevicePTZ::SetOwner(&camera);
    // The fixed seed gives the same messages on every run, so a failure can be repeated.
    std::mt19937 rng(1234);
    const int interesting[] = {129, 132, 133, 155, 157, 177, 182, 187, 189, 191, 193, 196};
    for (int round = 0; round < 3000; ++round) {
        // Odd rounds pick codes with handlers that read a payload or a value, even rounds any
        // byte. Lengths run from 0 to 599 bytes, so both truncated and oversized payloads turn up.
        const int code = (round % 2) ? interesting[rng() % std::size(interesting)] : static_cast<int>(rng() % 256);
        std::vector<BYTE> args(rng() % 600);
        for (BYTE& b : args)
            b = static_cast<BYTE>(rng());
        Inject(code, args.empty() ? nullptr : args.data(), static_cast<int>(args.size()));
        // Running a turn only every seventh round lets several messages pile up, so one turn has
        // to work through a batch.
        if (round % 7 == 0)
            Turn();
    }
    Turn();
    // A bad message must still be consumed; one left in the queue would show up here.
    EXPECT_EQ(dev.GetNode().GetQueuedCount(), 0);
}

// ---------------------------------------------------------------- requests

TEST_F(KxsDevice, PtzRecordsBecomeRequests)
{
    static_cast<CDevicePTZ&>(dev).CDevicePTZ::SetOwner(&camera);
    // The reference settles which facet is meant. Both have a CmdReset: this one only answers
    // ready, while the sensor facet's sends CMD_RESET.
    CDevicePTZ& ptz = dev;
    // Numbers are cut, not rounded: 0.257 becomes 25, 12.9 becomes 12 and -3.7 becomes -3. Yet
    // 0.29 and 0.57 must give 29 and 57, although their products with 100 lie just below those in
    // doubles. A stop sends 0, 0 and ignores the speed.
    const struct
    {
        const char* name;
        std::function<void()> command;
        Request want;
    } rows[] = {
        {"pan right", [&] { ptz.CmdPan(0.5, CDevicePTZ::PTZ_PAN_RIGHT); }, {CMD_MOVE_PAN, {1, 50}}},
        {"pan stop", [&] { ptz.CmdPan(0.5, CDevicePTZ::PTZ_PAN_STOP); }, {CMD_MOVE_PAN, {0, 0}}},
        {"pan left", [&] { ptz.CmdPan(0.5, CDevicePTZ::PTZ_PAN_LEFT); }, {CMD_MOVE_PAN, {0, 50}}},
        {"tilt up", [&] { ptz.CmdTilt(0.257, CDevicePTZ::PTZ_TILT_UP); }, {CMD_MOVE_TILT, {1, 25}}},
        {"tilt stop", [&] { ptz.CmdTilt(0.257, CDevicePTZ::PTZ_TILT_STOP); }, {CMD_MOVE_TILT, {0, 0}}},
        {"zoom far", [&] { ptz.CmdZoom(0.29, CDevicePTZ::PTZ_ZOOM_FAR); }, {CMD_MOVE_ZOOM, {1, 29}}},
        {"zoom near", [&] { ptz.CmdZoom(0.57, CDevicePTZ::PTZ_ZOOM_NEAR); }, {CMD_MOVE_ZOOM, {0, 57}}},
        {"zoom stop", [&] { ptz.CmdZoom(0.57, CDevicePTZ::PTZ_ZOOM_STOP); }, {CMD_MOVE_ZOOM, {0, 0}}},
        {"set", [&] { ptz.CmdSetPTZ(12.9, -3.7, 0.456); }, {CMD_SET_PTZ, {12, -3, 45}}},
        {"get", [&] { ptz.CmdGetPTZ(); }, {CMD_GET_PTZ, {}}},
        {"iris", [&] { ptz.CmdIris(0.57); }, {CMD_SET_IRIS, {57}}},
        {"wiper", [&] { ptz.CmdWiper(1); }, {CMD_WIPER, {1}}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        r.command();
        Turn();
        const std::vector<Request> got = Requests();
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].code, r.want.code);
        EXPECT_EQ(got[0].ints, r.want.ints);
        // Sending a request is not an answer; the camera hears something only when the matching
        // event comes back.
        EXPECT_TRUE(camera.Take().empty());
    }
    // Init, reset and the Doppler records ask nothing and answer ready at once.
    ptz.CmdInit();
    ptz.CmdReset();
    ptz.CmdGetDoplerHZ();
    ptz.CmdDopler(1, 90.0, 1000);
    Turn();
    EXPECT_TRUE(Requests().empty());
    // One ready for each of the four records, delivered in the same turn and with no request
    // behind them.
    EXPECT_EQ(camera.Take(), std::vector<Call>(4, Call{"OnReady", {}}));
    EXPECT_TRUE(log.Has("CDeviceKXSm::DeviceProc", "received PTZC_INIT"));
    EXPECT_TRUE(log.Has("CDeviceKXSm::DeviceProc", "received PTZC_RESET"));
}

TEST_F(KxsDevice, KxsRecordsBecomeRequests)
{
    CDeviceKXS& kxs = dev;
    KXS_HZ_ARRAY zones;
    KXS_HZ_POLYGON poly;
    zones.Add(poly);
    KXS_CALIBRATION_TABLE table;
    table.nIndex = 1;
    // firstInts lists only the leading arguments to compare. Rows with a whole zone array or table
    // leave it empty, so for them just the code is checked.
    const struct
    {
        const char* name;
        std::function<void()> command;
        int code;
        std::vector<int> firstInts;
    } rows[] = {
        {"reset", [&] { kxs.CmdReset(); }, M::CMD_RESET, {}},
        {"restart", [&] { kxs.CmdRestart(); }, M::CMD_RESTART, {}},
        {"get zones", [&] { kxs.CmdGetHzData(); }, M::CMD_GET_HZ_DATA, {0}},
        {"set zones", [&] { kxs.CmdSetHzData(zones); }, M::CMD_SET_HZ_DATA, {}},
        {"get table", [&] { kxs.CmdGetCalibrationTable(1); }, M::CMD_GET_CALIBRATION_TABLE, {1}},
        {"set table", [&] { kxs.CmdSetCalibrationTable(table); }, M::CMD_SET_CALIBRATION_TABLE, {}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        const int wakes = line.wakes.load();
        r.command();
        // Each of these records must wake the line once, and does so when it is queued, before any
        // turn has run.
        EXPECT_EQ(line.wakes.load(), wakes + 1);
        Turn();
        const std::vector<Request> got = Requests();
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].code, r.code);
        // at() throws when the request has fewer ints than expected, so a short request fails the
        // test instead of being read past its end.
        for (size_t i = 0; i < r.firstInts.size(); ++i)
            EXPECT_EQ(got[0].ints.at(i), r.firstInts[i]);
    }
    EXPECT_EQ(log.Count("CDeviceKXSm::DeviceProc", "received KXSC_RESET"), 1);
    // Enabling is not passed to the net device as a request.
    kxs.CmdEnable(1);
    Turn();
    EXPECT_TRUE(Requests().empty());
}

TEST_F(KxsDevice, AResetIsServedByTheNetDeviceOnTheNextTurn)
{
    // The real net device: the request waits in its queue until its next step.
    CDeviceKXSm real;
    adtest::RecordingSensor s;
    real.CDeviceKXS::SetOwner(&s);
    static_cast<CDeviceKXS&>(real).CmdReset();
    real.DeviceProc(nullptr, nullptr);
    // The request is still there after the turn that queued it and gone after the next, so a reset
    // takes two turns to leave the device.
    EXPECT_EQ(static_cast<CKxNetDeviceKXS&>(real).GetQueuedCount(), 1);
    real.DeviceProc(nullptr, nullptr);
    EXPECT_EQ(static_cast<CKxNetDeviceKXS&>(real).GetQueuedCount(), 0);
}

TEST_F(KxsDevice, TheCameraModelIsReadyOnTheFirstTurn)
{
    // Called without the qualified name used elsewhere, so the device's own handling of a new
    // camera runs. It reports nothing inside the call and gives one ready at the next turn.
    static_cast<CDevicePTZ&>(dev).SetOwner(&camera);
    EXPECT_TRUE(camera.Calls().empty());
    Turn();
    EXPECT_EQ(camera.Take(), (std::vector<Call>{{"OnReady", {}}}));
}

TEST_F(KxsDevice, MovesWakeTheLineAndADroppedCommandIsReportedDropped)
{
    CDevicePTZ& ptz = dev;
    EXPECT_EQ(ptz.CmdPan(0.5, 2), 1);
    EXPECT_EQ(line.wakes.load(), 1);
    // Init takes a place in the queue but needs no wake, so the count stays at 1.
    EXPECT_EQ(ptz.CmdInit(), 1);
    EXPECT_EQ(line.wakes.load(), 1);
    // With pan and init already queued, 98 queries fill the 100 places and the one after them is
    // refused with 0. No turn runs in between to make room.
    for (int i = 2; i < 100; ++i)
        ASSERT_EQ(ptz.CmdGetPTZ(), 1);
    EXPECT_EQ(ptz.CmdGetPTZ(), 0);
}

TEST(KxsSpyFlag, ReachesTheSensorWhicheverComesFirst)
{
    CKxLogCapture log;
    // Covers the four combinations of order and flag value. The device has to remember a flag set
    // before there is a sensor and also pass on one set later. New objects per pass keep an
    // earlier value from hiding a miss.
    for (int facetFirst = 0; facetFirst < 2; ++facetFirst) {
        for (int spy = 0; spy < 2; ++spy) {
            SCOPED_TRACE(testing::Message() << "facet first " << facetFirst << " spy " << spy);
            KxsRig dev;
            adtest::RecordingSensor sensor;
            if (facetFirst) {
                static_cast<CDeviceKXS&>(dev).SetOwner(&sensor);
                dev.SetHostMode(spy);
            } else {
                dev.SetHostMode(spy);
                static_cast<CDeviceKXS&>(dev).SetOwner(&sensor);
            }
            EXPECT_EQ(sensor.spyMode.load(), spy);
        }
    }
}

TEST(KxsSpyFlag, TheMultiDropLineHandsItOnWhenItLinks)
{
    CKxLogCapture log;
    adtest::FakeSite site(1);
    CSocketMD line;
    // The last argument is the flag under test; the line keeps it until a device is linked.
    ASSERT_EQ(line.Create(&site, "COM1", 9600, 1), 1);
    KxsRig dev;
    adtest::RecordingSensor sensor;
    static_cast<CDeviceKXS&>(dev).SetOwner(&sensor);
    // Still 0 with the sensor attached, which shows that the 1 seen below comes from linking and
    // not from SetOwner.
    EXPECT_EQ(sensor.spyMode.load(), 0);
    ASSERT_EQ(line.LinkDevice(&dev), 1);
    EXPECT_EQ(sensor.spyMode.load(), 1);
    line.Close();
    line.UnlinkDevice(nullptr);
}

// ---------------------------------------------------------------- demo

class KxsDemo : public KxsDevice
{
protected:
    adtest::FakeSite demoSite{1};
    adtest::CountingLine demoLine{&demoSite};
    void SetUp() override
    {
        // The base version attaches the sensor first; then the ordinary line is exchanged for the
        // demo one.
        KxsDevice::SetUp();
        dev.SetSocket(&demoLine);
    }
};

TEST_F(KxsDemo, AnswersTheFacetsItselfAndReportsTheModeOnce)
{
    static_cast<CDevicePTZ&>(dev).CDevicePTZ::SetOwner(&camera);
    CDevicePTZ& ptz = dev;
    ptz.CmdGetPTZ();
    ptz.CmdSetPTZ(10.0, 20.0, 0.5);
    ptz.CmdPan(0.5, 2);
    CDeviceKXS& kxs = dev;
    kxs.CmdGetHzData();
    KXS_HZ_ARRAY zones;
    KXS_HZ_POLYGON poly;
    zones.Add(poly);
    kxs.CmdSetHzData(zones);
    kxs.CmdEnable(1);
    Turn();
    EXPECT_EQ(camera.Take(), (std::vector<Call>{{"OnPosition", {0, 0, 0}}, {"OnPosition", {10, 20, 0.5}}, {"OnReady", {}}}));
    // The zone query finds 0 zones and the zone write reports the 1 it was given. CmdEnable brings
    // no call of its own; the operation mode follows after the answers.
    EXPECT_EQ(sensor.Take(),
              (std::vector<Call>{{"OnGetHZ", {0}}, {"OnSetHZ", {1}}, {"OnOperationMode", {1}}}));
    // In demo mode the net device is not stepped at all, so nothing is queued for it either.
    EXPECT_EQ(dev.netSteps, 0);
    EXPECT_TRUE(Requests().empty());
    // A second turn with nothing queued must stay silent, or the mode would be reported again and
    // again.
    Turn();
    EXPECT_TRUE(sensor.Take().empty());
}

// Builds the event that stands for a detected target. The object pointer decides which device gets
// it; the const_cast is there only because the event field is not const.
EVENT DemoRecord(const void* object, double distance, double angle)
{
    EVENT ev;
    ClearEvent(ev);
    ev.kind = EVENT_DEMO_TARGET;
    ev.object = const_cast<void*>(object);
    EVENT_DEMO d = {};
    d.distance = distance;
    d.angle = angle;
    SetEventPayload(ev, d);
    return ev;
}

TEST(KxsDemoLine, TwoDevicesOnOneLineEachGetAllTheirTargets)
{
    CKxLogCapture log;
    adtest::FakeSite site(1);
    CSocketMD line;
    ASSERT_EQ(line.Create(&site, "COM1", 9600, 0), 1);
    CDeviceKXSm a, b;
    adtest::RecordingSensor sa{"A"}, sb{"B"};
    CDeviceKXSm* devs[] = {&a, &b};
    adtest::RecordingSensor* sensors[] = {&sa, &sb};
    for (int i = 0; i < 2; ++i) {
        // Sensor and socket are set before linking, because a demo line is already running and may
        // serve the device as soon as it is linked.
        devs[i]->CDeviceKXS::SetOwner(sensors[i]);
        devs[i]->SetSocket(&line);
        ASSERT_EQ(line.LinkDevice(devs[i]), 1);
    }
    constexpr int kEach = 20;
    for (int i = 0; i < kEach; ++i) {
        for (int d = 0; d < 2; ++d) {
            // Both ways of naming the device: its device base and its KXS facet.
            const void* object = i % 2 ? static_cast<const void*>(static_cast<CDevice*>(devs[d]))
                                       : static_cast<const void*>(static_cast<CDeviceKXS*>(devs[d]));
            // The angle encodes device and sequence: device 1 with i = 3 gives 13. The ranges
            // overlap, 0 to 19 and 10 to 29, so a target sent to the wrong sensor shows up as a
            // wrong count or order.
            const EVENT ev = DemoRecord(object, 0.5, 10.0 * d + i);
            ASSERT_EQ(line.Post(&ev), 1);
        }
    }
    // Counts targets only, since the recorders also hold the operation mode call.
    auto targets = [](const std::vector<Call>& calls) {
        int n = 0;
        for (const Call& c : calls)
            n += c.name == "OnTarget" ? 1 : 0;
        return n;
    };
    // The devices work while this thread waits, so the test waits for at least 20 targets up to a
    // time limit; the exact number is checked after the line is closed.
    for (int d = 0; d < 2; ++d)
        EXPECT_TRUE(sensors[d]->WaitFor([&](const std::vector<Call>& c) { return targets(c) >= kEach; }, kit::kEventuallyMs));
    // Closing comes before the results are read, so the lists no longer change. It also has to
    // come before the end of the test, where the sensors, declared last, are destroyed ahead of
    // the devices that call them.
    line.Close();
    line.UnlinkDevice(nullptr);
    for (int d = 0; d < 2; ++d) {
        SCOPED_TRACE(d);
        std::vector<double> angles;
        for (const Call& c : sensors[d]->Calls())
            if (c.name == "OnTarget")
                angles.push_back(c.args[2]);
        // An exact size catches a target delivered twice, which the wait above would let through.
        ASSERT_EQ(angles.size(), static_cast<size_t>(kEach));
        for (int i = 0; i < kEach; ++i)
            EXPECT_EQ(angles[static_cast<size_t>(i)], 10.0 * d + i);
        // Each device reports its mode once, however many turns the line gave it.
        EXPECT_EQ(sensors[d]->Count("OnOperationMode"), 1);
    }
}

} // namespace
