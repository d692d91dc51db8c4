// The whole road from the wire up: the simulated sensor behind a pty, the multi-drop
// line thread polling it, the KXS net device, and the events its parent receives.
#include "drivers/kxs/KxNetDeviceKXS.h"
#include "core/base/KxLogCapture.h"
#include "drivers/md/KxNetSocketMD.h"
#include "platform/Clock.h"
#include "tests/kit/PtyPair.h"
#include "tests/kit/SimHarness.h"
#include "tools/sim/kxs/SimKxsSensor.h"
#include "tests/kit/Waits.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

namespace {

using Bytes = std::vector<BYTE>;
using M = CKxNetMessageKXS;

// A message taken off the parent's queue, split into its code and the argument bytes that follow
// it. A message of one byte leaves args empty.
struct Event
{
    int code = -1;
    Bytes args;
    // The offset is in bytes, not in ints. With fewer than four bytes left it gives 0, so an event
    // without arguments reads the same as one carrying 0.
    int Int(int at = 0) const
    {
        int v = 0;
        if (static_cast<size_t>(at) + 4 <= args.size())
            std::memcpy(&v, args.data() + at, 4);
        return v;
    }
};

class KxsSimLine : public testing::Test
{
protected:
    CKxLogCapture log; // first in, last out: the line thread logs until TearDown
    kit::PtyPair pty;
    sim::CSimKxsSensor model{5};
    // Built from pty and model, so both must stay declared above it: members are constructed in
    // this order and destroyed in reverse.
    kit::SimHarness sim{pty, model};
    CKxNetSocketMD line;
    CKxNetObject parent;
    CKxNetDeviceKXS dev;

    // Starts the simulator and links the device to its parent but leaves the line closed, so a
    // test can still prepare the model before the first poll. The bus address must equal the one
    // given to the model above.
    void SetUp() override
    {
        ASSERT_TRUE(pty.IsValid());
        ASSERT_TRUE(sim.Start());
        dev.SetBusAddress(5);
        ASSERT_EQ(parent.LinkChild(&dev), 1);
    }
    // Called by each test once its model, files or folder are ready, because polling can begin
    // from here on.
    void StartLine()
    {
        ASSERT_EQ(line.Open(pty.Path().c_str(), 9600, 0, 0), 1);
        ASSERT_EQ(line.LinkDevice(&dev), 1);
    }
    // The line goes first, while the device it polls and the simulated sensor behind the pty still
    // exist.
    void TearDown() override
    {
        line.Close();
        line.UnlinkDevice(nullptr);
        sim.Stop();
    }

    // Waits (real time) for the first event of the code that satisfies the check;
    // every event seen goes into seen.
    bool WaitFor(int code, int timeoutMs, Event* out = nullptr, const std::function<bool(const Event&)>& check = {})
    {
        // A monotonic clock keeps the time-out right even if the system time is changed during a
        // run.
        const int64_t end = plat::GetClock().MonotonicMs() + timeoutMs;
        CKxNetMessage m;
        while (plat::GetClock().MonotonicMs() < end) {
            // A match returns at once and leaves later messages queued for the next call, so two
            // calls in a row find two successive targets. Events passed over on the way are gone
            // from the queue and can only be found through Count.
            while (parent.PopMessage(m)) {
                Event e;
                e.code = m.GetCode();
                // Byte 0 is the code, so the arguments start at byte 1.
                if (m.GetSize() > 1)
                    e.args.assign(m.GetData() + 1, m.GetData() + m.GetSize());
                seen.push_back(e);
                if (e.code == code && (!check || check(e))) {
                    if (out)
                        *out = e;
                    return true;
                }
            }
            // Sleeps for 20 ms at most, so the deadline is checked again even when nothing
            // arrives.
            parent.GetMessageEvent()->Wait(20);
        }
        return false;
    }
    // Looks only at events that WaitFor has already popped, the matching one included. An event
    // with fewer than four argument bytes counts as value 0.
    int Count(int code, int value) const
    {
        int n = 0;
        for (const auto& e : seen)
            n += (e.code == code && e.Int() == value) ? 1 : 0;
        return n;
    }
    void Send(int code, const void* args, int length)
    {
        M msg;
        msg.Build(code, args, length);
        msg.SetSource(parent.GetID());
        msg.SetDestination(dev.GetID());
        dev.PushMessage(msg);
    }
    // For encoded payloads whose first byte is already the message code. The block must not be
    // empty.
    void SendBlock(const std::vector<BYTE>& block)
    {
        M msg;
        msg.Build(block[0], block.data() + 1, static_cast<int>(block.size()) - 1);
        msg.SetSource(parent.GetID());
        dev.PushMessage(msg);
    }

