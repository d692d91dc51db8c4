// The KXS driver and net device over the multi-drop codec and a scripted connection
// on the virtual clock: request frames, replies, supervision, transfers, spy mode.
#include "drivers/kxs/KxNetDeviceKXS.h"
#include "core/base/KxLogCapture.h"
#include "drivers/md/KxProtocolMD.h"
#include "tests/kit/FakeConnection.h"
#include "tests/kit/FileKinds.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<BYTE>;
using M = CKxNetMessageKXS;
// First byte of every payload in both directions. A reply that starts with another value, such as
// the 7 used further down, belongs to some other device on the line.
constexpr BYTE A = 5; // bus address

// Copy of one message popped from a node, without its code byte, so argument offsets in the tests
// start at 0 and the copy outlives the message.
struct Event
{
    int code = -1;
    int destination = 0;
    Bytes args;

    // Copies four bytes from offset at, which need not be aligned. When fewer than four remain it
    // returns 0, so a 0 alone does not prove that the argument was there.
    int Int(int at = 0) const
    {
        int v = 0;
        if (static_cast<size_t>(at) + 4 <= args.size())
            std::memcpy(&v, args.data() + at, 4);
        return v;
    }
    // Skips the leading int, the command code of an error event, and reads up to the terminating
    // zero, which the block has to contain. Blocks of four bytes or less give an empty string.
    std::string Text() const { return args.size() > 4 ? std::string(reinterpret_cast<const char*>(args.data() + 4)) : ""; }
};

// The sensor's usual answers; tests put their own in front of it.
Bytes DefaultAnswer(const Bytes& p)
{
    // The command byte follows the address. A mode request such as 0x81 is confirmed by its low
    // four bits, here 1; 27 and 15 are the voltage and camera health checks, and 24 and 0 are
    // state polls answered without any items.
    switch (p[1]) {
    case 4: return {A, 4, static_cast<BYTE>(p[2] & 0x0F)};
    case 27: return {A, 27, 0};
    case 15: return {A, 15, 0};
    case 24: return {A, 24};
    case 0: return {A, 0};
    // No answer, which the driver counts as a missed read.
    default: return {};
    }
}

// One device under a parent node, on a scripted line driven by a fake clock. Member order matters:
// the clock is built before the line that uses it, and the device is destroyed before the nodes
// and the line declared above it.
class Rig
{
public:
    kit::ScopedFakeClock clk;
    kit::FakeConnection line{clk.Clock()};
    CKxProtocolMD md;
    CKxNetObject parent;
    CKxNetObject other;
    CKxNetDeviceKXS dev;
    std::function<Bytes(const Bytes&)> answer; // empty reply: silence
    std::vector<Bytes> requests;

    Rig()
    {
        md.Attach(&line);
        dev.SetBusAddress(A);
        parent.LinkChild(&dev);
        // The responder captures this, so a Rig has to stay where it was built and must not be
        // copied or moved.
        line.SetResponder([this](const Bytes& frame) { return Respond(frame); });
    }

    Bytes Respond(const Bytes& frame)
    {
        // Two bytes in front of the payload and one behind it are stripped below; a shorter frame
        // would make the end of that range lie before its start.
        if (frame.size() < 3)
            return {};
        Bytes payload(frame.begin() + 2, frame.end() - 1);
        // Recorded before the answer is looked up, so requests that meet silence are listed too.
        requests.push_back(payload);
        Bytes reply = answer ? answer(payload) : Bytes{};
        if (reply.empty())
            return {};
        BYTE out[KX_MD_MAX_FRAME];
        // The third argument is 0 for a sensor's reply; the spy-mode test passes 1 to encode a
        // frame of the other master.
        const int n = CKxProtocolMD::Encode(reply.data(), static_cast<int>(reply.size()), 0, out);
        return Bytes(out, out + n);
    }

    int Turn() { return dev.DeviceProc(nullptr, &md); }
    void Turns(int n)
    {
        for (int i = 0; i < n; ++i)
            Turn();
    }

    // A sensor that has confirmed mode 1 and answered both health checks.
    void Connect()
    {
        answer = DefaultAnswer;
        // From a fresh driver this takes four turns: mode 1 confirmed, voltage check, camera
        // check, first state poll. The bound of ten ends the loop when the sequence never arrives.
        for (int i = 0; i < 10 && !(requests.size() && requests.back() == Bytes{A, 24, 2}); ++i)
            Turn();
        ASSERT_EQ(requests.back(), (Bytes{A, 24, 2}));
        // Requests and events of the start-up are thrown away, so tests count from the connected
        // state.
        requests.clear();
        Events();
    }

    void Push(int code, const Bytes& args = {}, CKxNetObject* from = nullptr)
    {
        M msg;
        msg.Build(code, args.empty() ? nullptr : args.data(), static_cast<int>(args.size()), 1);
        // The source decides who gets the answer: the parent, unless the test names another node.
        msg.SetSource(from ? from->GetID() : parent.GetID());
        msg.SetDestination(dev.GetID());
        dev.PushMessage(msg);
    }

    // Drains the queue, so a second call sees only what came after the first. A test that looks
    // for two codes from one turn has to keep the result and filter it twice.
    std::vector<Event> Events(CKxNetObject* node = nullptr)
    {
        std::vector<Event> out;
        CKxNetMessage m;
        while ((node ? node : &parent)->PopMessage(m)) {
            Event e;
            e.code = m.GetCode();
            e.destination = m.GetDestination();
            // The byte at index 0 is the code; a message of size 1 has no arguments and leaves
            // args empty.
            if (m.GetSize() > 1)
                e.args.assign(m.GetData() + 1, m.GetData() + m.GetSize());
            out.push_back(e);
        }
        return out;
    }

    static std::vector<Event> Only(const std::vector<Event>& all, int code)
    {
        std::vector<Event> out;
        for (const auto& e : all)
            if (e.code == code)
                out.push_back(e);
        return out;
    }
};

// Lays ints out little-endian, four bytes each: 300 becomes 2C 01 00 00 and -5 becomes FB FF FF
// FF. The cast to unsigned keeps the shift of a negative value well defined.
Bytes IntArgs(std::initializer_list<int> v)
{
    Bytes b;
    for (int x : v)
        for (int i = 0; i < 4; ++i)
            b.push_back(static_cast<BYTE>((static_cast<unsigned>(x) >> (8 * i)) & 0xFF));
    return b;
}

// A line that changes the fake port's rate when the device asks, and remembers each ask.
class RateLine : public CKxNetSocket
{
public:
    explicit RateLine(kit::FakeConnection& port) : m_port(port) {}
    int SetBaudRate(int baud) override
    {
        asked.push_back(baud);
        // Passed on to the fake port, because the test's sensor answers only while the port's rate
        // equals its own.
        return m_port.SetBaudRate(baud);
    }
    std::vector<int> asked;

private:
    kit::FakeConnection& m_port;
};

} // namespace

// ---------------------------------------------------------------- request side

TEST(KxsDriver, FreshDriverSwitchesModeBeforeItPolls)
{
    Rig r;
    // Without a confirmation the same mode request, 0x80 with mode 1 in the low bits, goes out
    // turn after turn and nothing else is asked.
    r.Turns(3);
    ASSERT_EQ(r.requests.size(), 3u);
    for (const auto& q : r.requests)
        EXPECT_EQ(q, (Bytes{A, 4, 0x81}));
    r.requests.clear();
    r.answer = DefaultAnswer;
    r.Turns(5);
    // The order is fixed: the mode, then the voltage check, then the camera check, and only then
    // state polls. Two polls are included to show that the checks are not repeated at once.
    const std::vector<Bytes> want = {{A, 4, 0x81}, {A, 27}, {A, 15, 0}, {A, 24, 2}, {A, 24, 2}};
    EXPECT_EQ(r.requests, want);
    auto ev = r.Events();
    ASSERT_EQ(Rig::Only(ev, M::EVT_CONNECTION).size(), 1u);
    EXPECT_EQ(Rig::Only(ev, M::EVT_CONNECTION)[0].Int(), 1);
    ASSERT_EQ(Rig::Only(ev, M::EVT_VOLTAGE).size(), 1u);
    EXPECT_EQ(Rig::Only(ev, M::EVT_VOLTAGE)[0].Int(), 1);
    // Two polls were answered, yet mode 2 is reported once, because only a change of mode becomes
    // an event.
    ASSERT_EQ(Rig::Only(ev, M::EVT_OPERATION_MODE).size(), 1u);
    EXPECT_EQ(Rig::Only(ev, M::EVT_OPERATION_MODE)[0].Int(), 2);
}

