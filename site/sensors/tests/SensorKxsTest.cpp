// The KXS sensor on the fake clock: scenarios that print what they post.
#include "site/sensors/SensorKXS.h"

#include "core/base/KxLogCapture.h"
#include "devices/DeviceIO.h"
#include "site/config/OFDevice.h"
#include "site/sensors/tests/SensorTestKit.h"
#include "video/model/VideoCameraPTZ.h"

#include <gtest/gtest.h>

#include <cmath>

KX_BUILD_STAMP();

using namespace sensortest;

namespace {

// Holds a sensor on the scenario's clock together with a facet that records the commands sent to
// the device. Reports such as OnTarget are only queued; states and posted events follow at the
// next check, so a test calls Check or RunTo before it looks at them.
class KxsSensor : public ::testing::Test, protected Scenario
{
protected:
    void SetUp() override
    {
        App();
        Begin(sensor);
        sensor.SetName("K1");
        sensor.SetSensorIndex(3);
        sensor.SetSensorArray(&site);
        sensor.SetFacet(&facet);
        // Target distances are fractions of this range, so 0.5 reads as 50.0 m in the texts.
        sensor.SetRange(100.0);
    }
    void TearDown() override { End(); }

    // Angle and distance come first, unlike in OnTarget, so that most tests can leave out the kind
    // and the head.
    void Target(double angle = 20, double distance = 0.5, int kind = 0, int head = 0)
    {
        sensor.OnTarget(head, kind, angle, distance);
    }
    // Output for the reader only; the tests check the posted list itself. fromMs skips the start
    // of a long run.
    void Print(const char* title, int64_t fromMs = 0) const
    {
        std::printf("%s\n", title);
        for (const auto& p : posted)
            if (p.ms >= fromMs)
                std::printf("  t=%6.2f s kind %2d colour %06X \"%s\"\n", p.ms / 1000.0, p.ev.kind,
                        static_cast<unsigned>(p.ev.color), std::string(GetEventText(p.ev)).c_str());
    }

    RecordingFacet facet;
    CSensorKXS sensor;
};

// The hold counts from the latest target, not from the first: with targets at 0 and 4 s, 14 s is
// exactly ten seconds and still an alarm, while 14.25 s is past it. State 4 then stays until
// somebody resets it, and neither the end of the hold nor the waiting posts an event.
TEST_F(KxsSensor, AlarmHoldsTenSecondsAfterTheLastTarget)
{
    Target();
    Check();
    EXPECT_EQ(sensor.GetState(), CVisual::STATE_SEND_ALARM);
    RunTo(4000);
    Target();
    Check();
    EXPECT_EQ(sensor.GetState(), CVisual::STATE_SEND_ALARM);
    RunTo(13900);
    EXPECT_EQ(sensor.GetState(), CVisual::STATE_SEND_ALARM);
    RunTo(14000);
    EXPECT_EQ(sensor.GetState(), CVisual::STATE_SEND_ALARM); // the hold is "more than 10 s"
    RunTo(14250);
    EXPECT_EQ(sensor.GetState(), CVisual::STATE_ALARM_DISAPPEARED);
    RunTo(30000);
    EXPECT_EQ(sensor.GetState(), CVisual::STATE_ALARM_DISAPPEARED);
    Print("targets at 0 s and 4 s:");
    ASSERT_EQ(posted.size(), 2u);
    EXPECT_EQ(Count(EVENT_SENSOR_ALARM), 2);
    EXPECT_EQ(posted[0].ms, 0);
    EXPECT_EQ(posted[1].ms, 4000);
    EXPECT_EQ(Text(0), "K1 20 deg.  50.0 m.");
    EXPECT_EQ(posted[0].ev.color, 0x0000FFu);
    EXPECT_EQ(posted[0].ev.index, 3);
    const auto t = GetEventPayload<EVENT_TARGET>(posted[0].ev);
    EXPECT_EQ(t.angle, 20.0);
    EXPECT_EQ(t.distance, 50.0);
}

// State 4 ends by Reset, which also empties the target list. The checks after it find nothing
// wrong and report the sensor normal once; the events of the alarm are cleared beforehand so that
// only this one is counted.
TEST_F(KxsSensor, ResetInStateFourThenNormal)
{
    Target();
    RunTo(11000);
    ASSERT_EQ(sensor.GetState(), CVisual::STATE_ALARM_DISAPPEARED);
    posted.clear();
    sensor.Reset();
    EXPECT_EQ(sensor.GetState(), CVisual::STATE_UNKNOWN);
    EXPECT_TRUE(sensor.GetTargets().empty());
    Check();
    RunTo(13000);
    Print("reset in state 4:");
    EXPECT_EQ(sensor.GetState(), CVisual::STATE_NORMAL);
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].ev.kind, EVENT_SENSOR_SECURE);
    EXPECT_EQ(Text(0), "K1 sensor normal");
    EXPECT_EQ(posted[0].ev.color, 0x00FF00u);
}

