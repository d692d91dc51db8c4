// Adapters and their line threads together (run under ThreadSanitizer): a device that
// goes while its line is inside its transaction, two KXS devices sharing one line.
#include "devices/adapters/DeviceKXSm.h"
#include "devices/adapters/DeviceTQM.h"

#include "core/base/KxLogCapture.h"
#include "devices/SocketMD.h"
#include "devices/adapters/tests/AdapterFakes.h"
#include "tests/kit/Waits.h"

#include <gtest/gtest.h>

#include <memory>

KX_BUILD_STAMP();

namespace {

// The line's transaction count, waited for in real time.
bool WaitTransactions(const CSocketMD& line, int64_t atLeast, int timeoutMs)
{
    const int64_t end = plat::GetClock().MonotonicMs() + timeoutMs;
    while (line.CKxNetSocket::GetSuccessCount() + line.CKxNetSocket::GetFailureCount() < atLeast) {
        if (plat::GetClock().MonotonicMs() > end)
            return false;
        line.SleepOrStop(1);
    }
    return true;
}

TEST(AdapterThreads, ATqmDeviceDestroyedDuringATransactionLeavesTheLineFirst)
{
    CKxLogCapture log(4);
    adtest::FakeSite site(1); // no port: every turn of the TQM device fails and paces
    CSocketMD line;
    ASSERT_EQ(line.Create(&site, "COM1", 9600, 0), 1);
    CKxNetObject sensorNode;
    for (int round = 0; round < 20; ++round) {
        auto dev = std::make_unique<CDeviceTQM>();
        dev->SetBusAddress(3);
        dev->SetSocket(&line);
        ASSERT_EQ(sensorNode.LinkChild(dev.get()), 1);
        const int64_t before = line.CKxNetSocket::GetSuccessCount() + line.CKxNetSocket::GetFailureCount();
        ASSERT_EQ(line.LinkDevice(dev.get()), 1);
        ASSERT_TRUE(WaitTransactions(line, before + 1 + round % 3, kit::kEventuallyMs));
        dev.reset(); // most likely while the line thread is inside its DeviceProc
        EXPECT_EQ(line.GetDeviceCount(), 0);
        EXPECT_EQ(sensorNode.GetChildCount(), 0);
    }
    EXPECT_EQ(log.Count("CDeviceTQM::~CDeviceTQM"), 20);
    line.Close();
}

TEST(AdapterThreads, TwoKxsDevicesShareOneLine)
{
    CKxLogCapture log(4);
    adtest::FakeSite site(0);
    CSocketMD line;
    // No port: the net devices' turns fail fast, the facets and the dispatcher still run.
    ASSERT_EQ(line.Create(&site, nullptr, 9600, 0), 0);
    ASSERT_EQ(line.Open(nullptr, 9600, 0, 1), 1);
    adtest::RecordingSensor sa{"A"}, sb{"B"};
    adtest::RecordingCamera ca, cb;
    auto a = std::make_unique<CDeviceKXSm>();
    auto b = std::make_unique<CDeviceKXSm>();
    CDeviceKXSm* devs[] = {a.get(), b.get()};
    adtest::RecordingSensor* sensors[] = {&sa, &sb};
    adtest::RecordingCamera* cameras[] = {&ca, &cb};
    for (int i = 0; i < 2; ++i) {
        devs[i]->SetBusAddress(i + 1);
        devs[i]->CDeviceKXS::SetOwner(sensors[i]);
        static_cast<CDevicePTZ*>(devs[i])->SetOwner(cameras[i]);
        devs[i]->SetSocket(&line);
        ASSERT_EQ(line.LinkDevice(devs[i]), 1);
    }
    ASSERT_EQ(line.Run(), 1);
    // The UI thread's commands while the line thread serves both devices.
    for (int i = 0; i < 200; ++i) {
        CDeviceKXSm& d = *devs[i % 2];
        static_cast<CDevicePTZ&>(d).CmdPan(0.5, 2);
        static_cast<CDeviceKXS&>(d).CmdReset();
        if (i % 50 == 0)
            line.SleepOrStop(2);
    }
    for (int i = 0; i < 2; ++i)
        EXPECT_TRUE(cameras[i]->WaitFor([](const std::vector<adtest::Call>& c) { return !c.empty(); }, kit::kEventuallyMs));
    b.reset(); // one goes while the other stays on the running line
    ASSERT_TRUE(WaitTransactions(line, line.CKxNetSocket::GetSuccessCount() + line.CKxNetSocket::GetFailureCount() + 3,
                                 kit::kEventuallyMs));
    EXPECT_EQ(line.GetDeviceCount(), 1);
    line.Close();
    line.UnlinkDevice(nullptr);
}

} // namespace
