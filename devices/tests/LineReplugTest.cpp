// Lines whose device is pulled and put back under the same port name, each with its
// simulator on the far end: the video matrix line, the one-way KXS line and the host
// link. Each line finds its port again, tells the site once when it is lost and once
// when it is back, and serves its device again. (Run under ThreadSanitizer.)
#include "core/base/KxLogCapture.h"
#include "core/net/KxConnection.h"
#include "devices/SocketKXS.h"
#include "devices/SocketMD.h"
#include "devices/SocketVM.h"
#include "devices/tests/SiteFake.h"
#include "devices/tests/StubOwners.h"
#include "platform/Files.h"
#include "tests/kit/HostPoller.h"
#include "tests/kit/PtyPair.h"
#include "tests/kit/SimHarness.h"
#include "tests/kit/Waits.h"
#include "tools/sim/kxs1/SimOneWayKxs.h"
#include "tools/sim/vm/SimVideoMatrix.h"

#include <gtest/gtest.h>

#include <poll.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>
#include <vector>

KX_BUILD_STAMP();

namespace {

// The line's kind-17 records: sub-state 0 lost, 1 back (or created).
using devtest::LineNews;

// Each line kind below: how to make its line, the simulator on the wire, how to make
// the device answer once, and how to tell that it did.
class VmUnderTest
{
public:
    class Owner : public IDeviceVMOwner
    {
    public:
        void OnSwitched(int input, int output) override
        {
            std::lock_guard<std::mutex> g(m);
            routes.emplace_back(input, output);
        }
        bool Has(int input, int output)
        {
            std::lock_guard<std::mutex> g(m);
            for (auto& r : routes)
                if (r.first == input && r.second == output)
                    return true;
            return false;
        }
        std::mutex m;
        std::vector<std::pair<int, int>> routes;
    };
    sim::CSimVideoMatrix model;
    Owner owner;
    CDeviceVMs matrix;
    CSocketVM line;
    int next = 0;

    int Create(devtest::FakeSite& site, const char* port)
    {
        matrix.SetOwner(&owner);
        const int ok = line.Create(&site, port);
        line.AttachDevice(&matrix);
        return ok;
    }
    kit::SimModel& Model() { return model; }
    // A route request; answered once the matrix reports it back.
    void Ask() { matrix.SetRoute(next % 8, next % 4); }
    bool Answered() { return owner.Has(next % 8, next % 4); }
    void Next() { ++next; }
};

class OneWayUnderTest
{
public:
    class Sensor : public devtest::StubSensor
    {
    public:
        void OnTarget(int, int, double angle, double) override
        {
            std::lock_guard<std::mutex> g(m);
            angles.push_back(static_cast<int>(angle));
        }
        bool Has(int a)
        {
            std::lock_guard<std::mutex> g(m);
            return std::find(angles.begin(), angles.end(), a) != angles.end();
        }
        std::mutex m;
        std::vector<int> angles;
    };
    sim::CSimOneWayKxs model;
    Sensor sensor;
    CDeviceKXSs device;
    CSocketKXS line;
    kit::SimHarness* harness = nullptr;
    int next = 1;

    int Create(devtest::FakeSite& site, const char* port)
    {
        model.SetWalker(false);
        device.SetOwner(&sensor);
        const int ok = line.Create(&site, port);
        line.AttachDevice(&device);
        line.Run();
        return ok;
    }
    kit::SimModel& Model() { return model; }
    void Ask()
    {
        harness->WithModel([&] { model.QueueReport('a', next, 100); });
    }
    bool Answered() { return sensor.Has(next); }
    void Next() { ++next; }
};

class HostUnderTest
{
public:
    // The host asks from the test thread; no model on the wire.
    class Quiet : public kit::SimModel
    {
    public:
        void OnBytes(const uint8_t*, size_t, kit::SimWire&) override {}
    } model;
    CSocketCCC line;
    kit::PtyPair* pty = nullptr;
    bool answered = false;

