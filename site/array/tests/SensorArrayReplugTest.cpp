// The site over lines whose devices are pulled and put back, and whose devices come only
// after the start: a multi-drop line with a KXS and a TQM sensor and a one-way KXS line, each on a
// pty behind a port name, with its simulator on the far end. A sensor whose line's port
// is lost is in trouble from the loss on and back the usual way once the port is; a port
// missing at the start is opened when its device comes. (Run under ThreadSanitizer.)
#include "site/array/SensorArray.h"

#include "core/base/KxLogCapture.h"
#include "core/net/KxConnection.h"
#include "devices/Socket.h"
#include "platform/Files.h"
#include "site/sensors/Sensor.h"
#include "tests/kit/PtyPair.h"
#include "tests/kit/PtySite.h"
#include "tests/kit/SimHarness.h"
#include "tests/kit/Waits.h"
#include "tools/sim/bus/SimMdBus.h"
#include "tools/sim/kxs/SimKxsSensor.h"
#include "tools/sim/kxs1/SimOneWayKxs.h"
#include "tools/sim/tqm/SimTqmSensor.h"

#include <gtest/gtest.h>

#include <poll.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

KX_BUILD_STAMP();

namespace {

// S1 and Fence on the multi-drop line on COM1, Lone on the one-way line on COM2.
const char* kSite = R"(
[Site]
Title=Replug
WorldWidth=1000
Devices=Bus,Single,S1,Fence,Lone

[Map]
Width=1000
Height=750

[Bus]
Type=Socket
Name=Bus
LineKind=multidrop
Port=COM1
Baud=19200
Pin0=line-md

[Single]
Type=Socket
Name=Single
LineKind=single-kxs
Port=COM2
Pin0=line-single-kxs

[S1]
Type=KXS
Name=S1
X=100
Y=100
Address=1
Range=100
Pin0=line-md > Bus:0

[Fence]
Type=TQM
Name=Fence
X=500
Y=100
Address=4
Range=150
Pin0=line-md > Bus:0

[Lone]
Type=KXS
Name=Lone
X=300
Y=100
LineKind=1
Range=100
Pin0=line-single-kxs > Single:0
)";

struct Record
{
    EVENT ev;
    int64_t atMs; // real monotonic
};

// A moment of the test: the records taken so far and the real time.
struct Mark
{
    size_t index = 0;
    int64_t ms = 0;
};

// Each sensor of the site with its line: the texts its records carry.
struct SensorCase
{
    const char* sensor;
    int lineType;
    const char* port;
    const char* created; // the line's green record
    const char* failed;  // its red one
};
const SensorCase kCases[] = {
    {"S1", SOCKET_TYPE_MD, "COM1", "'KXS multi-point' line <COM1> created", "Can't create 'KXS multi-point' line <COM1>"},
    {"Fence", SOCKET_TYPE_MD, "COM1", "'KXS multi-point' line <COM1> created", "Can't create 'KXS multi-point' line <COM1>"},
    {"Lone", SOCKET_TYPE_KXS, "COM2", "\"One-way\" KXS line created", "Can't create \"Single KXS\" line <COM2>"},
};

class SensorArrayReplug : public ::testing::Test
{
protected:
    plat::TempDir dir;
    sim::CSimKxsSensor s1{1};
    sim::CSimTqmSensor fence{4};
    sim::CSimMdBus bus;
    sim::CSimOneWayKxs lone;
    std::unique_ptr<kit::ReplugSim> busDev, loneDev;
    CEventQueue queue{1000};
    std::unique_ptr<CSensorArray> site;
    std::string setup;
    std::vector<Record> records;

