// The TQM sensor through its node of the device tree, and the dry-contact sensor over
// its contacts, on the fake clock.
#include "site/sensors/SensorDC.h"
#include "site/sensors/SensorTQM.h"

#include "core/base/KxLogCapture.h"
#include "devices/DeviceIO.h"
#include "drivers/tqm/KxNetMessageTQM.h"
#include "site/sensors/tests/SensorTestKit.h"

#include <gtest/gtest.h>

KX_BUILD_STAMP();

using namespace sensortest;

namespace {

// Drives a TQM sensor the way its device does: messages go up from the device node and wait at the
// sensor until a check handles them. The base Scenario supplies the clock, the site and the timed
// list of posted events, so a test first sends, then calls Check or RunTo, then reads posted.
class TqmSensor : public ::testing::Test, protected Scenario
{
protected:
    void SetUp() override
    {
        App();
        Begin(sensor);
        sensor.SetName("T1");
        sensor.SetSensorIndex(2);
        sensor.SetSensorArray(&site);
        sensor.SetRange(150.0);
        // This already sends a reset down to the device, so each test starts with that message
        // waiting in the device's queue.
        sensor.SetDevice(&device);
    }
    // The fake clock is a member of the fixture, so it must be uninstalled before the fixture is
    // destroyed, or the global clock would point to a dead object.
    void TearDown() override { End(); }

    void Up(CKxNetMessageTQM& msg)
    {
        msg.SetSource(device.GetID());
        msg.SetDestination(sensor.GetID());
        // A failed ASSERT here leaves only this helper, not the test that called it; the test runs
        // on and is still reported as failed.
        ASSERT_EQ(device.SendMessageToParent(msg), 1);
    }
    void Alarm(double fraction)
    {
        CKxNetMessageTQM msg;
        msg.BuildEvtDetection(fraction);
        Up(msg);
    }
    void Status(int online)
    {
        CKxNetMessageTQM msg;
        const int32_t v = online;
        // The payload is the four bytes of an int32_t, 0 for a lost connection and 1 for a
        // restored one.
        msg.Build(CKxNetMessageTQM::EVT_CONNECTION, &v, 4);
        Up(msg);
    }
    void Print(const char* title) const
    {
        std::printf("%s\n", title);
        for (const auto& p : posted)
            std::printf("  t=%6.2f s kind %2d \"%s\"\n", p.ms / 1000.0, p.ev.kind,
                        std::string(GetEventText(p.ev)).c_str());
    }

    CKxNetObject device;
    CSensorTQM sensor;
};

TEST_F(TqmSensor, SetDeviceSendsTheReset)
{
    EXPECT_EQ(device.GetParent(), &sensor);
    CKxNetMessage msg;
    // Nothing is sent in this test; the message popped is the one SetUp caused through SetDevice.
    ASSERT_EQ(device.PopMessage(msg), 1);
    EXPECT_EQ(msg.GetCode(), CKxNetMessageTQM::CMD_RESET);
    EXPECT_EQ(msg.GetSource(), sensor.GetID());
    EXPECT_EQ(msg.GetDestination(), device.GetID());
    EXPECT_EQ(sensor.GetKind(), CVisual::KIND_TQM);
}

TEST_F(TqmSensor, AlarmDistanceAlongTheLine)
{
    Alarm(0.5);
    Check();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].ev.kind, EVENT_SENSOR_ALARM);
    // The message carries a fraction of the line, not metres: 0.5 of the 150 m range set in SetUp
    // gives 75.0.
    EXPECT_EQ(Text(0), "T1 75.0 m.");
    EXPECT_EQ(posted[0].ev.object, static_cast<CSensor*>(&sensor));
    EXPECT_EQ(posted[0].ev.index, 2);
    const auto t = GetEventPayload<EVENT_TARGET>(posted[0].ev);
    EXPECT_EQ(t.head, 0);
    EXPECT_EQ(t.angle, 0.0);
    EXPECT_EQ(t.distance, 75.0);
    EXPECT_EQ(sensor.GetDistance(), 75.0);
    EXPECT_EQ(sensor.GetState(), CVisual::STATE_SEND_ALARM);
}

