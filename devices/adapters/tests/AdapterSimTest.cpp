// End to end over pty pairs: the simulated devices on the master side, the lines, the
// drivers, the net devices and the adapters on the slave side, and the recording owners
// at the top where the sensor and camera models would be.
#include "devices/SocketMD.h"
#include "devices/adapters/DeviceCameraPelco.h"
#include "devices/adapters/DeviceKXSm.h"
#include "devices/adapters/DeviceTQM.h"

#include "core/base/KxLogCapture.h"
#include "devices/adapters/tests/AdapterFakes.h"
#include "platform/Files.h"
#include "tests/kit/PtyPair.h"
#include "tests/kit/SimHarness.h"
#include "tests/kit/Waits.h"
#include "tools/sim/kxs/SimKxsSensor.h"
#include "tools/sim/ptz/SimPelcoCamera.h"
#include "tools/sim/tqm/SimTqmSensor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>

// Runs simulated KXS, TQM and Pelco devices behind pty pairs and checks what the adapters report
// to recording owners. A command goes from the facet through the device and its line to the model,
// and the answer comes back the same way on the line's thread, so the tests wait for recorded
// calls instead of reading them at once. The KXS and Pelco fixtures set address, owner and line on
// the device before linking it, and start the line last. At the end the line is closed before its
// devices are unlinked and the simulator is stopped.
KX_BUILD_STAMP();

namespace {

using adtest::Call;
using Calls = std::vector<Call>;

// Counts calls equal in name and in arguments, so OnConnection(1) and OnConnection(0) are counted
// apart.
int CountCalls(const Calls& calls, const Call& want)
{
    int n = 0;
    for (const Call& c : calls)
        n += c == want ? 1 : 0;
    return n;
}

class KxsOverPty : public testing::Test
{
protected:
    CKxLogCapture log{4};
    kit::PtyPair pty;
    sim::CSimKxsSensor model{5};
    // Holds on to the pty and the model declared above it; members are destroyed in reverse order,
    // so both outlive the harness.
    kit::SimHarness harness{pty, model};
    adtest::FakeSite site{0};
    CSocketMD line;
    adtest::RecordingSensor sensor;
    CDeviceKXSm dev;