// However long the connection is lost, the loss is posted once and the return once. The first
// check and the clear take away what the start itself posts.
TEST_F(KxsSensor, ConnectionLostAndBack)
{
    Check();
    posted.clear();
    sensor.OnConnection(0);
    RunTo(60000);
    EXPECT_EQ(sensor.GetState(), CVisual::STATE_NOT_RESPONSE);
    sensor.OnConnection(1);
    RunTo(61000);
    Print("connection lost for a minute, then back:");
    EXPECT_EQ(sensor.GetState(), CVisual::STATE_NORMAL);
    ASSERT_EQ(posted.size(), 2u);
    EXPECT_EQ(posted[0].ev.kind, EVENT_SENSOR_TIMEOUT);
    EXPECT_EQ(Text(0), "K1 sensor timeout");
    EXPECT_EQ(posted[0].ev.color, 0x00FFFFu);
    EXPECT_EQ(posted[1].ev.kind, EVENT_SENSOR_SECURE);
    // Both reports ask the device for its hidden zones only when it is back.
    EXPECT_EQ(facet.Count("get hz"), 1);
}

// A return of the connection normally posts that the sensor is normal. With an alarm still held,
// the sensor goes back to state 5 without that event, and the alarm runs out into state 4 as
// usual.
TEST_F(KxsSensor, ConnectionBackWithAlarmLatchedIsSilent)
{
    Target();
    Check();
    sensor.OnConnection(0);
    RunTo(1000);
    sensor.OnConnection(1);
    RunTo(2000);
    EXPECT_EQ(sensor.GetState(), CVisual::STATE_SEND_ALARM);
    RunTo(12000);
    EXPECT_EQ(sensor.GetState(), CVisual::STATE_ALARM_DISAPPEARED);
    EXPECT_EQ(Count(EVENT_SENSOR_TIMEOUT), 1);
    EXPECT_EQ(Count(EVENT_SENSOR_SECURE), 0);
}

// Targets less than 2 s apart form one series, and the restart comes when the series has lasted
// more than the set minute: 60 s is not enough, 61 s is. Until the device confirms, targets are
// dropped. The final state is still an alarm because the target of 63 s is recent.
TEST_F(KxsSensor, AutoResetAfterAMinuteOfTargets)
{
    sensor.SetAutoReset(TRUE, 1);
    for (int s = 0; s <= 63; ++s) {
        RunTo(s * 1000);
        Target();
        Check();
        // The confirmation is queued after this check, so the target of 62 s is still dropped; the
        // next RunTo takes the confirmation before the target of 63 s arrives.
        if (s == 62)
            sensor.OnReset(); // the device confirms after the target of 62 s
    }
    RunTo(64500);
    Print("a target every second with auto reset after 1 minute (from 59 s):", 59000);
    std::printf("  kind 5: %d, kind 26: %d, kind 2: %d, restarts: %d\n", Count(EVENT_SENSOR_ALARM),
                Count(EVENT_KXS_AUTO_RESET), Count(EVENT_SENSOR_SECURE), facet.Count("restart"));
    EXPECT_EQ(Count(EVENT_KXS_AUTO_RESET), 1);
    EXPECT_EQ(facet.Count("restart"), 1);
    // 0 to 61 s, the target of 62 s dropped while the reset was pending, then 63 s.
    EXPECT_EQ(Count(EVENT_SENSOR_ALARM), 63);
    size_t at = 0;
    while (posted[at].ev.kind != EVENT_KXS_AUTO_RESET)
        ++at;
    EXPECT_EQ(posted[at].ms, 61000);
    EXPECT_EQ(Text(at), "K1 auto reset");
    EXPECT_EQ(posted[at].ev.color, 0x7F7F7Fu);
    // The record names its sensor by index only: no object, no sub-state, no parameter.
    EXPECT_EQ(posted[at].ev.object, nullptr);
    EXPECT_EQ(posted[at].ev.index, sensor.GetSensorIndex());
    EXPECT_EQ(posted[at].ev.subState, 0u);
    EXPECT_EQ(posted[at].ev.param, 0u);
    EXPECT_EQ(sensor.GetState(), CVisual::STATE_SEND_ALARM);
}

