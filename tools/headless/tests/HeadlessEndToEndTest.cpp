// The headless site over real lines: three simulated KXS sensors and a TQM on one pty
// multi-drop line and a simulated Pelco camera on its own pty, reached through the port
// map. The runner runs its own 50 ms and 250 ms timers on the real clock, as ovra-headless
// does; the waits are bounded by deadlines, never fixed sleeps.
#include "tools/headless/HeadlessRunner.h"

#include "core/base/KxLogCapture.h"
#include "platform/Clock.h"
#include "platform/Files.h"
#include "platform/Ini.h"
#include "site/sensors/Sensor.h"
#include "tests/kit/PtyPair.h"
#include "tests/kit/SimHarness.h"
#include "tools/setupwriter/SiteDescription.h"
#include "tools/sim/kxs/SimKxsSensor.h"
#include "tools/sim/ptz/SimPelcoCamera.h"
#include "tools/sim/ptz/SimPtzCamera.h"
#include "tools/sim/tqm/SimTqmSensor.h"

#include <gtest/gtest.h>

#include <poll.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// Runs CHeadlessRunner against simulated devices and checks the records it pops, then tests the
// argument parser, the line format and the built program by themselves. In the fixture each
// SimHarness answers on one pty, and the port map turns COM1 and COM3 of the setup file into the
// slave paths the runner opens. Popped records reach the tests through onRecord, which stores them
// under a mutex; RunUntil drives the timers and tests its predicate under that same mutex. The
// simulators start before the runner and stop after it, and a test changes a running model only
// through WithModel.
KX_BUILD_STAMP();

namespace {

// Several multi-drop devices behind one pty: each request goes to the model of its address.
class SimBus : public kit::MdSimModel
{
public:
    // Not owned: the models must outlive the bus, as the fixture's member order ensures.
    void Add(kit::MdSimModel* model) { m_models.push_back(model); }
    // The first model that takes the request ends the search; false means that none of them did.
    bool OnRequest(const uint8_t* payload, int length, kit::Bytes& reply) override
    {
        for (kit::MdSimModel* m : m_models)
            if (m->OnRequest(payload, length, reply))
                return true;
        return false;
    }
    // Unlike a request, idle time is passed on to every model.
    void OnIdle(kit::SimWire& wire) override
    {
        for (kit::MdSimModel* m : m_models)
            m->OnIdle(wire);
    }

private:
    std::vector<kit::MdSimModel*> m_models;
};

// The addresses must match the simulators of the fixture: 1 to 3 for the KXS sensors, 4 for the
// Fence. The camera also has address 1, without a clash, since it sits on a line of its own.
const char* kSite = R"(
[Site]
Title=Pty site
WorldWidth=400
Background=map.bmp
Devices=Bus,PelcoLine,S1,S2,S3,Fence,Cam

[Map]
Width=1000
Height=750

[Bus]
Type=Socket
Name=Bus
LineKind=multidrop
Port=COM1
Baud=9600
Pin0=line-md

[PelcoLine]
Type=Socket
Name=Camera line
LineKind=pelco
Port=COM3
Pin0=line-pelco

[S1]
Type=KXS
Name=S1
X=200
Y=200
Address=1
Range=100
Pin0=line-md > Bus:0
Pin1=camera > Cam:1

[S2]
Type=KXS
Name=S2
X=500
Y=200
Address=2
Range=100
Pin0=line-md > Bus:0

[S3]
Type=KXS
Name=S3
X=800
Y=200
Address=3
Range=100
Pin0=line-md > Bus:0

[Fence]
Type=TQM
Name=Fence
X=500
Y=600
Address=4
Range=150
Pin0=line-md > Bus:0

[Cam]
Type=CameraPTZ
Name=Cam
X=250
Y=250
Make=pelco
Address=1
Pin0=line-pelco > PelcoLine:0
Pin1=sensor
)";

// A copy of a popped record with its sensor's state at that moment, since the sensor may have
// moved on by the time a test looks.
struct Record
{
    EVENT ev;
    int state;
};