    void SetUp() override
    {
        ASSERT_TRUE(pty.IsValid());
        ASSERT_TRUE(harness.Start());
        // The same address as the model's, 5, or the sensor would not answer the polls.
        dev.SetBusAddress(5);
        // The device has an owner for each of its facets; the qualified name picks the KXS one.
        dev.CDeviceKXS::SetOwner(&sensor);
        dev.SetSocket(&line);
        ASSERT_EQ(line.Create(&site, pty.Path().c_str(), 9600, 0), 1);
        ASSERT_EQ(line.LinkDevice(&dev), 1);
        ASSERT_EQ(line.Run(), 1);
    }
    void TearDown() override
    {
        // The line is closed while the device and the sensor still exist; both are members and are
        // destroyed only after this returns.
        line.Close();
        line.UnlinkDevice(nullptr);
        harness.Stop();
    }
};

TEST_F(KxsOverPty, ATargetOfTheSensorReachesItsOwner)
{
    // The model is already being served by the harness, so the target is added through it and not
    // directly.
    harness.WithModel([&] { model.AddTarget(45.0, 0.30, 1, 4); });
    ASSERT_TRUE(sensor.WaitFor(
        [](const Calls& calls) {
            for (const Call& c : calls)
                if (c.name == "OnTarget")
                    return true;
            return false;
        },
        kit::kEventuallyMs));
    for (const Call& c : sensor.Calls()) {
        if (c.name != "OnTarget")
            continue;
        // Head 1 and kind 4 are the last two arguments of AddTarget; angle and distance pass
        // through the sensor's coarser units and so get a tolerance. 1.0 / 2047 is about 0.0005,
        // so 0.2996 would pass and 0.2990 would not.
        EXPECT_EQ(c.args[0], 1);
        EXPECT_EQ(c.args[1], 4);
        EXPECT_NEAR(c.args[2], 45.0, 0.06);
        EXPECT_NEAR(c.args[3], 0.30, 1.0 / 2047);
        // Only the first report is compared, as the sensor may report the same target again.
        break;
    }
    // However many polls were answered before the target came, the connection is announced once.
    EXPECT_EQ(CountCalls(sensor.Calls(), {"OnConnection", {1}}), 1);
}

TEST_F(KxsOverPty, PullingTheSensorIsReportedOnceAndItsReturnToo)
{
    const Call online{"OnConnection", {1}}, offline{"OnConnection", {0}};
    // Waiting for the first connection makes the later silence a change from online to offline; a
    // sensor silent from the start would test something else.
    ASSERT_TRUE(sensor.WaitFor([&](const Calls& c) { return CountCalls(c, online) == 1; }, kit::kEventuallyMs));
    harness.WithModel([&] { model.SetSilent(true); });
    ASSERT_TRUE(sensor.WaitFor([&](const Calls& c) { return CountCalls(c, offline) == 1; }, kit::kEventuallyMs));
    harness.WithModel([&] { model.SetSilent(false); });
    // The total over the whole test: one report from the start and one from the return. A repeated
    // report would push the count past 2, and the wait or the checks after it can show that.
    ASSERT_TRUE(sensor.WaitFor([&](const Calls& c) { return CountCalls(c, online) == 2; }, kit::kEventuallyMs));
    EXPECT_EQ(CountCalls(sensor.Calls(), offline), 1);
    // The sensor's events also show as the line's statistics.
    EXPECT_GT(line.GetFailureCount(), 0);
    EXPECT_GT(line.GetSuccessCount(), 0);
}

// A multi-drop line that notes, for each device leaving it, how many transactions
// ended between the start of the unlink and its return. The count starts an instant
// before the base announces the change, so a transaction the line began in that
// instant may be counted besides the one running.
class WatchedLine : public CSocketMD
{
public:
    int UnlinkDevice(CKxNetSocketDevice* device) override
    {
        // Taken before the base call, which returns only when the device is off the line; the
        // difference afterwards is what the caller had to sit through.
        const int64_t before = Turns();
        const int r = CSocketMD::UnlinkDevice(device);
        // Keeps the worst case over all unlinks of a device; a call with null is passed on but not
        // measured. Load and store are two steps, which is enough here because devices are
        // destroyed on the test's thread only.
        if (device)
            m_nMostLate.store(std::max(m_nMostLate.load(), Turns() - before));
        return r;
    }
    // A transaction ends as a success or a failure, so the sum counts both. The qualified names
    // take the base's own counters, leaving out whatever a derived line reports under the same
    // names.
    int64_t Turns() const { return CKxNetSocket::GetSuccessCount() + CKxNetSocket::GetFailureCount(); }
    int64_t MostLate() const { return m_nMostLate.load(); }

private:
    std::atomic<int64_t> m_nMostLate{0};
};

TEST(BusyLine, ADeviceGoingAwayWaitsForTheCurrentTransactionOnly)
{
    // One row per sensor kind: the model is made once per row, the device anew in each round,
    // because destroying it is what is tested.
    struct Kind
    {
        const char* name;
        std::function<std::unique_ptr<kit::MdSimModel>()> model;
        std::function<std::unique_ptr<CDeviceMD>(CKxNetObject& parent, adtest::RecordingSensor& sensor)> device;
    };
    const Kind kinds[] = {
        {"TQM", [] { return std::make_unique<sim::CSimTqmSensor>(5); },
         [](CKxNetObject& parent, adtest::RecordingSensor&) -> std::unique_ptr<CDeviceMD> {
             auto d = std::make_unique<CDeviceTQM>();
             d->SetBusAddress(5);
             // The parent does not own the device: the unique_ptr does, and the parent is declared
             // outside the rounds, so it outlives each device.
             parent.LinkChild(d.get());
             return d;
         }},
        {"KXS", [] { return std::make_unique<sim::CSimKxsSensor>(5); },
         [](CKxNetObject&, adtest::RecordingSensor& sensor) -> std::unique_ptr<CDeviceMD> {
             auto d = std::make_unique<CDeviceKXSm>();
             d->SetBusAddress(5);
             d->CDeviceKXS::SetOwner(&sensor);
             return d;
         }},
    };
    CKxLogCapture::Silence();
    for (const Kind& k : kinds) {
        SCOPED_TRACE(k.name);
        kit::PtyPair pty;
        ASSERT_TRUE(pty.IsValid());
        std::unique_ptr<kit::MdSimModel> model = k.model();
        kit::SimHarness harness{pty, *model};
        ASSERT_TRUE(harness.Start());
        adtest::FakeSite site{0};
        adtest::RecordingSensor sensor;
        CKxNetObject parent;
        WatchedLine line;
        ASSERT_EQ(line.Create(&site, pty.Path().c_str(), 9600, 0), 1);
        ASSERT_EQ(line.Run(), 1);
        for (int round = 0; round < 20; ++round) {
            std::unique_ptr<CDeviceMD> dev = k.device(parent, sensor);
            dev->SetSocket(&line);
            // The line takes devices by another base than CDeviceMD, hence the cast across the
            // hierarchy.
            ASSERT_EQ(line.LinkDevice(dynamic_cast<CKxNetSocketDevice*>(dev.get())), 1);
            // Busy: the sensor answers every poll, the line goes on at once.
            const int64_t start = line.Turns();
            const int64_t end = plat::GetClock().MonotonicMs() + kit::kEventuallyMs;
            // Waits for 3 to 7 finished transactions, depending on the round: round 0 waits for 3,
            // round 4 for 7, round 5 for 3 again. This moves the destruction to different points
            // of the line's work.
            while (line.Turns() < start + 3 + round % 5 && plat::GetClock().MonotonicMs() < end)
                line.SleepOrStop(1);
            // Asks for 3 only, so a slow machine that reaches the deadline before the 7 of a
            // longer round still passes.
            ASSERT_GE(line.Turns(), start + 3);
            // Destroyed on this thread while the line's thread keeps polling; the device has to
            // take itself off the line before its memory goes, which the count below confirms.
            dev.reset();
            EXPECT_EQ(line.GetDeviceCount(), 0);
        }
        // One for the transaction running and one for a transaction begun just before the change
        // was announced. With 100 ended at the start of the unlink, 102 at its return still
        // passes; 103 would mean that the line went on serving the device.
        EXPECT_LE(line.MostLate(), 2);
        line.Close();
        harness.Stop();
    }
}

class PelcoOverPty : public testing::Test
{
protected:
    static std::string Ini()
    {
        // Static, so the directory lasts until the program ends and the path stays good for each
        // test of the fixture.
        static plat::TempDir dir;
        const std::string path = plat::JoinPath(dir.Path(), "PELCO.INI");
        // The stream is a temporary: it is flushed and closed at the end of this statement, so the
        // file is complete before the device is given its path.
        std::ofstream(path) << "MAX_NO_REPLY_COUNT = 2\n";
        return path;
    }