// Checks both ways in which steady targets do not lead to a restart: a gap that is too long, and a
// time of 0 minutes, which switches the function off although TRUE is passed.
TEST_F(KxsSensor, AutoResetSeriesGapsAndZeroMinutes)
{
    // A gap of exactly 2 s starts a new series: no restart however long it goes on.
    sensor.SetAutoReset(TRUE, 1);
    for (int s = 0; s <= 130; s += 2) {
        RunTo(s * 1000);
        Target();
        Check();
    }
    EXPECT_EQ(Count(EVENT_KXS_AUTO_RESET), 0);
    // 0 minutes is off (it would restart at every second target).
    sensor.SetAutoReset(TRUE, 0);
    EXPECT_FALSE(sensor.GetAutoResetEnabled());
    // Seventy targets, one second apart, last longer than the minute that would have caused a
    // restart above.
    for (int s = 131; s <= 200; ++s) {
        RunTo(s * 1000);
        Target();
        Check();
    }
    EXPECT_EQ(Count(EVENT_KXS_AUTO_RESET), 0);
    EXPECT_EQ(facet.Count("restart"), 0);
}

// A reset sent to the device makes the sensor ignore targets until the device confirms. Without an
// answer that state must end by itself, or the sensor would stay deaf: it is still pending at 5 s
// and over at 10.25 s, after which a target raises an alarm again.
TEST_F(KxsSensor, UnconfirmedResetEndsAfterATimeOut)
{
    CKxLogCapture log(4);
    sensor.CmdReset(0);
    EXPECT_EQ(facet.Count("reset"), 1);
    EXPECT_EQ(sensor.IsResetPending(), 1);
    Target();
    RunTo(5000);
    EXPECT_EQ(Count(EVENT_SENSOR_ALARM), 0);
    RunTo(10250);
    EXPECT_EQ(sensor.IsResetPending(), 0);
    EXPECT_TRUE(log.Has("CSensorKXS::CheckState", "reset not confirmed"));
    Target();
    Check();
    EXPECT_EQ(Count(EVENT_SENSOR_ALARM), 1);
    // A connection report ends a pending reset too.
    sensor.CmdReset(1);
    sensor.OnConnection(1);
    Check();
    EXPECT_EQ(sensor.IsResetPending(), 0);
    EXPECT_TRUE(log.Has("connection report ends the reset"));
}

