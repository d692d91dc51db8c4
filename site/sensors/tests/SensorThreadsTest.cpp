// Device threads report while the UI thread checks: every report that finds room in the
// sensor's queue is handled once, and only the queues are shared. The reporters keep
// below the queues' capacity (yielding, never sleeping), so nothing may go missing.
#include "site/sensors/SensorKXS.h"
#include "site/sensors/SensorTQM.h"

#include "core/base/KxLogCapture.h"
#include "drivers/tqm/KxNetMessageTQM.h"
#include "site/sensors/tests/SensorTestKit.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

KX_BUILD_STAMP();

using namespace sensortest;

namespace {

// The power count expected in the KXS test depends on this number: i % 1000 is 0 for i = 0, 1000,
// 2000, 3000 and 4000, so 5000 reports give five.
constexpr int kReports = 5000;

TEST(SensorThreads, KxsReportsFromALineThread)
{
    App();
    CKxLogCapture::Silence();
    FakeSite site;
    RecordingFacet facet;
    CSensorKXS sensor;
    sensor.SetSensorArray(&site);
    sensor.SetFacet(&facet);
    sensor.SetRange(100);
    std::atomic<bool> done{false};
    std::thread line([&] {
        IDeviceKXSOwner* owner = facet.GetOwner();
        for (int i = 0; i < kReports; ++i) {
            // This thread is the queue's one producer, so after the check the count can only fall
            // until the calls below. The limit must leave room for all the calls of one pass, not
            // just one.
            while (sensor.GetQueue().GetCount() >= 90)
                std::this_thread::yield();
            owner->OnTarget(0, 0, i % 360, owner->GetRange() > 0 ? 0.5 : 0.0);
            if (i % 1000 == 0) {
                owner->OnPower(1);
                owner->SetSpyMode(i & 1);
            }
        }
        done = true;
    });
    int alarms = 0;
    int power = 0;
    // Runs on the test's own thread. It empties the site's queue after each check, so the posted
    // events do not pile up there while thousands of reports pass through.
    auto drain = [&] {
        sensor.CheckState();
        EVENT ev;
        while (site.queue.Pop(&ev)) {
            alarms += ev.kind == EVENT_SENSOR_ALARM;
            power += ev.kind == EVENT_KXS_POWER;
        }
    };
    while (!done)
        drain();
    // Reports pushed after the loop's last check may still be waiting when done is seen. The join
    // ends the producer, and the one drain after it collects the rest before the counts are
    // compared.
    line.join();
    drain();
    EXPECT_EQ(alarms, kReports);
    EXPECT_EQ(power, 5);
    EXPECT_EQ(sensor.GetQueue().GetCount(), 0);
    EXPECT_EQ(sensor.GetState(), CVisual::STATE_SEND_ALARM);
}

TEST(SensorThreads, TqmMessagesFromADeviceThread)
{
    App();
    CKxLogCapture::Silence();
    FakeSite site;
    CKxNetObject device;
    CSensorTQM sensor;
    sensor.SetSensorArray(&site);
    sensor.SetDevice(&device);
    std::atomic<bool> done{false};
    std::thread thread([&] {
        for (int i = 0; i < kReports; ++i) {
            while (sensor.GetQueuedCount() >= 900)
                std::this_thread::yield();
            CKxNetMessageTQM msg;
            msg.BuildEvtDetection(0.5);
            msg.SetSource(device.GetID());
            msg.SetDestination(sensor.GetID());
            device.SendMessageToParent(msg);
        }
        done = true;
    });
    int alarms = 0;
    auto drain = [&] {
        sensor.CheckState();
        EVENT ev;
        while (site.queue.Pop(&ev))
            alarms += ev.kind == EVENT_SENSOR_ALARM;
    };
    while (!done)
        drain();
    thread.join();
    drain();
    EXPECT_EQ(alarms, kReports);
    // No range is set in this test: 75.0 is the fraction 0.5 of the sensor's initial 150 m.
    EXPECT_EQ(sensor.GetDistance(), 75.0);
}

} // namespace
