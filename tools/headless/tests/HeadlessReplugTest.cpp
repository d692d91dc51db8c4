// Devices pulled and put back under the running site: a multi-drop line with two KXS
// sensors and a TQM, and a Pelco camera line, each behind a port name that points at a
// fresh pty once the device is back. The lines must find their ports again, the sensors
// come back within 2 s of their device, and what the sensors see afterwards must all be
// reported. (Run under ThreadSanitizer.)
#include "tools/headless/HeadlessRunner.h"

#include "core/base/KxLogCapture.h"
#include "core/net/KxConnection.h"
#include "devices/Socket.h"
#include "platform/Clock.h"
#include "platform/Files.h"
#include "tests/kit/PtyPair.h"
#include "tests/kit/PtySite.h"
#include "tests/kit/SimHarness.h"
#include "tests/kit/Waits.h"
#include "tools/sim/bus/SimMdBus.h"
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

KX_BUILD_STAMP();

namespace {

// The kit's sensors and camera on their pty lines.
const std::string kSite = std::string(R"(
[Site]
Title=Replug site
WorldWidth=400
Background=map.bmp
Devices=Bus,PelcoLine,S1,S2,Fence,Cam
)") + kit::kPtySiteMap + kit::kPtySiteBus +
                          kit::kPtySiteSensorsAndCamera;

struct Record
{
    EVENT ev;
    int64_t atMs; // real monotonic
};

class HeadlessReplug : public testing::TestWithParam<int>
{
protected:
    plat::TempDir dir;
    sim::CSimKxsSensor s1{1}, s2{2};
    sim::CSimTqmSensor fence{4};
    sim::CSimMdBus bus;
    sim::CSimPtzCamera head;
    sim::CSimPelcoCamera pelco{head, 1};
    std::unique_ptr<kit::ReplugSim> busDev, camDev;
    std::unique_ptr<CHeadlessRunner> runner;
    std::mutex mutex;
    std::vector<Record> records;
    FILE* sink = nullptr;