// While disabled, the sensor takes its records off the queue without acting on them. Were they
// left there, the old target would raise an alarm as soon as the sensor is enabled. Neither Reset
// nor CmdReset leads out of state 2.
TEST_F(KxsSensor, DisabledSensorRaisesNoAlarm)
{
    Check();
    sensor.Enable(FALSE);
    EXPECT_EQ(facet.commands.back(), "enable 0");
    posted.clear();
    Target();
    sensor.OnConnection(0);
    RunTo(2000);
    EXPECT_EQ(sensor.GetState(), CVisual::STATE_DISABLED);
    EXPECT_TRUE(posted.empty());
    EXPECT_EQ(sensor.GetQueue().GetCount(), 0); // drained all the same
    sensor.Reset();
    sensor.CmdReset(0);
    EXPECT_EQ(sensor.GetState(), CVisual::STATE_DISABLED);
    // Reports the connection back after the loss above, so that the enabled sensor can become
    // normal.
    sensor.OnConnection(1);
    sensor.Enable(TRUE);
    EXPECT_EQ(sensor.GetState(), CVisual::STATE_UNKNOWN);
    RunTo(3000);
    EXPECT_EQ(sensor.GetState(), CVisual::STATE_NORMAL);
}

// The heading turns the angle for the text and the target list: 20 + 350 = 370 becomes 10, and 90
// + 350 = 440 becomes 80. The event's payload keeps the angle as the device sent it, 20. A target
// of an unknown kind is neither posted nor listed.
TEST_F(KxsSensor, TargetTextsHeadingAndList)
{
    sensor.SetHeading(350);
    Target(20, 0.5);
    Target(90, 0.25, CSensorKXS::TARGET_WIDE);
    Target(0, 0.1, 7); // an unknown kind never alarms
    Check();
    ASSERT_EQ(posted.size(), 2u);
    EXPECT_EQ(Text(0), "K1 10 deg.  50.0 m.");
    EXPECT_EQ(GetEventPayload<EVENT_TARGET>(posted[0].ev).angle, 20.0);
    EXPECT_EQ(Text(1), "K1 wide  80 deg.  25.0 m.");
    ASSERT_EQ(sensor.GetTargets().size(), 2u);
    EXPECT_EQ(sensor.GetTargets()[0].dAngle, 10.0);
    EXPECT_EQ(sensor.GetTargets()[0].dDistance, 50.0);
    // The prefix names the head in the text: M for head 0, S for head 1.
    sensor.SetDebugPrefix(1);
    Target(20, 0.5, 0, 0);
    Target(20, 0.5, 0, 1);
    Check();
    EXPECT_EQ(Text(2), "K1 M 10 deg.  50.0 m.");
    EXPECT_EQ(Text(3), "K1 S10 deg.  50.0 m.");
    // The event's object is the sensor's camera.
    EXPECT_EQ(posted[0].ev.object, nullptr);
}

// The checks at 0, 50 and 100 keep at most 50 records waiting, so none is lost in the queue and
// only the list's own limit shows. The 101st target pushes out the oldest, angle 0, and leaves 1
// to 100.
TEST_F(KxsSensor, TargetListKeepsTheLatestHundred)
{
    for (int i = 0; i < 101; ++i) {
        Target(i, 0.5);
        if (i % 50 == 0)
            Check(); // the queue holds 100
    }
    Check();
    ASSERT_EQ(sensor.GetTargets().size(), 100u);
    EXPECT_EQ(sensor.GetTargets().front().dAngle, 1.0);
    EXPECT_EQ(sensor.GetTargets().back().dAngle, 100.0);
    sensor.CmdReset(0);
    EXPECT_EQ(sensor.GetTargets().size(), 100u); // CmdReset keeps the list
    sensor.Reset();
    EXPECT_TRUE(sensor.GetTargets().empty());
}

// Both reports are posted in their order although only the last value is kept. The payload carries
// the value, 0 for low and 1 for normal.
TEST_F(KxsSensor, PowerRecords)
{
    sensor.OnPower(0);
    sensor.OnPower(1);
    Check();
    ASSERT_EQ(Count(EVENT_KXS_POWER), 2);
    EXPECT_EQ(Text(0), "K1 low voltage");
    EXPECT_EQ(posted[0].ev.color, 0x0000FFu);
    EXPECT_EQ(GetEventPayload<int32_t>(posted[0].ev), 0);
    EXPECT_EQ(Text(1), "K1 normal voltage");
    EXPECT_EQ(posted[1].ev.color, 0x00FF00u);
    EXPECT_EQ(sensor.GetPower(), 1);
}