    void SetUp() override
    {
        busDev = std::make_unique<kit::ReplugSim>(plat::JoinPath(dir.Path(), "ttyBUS"), bus);
        loneDev = std::make_unique<kit::ReplugSim>(plat::JoinPath(dir.Path(), "ttyLONE"), lone);
        ASSERT_TRUE(busDev->port.IsValid() && loneDev->port.IsValid());
        std::string error;
        const std::string ports = kit::WritePtySite(
            kSite, dir.Path(), {{"COM1", busDev->port.Path()}, {"COM2", loneDev->port.Path()}}, error);
        ASSERT_FALSE(ports.empty()) << error;
        KxSetPortMapFile(ports);
        setup = plat::JoinPath(dir.Path(), "setup.kxs");
        bus.Add(&s1);
        fence.SetWalker(false);
        bus.Add(&fence);
        lone.SetWalker(false); // a quiet sensor: only its port tells whether it is heard
    }
    void TearDown() override
    {
        if (HasFailure())
            for (const Record& r : records)
                std::printf("  %lld kind %d \"%s\"\n", static_cast<long long>(r.atMs), r.ev.kind,
                            std::string(GetEventText(r.ev)).c_str());
        if (site)
            site->StopThreads();
        site.reset();
        for (kit::ReplugSim* d : {busDev.get(), loneDev.get()})
            if (d)
                d->Stop();
        KxSetPortMapFile(std::string());
    }
    void Load()
    {
        site = std::make_unique<CSensorArray>();
        site->SetEventQueue(&queue);
        ASSERT_EQ(site->Load(setup, 0, nullptr, 0), 1);
        site->ActivateLines(CSensorArray::ROLE_STARTUP);
    }
    // The 250 ms checks (real time) until pred holds or the time passes.
    bool RunUntil(const std::function<bool()>& pred, int timeoutMs)
    {
        const int64_t end = kit::KitNowMs() + timeoutMs;
        while (kit::KitNowMs() < end) {
            site->CheckSensors();
            EVENT ev;
            while (queue.Pop(&ev))
                records.push_back({ev, kit::KitNowMs()});
            if (pred())
                return true;
            ::poll(nullptr, 0, 250);
        }
        return false;
    }
    Mark Now() const { return Mark{records.size(), kit::KitNowMs()}; }
    // The records of a kind with that text taken since the mark.
    std::vector<Record> Since(const Mark& from, int kind, const std::string& text) const
    {
        std::vector<Record> out;
        for (size_t i = from.index; i < records.size(); ++i)
            if (records[i].ev.kind == kind && std::string(GetEventText(records[i].ev)) == text)
                out.push_back(records[i]);
        return out;
    }
    static std::string Timeout(const SensorCase& c) { return std::string(c.sensor) + " sensor timeout"; }
    static std::string Normal(const SensorCase& c) { return std::string(c.sensor) + " sensor normal"; }
    CSensor* Sensor(const char* name) const
    {
        for (int i = 0; i < site->GetSensorCount(); ++i)
            if (site->GetSensor(i)->GetName() == name)
                return site->GetSensor(i);
        return nullptr;
    }
    // Runs the checks until every case passes its test.
    bool AllPass(const std::function<bool(const SensorCase&)>& test, int timeoutMs)
    {
        return RunUntil([&] {
            for (const SensorCase& c : kCases)
                if (!test(c))
                    return false;
            return true;
        }, timeoutMs);
    }
    // Runs the checks until every sensor is normal and its line green since the mark.
    bool AllNormalAndGreenSince(const Mark& from)
    {
        return AllPass([&](const SensorCase& c) {
            return !Since(from, EVENT_SENSOR_SECURE, Normal(c)).empty() &&
                   !Since(from, EVENT_SOCKET_COMMUNICATION, c.created).empty();
        }, kit::kEventuallyMs);
    }
    // The real ms from the mark to the first such record, -1 for none.
    int64_t FirstAfter(const Mark& from, int kind, const std::string& text) const
    {
        const auto r = Since(from, kind, text);
        return r.empty() ? -1 : r.front().atMs - from.ms;
    }
};