TEST(KxsDriver, RequestFrames)
{
    struct Case
    {
        const char* name;
        std::function<int(CKxNetDeviceKXS&)> post;
        Bytes want;
    };
    // Shows both byte orders in use. The parameter words travel high byte first, 0x0102 as 01 02,
    // and so do the width table's, while the camera record below sends 0x0302 as 02 03. The flag
    // byte 0xC0 is 0x80 for a write plus 0x40 for head 1; the read of head 1 sends 0x40 alone.
    KXS_PARAMETERS params = {{0x0102, 0, 0, 0, 0, 0x0A0B}, 7, 1};
    KXS_WIDTH_TABLE width = {};
    width.bCount = 2;
    width.wValues[0] = 0x1234;
    width.wValues[1] = 0x0056;
    KXS_BYTE_TABLE zoom = {3, {9, 8, 7}};
    KXS_CAMERA_PARAMETERS cam = {1, 0x0302, 4, 0x0605};
    const BYTE serial[] = {'A', 'B', 'C'};
    DOPLER_MASK mask;
    mask.tag = 9;
    mask.count = 1;
    mask.sector[0] = {10, -20};
    mask.sector[1] = {30, 40}; // beyond the count: sent as zero
    // The mask has a fixed length whatever its count: sub-command, tag and count, then eight
    // sectors of two 16-bit values, 3 + 32 = 35 bytes after the address and command. The sector
    // {10, -20} gives 0A 00 EC FF, and resize fills the rest with zeros.
    Bytes maskWant = {A, 15, 17, 9, 1, 10, 0, 0xEC, 0xFF};
    maskWant.resize(2 + 35, 0);
    WORD lrf = 0x1234;
    BYTE volt = 0x42;
    const Case cases[] = {
        {"set PTZ", [](CKxNetDeviceKXS& d) { return d.CmdSetPTZ(10, -5, 300); }, {A, 15, 2, 0x0A, 0x00, 0xFB, 0xFF, 0x2C, 0x01}},
        {"get PTZ", [](CKxNetDeviceKXS& d) { return d.CmdGetPTZ(); }, {A, 15, 1}},
        {"pan", [](CKxNetDeviceKXS& d) { return d.CmdMovePan(2, 0x0150); }, {A, 15, 3, 0x50, 0x01, 2}},
        {"focus move", [](CKxNetDeviceKXS& d) { return d.CmdMoveFocus(1, 3); }, {A, 15, 12, 3, 0, 1}},
        {"iris", [](CKxNetDeviceKXS& d) { return d.CmdSetIris(0x0203); }, {A, 15, 6, 3, 2}},
        {"wiper", [](CKxNetDeviceKXS& d) { return d.CmdWiper(1); }, {A, 15, 9, 1}},
        {"set Doppler", [](CKxNetDeviceKXS& d) { return d.CmdSetDopler(1, -2, 0x01020304); },
         {A, 15, 14, 1, 0xFE, 0xFF, 4, 3, 2, 1}},
        {"Doppler mask", [&](CKxNetDeviceKXS& d) { return d.CmdSetDoplerMask(mask); }, maskWant},
        {"set parameters", [&](CKxNetDeviceKXS& d) { return d.CmdSetParameters(&params); },
         {A, 7, 0xC0, 0x01, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0x0A, 0x0B, 0x07}},
        {"get parameters slave", [](CKxNetDeviceKXS& d) { return d.CmdGetParameters(1); }, {A, 7, 0x40}},
        {"width table", [&](CKxNetDeviceKXS& d) { return d.CmdSetWidthTable(&width); }, {A, 26, 2, 0x12, 0x34, 0x00, 0x56}},
        {"zoom table", [&](CKxNetDeviceKXS& d) { return d.CmdSetZoomTable(&zoom); }, {A, 37, 3, 9, 8, 7}},
        {"camera parameters", [&](CKxNetDeviceKXS& d) { return d.CmdSetCameraParameters(&cam); }, {A, 19, 1, 2, 3, 4, 5, 6}},
        {"baud", [](CKxNetDeviceKXS& d) { return d.CmdSetCommBaudrate(19200); }, {A, 12, 0x00, 0x4B, 0, 0}},
        {"version", [](CKxNetDeviceKXS& d) { return d.CmdGetSoftwareVersion(); }, {A, 10, 0}},
        {"full border", [](CKxNetDeviceKXS& d) { return d.CmdFullBorder(); }, {A, 13, 0, 0}},
        {"border", [](CKxNetDeviceKXS& d) { return d.CmdBorder(); }, {A, 3, 0, 0, 0, 0}},
        {"serial", [&](CKxNetDeviceKXS& d) { return d.CmdSetSerialNumber(1, serial, 3); }, {A, 16, 1, 3, 'A', 'B', 'C'}},
        {"address", [&](CKxNetDeviceKXS& d) { return d.CmdSetAddress(0, serial, 2); }, {A, 9, 0, 2, 'A', 'B'}},
        {"LRF disable", [&](CKxNetDeviceKXS& d) { return d.CmdSetLRFDisable(&lrf); }, {A, 35, 0x34, 0x12}},
        {"voltage parameter", [&](CKxNetDeviceKXS& d) { return d.CmdSetVoltageParameters(&volt); }, {A, 29, 0x42}},
        {"board data", [](CKxNetDeviceKXS& d) { return d.CmdSendBoardData(1); }, {A, 4, 0x86}},
        {"reset", [](CKxNetDeviceKXS& d) { return d.CmdReset(); }, {A, 2}},
        {"restart", [](CKxNetDeviceKXS& d) { return d.CmdRestart(); }, {A, 6}},
        {"quit", [](CKxNetDeviceKXS& d) { return d.CmdQuit(); }, {A, 1}},
        {"full reset", [](CKxNetDeviceKXS& d) { return d.CmdFullReset(); }, {A, 14}},
        {"get calibration", [](CKxNetDeviceKXS& d) { return d.CmdGetCalibrationTable(1); }, {A, 32, 1, 3, 7, 0}},
        {"get hidden zones", [](CKxNetDeviceKXS& d) { return d.CmdGetHzData(0); }, {A, 30, 0, 0, 0}},
        {"get camera parameters", [](CKxNetDeviceKXS& d) { return d.CmdGetCameraParameters(); }, {A, 18}},
        {"get relay parameters", [](CKxNetDeviceKXS& d) { return d.CmdGetRelayParameters(); }, {A, 21}},
        {"get width table", [](CKxNetDeviceKXS& d) { return d.CmdGetWidthTable(); }, {A, 25}},
        {"get voltage parameter", [](CKxNetDeviceKXS& d) { return d.CmdGetVoltageParameters(); }, {A, 28}},
        {"get LRF disable", [](CKxNetDeviceKXS& d) { return d.CmdGetLRFDisable(); }, {A, 34}},
        {"get zoom table", [](CKxNetDeviceKXS& d) { return d.CmdGetZoomTable(); }, {A, 36}},
        {"get tilt table", [](CKxNetDeviceKXS& d) { return d.CmdGetTiltTable(); }, {A, 38}},
        {"tilt table", [&](CKxNetDeviceKXS& d) { return d.CmdSetTiltTable(&zoom); }, {A, 39, 3, 9, 8, 7}},
        {"relay parameters", [](CKxNetDeviceKXS& d) {
             // This record is gone before the turn that writes the frame, so the case also proves
             // that the poster copies its argument and does not keep the pointer.
             KXS_RELAY_PARAMETERS relay = {7, 0, 0x0908};
             return d.CmdSetRelayParameters(&relay);
         }, {A, 22, 7, 0, 8, 9}},
        {"get serial", [](CKxNetDeviceKXS& d) { return d.CmdGetSerialNumber(1); }, {A, 8, 1, 0}},
    };
    for (const auto& c : cases) {
        // A fresh Rig for each case, because the previous request is left unanswered and would
        // keep the driver busy.
        Rig r;
        r.Connect();
        ASSERT_EQ(c.post(r.dev), 1) << c.name;
        // With silence the request stays active after its frame has gone out, which lets the last
        // check see that a second post returns 0 while one is pending.
        r.answer = nullptr; // no reply: the request stays
        r.Turn();
        ASSERT_FALSE(r.requests.empty()) << c.name;
        EXPECT_EQ(r.requests.back(), c.want) << c.name;
        EXPECT_EQ(c.post(r.dev), 0) << c.name << ": busy";
    }
}

TEST(KxsDriver, CalibrationPostersNameTheHead)
{
    CKxLogCapture log;
    Rig r;
    // No turn is needed, as the log line is written by the poster itself. Index 1 is logged as the
    // slave head and index 0 as the master; the second Rig is there because the first now has a
    // request pending.
    ASSERT_EQ(r.dev.CmdGetCalibrationTable(1), 1);
    EXPECT_TRUE(log.Has("CKxDeviceKXS::CmdGetCalibrationTable", "Slave"));
    Rig w;
    KXS_CALIBRATION_TABLE t;
    t.nIndex = 0;
    ASSERT_EQ(w.dev.CmdSetCalibrationTable(&t), 1);
    EXPECT_TRUE(log.Has("CKxDeviceKXS::CmdSetCalibrationTable", "Master"));
}

TEST(KxsDriver, BorderRequestCarriesThePointsSoFar)
{
    Rig r;
    r.Connect();
    r.answer = [](const Bytes& p) -> Bytes {
        // Both values of each point fit in one byte here: 0x80 is 128/1024 = 0.125 and 0x40 is
        // 64/1024 = 0.0625 after scaling.
        if (p[1] == 3)
            return {A, 3, 0x00, 0x00, 0x80, 0x40}; // a point
        return DefaultAnswer(p);
    };
    ASSERT_EQ(r.dev.CmdBorder(), 1);
    // Requests carry the number of points stored so far, so the 301st asks for point 300. That is
    // 0x12C, sent with its high part in the upper half of the byte, 1 << 4 = 0x10, and then 0x2C.
    r.Turns(301);
    ASSERT_EQ(r.requests.size(), 301u);
    EXPECT_EQ(r.requests[300], (Bytes{A, 3, 0x10, 0x2C, 0, 0}));
    // 301 + 59 = 360 turns, one per point, complete the scan.
    r.Turns(59);
    auto border = Rig::Only(r.Events(), M::EVT_BORDER);
    ASSERT_EQ(border.size(), 1u);
    // 2 x 360 floats of four bytes make 2880; the second half starts at byte 1440.
    ASSERT_EQ(border[0].args.size(), 2880u);
    float first = 0, second = 0;
    std::memcpy(&first, border[0].args.data(), 4);
    std::memcpy(&second, border[0].args.data() + 1440, 4);
    EXPECT_FLOAT_EQ(first, 0x80 * 0.0009765625f);
    EXPECT_FLOAT_EQ(second, 0x40 * 0.0009765625f);
    r.Turn();
    EXPECT_EQ(r.requests.back(), (Bytes{A, 4, 0x81})) << "back to mode 1 after the scan";
    EXPECT_TRUE(r.dev.IsReady());
}

TEST(KxsDriver, BorderWaitsForModeTwo)
{
    Rig r;
    r.Connect();
    int mode = 1;
    int points = 0;
    r.answer = [&](const Bytes& p) -> Bytes {
        if (p[1] == 4) {
            mode = p[2] & 0x0F;
            return {A, 4, static_cast<BYTE>(mode)};
        }
        if (p[1] == 3) {
            // A sensor in the wrong mode answers with bit 7 set. The driver then asks for mode 2
            // and repeats the same point, so no point is skipped by the switch.
            if (mode != 2)
                return {A, 3, 0x80};
            ++points;
            return {A, 3, 0, static_cast<BYTE>(p[3]), 1, 2};
        }
        return DefaultAnswer(p);
    };
    ASSERT_EQ(r.dev.CmdBorder(), 1);
    r.Turns(4);
    // Point 0 refused, mode 2 requested, point 0 again, then point 1: one turn each.
    const std::vector<Bytes> want = {{A, 3, 0, 0, 0, 0}, {A, 4, 0x82}, {A, 3, 0, 0, 0, 0}, {A, 3, 0, 1, 0, 0}};
    EXPECT_EQ(r.requests, want);
    // The refusal is also reported as a failure event for point 0, though the scan itself goes on.
    auto fail = Rig::Only(r.Events(), M::EVT_BORDER_FAILURE);
    ASSERT_EQ(fail.size(), 1u);
    EXPECT_EQ(fail[0].Int(), 0);
}

// Full-border points fill both arrays in the order they come, whatever index they
// carry; short items and failures store nothing and keep the request.
TEST(KxsDriver, FullBorderAnswer)
{
    constexpr int kPoints = 6000;
    // Both values are 12 bits wide. Points 0 and 1 cover the extremes of each: valueA gives 0 and
    // 4095, valueB gives 4095 and 0.
    auto valueA = [](int i) { return i == 1 ? 4095 : (i * 7) % 4096; };
    auto valueB = [](int i) { return i == 1 ? 0 : 4095 - i % 4096; };
    Rig r;
    r.Connect();
    ASSERT_EQ(r.dev.CmdFullBorder(), 1);
    Bytes reply;
    r.answer = [&](const Bytes& p) -> Bytes { return p[1] == 13 ? reply : DefaultAnswer(p); };

    // None of these is long enough to hold a whole point, whatever its flag bit says, so the
    // driver must neither store nor report anything and must keep asking.
    const Bytes ignored[] = {
        {A, 13},
        {A, 13, 0x80},
        {A, 13, 0x80, 0x00, 0x12},
        {A, 13, 0x80, 0x00, 0x12, 0x34},
    };
    for (const Bytes& item : ignored) {
        reply = item;
        r.Turn();
        EXPECT_TRUE(r.Events().empty()) << item.size();
        EXPECT_FALSE(r.dev.IsReady());
    }
    reply = {A, 13, 0x25, 0x07}; // bit 7 clear: the sensor could not give point 0x507
    r.Turn();
    // The reported index comes from the reply, 0x5 and 0x07 joined to 0x507, or 1287. The next
    // request still asks for point 0, since requests follow the count of stored points and not the
    // index in a reply.
    auto fail = Rig::Only(r.Events(), M::EVT_FULL_BORDER_FAILURE);
    ASSERT_EQ(fail.size(), 1u);
    EXPECT_EQ(fail[0].Int(), 0x507);
    EXPECT_EQ(r.requests.back(), (Bytes{A, 13, 0, 0})) << "nothing stored so far";

    r.requests.clear();
    std::vector<Event> events;
    for (int i = 0; i < kPoints; ++i) {
        const int a = valueA(i), b = valueB(i);
        // Every reply claims index 0x1FFF (8191), which lies past the 6000 points, to show that
        // the driver places values by arrival. The upper four bits of both values share one byte:
        // point 1, with a = 4095 and b = 0, travels as F0 FF 00.
        reply = {A, 13, static_cast<BYTE>(0x80 | 0x1F), 0xFF, static_cast<BYTE>(((a >> 8) << 4) | (b >> 8)),
                 static_cast<BYTE>(a), static_cast<BYTE>(b)};
        r.Turn();
        for (auto& e : r.Events())
            events.push_back(e);
    }
    ASSERT_EQ(r.requests.size(), static_cast<size_t>(kPoints));
    // 300 is 0x012C and the last index 5999 is 0x176F, both sent high byte first.
    EXPECT_EQ(r.requests[300], (Bytes{A, 13, 0x01, 0x2C}));
    EXPECT_EQ(r.requests[5999], (Bytes{A, 13, 0x17, 0x6F}));
    EXPECT_TRUE(r.dev.IsReady());

    // 6000 points give one progress event per 60 points, numbered 0 to 99; the completed scan is
    // announced by its own event and not by a progress of 100.
    auto progress = Rig::Only(events, M::EVT_FULL_BORDER_PROGRESS);
    ASSERT_EQ(progress.size(), 100u);
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(progress[static_cast<size_t>(i)].Int(), i);
    auto border = Rig::Only(events, M::EVT_FULL_BORDER);
    ASSERT_EQ(border.size(), 1u);
    ASSERT_EQ(border[0].args.size(), 2u * kPoints * sizeof(float));
    std::vector<float> values(2 * kPoints);
    std::memcpy(values.data(), border[0].args.data(), border[0].args.size());
    // The first 6000 floats are the a values and the next 6000 the b values, each divided by 2047,
    // so the largest raw value 4095 becomes about 2.0005.
    for (int i = 0; i < kPoints; ++i) {
        ASSERT_FLOAT_EQ(values[static_cast<size_t>(i)], static_cast<float>(valueA(i) / 2047.0)) << i;
        ASSERT_FLOAT_EQ(values[static_cast<size_t>(kPoints + i)], static_cast<float>(valueB(i) / 2047.0)) << i;
    }

    r.requests.clear();
    r.Turn();
    // Unlike the shorter border scan, this one is followed directly by a state poll, without a
    // request for mode 1.
    EXPECT_EQ(r.requests.back(), (Bytes{A, 24, 2})) << "polling again";
    ASSERT_EQ(r.dev.CmdFullBorder(), 1);
    r.Turn();
    EXPECT_EQ(r.requests.back(), (Bytes{A, 13, 0, 0})) << "a new scan starts from the first point";
}