// Adds a camera that can pan and the aiming it needs. The base SetUp runs first, because it
// prepares the sensor that the camera is linked to.
class KxsDoppler : public KxsSensor
{
protected:
    void SetUp() override
    {
        KxsSensor::SetUp();
        const double tilts[10] = {};
        sensor.SetAiming(FALSE, 0, tilts);
        sensor.SetCamera(&cam);
    }
    // A blind report carries its code where other targets carry their angle. The tests use 3 and 4
    // for the begin and end of fog, 0 and 1 for dist, and 5 for the begin of pd.
    void Blind(int code, int head = 0) { Target(code, 0, CSensorKXS::TARGET_BLIND, head); }

    CVideoCameraPTZ cam;
};

// A blind switches the camera's Doppler on and suppresses the device's own targets, but not the
// alarms of the Doppler. The end comes at 1 s and the switch-off more than ten seconds later: at
// 11 s it is still on, at 11.25 s it is off.
TEST_F(KxsDoppler, BlindSwitchesTheDopplerAndFiltersTargets)
{
    EXPECT_EQ(cam.GetLinkedSensor(), &sensor);
    Check();
    posted.clear();
    Blind(3);
    Target(20, 0.5);                   // dropped during the blind
    sensor.OnDoplerAlarm(7, 40);       // still an alarm
    Check();
    EXPECT_TRUE(cam.GetDopler());
    EXPECT_EQ(sensor.IsBlind(), 1);
    RunTo(1000);
    Blind(4);
    Check();
    EXPECT_EQ(sensor.IsBlind(), 0);
    RunTo(11000);
    EXPECT_TRUE(cam.GetDopler()); // 10 s after the end: not yet
    RunTo(11250);
    EXPECT_FALSE(cam.GetDopler());
    Print("blind (fog), a target, a Doppler alarm, blind end:");
    ASSERT_EQ(posted.size(), 3u);
    EXPECT_EQ(posted[0].ev.kind, EVENT_SENSOR_NOTICE);
    EXPECT_EQ(Text(0), "K1 system blind (fog) begin");
    EXPECT_EQ(posted[0].ev.color, 0x0000FFu);
    EXPECT_EQ(posted[1].ev.kind, EVENT_SENSOR_ALARM);
    EXPECT_EQ(Text(1), "K1 40 deg. (dopler)");
    const auto t = GetEventPayload<EVENT_TARGET>(posted[1].ev);
    // Head and kind 111 mark an alarm that came from the Doppler and not from one of the sensor's
    // heads.
    EXPECT_EQ(t.head, 111);
    EXPECT_EQ(t.kind, 111);
    EXPECT_EQ(t.distance, 100.0); // the range, in metres
    EXPECT_EQ(Text(2), "K1 system blind (fog) end");
}

// The end of the first blind would switch the Doppler off after ten seconds. The blind at 5 s
// cancels that, so it is still on at 20 s. These two kinds of blind name the head in their text,
// which the fog texts do not.
TEST_F(KxsDoppler, ANewBlindCancelsTheSwitchOff)
{
    Check();
    posted.clear();
    Blind(0, 1);
    Check();
    Blind(1, 1);
    Check();
    RunTo(5000);
    Blind(5);
    Check();
    RunTo(20000);
    EXPECT_TRUE(cam.GetDopler());
    EXPECT_EQ(Text(0), "K1 S system blind (dist) begin");
    EXPECT_EQ(Text(1), "K1 S system blind (dist) end");
    EXPECT_EQ(Text(2), "K1 M system blind (pd) begin");
    // A connection report ends the blind: off at the next check.
    sensor.OnConnection(1);
    Check();
    EXPECT_FALSE(cam.GetDopler());
}

// The report is still posted, with an empty text, but it neither starts a blind nor switches the
// Doppler, and it leaves no target in the list.
TEST_F(KxsDoppler, UnknownBlindCodeChangesNothing)
{
    Check();
    posted.clear();
    Blind(9);
    Check();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].ev.kind, EVENT_SENSOR_NOTICE);
    EXPECT_EQ(Text(0), "");
    EXPECT_EQ(sensor.IsBlind(), 0);
    EXPECT_FALSE(cam.GetDopler());
    EXPECT_TRUE(sensor.GetTargets().empty());
}