class HeadlessSite : public testing::Test
{
protected:
    plat::TempDir dir;
    // The ptys, models and bus are declared before the harnesses that refer to them, so they are
    // destroyed after them.
    kit::PtyPair busPty, camPty;
    sim::CSimKxsSensor s1{1}, s2{2}, s3{3};
    sim::CSimTqmSensor fence{4};
    SimBus bus;
    sim::CSimPtzCamera head;
    sim::CSimPelcoCamera pelco{head, 1};
    std::unique_ptr<kit::SimHarness> busSim, camSim;
    std::unique_ptr<CHeadlessRunner> runner;
    // Guards records. It is not recursive, so a predicate given to RunUntil, which already holds
    // it, must not lock it again.
    std::mutex mutex;
    std::vector<Record> records;
    FILE* sink = nullptr;

    void SetUp() override
    {
        ASSERT_TRUE(busPty.IsValid() && camPty.IsValid());
        setupwriter::SiteDescription site;
        std::string error;
        const std::string setup = plat::JoinPath(dir.Path(), "setup.kxs");
        ASSERT_TRUE(setupwriter::BuildSiteFromText(kSite, dir.Path(), site, error)) << error;
        ASSERT_TRUE(setupwriter::WriteSite(site, setup, error)) << error;
        const std::string ports = plat::JoinPath(dir.Path(), "ports.ini");
        // The setup file knows its lines only as COM1 and COM3; these entries lead each to the
        // slave side of its pty.
        ASSERT_TRUE(plat::IniWriteString(ports, "PORTS", "COM1", busPty.SlavePath()));
        ASSERT_TRUE(plat::IniWriteString(ports, "PORTS", "COM3", camPty.SlavePath()));

        fence.SetWalker(false);
        for (kit::MdSimModel* m : std::initializer_list<kit::MdSimModel*>{&s1, &s2, &s3, &fence})
            bus.Add(m);
        busSim = std::make_unique<kit::SimHarness>(busPty, bus);
        camSim = std::make_unique<kit::SimHarness>(camPty, pelco);
        // Both simulators answer before the runner opens its lines, so the first requests are not
        // lost.
        ASSERT_TRUE(busSim->Start());
        ASSERT_TRUE(camSim->Start());

        HEADLESS_OPTIONS o;
        o.setup = setup;
        o.ports = ports;
        o.settings = plat::JoinPath(dir.Path(), "registry.dat");
        o.schedule = false;
        sink = std::fopen("/dev/null", "w");
        runner = std::make_unique<CHeadlessRunner>(o, sink);
        // Set before Start, so no popped record is missed.
        runner->onRecord = [this](const EVENT& ev, int state, int64_t) {
            std::lock_guard<std::mutex> g(mutex);
            records.push_back({ev, state});
        };
        ASSERT_EQ(runner->Start(), 1);
    }
    void TearDown() override
    {
        // The runner goes first, while the simulators still answer. The stream is closed last
        // because the runner prints to it without owning it. A setup that failed early leaves no
        // runner to shut down.
        if (runner)
            runner->Shutdown();
        runner.reset();
        busSim->Stop();
        camSim->Stop();
        if (sink)
            std::fclose(sink);
    }
    // Runs the timers (real time) until pred holds or the deadline passes.
    bool RunUntil(const std::function<bool()>& pred, int timeoutMs)
    {
        plat::Clock& clock = plat::GetClock();
        const int64_t end = clock.MonotonicMs() + timeoutMs;
        // Due at once, so the first pass of the loop already runs the 250 ms work.
        int64_t next250 = clock.MonotonicMs();
        while (clock.MonotonicMs() < end) {
            runner->Tick50();
            if (clock.MonotonicMs() >= next250) {
                runner->Tick250();
                // Counted from the due time, not from now, so that delays do not add up: a tick
                // due at 250 but run at 260 is followed by one due at 500, not 510.
                next250 += CHeadlessRunner::kSensorTickMs;
                // Locked only after the tick, because a tick can pump records and onRecord takes
                // the same mutex.
                std::lock_guard<std::mutex> g(mutex);
                if (pred())
                    return true;
            }
            ::poll(nullptr, 0, static_cast<int>(CHeadlessRunner::kCameraTickMs));
        }
        return false;
    }
    // The caller holds the mutex. The comparison adds 1 for each record of that kind and index.
    int Count(int kind, int index)
    {
        int n = 0;
        for (const Record& r : records)
            n += r.ev.kind == kind && r.ev.index == index;
        return n;
    }
};