// A border scan asked for again, of either kind, reports the points of its own scan, all
// of them, and an abandoned scan leaves nothing to the next.
TEST(KxsDriver, BorderScanAskedForAgainReportsItsOwnPoints)
{
    // One table drives both kinds of scan through a pointer to the poster, as they differ only in
    // command byte, point count, packing and scale.
    const struct
    {
        const char* name;
        int (CKxDeviceKXS::*post)();
        BYTE wire;
        int points;
        int event;
        double scale;
    } cases[] = {
        {"border", &CKxDeviceKXS::CmdBorder, 3, 360, M::EVT_BORDER, 0.0009765625},
        {"full border", &CKxDeviceKXS::CmdFullBorder, 13, 6000, M::EVT_FULL_BORDER, 1.0 / 2047.0},
    };
    for (const auto& c : cases) {
        Rig r;
        r.Connect();
        int scan = 0;
        int answered = 0;
        // Adding scan * 101 gives each point another value in every scan, so values left from an
        // earlier scan would be noticed. Point 0 of half 1 in scan 2 is 300 + 202 = 502. The
        // remainder keeps values within 10 bits, the width the short scan can carry.
        auto value = [&](int half, int i) { return (i * 7 + half * 300 + scan * 101) % 1024; };
        r.answer = [&](const Bytes& p) -> Bytes {
            if (p[1] != c.wire)
                return DefaultAnswer(p);
            const int a = value(0, answered), b = value(1, answered);
            ++answered;
            // The packing differs: the short scan puts two high bits of each value into the first
            // data byte, while the full scan uses four bits of each and a separate byte after the
            // index.
            if (c.wire == 3)
                return {A, 3, static_cast<BYTE>(((a >> 8) << 2) | (b >> 8)), 0, static_cast<BYTE>(a), static_cast<BYTE>(b)};
            return {A, 13, 0x9F, 0xFF, static_cast<BYTE>(((a >> 8) << 4) | (b >> 8)), static_cast<BYTE>(a),
                    static_cast<BYTE>(b)};
        };
        // The answer lambda reads scan and answered by reference, so changing them here changes
        // what the sensor sends. Scan 0 is complete, scan 1 is broken off halfway, and scan 2 must
        // hold none of the points of scan 1.
        for (scan = 0; scan < 3; ++scan) {
            answered = 0;
            ASSERT_EQ((r.dev.*c.post)(), 1) << c.name << " scan " << scan;
            std::vector<Event> borders;
            if (scan == 1) { // half a scan, then the sensor falls silent until the driver gives up
                while (answered < c.points / 2)
                    r.Turn();
                auto quiet = r.answer;
                r.answer = nullptr;
                // 2000 is only an upper bound; the loop ends when the driver abandons the request
                // after its limit of missed reads.
                for (int i = 0; i < 2000 && !r.dev.IsReady(); ++i)
                    r.Turn();
                ASSERT_TRUE(r.dev.IsReady()) << c.name << ": abandoned";
                r.answer = quiet;
                // Throws away the events of the abandoned scan, so the next pass sees only its
                // own.
                r.Events();
                continue;
            }
            for (int i = 0; i < c.points + 10 && borders.empty(); ++i) {
                r.Turn();
                borders = Rig::Only(r.Events(), c.event);
            }
            ASSERT_EQ(borders.size(), 1u) << c.name << " scan " << scan;
            ASSERT_EQ(borders[0].args.size(), 2u * c.points * sizeof(float)) << c.name;
            std::vector<float> values(2u * c.points);
            std::memcpy(values.data(), borders[0].args.data(), borders[0].args.size());
            for (int half = 0; half < 2; ++half)
                for (int i = 0; i < c.points; ++i)
                    ASSERT_FLOAT_EQ(values[static_cast<size_t>(half * c.points + i)],
                                    static_cast<float>(value(half, i) * c.scale))
                        << c.name << " scan " << scan << " half " << half << " point " << i;
        }
    }
}

TEST(KxsDriver, UnsupportedAndDetectorCommands)
{
    Rig r;
    r.Connect();
    // The poster accepts the code; it is refused in the turn that would send it. The same turn
    // still makes a state poll, so a refused command costs the sensor no supervision.
    ASSERT_EQ(r.dev.PostCommand(17), 1);
    r.Turn();
    EXPECT_EQ(r.requests.back(), (Bytes{A, 24, 2}));
    auto err = Rig::Only(r.Events(), EVT_COMMAND_ERROR);
    ASSERT_EQ(err.size(), 1u);
    EXPECT_EQ(err[0].Int(), 17);
    EXPECT_EQ(err[0].Text(), "UNSUPPORTED COMMAND");
    EXPECT_TRUE(r.dev.IsReady());

    // This command has no frame of its own: the turn ends it and polls as usual, which is why
    // another command can be posted at once.
    ASSERT_EQ(r.dev.CmdDetector(), 1);
    r.Turn();
    EXPECT_TRUE(r.dev.IsReady()) << "freed in the same turn";
    EXPECT_EQ(r.requests.back(), (Bytes{A, 24, 2}));
    EXPECT_EQ(r.dev.CmdReset(), 1) << "a second command before any reply";
}

TEST(KxsDriver, OversizedRequestsAreRefusedByTheirPoster)
{
    Rig r;
    r.Connect();
    // One more than the 56 data bytes a frame can take. The other cases also lie outside their
    // limits: 17 widths, 11 tilt values, 9 mask sectors against 8, a long remote name, a local
    // name with a path in it, and a rate missing from the table.
    std::vector<BYTE> big(57, 'x');
    KXS_WIDTH_TABLE width = {};
    width.bCount = 17;
    KXS_BYTE_TABLE tilt = {11, {}};
    DOPLER_MASK mask;
    mask.count = 9;
    const std::string longName(57, 'n');
    struct Case
    {
        int code;
        std::function<int()> post;
    };
    const Case cases[] = {
        {32, [&] { return r.dev.CmdSetSerialNumber(0, big.data(), 57); }},
        {38, [&] { return r.dev.CmdSetAddress(0, big.data(), 200); }},
        {40, [&] { return r.dev.CmdSetWidthTable(&width); }},
        {52, [&] { return r.dev.CmdSetTiltTable(&tilt); }},
        {15, [&] { return r.dev.CmdSetDoplerMask(mask); }},
        {25, [&] { return r.dev.CmdGetFile("a.bin", longName.c_str()); }},
        {25, [&] { return r.dev.CmdGetFile("../etc/passwd", "x"); }},
        {28, [&] { return r.dev.CmdSetCommBaudrate(12345); }},
    };
    for (const auto& c : cases) {
        // A refused post returns 0, reports its own command code and leaves the driver free; no
        // turn is taken, so nothing has been written.
        EXPECT_EQ(c.post(), 0) << c.code;
        auto err = Rig::Only(r.Events(), EVT_COMMAND_ERROR);
        ASSERT_EQ(err.size(), 1u) << c.code;
        EXPECT_EQ(err[0].Int(), c.code);
        EXPECT_TRUE(r.dev.IsReady());
    }
    // The same through a message: refused, and the line goes on polling.
    Bytes block(262, 0);
    // The block has the right size of 262 bytes, but the length inside it claims 200 serial bytes.
    // The check of the block size alone would let it through, so the poster has to check the inner
    // length as well.
    block[1] = 200;
    r.Push(M::CMD_SET_SERIAL_NUMBER, block);
    r.Turn();
    EXPECT_EQ(r.requests.back(), (Bytes{A, 24, 2}));
    EXPECT_EQ(Rig::Only(r.Events(), EVT_COMMAND_ERROR).size(), 1u);
    // File names of a message end inside their fields; a remote name too long for a frame is refused.
    r.Push(M::CMD_GET_FILE, Bytes(520, 'a'));
    r.Turn();
    // The 520 bytes are two name fields of 260 without a terminating zero, so reading has to stop
    // at the end of each field. The remote name that results is still too long for a frame, hence
    // the error for command 25.
    auto nameErr = Rig::Only(r.Events(), EVT_COMMAND_ERROR);
    ASSERT_EQ(nameErr.size(), 1u);
    EXPECT_EQ(nameErr[0].Int(), 25);
    EXPECT_TRUE(r.dev.IsReady());
    // A request of 56 serial bytes is the largest that fits a frame.
    EXPECT_EQ(r.dev.CmdSetSerialNumber(0, big.data(), 56), 1);
    r.Turn();
    // Address, command, head and length take four bytes, and with 56 serial bytes the payload is
    // 60.
    EXPECT_EQ(r.requests.back().size(), 60u);
}

// ---------------------------------------------------------------- supervision

TEST(KxsDriver, SilentSensorIsReportedLostOnceAndRequestsAbandoned)
{
    CKxLogCapture log;
    Rig r;
    ASSERT_EQ(r.dev.CmdReset(), 1);
    // 41 missed reads are tolerated and the 42nd reports the loss. The counts are exact on
    // purpose, so a changed limit shows up here.
    r.Turns(41);
    EXPECT_TRUE(Rig::Only(r.Events(), M::EVT_CONNECTION).empty());
    r.Turn();
    auto lost = Rig::Only(r.Events(), M::EVT_CONNECTION);
    ASSERT_EQ(lost.size(), 1u);
    EXPECT_EQ(lost[0].Int(), 0);
    EXPECT_EQ(log.Count("NO CONNECTION 1"), 1);
    // 41 + 1 + 58 makes 100 missed reads; the request must survive them and end on the next one.
    r.Turns(101 - 42 - 1);
    EXPECT_TRUE(Rig::Only(r.Events(), EVT_COMMAND_ERROR).empty());
    r.Turn(); // the 101st failed read
    auto err = Rig::Only(r.Events(), EVT_COMMAND_ERROR);
    ASSERT_EQ(err.size(), 1u);
    EXPECT_EQ(err[0].Int(), 21);
    EXPECT_EQ(err[0].Text(), "NO RESPONSE");
    EXPECT_TRUE(r.dev.IsReady());
    ASSERT_EQ(r.dev.CmdReset(), 1);
    // Counting goes on from 101, so the second request also gets its full 101 reads and ends at
    // the 202nd.
    r.Turns(100);
    EXPECT_TRUE(Rig::Only(r.Events(), EVT_COMMAND_ERROR).empty());
    r.Turn(); // 202nd
    EXPECT_EQ(Rig::Only(r.Events(), EVT_COMMAND_ERROR).size(), 1u);
    EXPECT_EQ(log.Count("NO CONNECTION 2"), 2);
    // Another full round without an active request: there is nothing to abandon, and the loss,
    // already reported, is not reported again.
    r.Turns(101);
    EXPECT_TRUE(Rig::Only(r.Events(), EVT_COMMAND_ERROR).empty()) << "nothing active, nothing abandoned";
    EXPECT_TRUE(Rig::Only(r.Events(), M::EVT_CONNECTION).empty()) << "lost once";

    // The sensor comes back: connected again, with both health checks.
    r.answer = DefaultAnswer;
    // One answer is enough to report the connection once more.
    r.Turn();
    auto back = Rig::Only(r.Events(), M::EVT_CONNECTION);
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back[0].Int(), 1);
}

TEST(KxsDriver, DeadPortIsReportedLost)
{
    Rig r;
    r.Connect();
    // A failed write counts like a missed read, so a dead port is reported after the same 42 turns
    // as a silent sensor.
    r.line.FailWrites(1000);
    for (int i = 0; i < 42; ++i)
        EXPECT_EQ(r.Turn(), 0);
    auto lost = Rig::Only(r.Events(), M::EVT_CONNECTION);
    ASSERT_EQ(lost.size(), 1u);
    EXPECT_EQ(lost[0].Int(), 0);
}