TEST_F(TqmSensor, AlarmsEightSecondsApart)
{
    // A check before any alarm posts the secure event, which becomes posted[0]; the two alarms
    // follow as posted[1] and posted[2].
    Check();
    Alarm(0.1);
    Check();
    RunTo(8000);
    Alarm(0.2);
    Check();
    // The alarm state holds for 10 s after the latest alarm, not the first. The second came at
    // 8000 ms, so at exactly 18000 the state still stands, and the next 250 ms check finds it
    // expired.
    RunTo(18000);
    EXPECT_EQ(sensor.GetState(), CVisual::STATE_SEND_ALARM);
    RunTo(18250);
    EXPECT_EQ(sensor.GetState(), CVisual::STATE_ALARM_DISAPPEARED);
    RunTo(30000);
    EXPECT_EQ(sensor.GetState(), CVisual::STATE_ALARM_DISAPPEARED);
    // The expired alarm stays latched until this reset. The state then is unknown rather than
    // normal, and the check at 30250 ms settles it and posts the fourth event.
    ASSERT_EQ(sensor.ResetDevice(), TRUE);
    EXPECT_EQ(sensor.GetState(), CVisual::STATE_UNKNOWN);
    RunTo(30250);
    Print("TQM alarms at 0 s and 8 s, reset at 30 s:");
    ASSERT_EQ(posted.size(), 4u);
    EXPECT_EQ(posted[0].ev.kind, EVENT_SENSOR_SECURE);
    EXPECT_EQ(Text(1), "T1 15.0 m.");
    EXPECT_EQ(posted[2].ms, 8000);
    EXPECT_EQ(Text(2), "T1 30.0 m.");
    EXPECT_EQ(posted[3].ev.kind, EVENT_SENSOR_SECURE);
    EXPECT_EQ(Text(3), "T1 sensor normal");
}

TEST_F(TqmSensor, StatusLostAndBack)
{
    Check();
    // Drops the secure event of the first check, so that the indices below start at the timeout.
    posted.clear();
    Status(0);
    // Twenty checks pass with the connection lost, yet one timeout is expected: the event marks
    // the change and is not repeated by each check.
    RunTo(5000);
    Status(1);
    RunTo(6000);
    ASSERT_EQ(posted.size(), 2u);
    EXPECT_EQ(Text(0), "T1 sensor timeout");
    EXPECT_EQ(posted[0].ev.color, 0x00FFFFu);
    EXPECT_EQ(Text(1), "T1 sensor normal");
    // With an alarm latched the return is silent.
    Alarm(0.5);
    Status(0);
    Check();
    Status(1);
    Check();
    EXPECT_EQ(sensor.GetState(), CVisual::STATE_SEND_ALARM);
    // Both counts run from the clear above: the one secure event is from the first return, and the
    // two timeouts are one from each loss.
    EXPECT_EQ(Count(EVENT_SENSOR_SECURE), 1);
    EXPECT_EQ(Count(EVENT_SENSOR_TIMEOUT), 2);
}

TEST_F(TqmSensor, ResetWithTheDeviceGoneKeepsTheAlarm)
{
    Alarm(0.5);
    Check();
    // With the node unlinked the reset cannot be delivered. The latch must survive that, since
    // clearing it would show a normal sensor while the device was never reset.
    sensor.UnlinkChild(&device);
    CKxLogCapture log;
    EXPECT_EQ(sensor.ResetDevice(), FALSE);
    EXPECT_TRUE(log.Has("CSensorTQM::Reset", "SendMessageToChild failed"));
    EXPECT_EQ(sensor.GetAlarmLatch(), 1);
    EXPECT_EQ(sensor.GetState(), CVisual::STATE_SEND_ALARM);
}

TEST_F(TqmSensor, BadMessagesAreLoggedAndSkipped)
{
    CKxLogCapture log;
    CKxNetMessage empty;
    empty.SetDestination(sensor.GetID());
    // Pushed straight to the sensor, since Up takes only TQM messages and this one must stay
    // without a command.
    sensor.PushMessage(empty);
    CKxNetMessageTQM shortAlarm;
    shortAlarm.Build(CKxNetMessageTQM::EVT_DETECTION, nullptr, 0);
    Up(shortAlarm);
    CKxNetMessageTQM other;
    other.BuildEvtReset();
    Up(other);
    // The valid alarm is queued last and handled in the same check, so it is counted only if the
    // messages before it do not stop the loop.
    Alarm(0.5);
    Check();
    EXPECT_TRUE(log.Has("CSensorTQM::CheckState", "m_InMsg.GetCommand failed"));
    EXPECT_TRUE(log.Has("alarm without a distance dropped"));
    EXPECT_EQ(Count(EVENT_SENSOR_ALARM), 1);
}