// Camera degrees become sensor degrees by adding the offset of 30: the first sector begins at 30
// and the last ends at 75 + 30 = 105. A count of 12 is cut to the 8 sectors that are filled.
TEST_F(KxsDoppler, SectorsInSensorDegreesAndAtMostEight)
{
    const double tilts[10] = {};
    sensor.SetAiming(FALSE, 30, tilts); // the camera looks along the sensor's 0 at pan 330
    DOPLER_MASK m;
    m.tag = 1;
    m.count = 12;
    for (int i = 0; i < 8; ++i) {
        m.sector[i].first = static_cast<int16_t>(i * 10);
        m.sector[i].second = static_cast<int16_t>(i * 10 + 5);
    }
    sensor.SetDoplerSectors(m);
    const DOPLER_MASK& got = sensor.GetDoplerSectors();
    EXPECT_EQ(got.count, 8);
    EXPECT_EQ(got.sector[0].first, 30);
    EXPECT_EQ(got.sector[7].second, 105);
    EXPECT_EQ(site.modified, 1);
    sensor.OnDoplerAlarm(1, 340);
    // The angle must be wrapped for any value: INT32_MIN leaves -128 after whole turns, which is
    // 232, and adding 30 gives 262. In the same way 340 + 30 becomes 10.
    sensor.OnDoplerAlarm(1, INT32_MIN); // any int the camera reports
    Check();
    EXPECT_EQ(Text(0), "K1 10 deg. (dopler)");
    EXPECT_EQ(Text(1), "K1 262 deg. (dopler)");
}

// Each head has its own placement, so the same target gives pan 30 for head 0 and 300 for head 1.
// Head 111, the Doppler, uses the placement of head 0. Outputs that are not wanted may be null.
TEST_F(KxsDoppler, HeadAimsWithItsOwnPlacement)
{
    const double tilts[10] = {};
    sensor.SetAiming(TRUE, 0, tilts);
    sensor.SetPlacement(0, 0, 0, 0, 0, 0, 0);
    sensor.SetPlacement(1, 0, 0, 0, 90, 0, 0);
    double pan = -1;
    ASSERT_TRUE(sensor.GetTargetCameraPosition(0, 30, 100, &pan, nullptr, nullptr));
    EXPECT_NEAR(pan, 30, 1e-9);
    ASSERT_TRUE(sensor.GetTargetCameraPosition(1, 30, 100, &pan, nullptr, nullptr));
    EXPECT_NEAR(pan, 300, 1e-9);
    ASSERT_TRUE(sensor.GetTargetCameraPosition(111, 30, 100, &pan, nullptr, nullptr));
    EXPECT_NEAR(pan, 30, 1e-9);
}

// Uses a bare sensor without camera, site or facet. The blind is noted, but its end must not
// schedule a switch-off, since there is no Doppler to switch.
TEST(KxsSensorNoCamera, BlindWithoutPtzCameraSchedulesNothing)
{
    App();
    CSensorKXS s;
    s.OnTarget(0, CSensorKXS::TARGET_BLIND, 3, 0);
    s.CheckState();
    EXPECT_EQ(s.IsBlind(), 1);
    s.OnTarget(0, CSensorKXS::TARGET_BLIND, 4, 0);
    s.CheckState();
    EXPECT_EQ(s.IsDoplerOffPending(), 0);
}

// ---------------------------------------------------------------------------- hidden zones

KXS_HZ_ARRAY Square(int zone, int flag)
{
    KXS_HZ_ARRAY a;
    KXS_HZ_POLYGON& pg = a.AddEmptyRef();
    pg.nZone = zone;
    CKxDPoint pts[] = {{0.2, -0.1}, {0.5, -0.1}, {0.5, 0.1}, {0.2, 0.1}};
    for (auto& p : pts)
        pg.Add(p);
    a.nZoneFlags[zone] = flag;
    return a;
}