// With the search on, every sixth missed read moves the line to the next rate of the
// table (from its start, wrapping); an answer ends the search. Off, the rate stays.
TEST(KxsDriver, AutomaticBaudSearch)
{
    struct Case
    {
        const char* name;
        bool on;
        int sensor;
        std::vector<int> asked;
    };
    // The search starts at the beginning of the table and not at the current rate, so 19200, where
    // the line already stands, is tried again. In the second case it runs to 115200 and wraps
    // around to reach 4800.
    const Case cases[] = {
        {"found ahead", true, 38400, {9600, 14400, 19200, 38400}},
        {"found after the table wraps", true, 4800, {9600, 14400, 19200, 38400, 56000, 57600, 115200, 4800}},
        {"off", false, 38400, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig r;
        RateLine rates(r.line);
        // Links the device to this socket, so the rates the search asks for are recorded here and
        // reach the fake port.
        ASSERT_EQ(rates.LinkDevice(&r.dev), 1);
        r.line.SetBaudRate(19200);
        r.dev.SetAutoBaud(c.on);
        bool awake = true;
        r.answer = [&](const Bytes& p) { return awake && r.line.GetBaudRate() == c.sensor ? DefaultAnswer(p) : Bytes{}; };
        int missed = 0;
        for (; missed < 300 && r.line.GetBaudRate() != c.sensor; ++missed)
            r.Turn();
        EXPECT_EQ(rates.asked, c.asked);
        if (!c.on) {
            EXPECT_EQ(r.line.GetBaudRate(), 19200);
            for (const Event& e : Rig::Only(r.Events(), M::EVT_CONNECTION))
                EXPECT_EQ(e.Int(), 0) << "only the loss";
            continue;
        }
        // Six missed reads per switch: 4 switches take 24 turns and the wrapped search, with 8,
        // takes 48.
        EXPECT_EQ(missed, 6 * static_cast<int>(c.asked.size()));
        r.Turns(200);
        auto conn = Rig::Only(r.Events(), M::EVT_CONNECTION);
        ASSERT_FALSE(conn.empty());
        EXPECT_EQ(conn.back().Int(), 1) << "the sensor answers at its rate";
        // An answer clears the misses: two short silences do not add up to a switch.
        for (int gap = 0; gap < 2; ++gap) {
            // Five misses are one short of a switch. Twice five would be enough for one if the
            // answer between them did not clear the count.
            awake = false;
            r.Turns(5);
            awake = true;
            r.Turn();
        }
        EXPECT_EQ(rates.asked, c.asked) << "the search stopped at the answer";
        EXPECT_EQ(r.line.GetBaudRate(), c.sensor);
    }
}

TEST(KxsDriver, UnsupportedStateTwoFallsBackToStatePolls)
{
    Rig r;
    r.Connect();
    // Command 11 in a reply means that the sensor refuses the request. After one refusal of poll
    // 24 the driver polls with command 0 instead.
    r.answer = [](const Bytes& p) -> Bytes { return p[1] == 24 ? Bytes{A, 11} : DefaultAnswer(p); };
    r.Turns(3);
    EXPECT_EQ(r.requests, (std::vector<Bytes>{{A, 24, 2}, {A, 0}, {A, 0}}));
    r.answer = nullptr;
    // After 101 failed reads the driver forgets the refusal, since the sensor that answers next
    // may support poll 24 again.
    r.Turns(101);
    r.requests.clear();
    r.Turn();
    EXPECT_EQ(r.requests.back(), (Bytes{A, 24, 2})) << "101 failed reads enable it again";
}

// A health check the sensor does not answer must not replace the target polls for
// ever: refused, it is dropped at once; answered with something else, after the
// turn limit.
TEST(KxsDriver, UnansweredHealthChecksGiveWayToTargetPolls)
{
    struct Case
    {
        const char* name;
        int wire;
        Bytes reply;
        int turns;
    };
    // A refusal ends a check in its first turn. A reply of another kind proves only that the
    // sensor is alive, so the check is repeated until the turn limit ends it.
    const Case cases[] = {
        {"camera status refused", 15, {A, 11}, 1},
        {"voltage refused", 27, {A, 11}, 1},
        {"camera status answered by a stream", 15, {A, 0}, CKxDeviceKXS::kTurnLimit},
        {"voltage answered by a stream", 27, {A, 0}, CKxDeviceKXS::kTurnLimit},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig r;
        const Case* cp = &c;
        r.answer = [cp](const Bytes& p) -> Bytes {
            if (p[1] == 15 || p[1] == 27)
                return p[1] == cp->wire ? cp->reply : DefaultAnswer(p);
            return DefaultAnswer(p);
        };
        r.Turn(); // mode confirmed, connected: the voltage check goes first, then the camera
        r.requests.clear();
        // The camera check waits for the voltage check, which this sensor answers normally, so it
        // needs one turn more.
        r.Turns(c.turns + (c.wire == 15 ? 1 : 0));
        ASSERT_FALSE(r.requests.empty());
        EXPECT_EQ(r.requests.back()[1], c.wire) << "the check went out until now";
        r.requests.clear();
        // Two turns, because a dropped voltage check is followed by the camera check before the
        // state polls begin.
        r.Turns(2);
        EXPECT_EQ(r.requests.back(), (Bytes{A, 24, 2}));
    }
}

// A sensor that confirms every mode it is asked for but then asks for it again
// makes no progress: the request ends after the turn limit all the same.
TEST(KxsDriver, EndlessModeRequestsEndTheRequest)
{
    struct Case
    {
        const char* name;
        std::function<int(CKxNetDeviceKXS&)> post;
        int wire;
        Bytes reply;
        int code;
    };
    // A file-system record starts with its type and a 16-bit length, low byte first: type 7,
    // length 7.
    BYTE fsRequest[KXS::FS_BUFFER] = {7, 7, 0};
    const Case cases[] = {
        {"border wants mode 2", [](CKxNetDeviceKXS& d) { return d.CmdBorder(); }, 3, {A, 3, 0x80}, M::CMD_BORDER},
        {"upload wants mode 4", [](CKxNetDeviceKXS& d) { return d.CmdGetFile("a.bin", "A.BIN"); }, 5, {A, 5, 0x80},
         M::CMD_GET_FILE},
        {"file system wants mode 3", [&](CKxNetDeviceKXS& d) { return d.CmdFSCommand(fsRequest, KXS::FS_BUFFER); }, 23,
         {A, 23, 1, 1, 0}, M::CMD_FS_COMMAND},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig r;
        r.Connect();
        ASSERT_EQ(c.post(r.dev), 1);
        const Case* cp = &c;
        int modes = 0;
        // Each mode request is confirmed, but the command itself gets the same reply again. Every
        // turn brings an answer, so the count of missed reads never ends this request; only the
        // turn limit can.
        r.answer = [cp, &modes](const Bytes& p) -> Bytes {
            if (p[1] == 4)
                ++modes;
            return p[1] == cp->wire ? cp->reply : DefaultAnswer(p);
        };
        // One round takes two turns, the command and the mode, hence twice the limit and a small
        // margin.
        r.Turns(2 * CKxDeviceKXS::kTurnLimit + 2);
        auto err = Rig::Only(r.Events(), EVT_COMMAND_ERROR);
        ASSERT_EQ(err.size(), 1u);
        EXPECT_EQ(err[0].Int(), c.code);
        EXPECT_EQ(err[0].Text(), "NO RESPONSE");
        EXPECT_TRUE(r.dev.IsReady());
        EXPECT_GT(modes, 10) << "the mode was asked for again and again";
    }
}

TEST(KxsDriver, UnconfirmedModeOrRequestEndsAfterTheTurnLimit)
{
    CKxLogCapture log;
    {
        Rig r;
        // The sensor reports mode 3 whatever it is asked for. The reset has to wait for mode 1, so
        // it never goes out and ends with the error for command 21.
        r.answer = [](const Bytes& p) -> Bytes { return p[1] == 4 ? Bytes{A, 4, 3} : DefaultAnswer(p); };
        ASSERT_EQ(r.dev.CmdReset(), 1);
        r.Turns(CKxDeviceKXS::kTurnLimit);
        for (const auto& q : r.requests)
            ASSERT_EQ(q, (Bytes{A, 4, 0x81}));
        auto err = Rig::Only(r.Events(), EVT_COMMAND_ERROR);
        ASSERT_EQ(err.size(), 1u);
        EXPECT_EQ(err[0].Int(), 21);
        EXPECT_EQ(err[0].Text(), "NO RESPONSE");
        EXPECT_EQ(log.Count("mode 1 not confirmed"), 1);
        r.Turn();
        // Giving up on the mode also lets other requests out again, so the driver does not stay
        // stuck on the mode.
        EXPECT_NE(r.requests.back(), (Bytes{A, 4, 0x81})) << "polling again";
    }
    {
        // A sensor that answers every request with an empty state stream.
        Rig r;
        r.Connect();
        r.answer = [](const Bytes&) -> Bytes { return {A, 0}; };
        ASSERT_EQ(r.dev.CmdQuit(), 1);
        // One turn short of the limit the request is still alive, and the next turn ends it. The
        // connection is up all the time, so the end comes from the count of turns and not from
        // silence.
        r.Turns(CKxDeviceKXS::kTurnLimit - 1);
        EXPECT_TRUE(Rig::Only(r.Events(), EVT_COMMAND_ERROR).empty());
        r.Turn();
        auto err = Rig::Only(r.Events(), EVT_COMMAND_ERROR);
        ASSERT_EQ(err.size(), 1u);
        EXPECT_EQ(err[0].Int(), 23);
    }
}

// ---------------------------------------------------------------- replies

TEST(KxsDriver, TargetsReachTheParent)
{
    Rig r;
    r.Connect();
    // A request from a node elsewhere: the target still goes to the parent.
    r.Push(M::CMD_GET_SOFTWARE_VERSION, {}, &r.other);
    r.answer = [](const Bytes& p) -> Bytes {
        // The version request is answered with a target stream. The target goes to the parent
        // although the other node is the latest requester, which shows that targets do not follow
        // the request.
        if (p[1] == 10)
            return {A, 0, 0x80, 0x1E, 0x40, 0x00, 0x00, 0x00, 0x05};
        return DefaultAnswer(p);
    };
    r.Turn();
    auto ev = r.Events();
    auto targets = Rig::Only(ev, M::EVT_TARGET);
    ASSERT_EQ(targets.size(), 1u);
    EXPECT_EQ(targets[0].destination, r.parent.GetID());
    ASSERT_EQ(targets[0].args.size(), 32u);
    KXS_TARGET t;
    // The event carries the target record byte for byte, so it can be copied back into the struct;
    // its size is checked first.
    std::memcpy(&t, targets[0].args.data(), 32);
    EXPECT_EQ(t.bHead, 0);
    EXPECT_EQ(t.bKind, 0);
    EXPECT_DOUBLE_EQ(t.dAngle, 28.8);
    EXPECT_DOUBLE_EQ(t.dDistance, 0.125);
    EXPECT_EQ(t.nWidth, 5);
    auto mode = Rig::Only(ev, M::EVT_OPERATION_MODE);
    ASSERT_EQ(mode.size(), 1u);
    EXPECT_EQ(mode[0].Int(), 1);

    r.answer = [](const Bytes&) -> Bytes { return {A, 24, 4, 1, 0x10, 0xC8, 3, 4, 0, 2, 0x01}; };
    r.Turn();
    ev = r.Events();
    targets = Rig::Only(ev, M::EVT_TARGET);
    ASSERT_EQ(targets.size(), 1u);
    std::memcpy(&t, targets[0].args.data(), 32);
    EXPECT_EQ(t.bKind, 4);
    // The factor is 180/3.14 and not 180/pi, and the last digits depend on it. For the point
    // (-259, -4) the formula gives about -179.21, and adding 360 turns that into 180.79 degrees.
    // The distance is sqrt(259² + 4²) / 2047, about 0.127.
    EXPECT_NEAR(t.dAngle, std::atan2(-4.0, -259.0) * 57.324840764331206 + 360.0, 1e-9);
    EXPECT_NEAR(t.dDistance, std::sqrt(259.0 * 259.0 + 16.0) / 2047.0, 1e-12);
    EXPECT_TRUE(r.dev.IsModeSwitchPending()) << "the flags item asked for mode 1";
    EXPECT_TRUE(Rig::Only(ev, M::EVT_OPERATION_MODE).empty()) << "unchanged mode is not reported";
}

TEST(KxsDriver, UnknownTargetKindsAreDropped)
{
    CKxLogCapture log;
    Rig r;
    r.Connect();
    r.answer = [](const Bytes& p) -> Bytes {
        // Two targets of unknown kind in one reply. Two log lines show that the parser drops the
        // first and still reads the second.
        if (p[1] == 24)
            return {A, 0, 0x90, 9, 0x98, 1, 2, 0, 0, 0, 0};
        return DefaultAnswer(p);
    };
    r.Turn();
    EXPECT_TRUE(Rig::Only(r.Events(), M::EVT_TARGET).empty());
    EXPECT_EQ(log.Count("target of unknown kind"), 2);
}

TEST(KxsDriver, StatusErrorsBecomeEvents)
{
    Rig r;
    r.Connect();
    r.answer = [](const Bytes& p) -> Bytes {
        // Two status items with the codes 0x17D4 = 6100 and 0x1770 = 6000. The first becomes a
        // technical error and the second does not.
        if (p[1] == 24)
            return {A, 0, 0x01, 0x17, 0xD4, 0x01, 0x17, 0x70};
        return DefaultAnswer(p);
    };
    r.Turn();
    auto err = Rig::Only(r.Events(), M::EVT_ERROR);
    ASSERT_EQ(err.size(), 2u);
    // Two ints and a text field of 260 bytes make 268; the text starts at offset 8, after the
    // technical flag and the type.
    ASSERT_EQ(err[0].args.size(), 268u);
    EXPECT_EQ(err[0].Int(0), 1);
    EXPECT_EQ(err[0].Int(4), 3);
    EXPECT_STREQ(reinterpret_cast<const char*>(err[0].args.data() + 8), "ERROR ANGLE 6100");
    EXPECT_EQ(err[1].Int(0), 0);
}

TEST(KxsDriver, ShortAndForeignRepliesAreIgnored)
{
    Rig r;
    r.Connect();
    ASSERT_EQ(r.dev.CmdGetSerialNumber(0), 1);
    r.answer = [](const Bytes& p) -> Bytes {
        // The stated length is checked against what arrived. A reply that fails the check is
        // dropped without an event, and the request stays active and is sent again.
        if (p[1] == 8)
            return {A, 8, 0, 200, 'x'}; // claims 200 bytes
        return DefaultAnswer(p);
    };
    r.Turn();
    EXPECT_FALSE(r.dev.IsReady()) << "request stays until its miss limit";
    EXPECT_TRUE(Rig::Only(r.Events(), M::EVT_GET_SERIAL_NUMBER).empty());
    r.answer = [](const Bytes& p) -> Bytes { return p[1] == 8 ? Bytes{7, 8, 0, 1, 'x'} : DefaultAnswer(p); };
    r.Turn();
    EXPECT_FALSE(r.dev.IsReady()) << "another address";
    r.answer = [](const Bytes& p) -> Bytes { return p[1] == 8 ? Bytes{A, 8, 1, 2, 'A', 'B'} : DefaultAnswer(p); };
    r.Turn();
    auto ev = Rig::Only(r.Events(), M::EVT_GET_SERIAL_NUMBER);
    ASSERT_EQ(ev.size(), 1u);
    ASSERT_EQ(ev[0].args.size(), 262u);
    // The event block has a fixed size of 262 bytes: head, length, then the data, filled up with
    // zeros.
    EXPECT_EQ((Bytes(ev[0].args.begin(), ev[0].args.begin() + 5)), (Bytes{1, 2, 'A', 'B', 0}));
}

TEST(KxsDriver, BaudRepliesOutsideTheTableAreRefused)
{
    Rig r;
    r.Connect();
    ASSERT_EQ(r.dev.CmdSetCommBaudrate(19200), 1);
    // 0x3039 is 12345, a rate outside the table. The reply ends the request with an error, and no
    // baud-rate event is sent that could lead a listener to switch to it.
    r.answer = [](const Bytes& p) -> Bytes { return p[1] == 12 ? Bytes{A, 12, 0x39, 0x30, 0, 0} : DefaultAnswer(p); };
    r.Turn();
    auto ev = r.Events();
    EXPECT_TRUE(Rig::Only(ev, M::EVT_SET_COMM_BAUDRATE).empty());
    auto err = Rig::Only(ev, EVT_COMMAND_ERROR);
    ASSERT_EQ(err.size(), 1u);
    EXPECT_EQ(err[0].Int(), 28);
    ASSERT_EQ(r.dev.CmdSetCommBaudrate(38400), 1);
    // 0x9600 is 38400, sent low byte first.
    r.answer = [](const Bytes& p) -> Bytes { return p[1] == 12 ? Bytes{A, 12, 0x00, 0x96, 0, 0} : DefaultAnswer(p); };
    r.Turn();
    auto ok = Rig::Only(r.Events(), M::EVT_SET_COMM_BAUDRATE);
    ASSERT_EQ(ok.size(), 1u);
    EXPECT_EQ(ok[0].Int(), 38400);
}

TEST(KxsDriver, CameraBusyReleasesTheRequest)
{
    Rig r;
    r.Connect();
    r.Push(CMD_SET_PTZ, IntArgs({10, -5, 300}));
    // Sub-command 7 is the camera's busy reply. The error names the refused request, 3, and the
    // in-flight count has to return to 0, or the request pushed next would be parked.
    r.answer = [](const Bytes& p) -> Bytes { return p[1] == 15 ? Bytes{A, 15, 7} : DefaultAnswer(p); };
    r.Turn();
    EXPECT_EQ(r.requests.back(), (Bytes{A, 15, 2, 0x0A, 0x00, 0xFB, 0xFF, 0x2C, 0x01}));
    auto err = Rig::Only(r.Events(), EVT_COMMAND_ERROR);
    ASSERT_EQ(err.size(), 1u);
    EXPECT_EQ(err[0].Int(), 3);
    EXPECT_EQ(err[0].Text(), "CAMERA BUSY");
    EXPECT_EQ(r.dev.IsPtzInFlight(), 0);
    EXPECT_TRUE(r.dev.IsReady());
    // The next camera request goes straight out and its answer comes back.
    r.Push(CMD_GET_PTZ);
    r.answer = [](const Bytes& p) -> Bytes { return p[1] == 15 ? Bytes{A, 15, 1, 1, 0, 2, 0, 3, 0} : DefaultAnswer(p); };
    r.Turn();
    EXPECT_EQ(r.requests.back(), (Bytes{A, 15, 1}));
    auto pos = Rig::Only(r.Events(), EVT_GET_PTZ);
    ASSERT_EQ(pos.size(), 1u);
    // The position arrives as 16-bit values and leaves as three ints, twelve bytes.
    EXPECT_EQ(pos[0].args, IntArgs({1, 2, 3}));
}

TEST(KxsDriver, CameraRequestWithoutAnswerIsReleased)
{
    Rig r;
    r.Connect();
    r.Push(CMD_MOVE_PAN, IntArgs({2, 50}));
    r.answer = nullptr;
    // After 101 missed reads the camera request is abandoned like any other, and the camera is
    // released with it.
    r.Turns(101);
    auto err = Rig::Only(r.Events(), EVT_COMMAND_ERROR);
    ASSERT_EQ(err.size(), 1u);
    EXPECT_EQ(err[0].Int(), CMD_MOVE_PAN);
    EXPECT_EQ(r.dev.IsPtzInFlight(), 0);
}

// A second camera request waits while the first is out; whatever answer ends the
// first (its event or a camera error) lets the waiting one go.
TEST(KxsDriver, SecondCameraRequestGoesWhenTheFirstEnds)
{
    struct Case
    {
        const char* name;
        Bytes reply;
        int event;
    };
    const Case cases[] = {
        {"position event", {A, 15, 2, 10, 0, 0xFB, 0xFF, 0x2C, 0x01}, EVT_SET_PTZ},
        {"camera error", {A, 15, 8, 0x34, 0x12}, M::EVT_CAMERA_ERROR},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig r;
        r.Connect();
        r.Push(CMD_SET_PTZ, IntArgs({10, -5, 300}));
        r.Push(CMD_GET_PTZ);
        r.answer = [](const Bytes& p) -> Bytes { return p[1] == 15 ? Bytes{} : DefaultAnswer(p); };
        // During the silence the first request is repeated and the second stays parked: the count
        // of requests in flight remains 1.
        r.Turns(3);
        EXPECT_EQ(r.dev.IsPtzInFlight(), 1);
        for (const Bytes& q : r.requests)
            EXPECT_NE(q, (Bytes{A, 15, 1})) << "the second request waits";
        // Copied, so that the lambda kept in the Rig holds its own bytes.
        const Bytes reply = c.reply;
        r.answer = [reply](const Bytes& p) -> Bytes { return p[1] == 15 ? reply : DefaultAnswer(p); };
        r.Turn();
        EXPECT_EQ(Rig::Only(r.Events(), c.event).size(), 1u);
        EXPECT_EQ(r.dev.IsPtzInFlight(), 0);
        r.requests.clear();
        r.answer = [](const Bytes& p) -> Bytes {
            return p[1] == 15 ? Bytes{A, 15, 1, 1, 0, 2, 0, 3, 0} : DefaultAnswer(p);
        };
        // Nothing new is pushed. The request sent here comes from the parking queue, in the turn
        // after the first one ended.
        r.Turn();
        ASSERT_FALSE(r.requests.empty());
        EXPECT_EQ(r.requests.back(), (Bytes{A, 15, 1})) << "the parked request went out";
        EXPECT_EQ(Rig::Only(r.Events(), EVT_GET_PTZ).size(), 1u);
        EXPECT_EQ(r.dev.IsPtzInFlight(), 0);
    }
}

// ---------------------------------------------------------------- net device

TEST(KxsNetDevice, MessagesAndEvents)
{
    Rig r;
    r.Connect();
    // Codes outside the ranges the device serves. The error carries -1 in place of the code,
    // unlike an unsupported code posted straight to the driver, which is reported by its number.
    for (int code : {1, 12, 17, 53}) {
        r.Push(code, {}, &r.parent);
        r.Turn();
        auto err = Rig::Only(r.Events(), EVT_COMMAND_ERROR);
        ASSERT_EQ(err.size(), 1u) << code;
        EXPECT_EQ(err[0].Int(), -1);
        EXPECT_EQ(err[0].Text(), "UNKNOWN COMMAND");
    }
    // 13 argument bytes of 14: dropped without an answer.
    r.Push(M::CMD_SET_PARAMETERS, Bytes(13, 0));
    r.Turn();
    // The record is six words and two bytes, 14 in all. A short block is dropped without an event,
    // and the turn still polls.
    EXPECT_TRUE(r.Events().empty());
    EXPECT_TRUE(r.dev.IsReady());
    EXPECT_EQ(r.requests.back(), (Bytes{A, 24, 2}));

    // The callbacks are called directly here, without a turn, to check only how they become
    // messages.
    r.dev.OnEvtBorderProgress(0, 7);
    r.dev.OnEvtBorderProgress(1, 7);
    auto ev = r.Events();
    ASSERT_EQ(ev.size(), 2u);
    EXPECT_EQ(ev[0].code, M::EVT_BORDER_FAILURE);
    EXPECT_EQ(ev[0].Int(), 7);
    EXPECT_EQ(ev[1].code, M::EVT_BORDER_PROGRESS);

    r.dev.OnEvtGetSoftwareVersion("V1", 2);
    ev = r.Events();
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(ev[0].args.size(), 261u);
    // One length byte and a text field of 260 make the 261 bytes; the text is followed by a zero.
    EXPECT_EQ((Bytes(ev[0].args.begin(), ev[0].args.begin() + 4)), (Bytes{2, 'V', '1', 0}));

    r.dev.OnEvtError(1, 6, "%c LRF IS BROKEN", 'S');
    ev = r.Events();
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(ev[0].args.size(), 268u);

    r.dev.SetOperationMode(1);
    r.dev.SetOperationMode(1);
    EXPECT_EQ(Rig::Only(r.Events(), M::EVT_OPERATION_MODE).size(), 1u);
}

TEST(KxsNetDevice, ConnectionBeforeAnyRequestGoesToTheParent)
{
    Rig r;
    r.answer = DefaultAnswer;
    r.Turn();
    auto con = Rig::Only(r.Events(), M::EVT_CONNECTION);
    ASSERT_EQ(con.size(), 1u);
    EXPECT_EQ(con[0].destination, r.parent.GetID());
}

TEST(KxsNetDevice, SpyModeAnswersLocally)
{
    Rig r;
    // From here on the device writes nothing: camera requests are answered from the device itself,
    // and the KXS requests tried below are refused.
    r.dev.SetHostMode(1);
    r.Push(CMD_GET_PTZ);
    r.Turn();
    auto ev = r.Events();
    auto pos = Rig::Only(ev, EVT_GET_PTZ);
    ASSERT_EQ(pos.size(), 1u);
    // No position is known yet, so zeros are reported.
    EXPECT_EQ(pos[0].args, IntArgs({0, 0, 0}));
    EXPECT_EQ(pos[0].destination, r.parent.GetID());
    r.Push(CMD_MOVE_PAN, IntArgs({2, 40}));
    r.Turn();
    auto pan = Rig::Only(r.Events(), EVT_MOVE_PAN);
    ASSERT_EQ(pan.size(), 1u);
    // A move request is echoed as its event, with the direction and speed it was given.
    EXPECT_EQ(pan[0].args, IntArgs({2, 40}));
    EXPECT_TRUE(r.dev.IsReady());
    for (int code : {int(M::CMD_BORDER), int(M::CMD_RESET)}) {
        r.Push(code);
        r.Turn();
        auto err = Rig::Only(r.Events(), EVT_COMMAND_ERROR);
        ASSERT_EQ(err.size(), 1u) << code;
        EXPECT_EQ(err[0].Int(), code);
        EXPECT_EQ(err[0].Text(), "SPY MODE");
    }
    EXPECT_TRUE(r.requests.empty()) << "nothing written in spy mode";
}

TEST(KxsNetDevice, SpyModeListensToTheSensor)
{
    Rig r;
    r.dev.SetHostMode(1);
    // The other master's poll, then the sensor's answer with one target.
    BYTE frame[KX_MD_MAX_FRAME];
    const BYTE poll[] = {A, 24, 2};
    int n = CKxProtocolMD::Encode(poll, 3, 1, frame);
    // Both frames are waiting before the single turn. The turn has to read past the poll, which
    // holds no data for the parent, and take the target from the reply.
    r.line.Feed(Bytes(frame, frame + n));
    Bytes reply = {A, 24};
    KxsEncodeState2Polar(reply, 0, 0, 45.0, 0.3, 0);
    n = CKxProtocolMD::Encode(reply.data(), static_cast<int>(reply.size()), 0, frame);
    r.line.Feed(Bytes(frame, frame + n));
    EXPECT_EQ(r.Turn(), 1);
    auto t = Rig::Only(r.Events(), M::EVT_TARGET);
    ASSERT_EQ(t.size(), 1u);
    KXS_TARGET target;
    std::memcpy(&target, t[0].args.data(), sizeof(target));
    EXPECT_NEAR(target.dAngle, 45.0, 0.06);
    EXPECT_TRUE(r.requests.empty()) << "a listener never writes";
}

// ---------------------------------------------------------------- transfers

namespace {

// A sensor holding polygons of three points each, answering hidden-zone reads.
struct HzSensor
{
    // The script is driven by the request alone: p[3] is the packet type and p[4] the sequence
    // number. Each known type is answered by the next odd number, and any other by the error type
    // 255.
    int polygons = 2;
    int rays = 0;
    bool replayOnce = false;
    std::vector<Bytes> packets; // hidden-zone packets received

    Bytes operator()(const Bytes& p)
    {
        if (p[1] != 30)
            return DefaultAnswer(p);
        packets.emplace_back(p.begin() + 2, p.end());
        const int type = p[3], seq = p[4];
        Bytes body;
        int rt = 255;
        if (type == 0) {
            rt = 1;
            // Polygon and ray counts as 16-bit values, then the zone flags. The flag byte 0x05 has
            // bits 0 and 2 set, which the read test finds again as zones 0 and 2 being on.
            body = {static_cast<BYTE>(polygons), 0, static_cast<BYTE>(rays & 0xFF), static_cast<BYTE>(rays >> 8), 0x05,
                    0, 0, 0};
        } else if (type == 2) {
            rt = 3;
            body = {static_cast<BYTE>(p[5] + 1), 3, 0};
        } else if (type == 4) {
            rt = 5;
            const int pt = p[7];
            // x is 1023 times the point index, so point 1 gives FF 03; y is 0xFE01, which is -511
            // as a signed 16-bit value.
            body = {static_cast<BYTE>(0xFF & (1023 * pt)), static_cast<BYTE>((1023 * pt) >> 8), 0x01, 0xFE}; // y = -511
        }
        BYTE s = static_cast<BYTE>(seq);
        // Answers one point with the previous sequence number, as a late copy of an older packet
        // would. The driver must not take it as the answer to the current request.
        if (replayOnce && type == 4) {
            replayOnce = false;
            s = static_cast<BYTE>(seq - 1);
        }
        Bytes r = {A, 30, static_cast<BYTE>(body.size()), static_cast<BYTE>(rt), s};
        r.insert(r.end(), body.begin(), body.end());
        return r;
    }
};

} // namespace

TEST(KxsTransfer, HiddenZoneReadWithoutRays)
{
    Rig r;
    r.Connect();
    HzSensor sensor;
    sensor.replayOnce = true;
    // Passed by reference, as a copy inside the std::function would collect the packets where the
    // test cannot see them.
    r.answer = std::ref(sensor);
    r.Push(M::CMD_GET_HZ_DATA, IntArgs({0}));
    // Ten packets are exchanged, so twelve turns leave two to spare.
    r.Turns(12);
    std::vector<int> types;
    for (const auto& pk : sensor.packets)
        types.push_back(pk[1]);
    // header; polygon 0; points 0 (replayed, so twice), 1, 2; polygon 1; points 0, 1, 2
    EXPECT_EQ(types, (std::vector<int>{0, 2, 4, 4, 4, 4, 2, 4, 4, 4}));
    EXPECT_EQ(sensor.packets[2], sensor.packets[3]) << "the replay made it write the same packet again";
    auto ev = r.Events();
    auto progress = Rig::Only(ev, M::EVT_GET_HZ_DATA_PROGRESS);
    // Progress is sent when a polygon begins: 0 of 2 is 0 percent and 1 of 2 is 50. The data event
    // itself marks the end.
    ASSERT_EQ(progress.size(), 2u);
    EXPECT_EQ(progress[0].Int(), 0);
    EXPECT_EQ(progress[1].Int(), 50);
    auto data = Rig::Only(ev, M::EVT_GET_HZ_DATA);
    ASSERT_EQ(data.size(), 1u);
    // Event has removed the code byte, but the decoder expects the whole block, so it is put back
    // in front.
    Bytes block = {M::EVT_GET_HZ_DATA};
    block.insert(block.end(), data[0].args.begin(), data[0].args.end());
    KXS_HZ_ARRAY a;
    ASSERT_EQ(KxsDecodeHzPayload(block.data(), static_cast<int>(block.size()), a), 1);
    EXPECT_EQ(a.nRaysValid, 0);
    EXPECT_EQ(a.nZoneFlags[0], 1);
    EXPECT_EQ(a.nZoneFlags[2], 1);
    ASSERT_EQ(a.GetCount(), 2);
    EXPECT_EQ(a.GetAt(1).nZone, 2);
    ASSERT_EQ(a.GetAt(1).GetCount(), 3);
    EXPECT_DOUBLE_EQ(a.GetAt(1).GetAt(1).x, 1023 / 2047.0);
    EXPECT_DOUBLE_EQ(a.GetAt(1).GetAt(1).y, -511 / 2047.0);
}

TEST(KxsTransfer, HiddenZoneHeaderEdges)
{
    {
        Rig r;
        r.Connect();
        HzSensor sensor;
        sensor.polygons = 0;
        r.answer = std::ref(sensor);
        r.Push(M::CMD_GET_HZ_DATA, IntArgs({0}));
        r.Turn();
        auto data = Rig::Only(r.Events(), M::EVT_GET_HZ_DATA);
        ASSERT_EQ(data.size(), 1u);
        // With neither polygons nor rays the read ends after the header. The block has its size
        // for an empty array, less the code byte that Event removes.
        EXPECT_EQ(data[0].args.size(), static_cast<size_t>(133 + 1440 + 4 - 1));
    }
    {
        Rig r;
        r.Connect();
        HzSensor sensor;
        // More rays than the 360 a table has. The header is refused, which keeps the count from
        // running past the array, and the request ends with an error.
        sensor.rays = 400;
        r.answer = std::ref(sensor);
        r.Push(M::CMD_GET_HZ_DATA, IntArgs({1}));
        r.Turn();
        auto err = Rig::Only(r.Events(), EVT_COMMAND_ERROR);
        ASSERT_EQ(err.size(), 1u);
        EXPECT_EQ(err[0].Int(), 43);
        EXPECT_TRUE(r.dev.IsReady());
    }
}

TEST(KxsTransfer, HiddenZoneWriteSendsRaysOnlyWhenValid)
{
    for (int valid : {0, 1}) {
        Rig r;
        r.Connect();
        std::vector<int> types;
        r.answer = [&](const Bytes& p) -> Bytes {
            if (p[1] != 31)
                return DefaultAnswer(p);
            types.push_back(p[3]);
            // Every packet is acknowledged by the next type number and its own sequence number.
            return {A, 31, 0, static_cast<BYTE>(p[3] + 1), p[4]};
        };
        KXS_HZ_ARRAY a;
        KXS_HZ_POLYGON poly;
        poly.nZone = 1;
        CKxDPoint pts[] = {{0.5, -0.25}, {0.6, 0}, {0.6, 0.1}};
        for (auto& pt : pts)
            poly.Add(pt);
        a.Add(poly);
        a.nRaysValid = valid;
        KXS_HZ_LINE l{1, 0.25, 1.0};
        // Ray 3 holds a line in both passes, so the flag alone decides whether the rays are sent.
        a.rays[3].Add(l);
        auto block = KxsEncodeHzPayload(M::CMD_SET_HZ_DATA, a);
        M msg;
        msg.Build(M::CMD_SET_HZ_DATA, block.data() + 1, static_cast<int>(block.size()) - 1);
        msg.SetSource(r.parent.GetID());
        r.dev.PushMessage(msg);
        Bytes point, line;
        // The current answer is copied into inner before the new lambda is assigned, so the call
        // goes to the older function and not back to itself.
        r.answer = [&, inner = r.answer](const Bytes& p) -> Bytes {
            if (p[1] == 31 && p[3] == 14 && point.empty())
                point = p;
            if (p[1] == 31 && p[3] == 18)
                line = p;
            return inner(p);
        };
        // With rays, 360 packets go out for the rays alone, one for each whether it has lines or
        // not; the rest are the header, the polygon with its points, the one line and the end.
        r.Turns(valid ? 370 : 8);
        const int rayPackets = static_cast<int>(std::count(types.begin(), types.end(), 16));
        EXPECT_EQ(rayPackets, valid ? 360 : 0);
        ASSERT_FALSE(types.empty());
        EXPECT_EQ(types.back(), 20);
        auto done = Rig::Only(r.Events(), M::EVT_SET_HZ_DATA);
        ASSERT_EQ(done.size(), 1u) << valid;
        // (0.5, -0.25) travels as 1023 and -511.
        ASSERT_EQ(point.size(), 2u + 3 + 8);
        // Values are scaled by 2047 and cut towards zero: 0.5 gives 1023.5 and is sent as 1023,
        // -0.25 gives -511.75 and is sent as -511. Rounding would give 1024 and -512.
        EXPECT_EQ(point[9] | (point[10] << 8), 1023);
        EXPECT_EQ(static_cast<int16_t>(point[11] | (point[12] << 8)), -511);
        if (valid) {
            ASSERT_EQ(line.size(), 2u + 3 + 9);
            EXPECT_EQ(line[10] | (line[11] << 8), 511);
            EXPECT_EQ(line[12] | (line[13] << 8), 2047);
        }
    }
}

TEST(KxsTransfer, HiddenZonesOutOfRangeAreRefused)
{
    Rig r;
    r.Connect();
    KXS_HZ_ARRAY a;
    KXS_HZ_POLYGON poly;
    // 20.0 times 2047 is 40940, more than a signed 16-bit value can hold. Unchecked, it would
    // arrive as a negative coordinate.
    CKxDPoint far(20.0, 0.0);
    poly.Add(far);
    a.Add(poly);
    EXPECT_EQ(r.dev.CmdSetHzData(&a), 0);
    KXS_HZ_ARRAY b;
    // Points may be negative, but the distances of a line may not, so -0.5 is refused here.
    KXS_HZ_LINE neg{0, -0.5, 0.2};
    b.rays[0].Add(neg);
    EXPECT_EQ(r.dev.CmdSetHzData(&b), 0);
    EXPECT_EQ(Rig::Only(r.Events(), EVT_COMMAND_ERROR).size(), 2u);
}

TEST(KxsTransfer, CalibrationValuesTravelUnsigned)
{
    Rig r;
    r.Connect();
    std::vector<std::pair<int, int>> stored; // {v0, v1}
    int count = 0;
    r.answer = [&](const Bytes& p) -> Bytes {
        if (p[1] == 33) {
            const int type = p[4];
            if (type == 1)
                count = p[6];
            // The second value comes first on the wire, in both directions; storing the pair as
            // {v0, v1} keeps the checks below readable.
            if (type == 4)
                stored.push_back({p[9] | (p[10] << 8), p[7] | (p[8] << 8)});
            return {A, 33, p[2], 3, static_cast<BYTE>(type == 1 ? 2 : (type == 4 ? 3 : 6)), p[5]};
        }
        if (p[1] == 32) {
            const int type = p[4];
            if (type == 7)
                return {A, 32, 1, 4, 8, p[5], static_cast<BYTE>(stored.size())};
            const auto& it = stored[p[6]];
            return {A, 32, 1, 7, 10, p[5], static_cast<BYTE>(it.second), static_cast<BYTE>(it.second >> 8),
                    static_cast<BYTE>(it.first), static_cast<BYTE>(it.first >> 8)};
        }
        return DefaultAnswer(p);
    };
    KXS_CALIBRATION_TABLE t;
    t.nIndex = 1;
    // 40000 and 65535 exceed the signed 16-bit range. Read as signed they would return as -25536
    // and -1, which is what this test guards against.
    KXS_CALIBRATION_ITEM a{40000, 1234}, b{65535, 0};
    t.Add(a);
    t.Add(b);
    auto block = KxsEncodeCalPayload(M::CMD_SET_CALIBRATION_TABLE, t);
    M msg;
    msg.Build(M::CMD_SET_CALIBRATION_TABLE, block.data() + 1, static_cast<int>(block.size()) - 1);
    msg.SetSource(r.parent.GetID());
    r.dev.PushMessage(msg);
    // Four turns: the header with the count, two items and the closing packet. The read below
    // takes three, as it has no closing packet.
    r.Turns(4);
    EXPECT_EQ(count, 2);
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(stored[0].first, 40000);
    ASSERT_EQ(Rig::Only(r.Events(), M::EVT_SET_CALIBRATION_TABLE).size(), 1u);
    r.Push(M::CMD_GET_CALIBRATION_TABLE, IntArgs({1}));
    r.Turns(3);
    auto got = Rig::Only(r.Events(), M::EVT_GET_CALIBRATION_TABLE);
    ASSERT_EQ(got.size(), 1u);
    Bytes gb = {M::EVT_GET_CALIBRATION_TABLE};
    gb.insert(gb.end(), got[0].args.begin(), got[0].args.end());
    KXS_CALIBRATION_TABLE back;
    ASSERT_EQ(KxsDecodeCalPayload(gb.data(), static_cast<int>(gb.size()), back), 1);
    EXPECT_EQ(back.nIndex, 1);
    ASSERT_EQ(back.GetCount(), 2);
    EXPECT_EQ(back.GetAt(0).dValue0, 40000);
    EXPECT_EQ(back.GetAt(0).dValue1, 1234);
    EXPECT_EQ(back.GetAt(1).dValue0, 65535);

    // A table of count 0 ends after the header, with the sensor's index.
    stored.clear();
    r.Push(M::CMD_GET_CALIBRATION_TABLE, IntArgs({0}));
    r.Turn();
    got = Rig::Only(r.Events(), M::EVT_GET_CALIBRATION_TABLE);
    ASSERT_EQ(got.size(), 1u);
    // The table asked for was 0, but the event reports index 1 because the sensor's header says
    // so.
    EXPECT_EQ(got[0].Int(0), 1);
    EXPECT_EQ(got[0].Int(4), 0);
}

TEST(KxsTransfer, FileSystemChunks)
{
    CKxLogCapture log;
    Rig r;
    r.Connect();
    std::vector<Bytes> fs;
    int acks = 0;
    bool staleOnce = true, modeOnce = true;
    Bytes reply(40, 0);
    // The record holds type 6, its length of 40, the status and the handle 9, with the directory
    // entry from byte 8 on. The name sits 21 bytes into the entry, and its ten bytes include the
    // terminating zero.
    reply[0] = 6, reply[1] = 40, reply[3] = 0, reply[4] = 9; // find first, handle 9
    std::memcpy(reply.data() + 8 + 21, "ALPHA.TXT", 10);
    r.answer = [&](const Bytes& p) -> Bytes {
        if (p[1] == 4)
            return DefaultAnswer(p);
        if (p[1] != 23)
            return DefaultAnswer(p);
        fs.emplace_back(p.begin() + 2, p.end());
        const int t = p[2], seq = p[3];
        if (t == 0) {
            // acks counts accepted chunks only. The second chunk therefore gets one stale sequence
            // number and the third one request for another mode, each once, before they are
            // acknowledged.
            if (staleOnce && acks == 1) {
                staleOnce = false;
                return {A, 23, 1, 0, static_cast<BYTE>(seq - 1)};
            }
            if (modeOnce && acks == 2) {
                modeOnce = false;
                return {A, 23, 1, 1, static_cast<BYTE>(seq)};
            }
            ++acks;
            return {A, 23, 1, 0, static_cast<BYTE>(seq)};
        }
        // fetch: seq, offset; the first fetch is answered at a wrong offset once
        const int off = p[4] | (p[5] << 8);
        // Replies come in chunks of 30 bytes at most, so the 40 bytes need two fetches, 30 and 10,
        // and the second is marked as the last.
        const int n = std::min(30, 40 - off);
        Bytes r2 = {A, 23, 3, 0, static_cast<BYTE>(seq), static_cast<BYTE>(off + n >= 40), static_cast<BYTE>(off), 0,
                    static_cast<BYTE>(n)};
        r2.insert(r2.end(), reply.begin() + off, reply.begin() + off + n);
        r2.push_back(0);
        return r2;
    };
    Bytes req(65);
    req[0] = 6, req[1] = 65, req[2] = 0;
    // Each byte differs from its neighbours, and the length of 65 gives chunks of 30, 30 and 5.
    for (int i = 3; i < 65; ++i)
        req[i] = static_cast<BYTE>(i);
    ASSERT_EQ(r.dev.CmdFSCommand(req.data(), static_cast<int>(req.size())), 1);
    r.Turns(10);
    // chunk 0; chunk 1 (stale ack); chunk 1 again; chunk 2 (mode 3 asked); mode; chunk 2; fetches
    ASSERT_GE(fs.size(), 6u);
    // Splits a request chunk into type, sequence, last-chunk flag, offset and data length. A
    // repeated chunk must match in all five, which shows that a retry uses the same sequence
    // number.
    auto chunk = [&](size_t i) { return std::vector<int>{fs[i][0], fs[i][1], fs[i][2], fs[i][3] | (fs[i][4] << 8), fs[i][5]}; };
    EXPECT_EQ(chunk(0), (std::vector<int>{0, 0, 0, 0, 30}));
    EXPECT_EQ(chunk(1), (std::vector<int>{0, 1, 0, 30, 30}));
    EXPECT_EQ(chunk(2), (std::vector<int>{0, 1, 0, 30, 30})) << "a stale acknowledgement repeats the chunk";
    EXPECT_EQ(chunk(3), (std::vector<int>{0, 2, 1, 60, 5}));
    EXPECT_EQ(chunk(4), (std::vector<int>{0, 2, 1, 60, 5})) << "after the mode switch, the same chunk";
    EXPECT_EQ(fs[0].size(), 30u + 7);
    EXPECT_EQ(fs[3].size(), 5u + 7);
    EXPECT_EQ(std::count(r.requests.begin(), r.requests.end(), Bytes{A, 4, 0x83}), 1);
    // The sequence numbers of the fetches go on from those of the chunks, and the last two bytes
    // are the offset: 0 first, then 30.
    EXPECT_EQ(fs[5], (Bytes{2, 3, 0, 0}));
    EXPECT_EQ(fs[6], (Bytes{2, 4, 30, 0}));
    EXPECT_EQ(log.Count("CKxNetDeviceKXS::OnEvtFSFindFirst: ALPHA.TXT"), 1);
    // The walk goes on with find-next on the same handle.
    ASSERT_GE(fs.size(), 8u);
    // The new exchange starts again at sequence 0. It fits in one chunk: a record of type 7 and
    // length 7 with the handle 9 from the reply.
    EXPECT_EQ(fs[7], (Bytes{0, 0, 1, 0, 0, 7, 7, 7, 0, 9, 0, 0, 0, 0}));
}

// Empty reply chunks that never end the reply are no progress.
TEST(KxsTransfer, EmptyFileSystemReplyChunksEndTheExchange)
{
    Rig r;
    r.Connect();
    r.answer = [](const Bytes& p) -> Bytes {
        if (p[1] != 23)
            return DefaultAnswer(p);
        if (p[2] == 0) // a request chunk: acknowledged
            return {A, 23, 1, 0, p[3]};
        // Sequence and offset are right, but the chunk has no data and is not marked as the last.
        // The driver would ask for the same offset again for ever, so only the turn limit ends the
        // exchange.
        return {A, 23, 3, 0, p[3], 0, p[4], p[5], 0, 0}; // fetch: nothing, not the last
    };
    BYTE req[KXS::FS_BUFFER] = {7, 7, 0};
    ASSERT_EQ(r.dev.CmdFSCommand(req, static_cast<int>(sizeof(req))), 1);
    r.Turns(CKxDeviceKXS::kTurnLimit + 2);
    auto err = Rig::Only(r.Events(), EVT_COMMAND_ERROR);
    ASSERT_EQ(err.size(), 1u);
    EXPECT_EQ(err[0].Int(), M::CMD_FS_COMMAND);
    EXPECT_EQ(err[0].Text(), "NO RESPONSE");
    EXPECT_TRUE(r.dev.IsReady());
}

TEST(KxsTransfer, FileSystemRequestLengthIsBounded)
{
    Rig r;
    Bytes req(600, 0);
    // The length is read from bytes 1 and 2: 0x58 and 0x02 make 600, which is too long for a
    // record. The value 2 tried next is less than the three bytes of type and length.
    req[0] = 6, req[1] = 0x58, req[2] = 0x02; // 600
    EXPECT_EQ(r.dev.CmdFSCommand(req.data(), 600), 0);
    req[1] = 2, req[2] = 0;
    EXPECT_EQ(r.dev.CmdFSCommand(req.data(), 600), 0);
    // A stated length within the record limit but past the caller's buffer is not read.
    req[1] = 40;
    // The record states 40 bytes while the caller gives 39. With a size of 2 the length field
    // itself is incomplete, and a null pointer is refused whatever the size.
    EXPECT_EQ(r.dev.CmdFSCommand(req.data(), 39), 0);
    EXPECT_EQ(r.dev.CmdFSCommand(req.data(), 2), 0);
    EXPECT_EQ(r.dev.CmdFSCommand(nullptr, 600), 0);
    const auto errors = Rig::Only(r.Events(), EVT_COMMAND_ERROR);
    ASSERT_EQ(errors.size(), 5u);
    for (const auto& e : errors)
        EXPECT_EQ(e.Text(), "BAD ARGUMENTS");
    // The same record is accepted once the buffer holds all 40 bytes, so the refusals above came
    // from the length alone.
    EXPECT_EQ(r.dev.CmdFSCommand(req.data(), 40), 1);
}

TEST(KxsTransfer, EmptyFileUpload)
{
    char dir[] = "/tmp/ovra-kxs-up-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string file = std::string(dir) + "/empty.bin";
    FILE* f = std::fopen(file.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    Rig r;
    r.Connect();
    r.dev.SetUploadFolder(dir);
    int mode = 1;
    std::vector<Bytes> up;
    r.answer = [&](const Bytes& p) -> Bytes {
        if (p[1] == 4) {
            mode = p[2] & 0x0F;
            return {A, 4, static_cast<BYTE>(mode)};
        }
        if (p[1] == 5) {
            up.push_back(p);
            // Until mode 4 is set the sensor answers with bit 7. The first name packet is
            // therefore lost, and the driver sends it again after the switch as up[1].
            if (mode != 4)
                return {A, 5, 0x80};
            // Returns bits 2 to 5 of the request, its sequence number, as the acknowledgement: the
            // closing packet 4 | 3 is acknowledged with 4.
            return {A, 5, static_cast<BYTE>(p[2] & 0x3C)};
        }
        return DefaultAnswer(p);
    };
    ASSERT_EQ(r.dev.CmdGetFile("empty.bin", "REMOTE.BIN"), 1);
    r.Turns(6);
    ASSERT_GE(up.size(), 3u);
    EXPECT_EQ(up[1], (Bytes{A, 5, 1, 10, 'R', 'E', 'M', 'O', 'T', 'E', '.', 'B', 'I', 'N'}));
    // The name is followed directly by the closing packet, with no data packet between them, since
    // the file is empty.
    EXPECT_EQ(up[2], (Bytes{A, 5, 4 | 3, 0}));
    auto ev = r.Events();
    auto progress = Rig::Only(ev, M::EVT_GET_FILE_PROGRESS);
    ASSERT_EQ(progress.size(), 1u);
    // An empty file leaves nothing to measure progress by, so the single progress event is 100.
    EXPECT_EQ(progress[0].Int(), 100);
    auto done = Rig::Only(ev, M::EVT_GET_FILE);
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].args, (Bytes{2}));
    // The file goes first, because rmdir removes only an empty folder.
    std::remove(file.c_str());
    rmdir(dir);
}