    // Never cleared within a test, so counts cover everything popped since the test began.
    std::vector<Event> seen;
};

// The event must carry at least sizeof(KXS_TARGET) argument bytes.
KXS_TARGET TargetOf(const Event& e)
{
    KXS_TARGET t{};
    std::memcpy(&t, e.args.data(), sizeof(t));
    return t;
}

} // namespace

TEST(KxsScenario, Parses)
{
    std::vector<sim::KxsScenarioStep> steps;
    std::string error;
    ASSERT_TRUE(sim::ParseKxsScenario("# a walk\n"
                                      "at 2.0 s target at 45 deg 0.30 of range\n"
                                      "at 2500 ms target at 120 deg 0.5 of range head 1 wide width 7 for 1 s\n"
                                      "at 3 s silence\nat 6 s resume\nat 7 s garbage for 0.5 s\n"
                                      "at 8 s wrong-mode 3\nat 9 s slow 300 ms\nat 10 s fast\n",
                                      steps, error))
        << error;
    // Nine lines give eight steps, as the comment line adds none. The indexes below follow the
    // text: 4 is garbage, 5 wrong-mode, 6 slow.
    ASSERT_EQ(steps.size(), 8u);
    EXPECT_EQ(steps[0].atMs, 2000);
    EXPECT_DOUBLE_EQ(steps[0].angle, 45.0);
    EXPECT_DOUBLE_EQ(steps[0].distance, 0.30);
    EXPECT_EQ(steps[1].atMs, 2500);
    EXPECT_EQ(steps[1].head, 1);
    EXPECT_EQ(steps[1].targetKind, 4);
    EXPECT_EQ(steps[1].width, 7);
    EXPECT_EQ(steps[1].forMs, 1000);
    EXPECT_EQ(steps[4].forMs, 500);
    EXPECT_EQ(steps[5].value, 3);
    EXPECT_EQ(steps[6].value, 300);
    for (const char* bad : {"at 1 s target at 400 deg 0.3 of range", "at x s silence", "at 1 s dance",
                            "target at 4 deg 0.1 of range", "at 1 s target at 10 deg 1.5 of range"}) {
        steps.clear();
        EXPECT_FALSE(sim::ParseKxsScenario(bad, steps, error)) << bad;
        EXPECT_NE(error.find("line 1"), std::string::npos);
    }
}

TEST_F(KxsSimLine, ScriptedTargetReachesTheParent)
{
    std::string error;
    sim.WithModel([&] {
        // Restart comes before loading so that 0.2 s is counted from here and not from the
        // construction of the model.
        model.Restart();
        ASSERT_TRUE(model.LoadScenario("at 0.2 s target at 45 deg 0.30 of range\n"
                                       "at 0.2 s target at 300 deg 0.75 of range head 1 wide width 9\n",
                                       error));
    });
    StartLine();
    Event e;
    ASSERT_TRUE(WaitFor(M::EVT_TARGET, kit::kEventuallyMs, &e));
    KXS_TARGET t = TargetOf(e);
    EXPECT_EQ(t.bHead, 0);
    EXPECT_EQ(t.bKind, 0);
    EXPECT_NEAR(t.dAngle, 45.0, 0.06);
    // The tolerance is one step of 1/2047: if 0.30 is cut to 614 steps it comes back as 0.29995.
    EXPECT_NEAR(t.dDistance, 0.30, 1.0 / 2047);
    EXPECT_EQ(t.nWidth, 0);
    // Both steps are due at the same moment, and the test expects them in the order of the
    // scenario.
    ASSERT_TRUE(WaitFor(M::EVT_TARGET, kit::kEventuallyMs, &e));
    t = TargetOf(e);
    EXPECT_EQ(t.bHead, 1);
    EXPECT_EQ(t.bKind, 4);
    EXPECT_NEAR(t.dAngle, 300.0, 0.06);
    EXPECT_NEAR(t.dDistance, 0.75, 1.0 / 2047);
    EXPECT_EQ(t.nWidth, 9);
    EXPECT_EQ(Count(M::EVT_CONNECTION, 1), 1);

    // A sensor without the state-2 poll answers on the type-0 stream.
    sim.WithModel([&] {
        model.SetState2(false);
        model.AddTarget(90.0, 0.5);
    });
    ASSERT_TRUE(WaitFor(M::EVT_TARGET, kit::kEventuallyMs, &e));
    t = TargetOf(e);
    // The tolerance is far wider than the 0.06 used above, since this stream carries the angle
    // more coarsely.
    EXPECT_NEAR(t.dAngle, 90.0, 0.96);
    EXPECT_NEAR(t.dDistance, 0.5, 0.002);
    EXPECT_FALSE(dev.IsState2Polling());
}

