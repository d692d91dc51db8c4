// The headless site over real lines: three simulated KXS sensors and a TQM on one pty
// multi-drop line and a simulated Pelco camera on its own pty, reached through the port
// map. The runner runs its own 50 ms and 250 ms timers on the real clock, as ovra-headless
// does; the waits are bounded by deadlines, never fixed sleeps. (Run under ThreadSanitizer.)
#include "tools/headless/HeadlessRunner.h"

#include "core/base/KxLogCapture.h"
#include "platform/Clock.h"
#include "platform/Files.h"
#include "platform/Ini.h"
#include "site/sensors/Sensor.h"
#include "tests/kit/PtyPair.h"
#include "tests/kit/PtySite.h"
#include "tests/kit/SimHarness.h"
#include "tests/kit/Waits.h"
#include "tools/setupwriter/SiteDescription.h"
#include "tools/setupwriter/SiteGenerator.h"
#include "tools/sim/bus/SimMdBus.h"
#include "tools/sim/kxs/SimKxsSensor.h"
#include "tools/sim/ptz/SimPelcoCamera.h"
#include "tools/sim/ptz/SimPtzCamera.h"
#include "tools/sim/tqm/SimTqmSensor.h"

#include <gtest/gtest.h>

#include <poll.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// Each test puts simulated devices on ptys, starts a runner against them and judges the site by
// the records that reach its callback. The fixture builds one small site and drives the runner's
// timers from the test thread in RunUntil, whose predicates read the shared record list under its
// mutex. Simulators start before the runner and are stopped after it, so the lines have an
// answering end for as long as the runner uses them. The generated-site test works without the
// fixture: it reads ports and addresses back from the site it built and makes matching simulators.
KX_BUILD_STAMP();

namespace {

// The kit's sensors and camera on their pty lines, and S3 at address 3 on the bus.
const std::string kSite = std::string(R"(
[Site]
Title=Pty site
WorldWidth=400
Background=map.bmp
Devices=Bus,PelcoLine,S1,S2,S3,Fence,Cam
)") + kit::kPtySiteMap + kit::kPtySiteBus +
                          kit::kPtySiteSensorsAndCamera + R"(
[S3]
Type=KXS
Name=S3
X=800
Y=200
Address=3
Range=100
Pin0=line-md > Bus:0
)";

// The state comes to the callback beside the event, not inside it, so both are kept together for
// later checks.
struct Record
{
    EVENT ev;
    int state;
};

// The callback appends to records under the mutex, and the tests lock the same mutex to read them.
// Records number the sensors from 0 while the bus addresses start at 1, so s1 is index 0 and s2 is
// index 1.
class HeadlessSite : public testing::Test
{
protected:
    plat::TempDir dir;
    kit::PtyPair busPty, camPty;
    sim::CSimKxsSensor s1{1}, s2{2}, s3{3};
    sim::CSimTqmSensor fence{4};
    sim::CSimMdBus bus;
    sim::CSimPtzCamera head;
    // Built from head, so it has to be declared after it.
    sim::CSimPelcoCamera pelco{head, 1};
    // Declared after the ptys and models they are built on, so they are destroyed before them.
    std::unique_ptr<kit::SimHarness> busSim, camSim;
    std::unique_ptr<CHeadlessRunner> runner;
    std::mutex mutex;
    std::vector<Record> records;
    FILE* sink = nullptr;