TEST_F(HeadlessSite, AnIntrusionIsPrintedWithItsTargetAndTheCameraIsAimed)
{
    CKxLogCapture log(0);
    // Every sensor comes up first.
    ASSERT_TRUE(RunUntil([&] { return Count(EVENT_SENSOR_SECURE, 0) && Count(EVENT_SENSOR_SECURE, 1) &&
                                      Count(EVENT_SENSOR_SECURE, 2); },
                         15000));
    // The distance is given as a share of the sensor's range: 0.3 of Range=100 gives the 30
    // expected below.
    busSim->WithModel([&] { s1.AddTarget(45.0, 0.3); });
    ASSERT_TRUE(RunUntil([&] { return Count(EVENT_SENSOR_ALARM, 0) > 0; }, 10000));
    {
        std::lock_guard<std::mutex> g(mutex);
        // Every alarm of S1 so far is checked, not just the first, as the target may have been
        // reported more than once.
        for (const Record& r : records) {
            if (r.ev.kind != EVENT_SENSOR_ALARM || r.ev.index != 0)
                continue;
            const auto t = GetEventPayload<EVENT_TARGET>(r.ev);
            EXPECT_NEAR(t.distance, 30.0, 1.0);
            EXPECT_NEAR(t.angle, 45.0, 1.5);
            EXPECT_EQ(r.state, CVisual::STATE_SEND_ALARM);
        }
        // The target was given to S1 alone, so S2 and S3 on the same line must stay quiet.
        EXPECT_EQ(Count(EVENT_SENSOR_ALARM, 1) + Count(EVENT_SENSOR_ALARM, 2), 0);
    }
    // The camera of S1 is sent to the target: the Pelco head gets an absolute pan.
    ASSERT_TRUE(RunUntil([&] { return pelco.LastPanValue() >= 0; }, 10000));
}

TEST_F(HeadlessSite, APulledSimulatorIsLostAndFoundAgain)
{
    CKxLogCapture log(0);
    // S2 has to be up first, so that the silence that follows is a loss and not a sensor that
    // never answered.
    ASSERT_TRUE(RunUntil([&] { return Count(EVENT_SENSOR_SECURE, 1) > 0; }, 15000));
    busSim->WithModel([&] { s2.SetSilent(true); });
    ASSERT_TRUE(RunUntil([&] { return Count(EVENT_SENSOR_TIMEOUT, 1) > 0; }, 20000));
    {
        std::lock_guard<std::mutex> g(mutex);
        EXPECT_EQ(Count(EVENT_SENSOR_TIMEOUT, 1), 1);
        // S1 and S3 share the line with the silent S2 and must not time out along with it.
        EXPECT_EQ(Count(EVENT_SENSOR_TIMEOUT, 0) + Count(EVENT_SENSOR_TIMEOUT, 2), 0);
    }
    // Taken while S2 is still silent, so that only a record made after its return can raise the
    // count. The lambda holds the lock just for the reading.
    const size_t before = [&] {
        std::lock_guard<std::mutex> g(mutex);
        return static_cast<size_t>(Count(EVENT_SENSOR_SECURE, 1));
    }();
    busSim->WithModel([&] { s2.SetSilent(false); });
    ASSERT_TRUE(RunUntil([&] { return static_cast<size_t>(Count(EVENT_SENSOR_SECURE, 1)) > before; }, 20000));
}