// The local file of an upload as a FIFO, a folder or a device: refused at once with its
// reason and the upload ends failed; the line thread is never held in open().
TEST(KxsTransfer, AnUploadFileThatIsNoFileEndsTheUploadFailed)
{
    plat::TempDir dir;
    for (const kit::FileKind& k : kit::MakeFileKinds(dir.Path(), "up.bin", {})) {
        SCOPED_TRACE(k.kind);
        CKxLogCapture log(0);
        Rig r;
        r.Connect();
        // The device takes the folder and the bare file name separately; a name with a path in it
        // is refused by the poster.
        const size_t slash = k.path.find_last_of('/');
        r.dev.SetUploadFolder(k.path.substr(0, slash));
        int mode = 1;
        r.answer = [&](const Bytes& p) -> Bytes {
            if (p[1] == 4) {
                mode = p[2] & 0x0F;
                return {A, 4, static_cast<BYTE>(mode)};
            }
            if (p[1] == 5)
                return mode != 4 ? Bytes{A, 5, 0x80} : Bytes{A, 5, static_cast<BYTE>(p[2] & 0x3C)};
            return DefaultAnswer(p);
        };
        ASSERT_EQ(r.dev.CmdGetFile(k.path.substr(slash + 1).c_str(), "REMOTE.BIN"), 1);
        ASSERT_TRUE(kit::ReturnsWithoutWaiting(k, [&] { r.Turns(6); }));
        const auto done = Rig::Only(r.Events(), M::EVT_GET_FILE);
        ASSERT_EQ(done.size(), 1u);
        // Result 2 is a finished upload and 1 a failed one. Both arrive as the same event, so a
        // caller has to look at the value.
        EXPECT_EQ(done[0].args, (Bytes{static_cast<BYTE>(k.regular ? 2 : 1)}));
        const std::string kind = k.kind;
        // The reason has to reach the log, because the event says only that the upload failed.
        if (!k.regular) {
            EXPECT_TRUE(log.Has("cannot open", kind == "missing"  ? "No such file"
                                                : kind == "folder" ? "a folder, not a file"
                                                                   : "not a regular file"));
        }
    }
}