    void SetUp() override
    {
        ASSERT_TRUE(busPty.IsValid() && camPty.IsValid());
        std::string error;
        const std::string setup = plat::JoinPath(dir.Path(), "setup.kxs");
        // Ties the port names used in the site text to the two ptys. An empty result means
        // failure, with the reason in error.
        const std::string ports = kit::WritePtySite(kSite, dir.Path(), {{"COM1", busPty}, {"COM3", camPty}}, error);
        ASSERT_FALSE(ports.empty()) << error;

        fence.SetWalker(false);
        for (kit::MdSimModel* m : std::initializer_list<kit::MdSimModel*>{&s1, &s2, &s3, &fence})
            bus.Add(m);
        // The bus already holds its models here; once the harness runs, the tests change a model
        // through WithModel.
        busSim = std::make_unique<kit::SimHarness>(busPty, bus);
        camSim = std::make_unique<kit::SimHarness>(camPty, pelco);
        ASSERT_TRUE(busSim->Start());
        ASSERT_TRUE(camSim->Start());

        HEADLESS_OPTIONS o;
        o.setup = setup;
        o.ports = ports;
        o.settings = plat::JoinPath(dir.Path(), "registry.dat");
        o.schedule = false;
        sink = std::fopen("/dev/null", "w");
        runner = std::make_unique<CHeadlessRunner>(o, sink);
        // Set before Start so that records made during the start are caught too.
        runner->onRecord = [this](const EVENT& ev, int state, int64_t) {
            std::lock_guard<std::mutex> g(mutex);
            records.push_back({ev, state});
        };
        ASSERT_EQ(runner->Start(), 1);
    }
    void TearDown() override
    {
        if (runner)
            runner->Shutdown();
        // The runner was given the sink, so it goes before the sink is closed.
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
        // Due at once, so the first pass already runs the 250 ms tick and tests pred.
        int64_t next250 = clock.MonotonicMs();
        while (clock.MonotonicMs() < end) {
            runner->Tick50();
            if (clock.MonotonicMs() >= next250) {
                runner->Tick250();
                // Steps from the due time, not from now, so late ticks are caught up. If 250 is
                // due but the pass comes at 600, the next due time is 500 and the following pass
                // ticks again.
                next250 += CHeadlessRunner::kSensorTickMs;
                // Taken only after the ticks, because the callback locks the same mutex. pred runs
                // with it held and must not lock it again.
                std::lock_guard<std::mutex> g(mutex);
                if (pred())
                    return true;
            }
            ::poll(nullptr, 0, static_cast<int>(CHeadlessRunner::kCameraTickMs));
        }
        return false;
    }
    // Takes no lock itself: the caller holds the mutex, as RunUntil does while it calls pred.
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
                         kit::kEventuallyMs));
    // The 0.3 is a share of the sensor's range: the distance expected below is 30.0, which fits a
    // range of 100.
    busSim->WithModel([&] { s1.AddTarget(45.0, 0.3); });
    ASSERT_TRUE(RunUntil([&] { return Count(EVENT_SENSOR_ALARM, 0) > 0; }, kit::kEventuallyMs));
    {
        std::lock_guard<std::mutex> g(mutex);
        // Checks every alarm of S1 so far, not just the first, so a repeated report must carry the
        // same target.
        for (const Record& r : records) {
            if (r.ev.kind != EVENT_SENSOR_ALARM || r.ev.index != 0)
                continue;
            const auto t = GetEventPayload<EVENT_TARGET>(r.ev);
            EXPECT_NEAR(t.distance, 30.0, 1.0);
            EXPECT_NEAR(t.angle, 45.0, 1.5);
            EXPECT_EQ(r.state, CVisual::STATE_SEND_ALARM);
        }
        // The other two sensors share the line with S1, so an alarm credited to the wrong one
        // would show here.
        EXPECT_EQ(Count(EVENT_SENSOR_ALARM, 1) + Count(EVENT_SENSOR_ALARM, 2), 0);
    }
    // The camera of S1 is sent to the target: the Pelco head gets an absolute pan.
    ASSERT_TRUE(RunUntil([&] { return pelco.LastPanValue() >= 0; }, kit::kEventuallyMs));
}

TEST_F(HeadlessSite, APulledSimulatorIsLostAndFoundAgain)
{
    CKxLogCapture log(0);
    ASSERT_TRUE(RunUntil([&] { return Count(EVENT_SENSOR_SECURE, 1) > 0; }, kit::kEventuallyMs));
    // Only this sensor stops answering; the pty and the rest of the bus stay up, so the others
    // must not time out.
    busSim->WithModel([&] { s2.SetSilent(true); });
    ASSERT_TRUE(RunUntil([&] { return Count(EVENT_SENSOR_TIMEOUT, 1) > 0; }, kit::kEventuallyMs));
    {
        std::lock_guard<std::mutex> g(mutex);
        EXPECT_EQ(Count(EVENT_SENSOR_TIMEOUT, 1), 1);
        EXPECT_EQ(Count(EVENT_SENSOR_TIMEOUT, 0) + Count(EVENT_SENSOR_TIMEOUT, 2), 0);
    }
    // S2 has already been secure once, so its return shows only as a higher count: with 1 before,
    // a second record is needed. The lambda releases the mutex before RunUntil takes it.
    const size_t before = [&] {
        std::lock_guard<std::mutex> g(mutex);
        return static_cast<size_t>(Count(EVENT_SENSOR_SECURE, 1));
    }();
    busSim->WithModel([&] { s2.SetSilent(false); });
    ASSERT_TRUE(RunUntil([&] { return static_cast<size_t>(Count(EVENT_SENSOR_SECURE, 1)) > before; }, kit::kEventuallyMs));
}

