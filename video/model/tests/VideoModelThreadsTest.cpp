// The device threads only push into the models' locked queues while the UI thread
// checks; every report pushed is applied exactly once.
#include "core/base/KxLogCapture.h"
#include "core/base/KxLogger.h"
#include "platform/Clock.h"
#include "video/model/VideoCameraPTZ.h"
#include "video/model/VideoMatrix.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

KX_BUILD_STAMP();

namespace {

TEST(VideoModelThreads, MatrixReportsFromTheLineThreadConfirmTheRoute)
{
    CKxLogCapture log(0);
    plat::FakeClock clock;
    plat::SetClock(&clock);
    CDeviceVM vm;
    vm.Init(8, 4);
    CVideoMatrix matrix;
    ASSERT_TRUE(matrix.SetDevice(&vm));
    CVideoCamera cam;
    CVideoCaptureDevice board;
    board.CreatePins(4, 0);
    ASSERT_TRUE(cam.GetOutputPin()->Connect(matrix.GetInput(2)));
    ASSERT_TRUE(matrix.GetOutput(1)->Connect(board.GetInput(0)));

    std::atomic<bool> stop{false};
    // A line thread serving the facet: every switch it pops is read back as done.
    std::thread line([&] {
        CDeviceVM::DVMEVENT ev;
        while (!stop.load()) {
            if (vm.GetRouteQueue().GetEvent()->Wait(10000) && !stop.load())
                while (vm.GetRouteQueue().Pop(ev))
                    if (ev.code == CDeviceVM::DVMC_SET)
                        vm.ReportRoute(ev.input, ev.output);
        }
    });
    EXPECT_FALSE(cam.RequestVideo(board.GetInput(0), TRUE, FALSE, 60000));
    int checks = 0;
    while (cam.GetPendingTarget() && checks < 20000) {
        clock.Advance(1);
        cam.CheckState();
        ++checks;
        std::this_thread::yield();
    }
    stop = true;
    vm.GetRouteQueue().GetEvent()->Set();
    line.join();
    EXPECT_EQ(cam.GetPendingTarget(), nullptr);
    EXPECT_TRUE(cam.GetOutputPin()->IsRouteConfirmed());
    EXPECT_EQ(matrix.GetRoute(1), 2);
    plat::SetClock(nullptr);
}

TEST(VideoModelThreads, PtzNotificationsFromTheDeviceThreadAreAllApplied)
{
    CKxLogCapture log(0);
    plat::FakeClock clock;
    plat::SetClock(&clock);
    CDevicePTZ dev;
    CVideoCameraPTZ cam;
    cam.SetDevice(&dev);

    class Sensor : public IVideoSensor
    {
    public:
        int GetSensorKind() const override { return KIND_KXS; }
        void SetDoplerSectors(const DOPLER_MASK&) override {}
        void OnDoplerAlarm(int value, int) override { sum += value; }
        long sum = 0;
    } sensor;
    cam.SetLinkedSensor(&sensor);

    constexpr int kAlarms = 1000;
    std::atomic<bool> pushed{false};
    std::atomic<bool> gaveUp{false};
    std::thread device([&] {
        for (int i = 1; i <= kAlarms && !gaveUp.load(); ++i) {
            const int alarm[2] = {i, 0};
            // Wait for room rather than lose one: the test counts them all.
            while (cam.GetNotificationQueue().GetCount() >= 90 && !gaveUp.load())
                std::this_thread::yield();
            dev.ReportDoplerAlarm(alarm);
            dev.ReportPosition(i, 0, 0);
        }
        pushed = true;
    });
    // Drain until the device thread has pushed everything; the deadline only keeps a
    // broken queue from hanging the run, however starved the device thread is.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!pushed.load() && std::chrono::steady_clock::now() < deadline)
        cam.CheckQueue();
    gaveUp = true;
    device.join();
    cam.CheckQueue();
    EXPECT_EQ(sensor.sum, long(kAlarms) * (kAlarms + 1) / 2);
    EXPECT_DOUBLE_EQ(cam.GetPan(), kAlarms);
    EXPECT_TRUE(cam.IsPositionKnown());
    plat::SetClock(nullptr);
}

} // namespace