    int Create(devtest::FakeSite& site, const char* port)
    {
        site.AddSensor(5, 1, "Gate");
        const int ok = line.Create(&site, port);
        line.Run();
        return ok;
    }
    kit::SimModel& Model() { return model; }
    void Ask()
    {
        kit::HostPoller host(*pty);
        answered = host.Ask(5, false, 200).has_value();
    }
    bool Answered() { return answered; }
    void Next() { answered = false; }
};

template <class T>
class LineReplug : public ::testing::Test
{
};
using Kinds = ::testing::Types<VmUnderTest, OneWayUnderTest, HostUnderTest>;
class KindNames
{
public:
    template <class T>
    static std::string GetName(int)
    {
        if (std::is_same_v<T, VmUnderTest>)
            return "VideoMatrix";
        if (std::is_same_v<T, OneWayUnderTest>)
            return "OneWayKxs";
        return "HostLink";
    }
};
TYPED_TEST_SUITE(LineReplug, Kinds, KindNames);

template <class T>
void Wire(T& t, kit::PtyPair* pty, kit::SimHarness* h)
{
    if constexpr (std::is_same_v<T, OneWayUnderTest>)
        t.harness = h;
    if constexpr (std::is_same_v<T, HostUnderTest>)
        t.pty = pty;
    (void)pty;
    (void)h;
}

template <class T>
int Type()
{
    if constexpr (std::is_same_v<T, VmUnderTest>)
        return SOCKET_TYPE_VM;
    if constexpr (std::is_same_v<T, OneWayUnderTest>)
        return SOCKET_TYPE_KXS;
    return SOCKET_TYPE_CCC;
}

// Asks until the device answers or the time passes; the real ms it took, -1 never.
template <class T>
int64_t AskUntilAnswered(T& t, int timeoutMs)
{
    const int64_t t0 = kit::KitNowMs();
    int64_t lastAsk = -1000;
    while (kit::KitNowMs() - t0 < timeoutMs) {
        if (kit::KitNowMs() - lastAsk >= 300) {
            t.Ask();
            lastAsk = kit::KitNowMs();
        }
        if (t.Answered())
            return kit::KitNowMs() - t0;
        ::poll(nullptr, 0, 5);
    }
    return -1;
}

TYPED_TEST(LineReplug, TheLineServesItsDeviceAgainAfterAGap)
{
    // A gap shorter than the reopen pace, and one that outlasts several turns.
    for (const int gapMs : {200, 2500}) {
        SCOPED_TRACE("gap " + std::to_string(gapMs) + " ms");
        CKxLogCapture log(0);
        plat::TempDir dir;
        kit::ReplugPty port(dir.Path() + "/ttyLINE");
        ASSERT_TRUE(port.IsValid());
        devtest::FakeSite site;
        TypeParam t;
        auto sim = std::make_unique<kit::SimHarness>(*port.Pty(), t.Model());
        ASSERT_TRUE(sim->Start());
        Wire(t, port.Pty(), sim.get());
        ASSERT_EQ(1, t.Create(site, port.Path().c_str()));
        LineNews news;
        news.Take(site, Type<TypeParam>());
        ASSERT_EQ(1, news.back); // created
        ASSERT_GE(AskUntilAnswered(t, kit::kEventuallyMs), 0) << "no answer before the pull";
        t.Next();

        sim->Stop();
        sim.reset();
        port.Pull();
        // The line notices with its next read or write: ask during the gap.
        const int64_t pulled = kit::KitNowMs();
        while (kit::KitNowMs() - pulled < gapMs) {
            if constexpr (std::is_same_v<TypeParam, VmUnderTest>)
                t.Ask();
            ::poll(nullptr, 0, 50);
        }
        ASSERT_TRUE(port.PutBack());
        sim = std::make_unique<kit::SimHarness>(*port.Pty(), t.Model());
        ASSERT_TRUE(sim->Start());
        Wire(t, port.Pty(), sim.get());
        // The line tries once a turn, so it answers about a turn after the device is back:
        // the figure is printed, and only its coming back is asserted, since on a loaded
        // machine a turn can take any time.
        const int64_t tookMs = AskUntilAnswered(t, kit::kEventuallyMs);
        ASSERT_GE(tookMs, 0) << "the line did not come back";
        std::printf("%s, gap %d ms: first answer %lld ms after the device came back\n",
                    KindNames::GetName<TypeParam>(0).c_str(), gapMs, static_cast<long long>(tookMs));

        ASSERT_TRUE(kit::EventuallyWithin(kit::kEventuallyMs, [&] {
            news.Take(site, Type<TypeParam>());
            return news.back == 1 + news.lost;
        }));
        if (gapMs > CConnectionRS232::kReopenPaceMs) {
            EXPECT_EQ(1, news.lost);
        }
        EXPECT_LE(news.lost, 1);
        EXPECT_EQ(log.Count("CConnectionRS232::Reopen", kit::kPortLost), log.Count("CConnectionRS232::Reopen", kit::kPortBack));
        EXPECT_LE(log.Count("CreateFile("), 1) << "the reopen tries were logged";
        sim->Stop();
    }
}

// The device is not there when the line is created (an adapter that enumerates late):
// the creation fails with its red record, and the line opens the port once the device
// comes, says so once (green, and one log line), and serves the device.
TYPED_TEST(LineReplug, APortMissingAtCreationIsOpenedWhenItsDeviceComes)
{
    CKxLogCapture log(0);
    plat::TempDir dir;
    kit::ReplugPty port(dir.Path() + "/ttyLATE");
    ASSERT_TRUE(port.IsValid());
    port.Pull();
    devtest::FakeSite site;
    TypeParam t;
    ASSERT_EQ(0, t.Create(site, port.Path().c_str()));
    LineNews news;
    news.Take(site, Type<TypeParam>());
    EXPECT_EQ(1, news.lost) << "the creation's red record";
    EXPECT_EQ(0, news.back);
    EXPECT_EQ(1, log.Count("CConnectionRS232::Reopen", "missing; tried every 1000 ms"));
    // Some turns with nothing there: tried quietly.
    ::poll(nullptr, 0, static_cast<int>(2 * CConnectionRS232::kReopenPaceMs + 200));
    EXPECT_EQ(1, log.Count("CreateFile(")) << "the tries were logged";
    news.Take(site, Type<TypeParam>());
    EXPECT_EQ(0, news.back);

    ASSERT_TRUE(port.PutBack());
    auto sim = std::make_unique<kit::SimHarness>(*port.Pty(), t.Model());
    ASSERT_TRUE(sim->Start());
    Wire(t, port.Pty(), sim.get());
    const int64_t tookMs = AskUntilAnswered(t, kit::kEventuallyMs);
    ASSERT_GE(tookMs, 0) << "the line never opened its port";
    std::printf("%s: first answer %lld ms after the device came\n", KindNames::GetName<TypeParam>(0).c_str(),
                static_cast<long long>(tookMs));
    ASSERT_TRUE(kit::EventuallyWithin(kit::kEventuallyMs, [&] {
        news.Take(site, Type<TypeParam>());
        return news.back == 1;
    }));
    EXPECT_EQ(1, news.lost);
    EXPECT_EQ(1, log.Count("CConnectionRS232::Reopen", kit::kPortOpened));
    EXPECT_EQ(0, log.Count("CConnectionRS232::Reopen", kit::kPortLost));
    EXPECT_EQ(1, t.line.IsCreated());
    sim->Stop();
}

} // namespace