    CKxLogCapture log{4};
    kit::PtyPair pty;
    sim::CSimPtzCamera head{sim::PtzCameraConfig{720, 360, 400, -90, 90}};
    sim::CSimPelcoCamera model{head, 1};
    kit::SimHarness harness{pty, model};
    adtest::FakeSite site{0};
    CSocketCameraPelco line;
    adtest::RecordingCamera camera;
    // Ini() runs here, while the members are being built, so the settings file exists before the
    // device's constructor starts.
    CDeviceCameraPelco dev{Ini()};

    void SetUp() override
    {
        ASSERT_TRUE(pty.IsValid());
        ASSERT_TRUE(harness.Start());
        dev.SetAddress(1);
        dev.SetSocket(&line);
        // The cast selects the PTZ facet's SetOwner.
        static_cast<CDevicePTZ&>(dev).SetOwner(&camera);
        ASSERT_EQ(line.Create(&site, pty.Path().c_str()), 1);
        ASSERT_EQ(line.LinkDevice(&dev), 1);
        ASSERT_EQ(line.Run(), 1);
        // The initialisation ends with its own ready report.
        ASSERT_TRUE(camera.WaitFor([](const Calls& c) { return CountCalls(c, {"OnReady", {}}) == 1; }, kit::kEventuallyMs));
        // Drops the ready report of the initialisation. The tests wait for a list that is not
        // empty, and a leftover call would end that wait too early.
        camera.Take();
    }
    void TearDown() override
    {
        line.Close();
        line.UnlinkDevice(nullptr);
        harness.Stop();
    }
};

TEST_F(PelcoOverPty, TheFacetDrivesTheCameraAndReadsItsPositionBack)
{
    const std::vector<EVENT> created = site.Drain();
    ASSERT_EQ(created.size(), 1u);
    EXPECT_EQ(std::string(GetEventText(created[0])), "'Pelco' PTZ line <" + pty.Path() + "> created");
    CDevicePTZ& ptz = dev;
    ASSERT_EQ(ptz.CmdSetPTZ(90.4, 20.0, 0.5), 1);
    ASSERT_TRUE(camera.WaitFor([](const Calls& c) { return !c.empty(); }, kit::kEventuallyMs));
    // The owner hears whole degrees, 90 for the 90.4 asked, and hears them before the head has
    // finished moving.
    EXPECT_EQ(camera.Take(), (Calls{{"OnPosition", {90, 20, 0.5}}}));
    EXPECT_EQ(model.LastPanValue(), 26999);
    // At most 500 turns of 10 ms, about 5 s. Running out is no failure by itself, but the position
    // read below would then be that of a head still on its way.
    for (int i = 0; i < 500; ++i) {
        bool moving = true;
        harness.WithModel([&] { moving = head.IsMoving(); });
        if (!moving)
            break;
        line.SleepOrStop(10);
    }
    ASSERT_EQ(ptz.CmdGetPTZ(), 1);
    ASSERT_TRUE(camera.WaitFor([](const Calls& c) { return !c.empty(); }, kit::kEventuallyMs));
    const Calls calls = camera.Take();
    ASSERT_EQ(calls.size(), 1u);
    // The expected values are decoded from the raw positions, not copied from the command, because
    // encoding and decoding round. The zoom decodes to a percentage, and the factor 0.01 makes it
    // the fraction the facet uses.
    EXPECT_EQ(calls[0], (Call{"OnPosition",
                              {double(pelco::DecodePan(26999, 0)), double(pelco::DecodeTilt(1999)),
                               pelco::DecodeZoom(5650) * 0.01}}));
    EXPECT_GT(line.GetSuccessCount(), 0);
}

TEST_F(PelcoOverPty, ASilentCameraEndsReadyAndCountsFailures)
{
    model.SetFault(sim::PtzFault::Silent);
    // The initialisation may have counted failures already, so only the increase from here on is
    // judged.
    const int64_t failures = line.GetFailureCount();
    CDevicePTZ& ptz = dev;
    // Returns 1 although the camera is silent: the result says that the command was accepted, not
    // that it was carried out.
    ASSERT_EQ(ptz.CmdPan(1.0, CDevicePTZ::PTZ_PAN_RIGHT), 1);
    ASSERT_TRUE(camera.WaitFor([](const Calls& c) { return !c.empty(); }, kit::kEventuallyMs));
    EXPECT_EQ(camera.Take(), (Calls{{"OnReady", {}}}));
    const int64_t end = plat::GetClock().MonotonicMs() + kit::kEventuallyMs;
    // The ready report and the counter are not updated as one step, so the count gets its own
    // wait.
    while (line.GetFailureCount() < failures + 3 && plat::GetClock().MonotonicMs() < end)
        line.SleepOrStop(5);
    EXPECT_GE(line.GetFailureCount(), failures + 3) << "the time-outs and the error count as failures";
}

// A camera line whose port is not there at its creation (an adapter that enumerates
// late): the creation fails with its red record, and once the camera comes the line
// opens the port, says so once (green, one log line) and steers it.
TEST(PelcoLateCamera, APortMissingAtCreationIsOpenedWhenTheCameraComes)
{
    CKxLogCapture log(0);
    plat::TempDir dir;
    kit::ReplugPty port(plat::JoinPath(dir.Path(), "ttyCAM"));
    ASSERT_TRUE(port.IsValid());
    // Pulled before the line is created, so the path does not exist when Create tries to open it.
    port.Pull();
    sim::CSimPtzCamera head{sim::PtzCameraConfig{720, 360, 400, -90, 90}};
    sim::CSimPelcoCamera model{head, 1};
    adtest::FakeSite site{0};
    CSocketCameraPelco line;
    adtest::RecordingCamera camera;
    CDeviceCameraPelco dev{plat::JoinPath(dir.Path(), "PELCO.INI")};
    dev.SetAddress(1);
    dev.SetSocket(&line);
    static_cast<CDevicePTZ&>(dev).SetOwner(&camera);
    // Drains the site each time: an event is seen by one call only, and those with another
    // subState are thrown away. That is why the red record, subState 0, is counted before the wait
    // for the green one, subState 1, begins.
    const auto records = [&](int subState) {
        int n = 0;
        for (const EVENT& ev : site.Drain())
            n += ev.kind == EVENT_SOCKET_COMMUNICATION && ev.subState == subState;
        return n;
    };
    ASSERT_EQ(line.Create(&site, port.Path().c_str()), 0);
    EXPECT_EQ(records(0), 1) << "the creation's red record";
    // The failed creation leaves the line usable: devices can be linked and it can be run while it
    // has no port.
    ASSERT_EQ(line.LinkDevice(&dev), 1);
    line.Run();

    ASSERT_TRUE(port.PutBack());
    // Built only now, because it needs the pty that PutBack has just made.
    kit::SimHarness harness{*port.Pty(), model};
    ASSERT_TRUE(harness.Start());
    CDevicePTZ& ptz = dev;
    const int64_t came = kit::KitNowMs();
    // Far enough back that the first pass asks at once: at time 0 the difference is 1000, which is
    // above 500.
    int64_t lastAsk = -1000;
    bool steered = false;
    while (!steered && kit::KitNowMs() - came < 10000) {
        // Repeated every 500 ms, since a command given before the port is open need not reach the
        // camera.
        if (kit::KitNowMs() - lastAsk >= 500) {
            ptz.CmdSetPTZ(90.4, 20.0, 0.5);
            lastAsk = kit::KitNowMs();
        }
        steered = model.LastPanValue() == 26999;
        line.SleepOrStop(10);
    }
    ASSERT_TRUE(steered) << "the line never opened its port";
    std::printf("Pelco: first steered %lld ms after the camera came\n", static_cast<long long>(kit::KitNowMs() - came));
    // The camera can be steered before the record is posted, so this waits. Two records in one
    // drain would give 2 and not satisfy it.
    ASSERT_TRUE(kit::EventuallyWithin(kit::kEventuallyMs, [&] { return records(1) == 1; }));
    EXPECT_EQ(line.IsCreated(), 1);
    EXPECT_EQ(log.Count("CConnectionRS232::Reopen", kit::kPortOpened), 1);
    line.Close();
    line.UnlinkDevice(nullptr);
    harness.Stop();
}

} // namespace