TEST(KxsTransfer, EmptyCalibrationTableCarriesTheSensorsIndex)
{
    Rig r;
    r.Connect();
    r.answer = [](const Bytes& p) -> Bytes {
        // The sensor answers for table 1, whatever was asked, with no items.
        return p[1] == 32 ? Bytes{A, 32, 1, 4, 8, p[5], 0} : DefaultAnswer(p);
    };
    r.Push(M::CMD_GET_CALIBRATION_TABLE, IntArgs({0}));
    r.Turns(2);
    auto got = Rig::Only(r.Events(), M::EVT_GET_CALIBRATION_TABLE);
    ASSERT_EQ(got.size(), 1u);
    Bytes gb = {M::EVT_GET_CALIBRATION_TABLE};
    gb.insert(gb.end(), got[0].args.begin(), got[0].args.end());
    KXS_CALIBRATION_TABLE back;
    // A value that neither side uses, so finding 1 afterwards proves that the decoder wrote the
    // index.
    back.nIndex = 7;
    ASSERT_EQ(KxsDecodeCalPayload(gb.data(), static_cast<int>(gb.size()), back), 1);
    EXPECT_EQ(back.nIndex, 1);
    EXPECT_EQ(back.GetCount(), 0);
    EXPECT_TRUE(r.dev.IsReady());
}

