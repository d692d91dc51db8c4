/*
 * Tests the video matrix support in three layers: the 12-byte frame codec, the request script of
 * one matrix, and a whole line talking to a simulated matrix over a pty. The script is driven by
 * hand, taking a request with BuildRequest and handing the answer, or an empty one for silence, to
 * ParseReply. A script step yields either a frame to send or a pause, and routes read back reach
 * the owner through OnSwitched. In the line tests the same calls come from the line while the test
 * thread polls, so the recording owner locks its list and the model is reached through the
 * harness.
 */
#include "core/base/KxLogCapture.h"
#include "devices/SocketVM.h"
#include "devices/tests/SiteFake.h"
#include "platform/ModemLines.h"
#include "tests/kit/PtyPair.h"
#include "tests/kit/SimHarness.h"
#include "tests/kit/Waits.h"
#include "tools/sim/vm/SimVideoMatrix.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <vector>

KX_BUILD_STAMP();

namespace {

using kit::Bytes;
using Route = std::pair<int, int>; // input, output

class RecordingMatrix : public IDeviceVMOwner
{
public:
    // Called once per output on a route read-back; an input of -1 stands for a value that is no
    // input of the matrix.
    void OnSwitched(int input, int output) override
    {
        std::lock_guard<std::mutex> g(m_mutex);
        m_routes.emplace_back(input, output);
    }
    std::vector<Route> Routes() const
    {
        std::lock_guard<std::mutex> g(m_mutex);
        return m_routes;
    }
    bool Has(Route r) const
    {
        // Searches a copy, so the mutex is not held during the search and is not taken twice.
        const auto all = Routes();
        return std::find(all.begin(), all.end(), r) != all.end();
    }
    void Clear()
    {
        std::lock_guard<std::mutex> g(m_mutex);
        m_routes.clear();
    }

private:
    mutable std::mutex m_mutex;
    std::vector<Route> m_routes;
};

// BuildFrame gets a bare pointer without a length, so data has to bring the four bytes that a
// frame carries at offsets 6 to 9.
Bytes Frame(BYTE command, uint16_t address, std::vector<BYTE> data)
{
    Bytes f(vm::kFrameSize);
    vm::BuildFrame(command, address, data.data(), f.data());
    return f;
}

// ---- codec ----

TEST(MatrixCodec, GoldenRouteFrame)
{
    // Input 3 sits in the second data byte because the position is the output, here 1, and the
    // other outputs carry 0x3F. The twelve bytes add up to 512, which is 0 in the low byte.
    EXPECT_EQ((Bytes{0x0C, 0x14, 0x00, 0x00, 0x01, 0x00, 0x3F, 0x03, 0x3F, 0x3F, 0x2C, 0xF3}),
              Frame(0x14, 1, {0x3F, 0x03, 0x3F, 0x3F}));
    const Bytes f = Frame(0x95, 0x0102, {0, 0, 0, 0});
    // The address travels low byte first: 0x0102 becomes 02 01.
    EXPECT_EQ(0x02, f[4]);
    EXPECT_EQ(0x01, f[5]);
}

TEST(MatrixCodec, RepliesAreCheckedWhole)
{
    const Bytes good = Frame(0x95, 2, {1, 2, 3, 9});
    struct Case
    {
        const char* name;
        Bytes frame;
        int ok;
    };
    // Changes one byte of a valid frame and leaves the check byte as it was, so each such case
    // fails for a single reason.
    auto with = [&](size_t at, BYTE v) {
        Bytes b = good;
        b[at] = v;
        return b;
    };
    const Case cases[] = {
        {"good", good, 1},
        {"start mark", with(0, 0x0D), 0},
        {"end mark", with(11, 0xF2), 0},
        {"check byte", with(10, static_cast<BYTE>(good[10] + 1)), 0},
        {"data changed", with(7, 7), 0},
        {"other matrix", Frame(0x95, 1, {1, 2, 3, 9}), 0},
        {"short", Bytes(good.begin(), good.end() - 1), 0},
    };
    for (const Case& c : cases) {
        BYTE cmd = 0, data[4] = {};
        EXPECT_EQ(c.ok, vm::ReadReply(c.frame.data(), static_cast<int>(c.frame.size()), 2, &cmd, data)) << c.name;
    }
    BYTE cmd = 0, data[4] = {};
    ASSERT_EQ(1, vm::ReadReply(good.data(), 12, 2, &cmd, data));
    EXPECT_EQ(0x15, cmd); // bit 7 dropped
    EXPECT_EQ(9, data[3]);
}

// ---- the script engine, as pure code ----

struct Request
{
    // The -1 values cannot be mistaken for a kind or delay that the tests expect, so a field
    // BuildRequest leaves alone shows up.
    int result = 0, kind = -1, delay = -1;
    Bytes frame;
};

Request Next(CDeviceVMs& m)
{
    Request r;
    r.frame.resize(vm::kFrameSize);
    r.result = m.BuildRequest(r.frame.data(), &r.delay, &r.kind);
    return r;
}

// An empty b plays a matrix that did not answer in time.
int ParseBytes(CDeviceVMs& m, const Bytes& b)
{
    return m.ParseReply(b.data(), static_cast<int>(b.size()));
}

struct MatrixScript : ::testing::Test
{
    CDeviceVMs m;
    RecordingMatrix owner;
    void SetUp() override
    {
        CKxLogCapture::Silence();
        m.SetAddress(1);
        m.SetOwner(&owner);
    }
    // Runs the initialisation script with a matrix that answers.
    void Initialise()
    {
        // The order is fixed: configure, pause, read the routes, pause. The script counts as
        // finished once the last pause has been handed out.
        Request r = Next(m);
        ASSERT_EQ(vm::CMD_CONFIGURE, r.frame[1]);
        ParseBytes(m, Frame(0x81, 1, {8, 4, 0, 0}));
        ASSERT_EQ(CDeviceVMs::REQUEST_WAIT, Next(m).kind);
        r = Next(m);
        ASSERT_EQ(vm::CMD_READ_ROUTES, r.frame[1]);
        ASSERT_EQ(1, ParseBytes(m, Frame(0x95, 1, {0x3F, 0x3F, 0x3F, 0x3F})));
        ASSERT_EQ(CDeviceVMs::REQUEST_WAIT, Next(m).kind);
        ASSERT_FALSE(m.IsScriptRunning());
        // The read-back above has reported four outputs to the owner; they are dropped so that a
        // test sees just its own routes.
        owner.Clear();
    }
};

TEST_F(MatrixScript, InitialiseConfiguresThenReadsBack)
{
    Request r = Next(m);
    ASSERT_EQ(1, r.result);
    EXPECT_EQ(CDeviceVMs::REQUEST_FRAME, r.kind);
    EXPECT_EQ(Frame(0x00, 1, {0, 0, 0, 0}), r.frame);
    EXPECT_EQ(1, ParseBytes(m, {})); // configuring succeeds whatever came back
    r = Next(m);
    EXPECT_EQ(CDeviceVMs::REQUEST_WAIT, r.kind);
    // The matrix gets 50 ms after a configure frame, against 30 ms after a read.
    EXPECT_EQ(50, r.delay);
    r = Next(m);
    EXPECT_EQ(Frame(0x95, 1, {0, 0, 0, 0}), r.frame);
    // The configuration reply is kept for the next configure frame.
    EXPECT_EQ(1, ParseBytes(m, Frame(0x81, 1, {8, 4, 2, 1})));
    // Any valid reply ends the read step, even this one with the configure code, so the closing
    // pause follows and not another try.
    EXPECT_EQ(30, Next(m).delay);
    EXPECT_FALSE(m.IsScriptRunning());
    EXPECT_EQ(0, Next(m).result);
    m.CmdInit();
    // The first configure frame carried zeros; this one sends back the four bytes of the stored
    // reply.
    EXPECT_EQ(Frame(0x00, 1, {8, 4, 2, 1}), Next(m).frame);
}

TEST_F(MatrixScript, SetRouteSendsTheRouteFrameThenReads)
{
    Initialise();
    ASSERT_EQ(1, m.SetRoute(3, 1));
    Request r = Next(m);
    EXPECT_EQ((Bytes{0x0C, 0x14, 0x00, 0x00, 0x01, 0x00, 0x3F, 0x03, 0x3F, 0x3F, 0x2C, 0xF3}), r.frame);
    EXPECT_EQ(1, ParseBytes(m, {}));
    r = Next(m);
    // No pause comes between setting and reading back, unlike after configuring.
    EXPECT_EQ(CDeviceVMs::REQUEST_FRAME, r.kind);
    EXPECT_EQ(vm::CMD_READ_ROUTES, r.frame[1]);
    EXPECT_EQ(1, ParseBytes(m, Frame(0x95, 1, {0x3F, 3, 9, 8})));
    // Reported in output order; 9 and 8 are no inputs of an 8-input matrix.
    EXPECT_EQ((std::vector<Route>{{-1, 0}, {3, 1}, {-1, 2}, {-1, 3}}), owner.Routes());
}

TEST_F(MatrixScript, SilentMatrixIsAskedFourTimesThenTheScriptRestarts)
{
    Initialise();
    m.SetRoute(2, 0);
    ASSERT_EQ(vm::CMD_SET_ROUTES, Next(m).frame[1]);
    ParseBytes(m, {});
    std::vector<int> kinds;
    for (int i = 0; i < 8; ++i) {
        Request r = Next(m);
        // Folds both kinds of request into one list: a pause adds its delay, 30, and a frame its
        // command byte, 0x95, so the two cannot be confused.
        kinds.push_back(r.kind == CDeviceVMs::REQUEST_WAIT ? r.delay : r.frame[1]);
        if (r.kind == CDeviceVMs::REQUEST_FRAME) {
            EXPECT_EQ(0, ParseBytes(m, {}));
        }
    }
    // Eight requests are four tries, each a read frame followed by its pause.
    EXPECT_EQ((std::vector<int>{0x95, 30, 0x95, 30, 0x95, 30, 0x95, 30}), kinds);
    // From its first step again: the route frame once more.
    EXPECT_EQ(vm::CMD_SET_ROUTES, Next(m).frame[1]);
}

TEST_F(MatrixScript, LateOrForeignRepliesFailTheStep)
{
    Initialise();
    m.CmdGetRoutes();
    ASSERT_EQ(vm::CMD_READ_ROUTES, Next(m).frame[1]);
    EXPECT_EQ(0, ParseBytes(m, Frame(0x95, 2, {1, 1, 1, 1}))); // the previous matrix's
    Bytes bad = Frame(0x95, 1, {1, 1, 1, 1});
    bad[10] ^= 1;
    // Takes the pause that follows the failed try; the request after it is the second read.
    Next(m);
    ASSERT_EQ(vm::CMD_READ_ROUTES, Next(m).frame[1]);
    EXPECT_EQ(0, ParseBytes(m, bad));
    EXPECT_TRUE(owner.Routes().empty());
}

// ---- the line ----

TEST(MatrixLine, AttachLimitsAndAddresses)
{
    CKxLogCapture::Silence();
    devtest::FakeSite site;
    CSocketVM line;
    // A failed creation still leaves one event for the operator, and the line object stays usable
    // for attaching devices below.
    EXPECT_EQ(0, line.Create(&site, "/nonexistent/ttyV"));
    auto events = site.Drain();
    ASSERT_EQ(1u, events.size());
    EXPECT_EQ("Can't create video matrix line", std::string(GetEventText(events[0])));
    EXPECT_EQ(0x0000FFu, events[0].color);
    EXPECT_EQ(0, line.IsCreated());
    std::vector<std::unique_ptr<CDeviceVMs>> ms;
    for (int i = 0; i < 128; ++i)
        ms.push_back(std::make_unique<CDeviceVMs>());
    EXPECT_EQ(1, line.AttachDevice(ms[0].get()));
    // A second attach of the same device is refused and uses up no address, so the next device
    // gets 2.
    EXPECT_EQ(0, line.AttachDevice(ms[0].get()));
    EXPECT_EQ(1, line.AttachDevice(ms[1].get()));
    EXPECT_EQ(1, ms[0]->GetAddress());
    EXPECT_EQ(2, ms[1]->GetAddress());
    EXPECT_EQ(&line, ms[0]->GetSocket());
    // Indexes 2 to 126 add 125 devices to the two attached, which fills the line at 127; the one
    // left over is refused.
    for (int i = 2; i < 127; ++i)
        ASSERT_EQ(1, line.AttachDevice(ms[static_cast<size_t>(i)].get()));
    EXPECT_EQ(0, line.AttachDevice(ms[127].get()));
    EXPECT_EQ(127, line.GetDeviceCount());
    // The device's destructor takes it off the line, so the line must still exist then; it is
    // declared before the vector and therefore outlives the devices.
    ms[5].reset(); // a matrix that goes first leaves the line
    EXPECT_EQ(126, line.GetDeviceCount());
}

struct MatrixOverPty : ::testing::Test
{
    kit::PtyPair pty;
    sim::CSimVideoMatrix model;
    kit::SimHarness harness{pty, model};
    devtest::FakeSite site;
    // The owners come before the devices and so outlive them. The line is local to each test and
    // is gone before the fixture's members are.
    RecordingMatrix owner1, owner2;
    CDeviceVMs m1, m2;