// Switching only marks the set as changed; the check sends it. Setting the same switch twice
// therefore gives one upload, and the second check adds none while the device has not answered.
// The set sent after the answer carries the earlier switch as well as the new one.
TEST_F(KxsSensor, TwoSwitchesBetweenChecksOneUpload)
{
    sensor.OnGetHZ(Square(2, 0));
    Check();
    ASSERT_TRUE(sensor.IsBaseHZReceived());
    EXPECT_EQ(sensor.GetShownHZ().GetCount(), 1);
    sensor.SwitchHZ(1, TRUE);
    sensor.SwitchHZ(1, TRUE);
    Check();
    Check();
    ASSERT_EQ(facet.uploads.size(), 1u);
    EXPECT_EQ(facet.uploads[0].nZoneFlags[1], 1);
    EXPECT_GT(facet.uploads[0].LineCount(), 0); // rays rebuilt from the polygons
    EXPECT_TRUE(sensor.IsUploadInProgress());
    // A switch during the upload goes out after the device's answer.
    sensor.SwitchHZ(2, TRUE);
    Check();
    EXPECT_EQ(facet.uploads.size(), 1u);
    KXS_HZ_ARRAY answer = facet.uploads[0];
    sensor.OnSetHZ(answer);
    Check();
    ASSERT_EQ(facet.uploads.size(), 2u);
    EXPECT_EQ(facet.uploads[1].nZoneFlags[1], 1);
    EXPECT_EQ(facet.uploads[1].nZoneFlags[2], 1);
    EXPECT_FALSE(sensor.SwitchHZ(5, TRUE)); // switches are 0 to 4
}

// Without the device's own set there is nothing to change, so the switch waits. The upload then
// joins both: flag 0 from the switch and flag 3 from the device.
TEST_F(KxsSensor, SwitchBeforeTheBaseSetIsSentWithIt)
{
    sensor.SwitchHZ(0, TRUE);
    Check();
    EXPECT_TRUE(facet.uploads.empty());
    EXPECT_TRUE(sensor.AreSwitchesChanged());
    KXS_HZ_ARRAY base = Square(3, 1);
    sensor.OnGetHZ(base);
    Check();
    ASSERT_EQ(facet.uploads.size(), 1u);
    EXPECT_EQ(facet.uploads[0].nZoneFlags[0], 1);
    EXPECT_EQ(facet.uploads[0].nZoneFlags[3], 1);
    // A later read does not replace the base set.
    sensor.OnGetHZ(Square(4, 0));
    Check();
    EXPECT_EQ(sensor.GetBaseHZ().nZoneFlags[3], 1);
    EXPECT_EQ(sensor.GetShownHZ().GetAt(0).nZone, 4);
    OFNS::COFDeviceKXS config;
    sensor.FillHiddenZones(config);
    EXPECT_EQ(config.GetHiddenZones()->GetCount(), 1);
    EXPECT_EQ(config.GetHiddenZones()->GetAt(0).nZone, 4);
}

// Commands from inputs act at once, without a check. Command 3 reaches switch 1, since the labels
// count from one and the switches from zero. Commands 0 and 1 are resets and act only on the
// change to on; an unknown number is ignored.
TEST_F(KxsSensor, CommandsFromInputs)
{
    sensor.OnGetHZ(Square(2, 0));
    Check();
    sensor.OnCommand(3, 1); // "Switch HZ 2"
    EXPECT_TRUE(sensor.GetHZSwitch(1));
    Target();
    Check();
    ASSERT_EQ(sensor.GetState(), CVisual::STATE_SEND_ALARM);
    sensor.OnCommand(1, 0); // Reset only when on
    EXPECT_EQ(sensor.GetState(), CVisual::STATE_SEND_ALARM);
    sensor.OnCommand(0, 1);
    EXPECT_EQ(sensor.GetState(), CVisual::STATE_UNKNOWN);
    sensor.OnCommand(9, 1); // nothing
}