TEST_F(KxsSimLine, PullingThePlugIsReportedOnceAndTheReconnect)
{
    StartLine();
    ASSERT_TRUE(WaitFor(M::EVT_CONNECTION, kit::kEventuallyMs, nullptr, [](const Event& e) { return e.Int() == 1; }));
    sim.WithModel([&] { model.SetSilent(true); });
    ASSERT_TRUE(WaitFor(M::EVT_CONNECTION, kit::kEventuallyMs, nullptr, [](const Event& e) { return e.Int() == 0; }));
    sim.WithModel([&] { model.SetSilent(false); });
    ASSERT_TRUE(WaitFor(M::EVT_CONNECTION, kit::kEventuallyMs, nullptr, [](const Event& e) { return e.Int() == 1; }));
    // No event is expected to have code -2, so this just collects events for 300 ms. A repeated
    // connection report would then be in seen before the counts are checked.
    WaitFor(-2, 300);
    EXPECT_EQ(Count(M::EVT_CONNECTION, 0), 1);
    // One for the first connection and one for the reconnect.
    EXPECT_EQ(Count(M::EVT_CONNECTION, 1), 2);
}

TEST_F(KxsSimLine, HiddenZonesRoundTripThroughTheSensor)
{
    StartLine();
    ASSERT_TRUE(WaitFor(M::EVT_CONNECTION, kit::kEventuallyMs));
    KXS_HZ_ARRAY a;
    KXS_HZ_POLYGON p1, p2;
    p1.nZone = 1;
    p2.nZone = 3;
    const CKxDPoint square[] = {{0.2, 0.2}, {0.4, 0.2}, {0.4, 0.4}, {0.2, 0.4}};
    const CKxDPoint tri[] = {{-0.5, -0.1}, {-0.3, -0.6}, {-0.1, -0.2}};
    for (CKxDPoint q : square)
        p1.Add(q);
    for (CKxDPoint q : tri)
        p2.Add(q);
    a.Add(p1);
    a.Add(p2);
    a.nZoneFlags[1] = a.nZoneFlags[3] = 1;
    // Comes after both polygons are added, since the rays are sent along with them and compared
    // below.
    a.BuildRays();
    SendBlock(KxsEncodeHzPayload(M::CMD_SET_HZ_DATA, a));
    // The write must be confirmed before the read is requested, or the answer could show the
    // earlier contents.
    ASSERT_TRUE(WaitFor(M::EVT_SET_HZ_DATA, kit::kEventuallyMs));
    int wanted = 1;
    Send(M::CMD_GET_HZ_DATA, &wanted, 4);
    Event e;
    ASSERT_TRUE(WaitFor(M::EVT_GET_HZ_DATA, kit::kEventuallyMs, &e));
    // The decoder expects the code as the first byte, but WaitFor has split it off, so it is put
    // back.
    Bytes block = {M::EVT_GET_HZ_DATA};
    block.insert(block.end(), e.args.begin(), e.args.end());
    KXS_HZ_ARRAY b;
    ASSERT_EQ(KxsDecodeHzPayload(block.data(), static_cast<int>(block.size()), b), 1);
    // What a value becomes after the trip in steps of 1/2047, cut toward zero: 0.2 gives 409.4, so
    // 409/2047, and -0.5 gives -1023.5, so -1023/2047.
    auto q = [](double v) { return std::trunc(v * 2047.0) / 2047.0; };
    EXPECT_EQ(b.nRaysValid, 1);
    EXPECT_EQ(b.nZoneFlags[1], 1);
    EXPECT_EQ(b.nZoneFlags[3], 1);
    EXPECT_EQ(b.nZoneFlags[0], 0);
    ASSERT_EQ(b.GetCount(), 2);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(b.GetAt(i).nZone, a.GetAt(i).nZone);
        ASSERT_EQ(b.GetAt(i).GetCount(), a.GetAt(i).GetCount());
        for (int k = 0; k < a.GetAt(i).GetCount(); ++k) {
            EXPECT_DOUBLE_EQ(b.GetAt(i).GetAt(k).x, q(a.GetAt(i).GetAt(k).x));
            EXPECT_DOUBLE_EQ(b.GetAt(i).GetAt(k).y, q(a.GetAt(i).GetAt(k).y));
        }
    }
    int lines = 0;
    for (int r = 0; r < 360; ++r) {
        // Equal counts are asserted before the lines are indexed; the ray number is printed on
        // failure.
        ASSERT_EQ(b.rays[r].GetCount(), a.rays[r].GetCount()) << r;
        for (int k = 0; k < a.rays[r].GetCount(); ++k) {
            ++lines;
            EXPECT_EQ(b.rays[r].GetAt(k).bZone, a.rays[r].GetAt(k).bZone);
            EXPECT_DOUBLE_EQ(b.rays[r].GetAt(k).dStart, q(a.rays[r].GetAt(k).dStart));
            EXPECT_DOUBLE_EQ(b.rays[r].GetAt(k).dEnd, q(a.rays[r].GetAt(k).dEnd));
        }
    }
    // Without this, two empty sets of rays would pass the loop. Seen from the origin the square
    // alone spans about 37 degrees, from 26.6 to 63.4.
    EXPECT_GT(lines, 20);

    // And a calibration table, value 40000 included.
    KXS_CALIBRATION_TABLE t;
    t.nIndex = 1;
    // 40000 and 65535 do not fit a signed 16-bit number; read as signed, 40000 would come back as
    // -25536.
    KXS_CALIBRATION_ITEM i1{40000, 7}, i2{0, 65535};
    t.Add(i1);
    t.Add(i2);
    SendBlock(KxsEncodeCalPayload(M::CMD_SET_CALIBRATION_TABLE, t));
    ASSERT_TRUE(WaitFor(M::EVT_SET_CALIBRATION_TABLE, kit::kEventuallyMs));
    int index = 1;
    Send(M::CMD_GET_CALIBRATION_TABLE, &index, 4);
    ASSERT_TRUE(WaitFor(M::EVT_GET_CALIBRATION_TABLE, kit::kEventuallyMs, &e));
    block = {M::EVT_GET_CALIBRATION_TABLE};
    block.insert(block.end(), e.args.begin(), e.args.end());
    KXS_CALIBRATION_TABLE u;
    ASSERT_EQ(KxsDecodeCalPayload(block.data(), static_cast<int>(block.size()), u), 1);
    ASSERT_EQ(u.GetCount(), 2);
    EXPECT_EQ(u.nIndex, 1);
    EXPECT_EQ(u.GetAt(0).dValue0, 40000);
    EXPECT_EQ(u.GetAt(0).dValue1, 7);
    EXPECT_EQ(u.GetAt(1).dValue1, 65535);
}