// A generated site, CI-sized (60 KXS and TQM sensors on two multi-drop lines): each line
// has a simulated bus with a model at every address the site gives it, and every sensor
// comes up.
TEST(HeadlessGeneratedSite, EverySensorComesUpOnItsSimulatedLine)
{
    CKxLogCapture log(0);
    plat::TempDir dir;
    setupwriter::GENERATED_SITE g;
    g.sensors = 60;
    g.lines = 2;
    g.kinds = {setupwriter::SensorKind::KXS, setupwriter::SensorKind::TQM};
    std::string ini;
    std::string error;
    ASSERT_TRUE(setupwriter::GenerateSiteText(g, ini, error)) << error;
    setupwriter::SiteDescription site;
    const std::string setup = plat::JoinPath(dir.Path(), "setup.kxs");
    ASSERT_TRUE(setupwriter::BuildSiteFromText(ini, dir.Path(), site, error)) << error;
    ASSERT_TRUE(setupwriter::WriteSite(site, setup, error)) << error;

    // The models each line needs, read from the site itself.
    struct Line
    {
        kit::PtyPair pty;
        sim::CSimMdBus bus;
        // Last member, so the harness is destroyed before the bus and pty it was built on.
        std::unique_ptr<kit::SimHarness> sim;
    };
    // Held by pointer so that a line keeps its address when the vector grows.
    std::vector<std::unique_ptr<Line>> lines;
    const std::string ports = plat::JoinPath(dir.Path(), "ports.ini");
    const OFNS::CObjectFactory& f = *site.factory;
    for (const auto& socket : f.GetGroup(OFNS::OF_TYPE_SOCKET).objects) {
        lines.push_back(std::make_unique<Line>());
        ASSERT_TRUE(lines.back()->pty.IsValid());
        const auto& s = static_cast<const OFNS::COFDeviceSocket&>(*socket);
        // Maps the port name the site gives this socket to the line's own pty.
        ASSERT_TRUE(plat::IniWriteString(ports, "PORTS", s.m_port, lines.back()->pty.Path()));
        // The links on the socket's first pin are the sensors wired to this line.
        for (const OFNS::OF_LINK& link : socket->m_pins.at(0).m_links) {
            const OFNS::COFDevice* d = f.GetObject(link);
            ASSERT_NE(d, nullptr);
            if (d->GetType() == OFNS::OF_TYPE_KXS) {
                lines.back()->bus.Own(std::make_unique<sim::CSimKxsSensor>(
                    static_cast<uint8_t>(static_cast<const OFNS::COFDeviceKXS*>(d)->m_address)));
            } else {
                // The cast holds because the site is generated with KXS and TQM sensors only, and
                // KXS was handled above.
                auto t = std::make_unique<sim::CSimTqmSensor>(
                    static_cast<uint8_t>(static_cast<const OFNS::COFDeviceTQM*>(d)->m_address));
                t->SetWalker(false);
                lines.back()->bus.Own(std::move(t));
            }
        }
    }
    ASSERT_EQ(lines.size(), 2u);
    // Fewer than 60 would mean that some sensor was linked to neither line.
    EXPECT_EQ(lines[0]->bus.GetModelCount() + lines[1]->bus.GetModelCount(), 60);
    for (auto& l : lines) {
        l->sim = std::make_unique<kit::SimHarness>(l->pty, l->bus);
        ASSERT_TRUE(l->sim->Start());
    }

    HEADLESS_OPTIONS o;
    o.setup = setup;
    o.ports = ports;
    o.settings = plat::JoinPath(dir.Path(), "registry.dat");
    o.schedule = false;
    o.phone = false;
    FILE* sink = std::fopen("/dev/null", "w");
    std::mutex mutex;
    std::vector<int> up(60, 0);
    {
        CHeadlessRunner runner(o, sink);
        runner.onRecord = [&](const EVENT& ev, int, int64_t) {
            std::lock_guard<std::mutex> lock(mutex);
            // The bound keeps a larger index from writing past the end of up.
            if (ev.kind == EVENT_SENSOR_SECURE && ev.index < 60)
                up[static_cast<size_t>(ev.index)] = 1;
        };
        ASSERT_EQ(runner.Start(), 1);
        plat::Clock& clock = plat::GetClock();
        // Twice the usual deadline, as each line has many sensors to bring up.
        const int64_t end = clock.MonotonicMs() + 2 * kit::kEventuallyMs; // 60 sensors on two lines
        bool all = false;
        while (!all && clock.MonotonicMs() < end) {
            runner.Tick50();
            runner.Tick250();
            std::lock_guard<std::mutex> lock(mutex);
            all = std::all_of(up.begin(), up.end(), [](int u) { return u != 0; });
            if (!all)
                ::poll(nullptr, 0, static_cast<int>(CHeadlessRunner::kSensorTickMs));
        }
        // Shut down before the final check, which names each sensor that is still missing.
        runner.Shutdown();
        std::lock_guard<std::mutex> lock(mutex);
        for (size_t i = 0; i < up.size(); ++i)
            EXPECT_EQ(up[i], 1) << "sensor " << i << " never came up";
    }
    for (auto& l : lines)
        l->sim->Stop();
    std::fclose(sink);
}

} // namespace