TEST(HeadlessArgs, WordsAndOptions)
{
    const char* argv[] = {"ovra-headless", "--json", "--report", "/tmp/r", "--duration", "2.5", "demo", "x.kxs"};
    HEADLESS_OPTIONS o;
    std::string why;
    ASSERT_TRUE(ParseHeadlessArgs(8, const_cast<char**>(argv), o, why)) << why;
    EXPECT_TRUE(o.json);
    EXPECT_TRUE(o.demo);
    EXPECT_EQ(o.reportDir, "/tmp/r");
    EXPECT_DOUBLE_EQ(o.duration, 2.5);
    EXPECT_EQ(o.setup, "x.kxs");
    // Four command lines that must be refused, and a last one that must pass. A duration of -1 is
    // refused as an argument although the same value is the option's default.
    for (std::vector<const char*> bad : {std::vector<const char*>{"x", "--duration", "-1"},
                                         std::vector<const char*>{"x", "--duration"},
                                         std::vector<const char*>{"x", "--what"},
                                         std::vector<const char*>{"x", "a.kxs", "b.kxs"},
                                         std::vector<const char*>{"x", "/dir/demo"}}) {
        // Fresh options each time, so nothing carries over from the command line before.
        HEADLESS_OPTIONS p;
        const bool ok = ParseHeadlessArgs(static_cast<int>(bad.size()), const_cast<char**>(bad.data()), p, why);
        if (bad.size() == 2 && std::string(bad[1]) == "/dir/demo") {
            EXPECT_TRUE(ok); // a path holding "demo" is a setup file, not demo mode
            EXPECT_FALSE(p.demo);
        } else {
            EXPECT_FALSE(ok) << bad[1];
        }
    }
}

TEST(HeadlessFormat, JsonCarriesTheTextVerbatimTheStateAndThePayload)
{
    EVENT ev;
    ClearEvent(ev);
    ev.kind = EVENT_SENSOR_ALARM;
    ev.index = 3;
    SetEventText(ev, "50% \"x\"\n\\");
    EVENT_TARGET t = {};
    t.angle = 90;
    t.distance = 20;
    SetEventPayload(ev, t);
    const std::string json = CHeadlessRunner::FormatRecord(ev, true, 1234, 5);
    EXPECT_NE(json.find("\"text\":\"50% \\\"x\\\"\\u000a\\\\\""), std::string::npos) << json;
    EXPECT_NE(json.find("\"mono_us\":1234,\"state\":5"), std::string::npos) << json;
    EXPECT_NE(json.find("\"angle\":90.0000,\"distance\":20.0000"), std::string::npos) << json;
    const std::string plain = CHeadlessRunner::FormatRecord(ev, false, 0, -1);
    // Finding the text at position 0 means that the line starts with it.
    EXPECT_EQ(plain.rfind("EVENT 5 ", 0), 0u) << plain;
    EXPECT_NE(plain.find("index=3 head=0 target=0 angle=90.0000 distance=20.0000"), std::string::npos) << plain;
}

// The program itself on the bundled demo site, its demo clips started 42 s in: the
// lines' creation records, then the demo targets as alarms of the first two sensors on
// the multi-drop line (clip 0 and clip 1), then the end on time.
TEST(HeadlessProgram, DemoSitePrintsTheDemoTargets)
{
    plat::TempDir dir;
    const std::string cmd = std::string(OVRA_HEADLESS_BIN) + " --json --no-schedule --settings " +
                            plat::JoinPath(dir.Path(), "r.dat") + " --duration 3 --demo-offset 42 DEMO " +
                            OVRA_DEMO_SETUP + " 2>/dev/null";
    FILE* p = ::popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string out;
    char buf[4096];
    size_t n;
    // Reads until the program closes its output, so pclose below does not wait on a program
    // blocked by a full pipe.
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    // The result is a wait status; 0 means a normal exit with code 0.
    EXPECT_EQ(::pclose(p), 0);
    int lines = 0;
    // Each search starts one character past the last match, so every such record is counted once.
    for (size_t at = out.find("{\"kind\":17"); at != std::string::npos; at = out.find("{\"kind\":17", at + 1))
        ++lines;
    EXPECT_EQ(lines, 3) << out;
    // Kind 5 is the alarm, as the plain line in the format test shows; the comma keeps longer
    // numbers such as 50 from matching.
    EXPECT_NE(out.find("{\"kind\":5,"), std::string::npos) << out;
    EXPECT_NE(out.find("\"index\":0,"), std::string::npos) << out;
    EXPECT_NE(out.find("\"index\":1,"), std::string::npos) << out;
}

} // namespace