TEST_F(KxsSimLine, BorderScanAndFaults)
{
    StartLine();
    ASSERT_TRUE(WaitFor(M::EVT_CONNECTION, kit::kEventuallyMs));
    Send(M::CMD_BORDER, nullptr, 0);
    Event e;
    ASSERT_TRUE(WaitFor(M::EVT_BORDER, kit::kEventuallyMs, &e));
    // Two borders of 360 four-byte floats, 1440 bytes each, so the second starts at offset 1440.
    ASSERT_EQ(e.args.size(), 2880u);
    float a0 = 0, b0 = 0;
    std::memcpy(&a0, e.args.data(), 4);
    std::memcpy(&b0, e.args.data() + 1440, 4);
    // The factor is 1/1024, so 512 gives 0.5 and 1000 gives 0.9765625.
    EXPECT_FLOAT_EQ(a0, 512 * 0.0009765625f);
    EXPECT_FLOAT_EQ(b0, 1000 * 0.0009765625f);
    EXPECT_GE(Count(M::EVT_BORDER_FAILURE, 0), 1) << "the sensor asked for mode 2 first";

    // Slow answers inside the read time-out still carry targets.
    sim.WithModel([&] {
        model.SetReplyDelay(50);
        model.AddTarget(200.0, 0.4);
    });
    ASSERT_TRUE(WaitFor(M::EVT_TARGET, kit::kEventuallyMs, &e));
    EXPECT_NEAR(TargetOf(e).dAngle, 200.0, 0.06);

    // Garbage on the line loses nothing else: targets come through afterwards.
    std::string error;
    sim.WithModel([&] {
        model.SetReplyDelay(0);
        model.Restart();
        // The target is due 0.3 s after the garbage ends, so it tests recovery and not reading
        // through the noise.
        ASSERT_TRUE(model.LoadScenario("at 0 s garbage for 0.5 s\nat 0.8 s target at 10 deg 0.1 of range\n", error));
    });
    ASSERT_TRUE(WaitFor(M::EVT_TARGET, kit::kEventuallyMs, &e));
    EXPECT_NEAR(TargetOf(e).dAngle, 10.0, 0.06);
}