    void SetUp() override
    {
        ASSERT_TRUE(pty.IsValid());
        ASSERT_TRUE(harness.Start());
        m1.SetOwner(&owner1);
        m2.SetOwner(&owner2);
    }
    // Copies the frames inside WithModel, so a test can search them afterwards while the
    // simulation goes on.
    std::vector<Bytes> Frames()
    {
        std::vector<Bytes> f;
        harness.WithModel([&] { f = model.Frames(); });
        return f;
    }
};

TEST_F(MatrixOverPty, RoutesReachTheMatrixAndComeBack)
{
    CKxLogCapture log(0);
    CSocketVM line;
    ASSERT_EQ(1, line.Create(&site, pty.Path().c_str()));
    auto events = site.Drain();
    ASSERT_EQ(1u, events.size());
    EXPECT_EQ("Video matrix line created", std::string(GetEventText(events[0])));
    EXPECT_EQ(SOCKET_TYPE_VM, events[0].index);
    ASSERT_EQ(1, line.AttachDevice(&m1));
    ASSERT_EQ(1, line.AttachDevice(&m2));
    // Attaching woke the line: both initialise at once.
    ASSERT_TRUE(kit::EventuallyWithin(kit::kEventuallyMs, [&] { return owner1.Routes().size() >= 4 && owner2.Routes().size() >= 4; }));

    ASSERT_EQ(1, m1.SetRoute(3, 1));
    ASSERT_EQ(1, m2.SetRoute(7, 0));
    ASSERT_TRUE(kit::EventuallyWithin(kit::kEventuallyMs, [&] { return owner1.Has({3, 1}) && owner2.Has({7, 0}); }));
    const Bytes golden{0x0C, 0x14, 0x00, 0x00, 0x01, 0x00, 0x3F, 0x03, 0x3F, 0x3F, 0x2C, 0xF3};
    // Taken after the routes were reported, so the read-back frame looked for below is already
    // among them.
    const auto frames = Frames();
    auto at = std::find(frames.begin(), frames.end(), golden);
    ASSERT_NE(frames.end(), at);
    // The next frame for matrix 1 reads the routes back.
    auto next = std::find_if(at + 1, frames.end(), [](const Bytes& f) { return f[4] == 1; });
    ASSERT_NE(frames.end(), next);
    EXPECT_EQ(vm::CMD_READ_ROUTES, (*next)[1]);
    harness.WithModel([&] {
        EXPECT_EQ(3, model.Routes(1)[1]);
        EXPECT_EQ(7, model.Routes(2)[0]);
    });
    EXPECT_GT(line.GetSuccessCount(), 0);
    // RTS cannot be switched on a pty: said once, and the line went on.
    EXPECT_EQ(1, log.Count("CSocketVM::SetRts"));
}

TEST_F(MatrixOverPty, SilentMatrixComesBack)
{
    CKxLogCapture::Silence();
    CSocketVM line;
    ASSERT_EQ(1, line.Create(&site, pty.Path().c_str()));
    line.AttachDevice(&m1);
    ASSERT_TRUE(kit::EventuallyWithin(kit::kEventuallyMs, [&] { return owner1.Routes().size() >= 4; }));
    // Silence comes first, before the record is emptied and the route set, so that no answer to
    // the new route can slip in.
    harness.WithModel([&] { model.SetSilent(true); });
    const int64_t failures = line.GetFailureCount();
    owner1.Clear();
    m1.SetRoute(4, 2);
    // Four more failures are as many as the read tries of one pass through the script, after which
    // it starts again with the route frame.
    ASSERT_TRUE(kit::EventuallyWithin(kit::kEventuallyMs, [&] { return line.GetFailureCount() >= failures + 4; }));
    EXPECT_TRUE(owner1.Routes().empty());
    harness.WithModel([&] { model.SetSilent(false); });
    // The route arrives without another SetRoute, because the script keeps repeating it until a
    // read-back succeeds.
    ASSERT_TRUE(kit::EventuallyWithin(kit::kEventuallyMs, [&] { return owner1.Has({4, 2}); }));
    harness.WithModel([&] { EXPECT_EQ(4, model.Routes(1)[2]); });
}

TEST_F(MatrixOverPty, GarbageAndBrokenChecksAreNotTakenForRoutes)
{
    CKxLogCapture::Silence();
    CSocketVM line;
    ASSERT_EQ(1, line.Create(&site, pty.Path().c_str()));
    // Attaching wakes the line, so the fault has to be in place before it.
    harness.WithModel([&] { model.SetBadCheck(true); });
    line.AttachDevice(&m1);
    ASSERT_TRUE(kit::EventuallyWithin(kit::kEventuallyMs, [&] { return line.GetFailureCount() >= 4; }));
    EXPECT_TRUE(owner1.Routes().empty());
    // Both switches change within one call, so the model has no moment in which it could give a
    // good answer.
    harness.WithModel([&] {
        model.SetBadCheck(false);
        model.SetGarbage(true);
    });
    const int64_t failures = line.GetFailureCount();
    ASSERT_TRUE(kit::EventuallyWithin(kit::kEventuallyMs, [&] { return line.GetFailureCount() >= failures + 4; }));
    EXPECT_TRUE(owner1.Routes().empty());
    harness.WithModel([&] { model.SetGarbage(false); });
    ASSERT_TRUE(kit::EventuallyWithin(kit::kEventuallyMs, [&] { return owner1.Routes().size() >= 4; }));
}

// On lines that can switch RTS, it is up for each frame and down before the answer.
TEST_F(MatrixOverPty, RtsIsUpForTheFrameAndDownForTheAnswer)
{
    CKxLogCapture::Silence();
    // The port and its modem lines are declared before the line that uses them, so they are
    // destroyed after it.
    CConnectionRS232 port;
    plat::FakeModemLines lines;
    ASSERT_EQ(1, port.Open(pty.Path().c_str(), 9600, 8, KX_NOPARITY, KX_ONESTOPBIT, 2048, 2048));
    port.SetModemLines(&lines);
    CSocketVM line;
    ASSERT_EQ(1, line.CreateOn(&site, &port));
    line.AttachDevice(&m1);
    ASSERT_TRUE(kit::EventuallyWithin(kit::kEventuallyMs, [&] { return owner1.Routes().size() >= 4; }));
    // Closing first makes the journal final, so the last RTS state in it is the one the line
    // leaves behind.
    line.Close();
    const auto journal = lines.Journal();
    int writes = 0;
    bool up = false;
    for (size_t i = 0; i < journal.size(); ++i) {
        const std::string& s = journal[i];
        if (s == "RTS on")
            up = true;
        else if (s == "RTS off")
            up = false;
        else if (s == "write") {
            EXPECT_TRUE(up) << i;
            ++writes;
        } else if (s == "drain") {
            // Makes sure there is a next entry before it is read. RTS may fall only after the
            // drain, when the frame has gone out, and nothing may come between the two.
            ASSERT_LT(i + 1, journal.size());
            EXPECT_EQ("RTS off", journal[i + 1]);
        }
    }
    // Four reported routes need at least two frames, the configure and the read.
    EXPECT_GE(writes, 2);
    EXPECT_FALSE(up);
}

} // namespace