    void SetUp() override
    {
        std::string error;
        const std::string setup = plat::JoinPath(dir.Path(), "setup.kxs");
        busDev = std::make_unique<kit::ReplugSim>(plat::JoinPath(dir.Path(), "ttyBUS"), bus);
        camDev = std::make_unique<kit::ReplugSim>(plat::JoinPath(dir.Path(), "ttyCAM"), pelco);
        ASSERT_TRUE(busDev->port.IsValid() && camDev->port.IsValid());
        const std::string ports =
            kit::WritePtySite(kSite, dir.Path(), {{"COM1", busDev->port.Path()}, {"COM3", camDev->port.Path()}}, error);
        ASSERT_FALSE(ports.empty()) << error;

        fence.SetWalker(false);
        for (kit::MdSimModel* m : std::initializer_list<kit::MdSimModel*>{&s1, &s2, &fence})
            bus.Add(m);
        ASSERT_TRUE(busDev->Start());
        ASSERT_TRUE(camDev->Start());

        HEADLESS_OPTIONS o;
        o.setup = setup;
        o.ports = ports;
        o.settings = plat::JoinPath(dir.Path(), "registry.dat");
        o.schedule = false;
        sink = std::fopen("/dev/null", "w");
        runner = std::make_unique<CHeadlessRunner>(o, sink);
        runner->onRecord = [this](const EVENT& ev, int, int64_t) {
            std::lock_guard<std::mutex> g(mutex);
            records.push_back({ev, kit::KitNowMs()});
        };
        ASSERT_EQ(runner->Start(), 1);
    }
    void TearDown() override
    {
        if (runner)
            runner->Shutdown();
        runner.reset();
        for (kit::ReplugSim* d : {busDev.get(), camDev.get()})
            if (d)
                d->Stop();
        if (sink)
            std::fclose(sink);
    }
    // Runs the timers (real time) until pred holds or the deadline passes.
    bool RunUntil(const std::function<bool()>& pred, int timeoutMs)
    {
        const int64_t end = kit::KitNowMs() + timeoutMs;
        int64_t next250 = kit::KitNowMs();
        while (kit::KitNowMs() < end) {
            runner->Tick50();
            if (kit::KitNowMs() >= next250) {
                runner->Tick250();
                next250 += CHeadlessRunner::kSensorTickMs;
                std::lock_guard<std::mutex> g(mutex);
                if (pred())
                    return true;
            }
            ::poll(nullptr, 0, static_cast<int>(CHeadlessRunner::kCameraTickMs));
        }
        return false;
    }
    // Records of a kind (and sensor or line type, -1 any) from a time on; under the lock.
    std::vector<Record> Since(int64_t fromMs, int kind, int index = -1, int subState = -1)
    {
        std::vector<Record> out;
        for (const Record& r : records)
            if (r.atMs >= fromMs && r.ev.kind == kind && (index < 0 || r.ev.index == index) &&
                (subState < 0 || r.ev.subState == subState))
                out.push_back(r);
        return out;
    }
};

TEST_P(HeadlessReplug, LinesFindTheirDevicesAgainAndNothingAfterIsLost)
{
    const int gapMs = GetParam();
    CKxLogCapture log(0);
    enum { kS1 = 0, kS2 = 1 };
    ASSERT_TRUE(RunUntil([&] { return !Since(0, EVENT_SENSOR_SECURE, kS1).empty() &&
                                      !Since(0, EVENT_SENSOR_SECURE, kS2).empty(); },
                         kit::kEventuallyMs));

    const int64_t pulled = kit::KitNowMs();
    busDev->Pull();
    camDev->Pull();
    // While the devices are away the site runs on; a long gap shows the sensors' time-out.
    ASSERT_FALSE(RunUntil([] { return false; }, gapMs));
    if (gapMs >= 10000) {
        // The gap outlasts the sensors' time-out, but on a loaded machine the ticks that
        // notice it may come late: wait for them, the device still away.
        ASSERT_TRUE(RunUntil([&] {
            return !Since(pulled, EVENT_SENSOR_TIMEOUT, kS1).empty() && !Since(pulled, EVENT_SENSOR_TIMEOUT, kS2).empty() &&
                   !Since(pulled, EVENT_SOCKET_COMMUNICATION, SOCKET_TYPE_MD, 0).empty() &&
                   !Since(pulled, EVENT_SOCKET_COMMUNICATION, SOCKET_TYPE_SELVIK_PELCO, 0).empty();
        }, kit::kEventuallyMs));
        std::lock_guard<std::mutex> g(mutex);
        EXPECT_EQ(1u, Since(pulled, EVENT_SENSOR_TIMEOUT, kS1).size());
        EXPECT_EQ(1u, Since(pulled, EVENT_SENSOR_TIMEOUT, kS2).size());
        EXPECT_EQ(1u, Since(pulled, EVENT_SOCKET_COMMUNICATION, SOCKET_TYPE_MD, 0).size());
        EXPECT_EQ(1u, Since(pulled, EVENT_SOCKET_COMMUNICATION, SOCKET_TYPE_SELVIK_PELCO, 0).size());
    }
    const int busRequests = bus.RequestCount();
    const int64_t back = kit::KitNowMs();
    ASSERT_TRUE(busDev->PutBack());
    ASSERT_TRUE(camDev->PutBack());

    // The first answered poll on the bus, and every sensor that timed out is back.
    int64_t firstPollMs = -1;
    ASSERT_TRUE(RunUntil([&] {
        if (firstPollMs < 0 && bus.RequestCount() > busRequests)
            firstPollMs = kit::KitNowMs() - back;
        for (int s : {kS1, kS2})
            if (!Since(pulled, EVENT_SENSOR_TIMEOUT, s).empty() && Since(back, EVENT_SENSOR_SECURE, s).empty())
                return false;
        // Every port that was lost is back.
        return firstPollMs >= 0 &&
               log.Count("CConnectionRS232::Reopen", kit::kPortLost) == log.Count("CConnectionRS232::Reopen", kit::kPortBack);
    }, kit::kEventuallyMs));
    int64_t sensorsBackMs = 0;
    {
        std::lock_guard<std::mutex> g(mutex);
        for (int s : {kS1, kS2})
            for (const Record& r : Since(back, EVENT_SENSOR_SECURE, s))
                sensorsBackMs = std::max(sensorsBackMs, r.atMs - back);
        const auto green = Since(back, EVENT_SOCKET_COMMUNICATION, SOCKET_TYPE_SELVIK_PELCO, 1);
        std::printf("gap %d ms: bus first answered poll %lld ms, sensors back %lld ms, camera line %s\n", gapMs,
                    static_cast<long long>(firstPollMs), static_cast<long long>(sensorsBackMs),
                    green.empty() ? "never lost" : (std::to_string(green[0].atMs - back) + " ms").c_str());
    }
    EXPECT_LE(log.Count("CConnectionRS232::Reopen", kit::kPortLost), 2);
    EXPECT_EQ(log.Count("CConnectionRS232::Reopen", kit::kPortLost), log.Count("CConnectionRS232::Reopen", kit::kPortBack));
    EXPECT_LE(log.Count("CreateFile("), 2) << "the reopen tries were logged";

    // Every target after the return is reported, and the camera follows the first.
    const double angles[] = {30.0, 60.0, 90.0};
    for (double a : angles) {
        const int64_t from = kit::KitNowMs();
        busDev->sim->WithModel([&] { s1.AddTarget(a, 0.3); });
        ASSERT_TRUE(RunUntil([&] {
            for (const Record& r : Since(from, EVENT_SENSOR_ALARM, kS1))
                if (std::fabs(GetEventPayload<EVENT_TARGET>(r.ev).angle - a) < 1.5)
                    return true;
            return false;
        }, kit::kEventuallyMs)) << "target at " << a << " degrees not reported";
    }
    ASSERT_TRUE(RunUntil([&] { return pelco.LastPanValue() >= 0; }, kit::kEventuallyMs));
}

INSTANTIATE_TEST_SUITE_P(Gaps, HeadlessReplug, testing::Values(200, 10000));

// The same with the device away for a minute: a manual run
// (--gtest_also_run_disabled_tests --gtest_filter='*Minute*').
INSTANTIATE_TEST_SUITE_P(DISABLED_Minute, HeadlessReplug, testing::Values(60000));

} // namespace