TEST_F(TqmSensor, DisabledRaisesNothing)
{
    Check();
    posted.clear();
    sensor.Enable(FALSE);
    Alarm(0.5);
    Status(0);
    RunTo(2000);
    EXPECT_TRUE(posted.empty());
    EXPECT_EQ(sensor.GetState(), CVisual::STATE_DISABLED);
    // The reset succeeds on a disabled sensor too, but must not bring it out of the disabled
    // state.
    EXPECT_EQ(sensor.ResetDevice(), TRUE);
    EXPECT_EQ(sensor.GetState(), CVisual::STATE_DISABLED);
}

// ---------------------------------------------------------------------------- dry contacts

class DcSensor : public ::testing::Test
{
protected:
    // Sets up a dry-contact sensor over twelve inputs, enough for two-digit contact labels. A test
    // adds contacts, sets bits to make reports, and calls CheckState to have them handled; no
    // contacts are added here, because one test needs the sensor without them.
    void SetUp() override
    {
        plat::SetClock(&clock);
        inputs.CreateInputs(12);
        sensor.SetName("Gate");
        sensor.SetSensorIndex(4);
        sensor.SetSensorArray(&site);
        sensor.SetCameraPosition(10, 20, 0.5);
    }
    void TearDown() override { plat::SetClock(nullptr); }
    void Contacts(int n)
    {
        // Input i becomes the contact labelled c(i+1). In these tests a bit of 1 is an alarm and 0
        // is rest.
        for (int i = 0; i < n; ++i)
            sensor.GetContacts().Add(&inputs, i, 0);
    }
    // Returns all events since the start of the test, not just new ones, so an unchanged size
    // means nothing was posted.
    std::vector<EVENT> Events() { return site.Drain(); }

    plat::FakeClock clock;
    FakeSite site;
    // Declared before the sensor and so destroyed after it: the sensor's contacts were given this
    // object's address.
    CDeviceDI inputs;
    CSensorDC sensor;
};

TEST_F(DcSensor, SecondContactActive)
{
    Contacts(2);
    // Only input 1 reports. The first contact has sent nothing, so it posts no event and the alarm
    // is the only one.
    inputs.SetBit(1, 1);
    sensor.CheckState();
    const auto ev = Events();
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(ev[0].kind, EVENT_SENSOR_ALARM);
    EXPECT_EQ(GetEventText(ev[0]), "Gate c2 send alarm");
    EXPECT_EQ(ev[0].color, 0x0000FFu);
    EXPECT_EQ(ev[0].index, 4);
    double pos[3];
    // The payload is raw bytes holding the three doubles given to SetCameraPosition; copying them
    // out avoids reading through a cast pointer.
    std::memcpy(pos, ev[0].payload, sizeof pos);
    EXPECT_EQ(pos[0], 10);
    EXPECT_EQ(pos[1], 20);
    EXPECT_EQ(pos[2], 0.5);
    EXPECT_EQ(sensor.GetState(), CVisual::STATE_SEND_ALARM);
    // Back at rest: latched, no event; Reset clears the latch.
    inputs.SetBit(1, 0);
    sensor.CheckState();
    EXPECT_EQ(Events().size(), 1u);
    EXPECT_EQ(sensor.GetState(), CVisual::STATE_ALARM_DISAPPEARED);
    sensor.OnCommand(1, 1);
    EXPECT_EQ(sensor.GetState(), CVisual::STATE_NORMAL);
}