TEST_F(SensorArrayReplug, ASensorIsInTroubleWhileItsLinesPortIsLost)
{
    CKxLogCapture log(0);
    ASSERT_TRUE(busDev->Start() && loneDev->Start());
    Load();
    ASSERT_TRUE(AllPass([&](const SensorCase& c) { return !Since(Mark{}, EVENT_SENSOR_SECURE, Normal(c)).empty(); },
                         kit::kEventuallyMs))
        << "the sensors are not normal at the start";

    const Mark pulled = Now();
    busDev->Pull();
    loneDev->Pull();
    // The one-way line hears nothing anyway: the loss is all it can know.
    ASSERT_TRUE(AllPass([&](const SensorCase& c) {
        return !Since(pulled, EVENT_SENSOR_TIMEOUT, Timeout(c)).empty() &&
               Sensor(c.sensor)->GetState() == CVisual::STATE_NOT_RESPONSE;
    }, kit::kEventuallyMs)) << "a sensor nobody hears is not in trouble";
    // In trouble for as long as the device is away, with no "normal" in between.
    ASSERT_FALSE(RunUntil([] { return false; }, 1500));
    for (const SensorCase& c : kCases) {
        SCOPED_TRACE(c.sensor);
        EXPECT_EQ(Sensor(c.sensor)->GetState(), CVisual::STATE_NOT_RESPONSE);
        EXPECT_TRUE(Sensor(c.sensor)->IsTrouble());
        EXPECT_EQ(1u, Since(pulled, EVENT_SENSOR_TIMEOUT, Timeout(c)).size());
        EXPECT_TRUE(Since(pulled, EVENT_SENSOR_SECURE, Normal(c)).empty());
        EXPECT_EQ(1u, Since(pulled, EVENT_SOCKET_COMMUNICATION, c.failed).size());
    }

    const Mark back = Now();
    ASSERT_TRUE(busDev->PutBack() && loneDev->PutBack());
    ASSERT_TRUE(AllNormalAndGreenSince(back)) << "a sensor did not come back with its line";
    for (const SensorCase& c : kCases) {
        SCOPED_TRACE(c.sensor);
        EXPECT_EQ(Sensor(c.sensor)->GetState(), CVisual::STATE_NORMAL);
        std::printf("%s (%s line): lost %lld ms -> timeout %lld ms after the pull; back -> line green %lld ms, "
                    "sensor normal %lld ms after the device came back\n",
                    c.sensor, c.port, static_cast<long long>(FirstAfter(pulled, EVENT_SOCKET_COMMUNICATION, c.failed)),
                    static_cast<long long>(FirstAfter(pulled, EVENT_SENSOR_TIMEOUT, Timeout(c))),
                    static_cast<long long>(FirstAfter(back, EVENT_SOCKET_COMMUNICATION, c.created)),
                    static_cast<long long>(FirstAfter(back, EVENT_SENSOR_SECURE, Normal(c))));
    }
    EXPECT_EQ(log.Count("CConnectionRS232::Reopen", kit::kPortLost), 2);
    EXPECT_EQ(log.Count("CConnectionRS232::Reopen", kit::kPortBack), 2);
}

TEST_F(SensorArrayReplug, APortMissingAtTheStartIsOpenedWhenItsDeviceComes)
{
    CKxLogCapture log(0);
    // The adapters enumerate after the console has started: no device behind either name.
    busDev->Pull();
    loneDev->Pull();
    Load();
    ASSERT_TRUE(AllPass([&](const SensorCase& c) { return !Since(Mark{}, EVENT_SENSOR_TIMEOUT, Timeout(c)).empty(); },
                         kit::kEventuallyMs));
    for (const SensorCase& c : kCases) {
        SCOPED_TRACE(c.sensor);
        EXPECT_EQ(1u, Since(Mark{}, EVENT_SOCKET_COMMUNICATION, c.failed).size()) << "the creation's red record";
        EXPECT_TRUE(Since(Mark{}, EVENT_SOCKET_COMMUNICATION, c.created).empty());
        EXPECT_EQ(log.Count("CConnectionRS232::Reopen", std::string("Port ") + c.port + " missing"), 1);
    }
    // Still nothing there for a few turns: the tries are quiet.
    ASSERT_FALSE(RunUntil([] { return false; }, 2500));
    EXPECT_EQ(log.Count("CreateFile("), 2) << "the tries were logged";

    const Mark came = Now();
    ASSERT_TRUE(busDev->PutBack() && loneDev->PutBack());
    ASSERT_TRUE(AllNormalAndGreenSince(came)) << "a line did not open its port when the device came";
    for (const SensorCase& c : kCases) {
        SCOPED_TRACE(c.sensor);
        EXPECT_EQ(Sensor(c.sensor)->GetState(), CVisual::STATE_NORMAL);
        EXPECT_EQ(1u, Since(came, EVENT_SOCKET_COMMUNICATION, c.created).size());
        EXPECT_EQ(log.Count("CConnectionRS232::Reopen", std::string("Port ") + c.port + " opened"), 1);
        std::printf("%s (%s line): device came -> line green %lld ms, sensor normal %lld ms\n", c.sensor, c.port,
                    static_cast<long long>(FirstAfter(came, EVENT_SOCKET_COMMUNICATION, c.created)),
                    static_cast<long long>(FirstAfter(came, EVENT_SENSOR_SECURE, Normal(c))));
    }
    EXPECT_EQ(log.Count("CConnectionRS232::Reopen", kit::kPortLost), 0);
    EXPECT_GT(site->GetLine(0)->IsCreated(), 0);

    // The multi-drop sensor is polled: a target on it is an alarm.
    const Mark from = Now();
    busDev->sim->WithModel([&] { s1.AddTarget(45.0, 0.3); });
    ASSERT_TRUE(RunUntil([&] {
        for (size_t i = from.index; i < records.size(); ++i)
            if (records[i].ev.kind == EVENT_SENSOR_ALARM)
                return true;
        return false;
    }, kit::kEventuallyMs));
}

} // namespace