// Reply records reach the operation of their type; unknown types get the whole record.
TEST(KxsTransfer, FileSystemRepliesByType)
{
    // Records which callback each reply reaches. It needs no device or line, since sorting replies
    // by type is done in the base class.
    struct Client : CKxFileSystemClient
    {
        std::vector<std::string> calls;
        int handle = 0;
        std::string name;
        const BYTE* other = nullptr;
        int CmdFSCommand(const BYTE*, int) override { return 1; }
        void OnEvtFSCreateFile(BYTE, int) override { calls.push_back("create"); }
        void OnEvtFSReadFile(BYTE, BYTE, const BYTE*) override { calls.push_back("read"); }
        void OnEvtFSWriteFile(BYTE, BYTE) override { calls.push_back("write"); }
        void OnEvtFSCloseFile(BYTE) override { calls.push_back("close"); }
        void OnEvtFSFindFirst(BYTE status, int h, const BYTE* entry) override
        {
            calls.push_back("first" + std::to_string(status));
            handle = h;
            name = reinterpret_cast<const char*>(entry + 21);
        }
        void OnEvtFSFindNext(BYTE, const BYTE*) override { calls.push_back("next"); }
        void OnEvtFSFindClose(BYTE) override { calls.push_back("findclose"); }
        void OnEvtFS14(BYTE) override { calls.push_back("14"); }
        void OnEvtFS15(BYTE) override { calls.push_back("15"); }
        void OnEvtFS9(BYTE) override { calls.push_back("9"); }
        void OnEvtFS10(BYTE, const BYTE*) override { calls.push_back("10"); }
        void OnEvtFS11(BYTE) override { calls.push_back("11"); }
        void OnEvtFS12(BYTE) override { calls.push_back("12"); }
        void OnEvtFS13(BYTE) override { calls.push_back("13"); }
        void OnEvtFSOther(const BYTE* reply) override
        {
            calls.push_back("other");
            other = reply;
        }
    } c;
    BYTE reply[551] = {};
    reply[0] = 6, reply[1] = 40, reply[3] = 0;
    reply[4] = 0x78, reply[5] = 0x56, reply[6] = 0x34, reply[7] = 0x12;
    // Only the five letters are copied; the zero that ends the name comes from the cleared buffer.
    std::memcpy(reply + 8 + 21, "B.TXT", 5);
    c.OnFSReply(reply, 551);
    ASSERT_EQ(c.calls, (std::vector<std::string>{"first0"}));
    // The handle is read low byte first, so 78 56 34 12 gives 0x12345678.
    EXPECT_EQ(c.handle, 0x12345678);
    EXPECT_EQ(c.name, "B.TXT");
    reply[0] = 42;
    c.OnFSReply(reply, 551);
    ASSERT_EQ(c.calls.back(), "other");
    // Compares pointers and not contents: the handler of an unknown type gets the start of the
    // record, with type and length still in front.
    EXPECT_EQ(c.other, reply) << "the whole record";
}