// The contacts' line lost its port: the sensor nobody hears is in trouble until its
// levels come again, and then it posts them as any report.
TEST_F(DcSensor, ContactsOfALostLineAreNotResponding)
{
    Contacts(2);
    // Writing 0 counts as a report even as the first value, so each of the two contacts posts its
    // own event.
    inputs.SetBit(0, 0);
    inputs.SetBit(1, 0);
    sensor.CheckState();
    EXPECT_EQ(Events().size(), 2u);
    EXPECT_EQ(sensor.GetState(), CVisual::STATE_NORMAL);
    inputs.ReportLost();
    sensor.CheckState();
    EXPECT_EQ(sensor.GetState(), CVisual::STATE_NOT_RESPONSE);
    EXPECT_TRUE(sensor.IsTrouble());
    EXPECT_EQ(Events().size(), 2u) << "a loss is no contact report";
    inputs.SetBit(0, 0);
    inputs.SetBit(1, 0);
    sensor.CheckState();
    const auto ev = Events();
    ASSERT_EQ(ev.size(), 4u);
    EXPECT_EQ(GetEventText(ev[2]), "Gate c1 normally work");
    EXPECT_EQ(GetEventText(ev[3]), "Gate c2 normally work");
    EXPECT_EQ(sensor.GetState(), CVisual::STATE_NORMAL);
}

TEST_F(DcSensor, HighestContactAndOneEventPerReport)
{
    Contacts(2);
    inputs.SetBit(0, 0);
    inputs.SetBit(1, 1);
    sensor.CheckState();
    auto ev = Events();
    ASSERT_EQ(ev.size(), 2u);
    EXPECT_EQ(GetEventText(ev[0]), "Gate c1 normally work");
    EXPECT_EQ(ev[0].kind, EVENT_SENSOR_SECURE);
    EXPECT_EQ(ev[0].color, 0x00FF00u);
    EXPECT_EQ(ev[1].kind, EVENT_SENSOR_ALARM);
    // The sensor shows the worst of its contacts: c1 is at rest, but c2 in alarm decides the
    // state.
    EXPECT_EQ(sensor.GetState(), CVisual::STATE_SEND_ALARM);
    // Three reports arrive before a single check. The two alarms among them add to the two earlier
    // events and make four, which would fail if only the last level were read.
    inputs.SetBit(0, 1);
    inputs.SetBit(0, 0);
    inputs.SetBit(0, 1);
    sensor.CheckState();
    ev = Events();
    // Each report is one event; at rest after an alarm the contact is latched (4): none.
    ASSERT_EQ(ev.size(), 4u);
    EXPECT_EQ(GetEventText(ev[2]), "Gate c1 send alarm");
    EXPECT_EQ(GetEventText(ev[3]), "Gate c1 send alarm");
}

TEST_F(DcSensor, ContactLabelsAreDecimal)
{
    Contacts(12);
    inputs.SetBit(9, 1);
    inputs.SetBit(11, 1);
    sensor.CheckState();
    const auto ev = Events();
    ASSERT_EQ(ev.size(), 2u);
    EXPECT_EQ(GetEventText(ev[0]), "Gate c10 send alarm");
    EXPECT_EQ(GetEventText(ev[1]), "Gate c12 send alarm");
}

TEST_F(DcSensor, DisabledDrainsAndPostsNothing)
{
    Contacts(1);
    inputs.SetBit(0, 1);
    sensor.CheckState();
    Events();
    sensor.Enable(FALSE);
    inputs.SetBit(0, 0);
    inputs.SetBit(0, 1);
    sensor.CheckState();
    EXPECT_EQ(site.events.size(), 1u);
    // The line above looks at what was collected before; this call empties the queue again and
    // proves that the disabled sensor posted nothing new.
    EXPECT_EQ(Events().size(), 1u);
    EXPECT_EQ(sensor.GetState(), CVisual::STATE_DISABLED);
    sensor.Reset();
    EXPECT_EQ(sensor.GetState(), CVisual::STATE_DISABLED);
    sensor.Enable(TRUE);
    // No report arrives after enabling, so the alarm state must come from what the sensor kept
    // while it was disabled.
    sensor.CheckState();
    EXPECT_EQ(sensor.GetState(), CVisual::STATE_SEND_ALARM);
}

TEST_F(DcSensor, NoContactsNoState)
{
    sensor.SetState(CVisual::STATE_NORMAL);
    // With no contacts there is nothing to derive a state from, so the check leaves the one set by
    // hand; only Reset turns it to unknown.
    sensor.CheckState();
    EXPECT_EQ(sensor.GetState(), CVisual::STATE_NORMAL);
    sensor.Reset();
    EXPECT_EQ(sensor.GetState(), CVisual::STATE_UNKNOWN);
    sensor.AddPoint(CKxDPoint(0.1, 0.2));
    EXPECT_EQ(sensor.GetPointCount(), 1);
}

} // namespace