TEST_F(KxsSimLine, FileSystemWalkAndUpload)
{
    sim.WithModel([&] {
        model.files["ALPHA.TXT"] = {1, 2, 3};
        model.files["BETA.BIN"] = std::vector<uint8_t>(70, 9);
    });
    // A writable array, because mkdtemp replaces the X characters in place.
    char dir[] = "/tmp/ovra-kxs-sim-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string path = std::string(dir) + "/upload.bin";
    std::vector<uint8_t> content(100);
    // The bytes change along the file, so a lost, repeated or swapped chunk would show. The 100
    // bytes make chunks of 28, 28, 28 and 16.
    for (size_t i = 0; i < content.size(); ++i)
        content[i] = static_cast<uint8_t>(i * 7);
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(content.data(), 1, content.size(), f);
    std::fclose(f);
    dev.SetUploadFolder(dir);
    StartLine();
    ASSERT_TRUE(WaitFor(M::EVT_CONNECTION, kit::kEventuallyMs));

    // Find-first: the device walks the whole folder with find-next.
    BYTE request[M::kFsArgs] = {6, 4, 0, '*'};
    Send(M::CMD_FS_COMMAND, request, sizeof(request));
    const int64_t end = plat::GetClock().MonotonicMs() + kit::kEventuallyMs;
    // The walk's results are checked in the log, so the loop waits for two find-next lines:
    // BETA.BIN and the empty entry that ends the folder. WaitFor serves as a 50 ms pause that
    // keeps emptying the parent's queue.
    while (plat::GetClock().MonotonicMs() < end && log.Count("CKxNetDeviceKXS::OnEvtFSFindNext") < 2)
        WaitFor(-2, 50);
    EXPECT_EQ(log.Count("CKxNetDeviceKXS::OnEvtFSFindFirst: ALPHA.TXT 3 3"), 1);
    EXPECT_EQ(log.Count("CKxNetDeviceKXS::OnEvtFSFindNext: BETA.BIN 70 70"), 1);
    EXPECT_EQ(log.Count("CKxNetDeviceKXS::OnEvtFSFindNext:  0 0"), 1) << "the end of the folder";

    // Upload: a local file of 100 bytes goes to the sensor in chunks of 28.
    BYTE names[M::kGetFileArgs] = {};
    std::strcpy(reinterpret_cast<char*>(names), "upload.bin");
    std::strcpy(reinterpret_cast<char*>(names + 260), "REMOTE.BIN");
    Send(M::CMD_GET_FILE, names, sizeof(names));
    Event e;
    ASSERT_TRUE(WaitFor(M::EVT_GET_FILE, kit::kEventuallyMs, &e));
    EXPECT_EQ(e.args, (Bytes{2}));
    EXPECT_EQ(Count(M::EVT_GET_FILE_PROGRESS, 100), 1);
    std::vector<uint8_t> stored;
    // Copied inside WithModel, because the simulator may be using the model at the same time.
    sim.WithModel([&] { stored = model.files["REMOTE.BIN"]; });
    EXPECT_EQ(stored, content);
    // The file goes first, since rmdir removes only an empty folder.
    std::remove(path.c_str());
    rmdir(dir);
}

TEST_F(KxsSimLine, WrongModeIsGivenUp)
{
    // Set before the line starts, so that the driver's first mode switch already meets the wrong
    // answer.
    sim.WithModel([&] {
        model.SetWrongMode(3);
        model.AddTarget(33.0, 0.2);
    });
    StartLine();
    // The switch to mode 1 is never confirmed; after the turn limit the driver polls.
    Event e;
    ASSERT_TRUE(WaitFor(M::EVT_TARGET, kit::kEventuallyMs, &e));
    EXPECT_NEAR(TargetOf(e).dAngle, 33.0, 0.06);
    // Exactly one log entry: the driver gives up once and does not keep reporting it.
    EXPECT_EQ(log.Count("mode 1 not confirmed"), 1);
}