// The sensor's error packet ends each transfer with its two codes.
TEST(KxsTransfer, ErrorPacketsEndTheTransfer)
{
    struct Case
    {
        int code;
        int wire;
        const char* text;
    };
    const Case cases[] = {
        {M::CMD_GET_HZ_DATA, 30, "GET HZ DATA ERROR (3,4)"},
        {M::CMD_SET_HZ_DATA, 31, "SET HZ DATA ERROR(3,4)"},
        {M::CMD_GET_CALIBRATION_TABLE, 32, "GET CALIBRATION ERROR (3,4)"},
        {M::CMD_SET_CALIBRATION_TABLE, 33, "SET CALIBRATION ERROR (3,4)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Rig r;
        r.Connect();
        const int wire = c.wire;
        r.answer = [wire](const Bytes& p) -> Bytes {
            if (p[1] != wire)
                return DefaultAnswer(p);
            // The two families count length differently. For hidden zones the 2 covers only the
            // two codes after the header, while for calibration the 5 covers the length byte
            // itself, the type, the sequence and the two codes.
            if (wire <= 31) // hidden zones: length after the header, type, sequence
                return {A, static_cast<BYTE>(wire), 2, 255, p[4], 3, 4};
            return {A, static_cast<BYTE>(wire), p[2], 5, 255, p[5], 3, 4}; // calibration: whole length
        };
        Bytes block;
        if (c.code == M::CMD_SET_HZ_DATA) {
            KXS_HZ_ARRAY a;
            // An empty array is enough, as the sensor refuses the first packet.
            block = KxsEncodeHzPayload(c.code, a);
        } else if (c.code == M::CMD_SET_CALIBRATION_TABLE) {
            KXS_CALIBRATION_TABLE t;
            block = KxsEncodeCalPayload(c.code, t);
        }
        // Reads take only a head number. Writes need an encoded block, passed without its first
        // byte because Push adds the code itself.
        if (block.empty())
            r.Push(c.code, IntArgs({0}));
        else
            r.Push(c.code, Bytes(block.begin() + 1, block.end()));
        r.Turn();
        auto err = Rig::Only(r.Events(), EVT_COMMAND_ERROR);
        ASSERT_EQ(err.size(), 1u);
        EXPECT_EQ(err[0].Int(), c.code);
        // The texts are compared exactly, including the missing space in the hidden-zone write
        // message.
        EXPECT_EQ(err[0].Text(), c.text);
        EXPECT_TRUE(r.dev.IsReady());
    }
}

// Record answers reach the requester byte for byte; a set answer also turns the
// sensor to study mode, and a short one is ignored while the request stays.
TEST(KxsDriver, RecordAnswers)
{
    KXS_CAMERA_PARAMETERS cam = {1, 0x0302, 4, 0x0605};
    KXS_RELAY_PARAMETERS relay = {7, 0, 0x0908};
    BYTE volt = 0x42;
    WORD lrf = 0xBEEF;
    struct Case
    {
        const char* name;
        std::function<int(CKxNetDeviceKXS&)> post;
        int wire;
        Bytes data;
        int event;
        bool set;
    };
    const Case cases[] = {
        {"get camera", [](CKxNetDeviceKXS& d) { return d.CmdGetCameraParameters(); }, 18, {1, 2, 3, 4, 5, 6},
         M::EVT_GET_CAMERA_PARAMETERS, false},
        {"set camera", [&](CKxNetDeviceKXS& d) { return d.CmdSetCameraParameters(&cam); }, 19, {1, 2, 3, 4, 5, 6},
         M::EVT_SET_CAMERA_PARAMETERS, true},
        {"get relay", [](CKxNetDeviceKXS& d) { return d.CmdGetRelayParameters(); }, 21, {7, 0, 8, 9},
         M::EVT_GET_RELAY_PARAMETERS, false},
        {"set relay", [&](CKxNetDeviceKXS& d) { return d.CmdSetRelayParameters(&relay); }, 22, {7, 0, 8, 9},
         M::EVT_SET_RELAY_PARAMETERS, true},
        {"get voltage parameter", [](CKxNetDeviceKXS& d) { return d.CmdGetVoltageParameters(); }, 28, {0x42},
         M::EVT_GET_VOLTAGE_PARAMETERS, false},
        {"set voltage parameter", [&](CKxNetDeviceKXS& d) { return d.CmdSetVoltageParameters(&volt); }, 29, {0x42},
         M::EVT_SET_VOLTAGE_PARAMETERS, true},
        {"get LRF disable", [](CKxNetDeviceKXS& d) { return d.CmdGetLRFDisable(); }, 34, {0xEF, 0xBE},
         M::EVT_GET_LRF_DISABLE, false},
        {"set LRF disable", [&](CKxNetDeviceKXS& d) { return d.CmdSetLRFDisable(&lrf); }, 35, {0xEF, 0xBE},
         M::EVT_SET_LRF_DISABLE, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig r;
        r.Connect();
        // Connecting has left the device in mode 2, and an unchanged mode sends no event. Starting
        // from mode 1 makes the switch after a set answer visible; the event of this change is
        // drained before the request is posted.
        r.dev.SetOperationMode(1);
        r.Events();
        ASSERT_EQ(c.post(r.dev), 1);
        Bytes full = {A, static_cast<BYTE>(c.wire)};
        for (BYTE b : c.data)
            full.push_back(b);
        // The complete answer without its last byte: it must bring no event and leave the request
        // active.
        Bytes reply(full.begin(), full.begin() + static_cast<long>(full.size()) - 1); // one byte short
        r.answer = [&](const Bytes& p) -> Bytes { return p[1] == c.wire ? reply : DefaultAnswer(p); };
        r.Turn();
        EXPECT_TRUE(Rig::Only(r.Events(), c.event).empty());
        EXPECT_FALSE(r.dev.IsReady());
        // The lambda reads reply by reference, so this assignment alone makes the next turn
        // receive the complete record.
        reply = full;
        r.Turn();
        auto all = r.Events();
        auto ev = Rig::Only(all, c.event);
        ASSERT_EQ(ev.size(), 1u);
        EXPECT_EQ(ev[0].args, c.data);
        EXPECT_TRUE(r.dev.IsReady());
        // A set answer brings one mode event and a get answer none, so reading a record does not
        // disturb the mode.
        EXPECT_EQ(Rig::Only(all, M::EVT_OPERATION_MODE).size(), c.set ? 1u : 0u);
    }
}