// Each key is linked to the pin of the same number, so the popped commands show the event keys in
// the order they were raised. The comparison includes that order, with 3 before 2. Keys 4 to 8
// stand for the switches 0 to 4: only key 6 is on, for switch 2.
TEST_F(KxsSensor, RelayOutputsInOrder)
{
    CDeviceDO relays;
    relays.CreateOutputs(9);
    relays.GetOutputQueue().Clear(); // its read of all outputs
    for (int key = 0; key <= 8; ++key)
        sensor.GetOutputs().Add(&relays, key, key);
    sensor.OnGetHZ(Square(2, 0));
    sensor.SwitchHZ(2, TRUE);
    Target();
    Check();
    std::vector<std::pair<int, int>> got;
    CDeviceDO::DDOEVENT cmd;
    while (relays.GetOutputQueue().Pop(cmd))
        got.push_back({cmd.pin, cmd.value});
    const std::vector<std::pair<int, int>> want = {{0, 1}, {1, 0}, {3, 0}, {2, 0}, {4, 0},
                                                   {5, 0}, {6, 1}, {7, 0}, {8, 0}};
    EXPECT_EQ(got, want);
}

// The same table object is changed and passed again before the check, yet each report arrives with
// the index it had when it was sent, so the queue holds copies. Tables read and tables written are
// kept apart, and index 3 is logged and stored nowhere.
TEST_F(KxsSensor, CalibrationTables)
{
    CKxLogCapture log(4);
    KXS_CALIBRATION_TABLE t;
    KXS_CALIBRATION_ITEM item{1.5, 2.5};
    t.Add(item);
    t.nIndex = 1;
    sensor.OnGetCT(t);
    t.nIndex = 0;
    sensor.OnSetCT(t);
    t.nIndex = 3;
    sensor.OnGetCT(t);
    sensor.OnOperationMode(1);
    Check();
    EXPECT_TRUE(sensor.IsReadCTReceived(1));
    EXPECT_FALSE(sensor.IsReadCTReceived(0));
    EXPECT_EQ(sensor.GetReadCT(1).GetAt(0).dValue1, 2.5);
    EXPECT_TRUE(sensor.IsWrittenCTReceived(0));
    EXPECT_TRUE(log.Has("Wrong device index 3"));
    EXPECT_TRUE(log.Has("received KXSEVENT::ET_GET_CT"));
    EXPECT_EQ(sensor.GetOperationMode(), 1);
}

TEST_F(KxsSensor, ACheckTakesAtMostAQueueOfRecords)
{
    // A reporter that refills the queue while the check runs (here the pane, answering
    // every hidden-zone answer with another) cannot keep the check going.
    struct Refill : ISensorPropertyWnd
    {
        void UpdateSensorProperty(CSensor* s) override
        {
            ++updates;
            // The cast holds because this pane is only set on a KXS sensor.
            static_cast<CSensorKXS*>(s)->OnSetHZ(KXS_HZ_ARRAY());
        }
        int updates = 0;
    } refill;
    sensor.SetPropertyWnd(&refill);
    sensor.OnSetHZ(KXS_HZ_ARRAY());
    Check();
    // Every record taken puts in another, so the check stops at its limit, and the record added
    // last is left for the next one.
    EXPECT_EQ(refill.updates, CSensorKXS::Queue::Capacity());
    EXPECT_EQ(sensor.GetQueue().GetCount(), 1);
    // The pane is a local and goes before the fixture's sensor, which must not keep a pointer to
    // it.
    sensor.SetPropertyWnd(nullptr);
}

// Without a check in between, 150 targets meet a queue of 100: the other 50 are counted as lost,
// and exactly 100 alarms come out.
TEST_F(KxsSensor, QueueKeepsAHundredRecords)
{
    for (int i = 0; i < 150; ++i)
        Target(i, 0.1);
    EXPECT_EQ(sensor.GetQueue().GetCount(), 100);
    EXPECT_EQ(sensor.GetQueue().GetLost(), 50);
    Check();
    EXPECT_EQ(Count(EVENT_SENSOR_ALARM), 100);
}

} // namespace
