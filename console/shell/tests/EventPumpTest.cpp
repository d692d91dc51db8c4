/*
 * Drives the event pump with a real queue, a fake site that answers for sensors and cameras, and
 * fake outputs that record what they are told. A test posts records, runs one or more passes and
 * then compares the recorded calls, their order and the returned pass summary. Two kinds of effect
 * are kept apart: those that follow each record, such as store, capture and list, and those that
 * come once after a pass, such as siren, external output, rules and the alarm screen. The latch on
 * the alarm screen lives in the pump and outlasts a pass, so a fresh fixture matters wherever it
 * is checked.
 */
#include "console/shell/EventPump.h"

#include "core/base/KxLogCapture.h"
#include "core/base/KxLogger.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

KX_BUILD_STAMP();

namespace {

// Answers from plain fields that a test may change between passes, and notes the calls that have
// an effect.
class FakeSite : public IPumpSite
{
public:
    std::map<int, PUMP_SENSOR> sensors;
    std::vector<int> resets, phone;
    int rules = 0;
    BOOL aimResult = TRUE;
    int lastPlacement = -1;
    double zoomScale = 0.5;

    bool GetSensor(int index, PUMP_SENSOR& out) override
    {
        // An index without an entry is an unknown sensor; the tests post index 9 for this, as
        // fixtures fill only index 0 and at most 1 and 2.
        auto it = sensors.find(index);
        if (it == sensors.end())
            return false;
        out = it->second;
        return true;
    }
    void ResetSensor(int index) override { resets.push_back(index); }
    void OnPhoneAlarm(int index) override { phone.push_back(index); }
    void ProcessRules() override { ++rules; }
    BOOL GetCameraPosition(int, int placement, double angle, double distance, double* pan, double* tilt,
                           double* zoom) override
    {
        // Stays at -1 if the pump never asks for an aim. Angle and distance come back as pan and
        // zoom, so a test can recognise the payload's own numbers in the capture request.
        lastPlacement = placement;
        *pan = angle;
        *tilt = -1;
        *zoom = distance;
        return aimResult;
    }
    double GetCaptureZoomScale() override { return zoomScale; }
};

// Keeps copies of the records as they were at the moment of each call, so later changes by the
// pump do not show in earlier lists.
class FakeOutputs : public IPumpOutputs
{
public:
    std::vector<EVENT> traced, listed, stored;
    std::vector<size_t> storedWhenTraced; // records stored when each was traced
    std::vector<CAPTURE_REQUEST> captures;
    std::vector<int> shown;
    std::vector<std::string> order; // "list", "store", "capture" per record, "begin", "end" per pass
    int repaints = 0, alarmOn = 0, externalOn = 0, captureDone = 0;
    BOOL storeResult = TRUE;
    int64_t nextKey = 100;
    bool takePicture = false;
    bool throwOnList = false;
    std::unique_ptr<CEventPicture> taken;

    void TraceEvent(const EVENT& ev) override
    {
        traced.push_back(ev);
        // Taken before the record's own store can happen, so the count proves that tracing came
        // first.
        storedWhenTraced.push_back(stored.size());
    }
    void ListEvent(const EVENT& ev) override
    {
        listed.push_back(ev);
        order.push_back("list");
        // Thrown after the call is noted, so the order still shows the "list" that failed.
        if (throwOnList)
            throw std::runtime_error("list");
    }
    void BeginPass() override { order.push_back("begin"); }
    void EndPass() override { order.push_back("end"); }
    void RepaintMaps() override { ++repaints; }
    BOOL WriteEvent(EVENT& ev) override
    {
        // The key is written into the caller's record; the pump has to work on with that same
        // record for captures and the list to carry it. Keys start at 100 and rise by one per
        // store, also when the result is set to fail.
        ev.reportKey = nextKey++;
        stored.push_back(ev);
        order.push_back("store");
        return storeResult;
    }
    void Capture(const CAPTURE_REQUEST& r) override
    {
        captures.push_back(r);
        order.push_back("capture");
    }
    void CaptureDone(void*, std::unique_ptr<CEventPicture>& picture) override
    {
        ++captureDone;
        // Moving the pointer out takes ownership. Left alone, the picture stays with the caller,
        // which must free it.
        if (takePicture)
            taken = std::move(picture);
    }
    void ShowSensor(int index) override { shown.push_back(index); }
    void AlarmOn() override { ++alarmOn; }
    void SetExternal(BOOL on) override
    {
        // Only switching on is counted, so a count of 0 does not rule out calls that switch the
        // output off.
        if (on)
            ++externalOn;
    }
};

// A pump wired to the fakes, with one sensor at index 0 that has a fixed camera and a zone with
// sound. The queue, site and outputs stand before the pump because its constructor takes them.
struct Fixture
{
    CEventQueue queue{100};
    FakeSite site;
    FakeOutputs out;
    CEventPump pump{queue, site, out};
    int camera = 0; // address used as a camera handle

    Fixture()
    {
        PUMP_SENSOR s;
        s.sensor = &site;
        s.kind = kSensorKindKxs;
        // The tests use state as severity, where 5 outranks 3.
        s.state = 5;
        s.zoneSound = TRUE;
        s.camera = &camera;
        s.cameraKind = kCameraKindFixed;
        site.sensors[0] = s;
    }
    // Queues one record from a cleared one, so fields not named here start out the same in each
    // test. The size must fit the record's payload array, since the copy does not check it.
    void Post(BYTE kind, BYTE sub = 0, WORD index = 0, const void* payload = nullptr, size_t size = 0)
    {
        EVENT ev;
        ClearEvent(ev);
        ev.kind = kind;
        ev.subState = sub;
        ev.index = index;
        SetEventText(ev, "text");
        if (payload)
            std::memcpy(ev.payload, payload, size);
        // A failed assertion leaves only this helper, not the test that called it; the test is
        // still marked as failed.
        ASSERT_EQ(queue.Push(&ev), 1);
    }
};

// One row of expectations for a pass over a single record: how many are listed, whether it is
// stored and captured, and which effects follow the pass.
struct KindCase
{
    int kind;
    int sub;
    int listed;
    bool stored;
    bool captured;
    bool alarm;
    bool changed;
    bool top;
};

} // namespace

TEST(EventPump, KindTable)
{
    CKxLogCapture::Silence();
    // Sent as payload with each kind but 20. A power flag of 0 means low, so the power record
    // raises the alarm in this table, and an alarm record reads the zero bytes as a target that is
    // not Doppler.
    const uint32_t low = 0;
    const KindCase cases[] = {
        // kind sub listed stored captured alarm changed top
        {0, 0, 0, false, false, false, false, false},
        {1, 0, 0, false, false, false, false, false},
        {1, 1, 1, true, false, true, false, false},
        {2, 0, 0, true, false, false, true, false},
        {3, 0, 1, true, false, true, true, true},
        {4, 0, 0, false, false, false, false, false},
        {5, 0, 1, true, true, true, true, true},
        {6, 0, 0, false, false, false, false, false},
        {7, 0, 0, false, false, false, false, false},
        {8, 0, 1, true, false, false, false, false},
        {9, 0, 0, false, false, false, false, false},
        {10, 0, 0, false, false, false, false, false},
        {11, 0, 0, false, false, false, false, false},
        {12, 0, 0, false, false, false, false, false},
        {13, 0, 1, true, false, false, false, false},
        {14, 0, 0, false, false, false, false, false},
        {15, 0, 0, false, false, false, false, false},
        {16, 0, 0, false, false, false, false, false},
        {17, 0, 1, true, false, true, true, false},
        {17, 1, 1, true, false, false, true, false},
        {18, 0, 0, false, false, false, false, false},
        {19, 0, 0, false, false, false, false, false},
        {20, 0, 0, true, true, false, false, false},
        {21, 0, 0, false, false, false, false, false},
        {22, 0, 0, false, false, false, false, false},
        // kind 23 itself is neither listed nor stored: its kind-8 repost is (D23)
        {23, 0, 1, true, false, false, false, false},
        {24, 0, 1, true, false, true, true, false},
        {25, 0, 1, true, false, false, false, false},
        {26, 0, 1, true, false, false, false, false},
        {27, 0, 0, false, false, false, false, false},
    };
    for (const KindCase& c : cases) {
        SCOPED_TRACE("kind " + std::to_string(c.kind) + " sub " + std::to_string(c.sub));
        // Made anew for each row, since an alarm screen shown for one kind would keep the next
        // from being shown.
        Fixture f;
        int camera = 0;
        if (c.kind == 20) {
            // A manual capture names its camera; the payload is pan, tilt, zoom.
            double ptz[3] = {1, 2, 3};
            EVENT ev;
            ClearEvent(ev);
            ev.kind = 20;
            // The helper above leaves the object unset, and without a camera there this kind
            // captures nothing, so the record is built by hand.
            ev.object = &camera;
            std::memcpy(ev.payload, ptz, sizeof ptz);
            f.queue.Push(&ev);
        } else {
            f.Post(static_cast<BYTE>(c.kind), static_cast<BYTE>(c.sub), 0, &low, sizeof low);
        }
        const PUMP_PASS pass = f.pump.Run();
        EXPECT_EQ(static_cast<int>(f.out.listed.size()), c.listed);
        EXPECT_EQ(!f.out.stored.empty(), c.stored);
        EXPECT_EQ(!f.out.captures.empty(), c.captured);
        EXPECT_EQ(pass.alarm != 0, c.alarm);
        // Siren and external output both follow the pass's alarm flag while sound is on.
        EXPECT_EQ(f.out.alarmOn, c.alarm ? 1 : 0);
        EXPECT_EQ(f.out.externalOn, c.alarm ? 1 : 0);
        EXPECT_EQ(pass.changed != 0, c.changed);
        EXPECT_EQ(f.site.rules, c.changed ? 1 : 0);
        // A negative top means that no record of the pass asked for the alarm screen.
        EXPECT_EQ(pass.top >= 0, c.top);
        EXPECT_EQ(f.out.shown.size(), c.top ? 1u : 0u);
        // The record resets its sensor and posts a record of another kind, which the same pass
        // then pops. What is listed is that second record, in white and with the text of the
        // first.
        if (c.kind == 23) {
            EXPECT_EQ(f.site.resets, std::vector<int>{0});
            ASSERT_EQ(f.out.listed.size(), 1u);
            EXPECT_EQ(f.out.listed[0].kind, EVENT_SYSTEM_RESET);
            EXPECT_EQ(f.out.listed[0].color, 0xFFFFFFu);
            EXPECT_EQ(std::string(GetEventText(f.out.listed[0])), "text");
        }
        // Only these two kinds place a call, although others raise the alarm too.
        if (c.kind == 3 || c.kind == 5)
            EXPECT_EQ(f.site.phone, std::vector<int>{0});
        else
            EXPECT_TRUE(f.site.phone.empty());
    }
}

TEST(EventPump, ListedAfterStoreAndCaptureWithTheStoredKey)
{
    Fixture f;
    f.Post(EVENT_SENSOR_ALARM);
    f.pump.Run();
    // Storing comes first because it assigns the key that both the capture request and the listed
    // record must carry; here it is 100, the first key the fake gives out.
    EXPECT_EQ(f.out.order, (std::vector<std::string>{"begin", "store", "capture", "list", "end"}));
    ASSERT_EQ(f.out.captures.size(), 1u);
    EXPECT_EQ(f.out.captures[0].reportKey, 100);
    EXPECT_EQ(f.out.listed[0].reportKey, 100);
    EXPECT_EQ(f.out.captures[0].sensorIndex, 0);
}

// The report store takes a pass as one batch: the pass's records lie between its begin
// and end, also for a pass without records and for one that throws.
TEST(EventPump, EachPassIsOneBatchAlsoWhenEmptyOrThrown)
{
    const struct
    {
        const char* name;
        int records;
        bool throws;
        // In the "thrown" row the first listing throws, so the second record is never stored, yet
        // "end" still closes the batch while the exception passes through.
        std::vector<std::string> order;
    } cases[] = {
        {"empty", 0, false, {"begin", "end"}},
        {"two", 2, false, {"begin", "store", "list", "store", "list", "end"}},
        {"thrown", 2, true, {"begin", "store", "list", "end"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        f.out.throwOnList = c.throws;
        for (int i = 0; i < c.records; ++i)
            f.Post(EVENT_LOGON);
        if (c.throws)
            EXPECT_THROW(f.pump.Run(), std::runtime_error);
        else
            f.pump.Run();
        EXPECT_EQ(f.out.order, c.order);
    }
}

// The checks at the start of a pass post more than the queue holds: each drain handles
// what is queued so far, in order, inside the one pass, whose after-steps run once.
TEST(EventPump, ChecksDrainedInStepsStayOnePassInOrder)
{
    Fixture f;
    PUMP_SENSOR s = f.site.sensors[0];
    s.state = 3;
    f.site.sensors[1] = s;
    f.Post(EVENT_LOGON); // queued before the pass
    const PUMP_PASS pass = f.pump.Run([&](const CEventPump::Drain& drain) {
        for (int round = 0; round < 3; ++round) {
            // The queue never holds more than 61 records, the logon and the first 60 alarms,
            // because each round is drained before the next. Without the drains 180 alarms would
            // overrun its 100 places.
            for (int i = 0; i < 60; ++i) // more than a queue of 100 holds in all
                f.Post(EVENT_SENSOR_ALARM, 0, round == 1 ? 1 : 0);
            drain();
        }
        f.Post(EVENT_FULL_SYSTEM_REPAIR); // left for the pass's own drain
    });
    // The logon, three rounds of 60 alarms and the repair; records popped by the inner drains
    // count towards the same pass.
    EXPECT_EQ(pass.records, 1 + 180 + 1);
    ASSERT_EQ(f.out.stored.size(), 182u);
    EXPECT_EQ(f.out.stored.front().kind, EVENT_LOGON);
    // Place 0 is the logon and places 1 to 60 are the first round, so 61 is the first alarm of the
    // middle round, the one posted for sensor 1.
    EXPECT_EQ(f.out.stored[61].index, 1);
    EXPECT_EQ(f.out.stored.back().kind, EVENT_FULL_SYSTEM_REPAIR);
    EXPECT_EQ(f.out.order.front(), "begin");
    EXPECT_EQ(f.out.order.back(), "end");
    EXPECT_EQ(std::count(f.out.order.begin(), f.out.order.end(), "begin"), 1);
    // Sensor 1 has state 3 and cannot displace sensor 0 with state 5.
    EXPECT_EQ(f.out.shown, std::vector<int>{0}); // the last of the most severe
    EXPECT_EQ(f.out.alarmOn, 1);
    EXPECT_EQ(f.site.rules, 1);
    EXPECT_EQ(f.queue.GetLost(), 0);
}

TEST(EventPump, KindsOneAndEightListedBeforeTheirStoreOnceEach)
{
    Fixture f;
    f.Post(EVENT_ERRORS, 1);
    f.Post(EVENT_SYSTEM_RESET);
    f.pump.Run();
    // The reverse of the order that alarms and logons follow: these two kinds are on the list
    // before the store has given them a key.
    EXPECT_EQ(f.out.order, (std::vector<std::string>{"begin", "list", "store", "list", "store", "end"}));
    EXPECT_EQ(f.out.repaints, 2);
}

TEST(EventPump, StoreZeroesTheReportBlockAndAFailureStillLists)
{
    CKxLogCapture log(0);
    Fixture f;
    f.out.storeResult = FALSE;
    EVENT ev;
    ClearEvent(ev);
    ev.kind = EVENT_LOGON;
    // Leftovers that must not reach the store. The key of 99 is not checked afterwards, since the
    // fake store overwrites it.
    ev.mark = 7;
    ev.reportKey = 99;
    std::memset(ev.reserved, 0xAB, sizeof ev.reserved);
    f.queue.Push(&ev);
    f.pump.Run();
    // The copy is made inside the store call, so it shows the record as the store received it,
    // already zeroed.
    ASSERT_EQ(f.out.stored.size(), 1u);
    EXPECT_EQ(f.out.stored[0].mark, 0u);
    EXPECT_EQ(f.out.stored[0].reserved[19], 0);
    EXPECT_EQ(f.out.listed.size(), 1u);
    EXPECT_TRUE(log.Has("CHalvernDlg::StoreEvent", "Event store failed"));
}

TEST(EventPump, RecordsOfUnknownSensorsAreDropped)
{
    Fixture f;
    f.Post(EVENT_SENSOR_ALARM, 0, 9);
    f.Post(EVENT_SENSOR_TIMEOUT, 0, 9);
    f.Post(EVENT_RESET_BY_CCC, 0, 9);
    const PUMP_PASS pass = f.pump.Run();
    // Dropped records still count as popped. A count of 3 also shows that the reset posted no
    // follow-up for a sensor that does not exist.
    EXPECT_EQ(pass.records, 3);
    EXPECT_TRUE(f.out.listed.empty());
    EXPECT_TRUE(f.out.stored.empty());
    EXPECT_TRUE(f.site.resets.empty());
    EXPECT_FALSE(pass.alarm);
}

TEST(EventPump, TwoAlarmsInOnePassTheMostSevereWinsAndOnlyTheFirstTakesTheScreen)
{
    Fixture f;
    PUMP_SENSOR s = f.site.sensors[0];
    s.state = 3;
    f.site.sensors[1] = s; // less severe
    s.state = 5;
    // Sensors 0 and 2 tie at state 5 and sensor 1 has only 3. The winner is 2, so an equal
    // severity replaces the earlier candidate and a lower one does not.
    f.site.sensors[2] = s; // as severe as sensor 0: the later one wins
    f.Post(EVENT_SENSOR_ALARM, 0, 0);
    f.Post(EVENT_SENSOR_ALARM, 0, 1);
    f.Post(EVENT_SENSOR_ALARM, 0, 2);
    PUMP_PASS pass = f.pump.Run();
    EXPECT_EQ(pass.top, 2);
    EXPECT_EQ(f.out.shown, std::vector<int>{2});
    EXPECT_EQ(f.out.alarmOn, 1); // once per pass
    EXPECT_EQ(f.out.externalOn, 1);

    // A new pass finds its own top, but sensor 2 still holds the screen from the pass before, so
    // nothing new is shown.
    f.Post(EVENT_SENSOR_ALARM, 0, 0);
    f.pump.Run();
    EXPECT_EQ(f.out.shown, std::vector<int>{2}); // the screen stays
    // Releases the screen. The next alarm may take it even with the lower state 3, because
    // severity is compared within a pass and not with what was shown earlier.
    f.pump.ClearShown();
    f.Post(EVENT_SENSOR_ALARM, 0, 1);
    f.pump.Run();
    EXPECT_EQ(f.out.shown, (std::vector<int>{2, 1}));
}

TEST(EventPump, ZoneWithoutSoundStartsNoSirenNorOutputButCalls)
{
    Fixture f;
    // The zone's sound flag governs siren and external output alike; the call, the list entry and
    // the capture do not depend on it.
    f.site.sensors[0].zoneSound = FALSE;
    f.Post(EVENT_SENSOR_ALARM);
    const PUMP_PASS pass = f.pump.Run();
    EXPECT_FALSE(pass.alarm);
    EXPECT_EQ(f.out.alarmOn, 0);
    EXPECT_EQ(f.out.externalOn, 0);
    EXPECT_EQ(f.site.phone, std::vector<int>{0});
    EXPECT_EQ(f.out.listed.size(), 1u);
    EXPECT_EQ(f.out.captures.size(), 1u);
}

TEST(EventPump, MuteLeavesTheExternalOutput)
{
    Fixture f;
    // Unlike a silent zone, this holds back only the siren: the pass still counts as an alarm and
    // switches the external output.
    f.pump.SetSoundOn(FALSE);
    f.Post(EVENT_SENSOR_ALARM);
    f.pump.Run();
    EXPECT_EQ(f.out.alarmOn, 0);
    EXPECT_EQ(f.out.externalOn, 1);
}

TEST(EventPump, PassWithoutAlarmSwitchesNothing)
{
    Fixture f;
    f.Post(EVENT_SENSOR_SECURE);
    f.Post(EVENT_LOGON);
    f.pump.Run();
    EXPECT_EQ(f.out.alarmOn, 0);
    EXPECT_EQ(f.out.externalOn, 0);
}

TEST(EventPump, PowerFlagRaisesTheAlarmOnlyWhenLow)
{
    // A flag of 0 stands for low power. The record is listed for both values; only the alarm
    // depends on the flag.
    for (uint32_t flag : {0u, 1u}) {
        Fixture f;
        f.Post(EVENT_KXS_POWER, 0, 0, &flag, sizeof flag);
        EXPECT_EQ(f.pump.Run().alarm != 0, flag == 0);
        EXPECT_EQ(f.out.listed.size(), 1u);
    }
}

TEST(EventPump, ResetByHostRepostsItsTextAsDataInTheSamePass)
{
    Fixture f;
    EVENT ev;
    ClearEvent(ev);
    ev.kind = EVENT_RESET_BY_CCC;
    // The percent signs show that the text is copied and not used as a format: %s and %n would
    // otherwise look for arguments that nobody passed.
    SetEventText(ev, "host reset 100% %s %n");
    f.queue.Push(&ev);
    const PUMP_PASS pass = f.pump.Run();
    // The reset and the record it posts are both popped here, so a pass runs until the queue is
    // empty and not just for the count found at its start.
    EXPECT_EQ(pass.records, 2);
    ASSERT_EQ(f.out.listed.size(), 1u);
    EXPECT_EQ(std::string(GetEventText(f.out.listed[0])), "host reset 100% %s %n");
    EXPECT_EQ(f.out.listed[0].subState, 0);
    EXPECT_EQ(f.out.listed[0].index, 0);
}

// The outputs see every record as it is popped, before it is handled: the ones the pump
// drops, a capture record and a record the pump posts itself in the same pass too.
TEST(EventPump, EveryPoppedRecordIsTracedBeforeItIsHandled)
{
    Fixture f;
    f.Post(EVENT_SENSOR_ALARM);
    f.Post(EVENT_SENSOR_NOTICE);
    f.Post(EVENT_SENSOR_ALARM, 0, 9); // no such sensor
    f.Post(EVENT_CAPTURE_DONE);
    f.Post(EVENT_RESET_BY_CCC);
    f.Post(EVENT_DEMO_TARGET);
    // Six are posted, and the reset adds one more behind the demo record, which is why the system
    // reset is traced last.
    EXPECT_EQ(f.pump.Run().records, 7);
    std::vector<int> kinds;
    for (const EVENT& ev : f.out.traced)
        kinds.push_back(ev.kind);
    EXPECT_EQ(kinds, (std::vector<int>{EVENT_SENSOR_ALARM, EVENT_SENSOR_NOTICE, EVENT_SENSOR_ALARM, EVENT_CAPTURE_DONE,
                                       EVENT_RESET_BY_CCC, EVENT_DEMO_TARGET, EVENT_SYSTEM_RESET}));
    // Nothing is stored when the first alarm is traced, and that alarm makes it 1. The next five
    // add nothing, so the final record also sees 1 and brings the total to 2 only after its trace.
    EXPECT_EQ(f.out.storedWhenTraced, (std::vector<size_t>{0, 1, 1, 1, 1, 1, 1}));
    EXPECT_EQ(f.out.stored.size(), 2u);
}

namespace {
// Counts the living pictures through a counter owned by the test, which has to outlive each
// picture.
struct Picture : CEventPicture
{
    explicit Picture(int* count) : n(count) { ++*n; }
    ~Picture() override { --*n; }
    int* n;
};
} // namespace

TEST(EventPump, CapturePictureGoesToTheTroubleListOrIsFreed)
{
    for (bool take : {false, true}) {
        // Declared before the fixture, so the counter is still there when the queue or the outputs
        // free a picture in their destructors.
        int alive = 0;
        Fixture f;
        f.out.takePicture = take;
        // The raw pointer is handed over here; the test never deletes it, and the outputs later
        // meet it inside a unique_ptr.
        f.queue.PostCapture(nullptr, new Picture(&alive));
        EXPECT_EQ(alive, 1);
        f.pump.Run();
        EXPECT_EQ(f.out.captureDone, 1);
        // A picture the outputs did not take is already gone when the pass returns; a taken one
        // lives until the reset below.
        EXPECT_EQ(alive, take ? 1 : 0);
        f.out.taken.reset();
        EXPECT_EQ(alive, 0);
    }
}

TEST(EventPump, CaptureByCameraAndSensorKind)
{
    struct Case
    {
        int sensorKind;
        int cameraKind;
        BYTE head;
        BYTE targetKind;
        bool captured;
        bool manual;
        // The placement handed to the aim query, taken from the target's head, or -1 where no aim
        // is asked for.
        int placement;
    };
    // A fixed camera needs no aim. On a PTZ camera a plain KXS target is aimed through the site, a
    // Doppler target goes out as manual without an aim, and a dry contact brings its own position.
    // TQM sensors capture on a fixed camera only, and camera kind 7 is not captured at all.
    const Case cases[] = {
        {kSensorKindKxs, kCameraKindFixed, 0, 0, true, false, -1},
        {kSensorKindKxs, kCameraKindPtz, 0, 0, true, false, 0},
        {kSensorKindKxs, kCameraKindPtz, 1, 0, true, false, 1},
        {kSensorKindKxs, kCameraKindPtz, kTargetKindDoppler, kTargetKindDoppler, true, true, -1},
        {kSensorKindDryContact, kCameraKindPtz, 0, 0, true, false, -1},
        {kSensorKindTqm, kCameraKindPtz, 0, 0, false, false, -1},
        {kSensorKindTqm, kCameraKindFixed, 0, 0, true, false, -1},
        {kSensorKindKxs, 7, 0, 0, false, false, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.sensorKind) + "/" + std::to_string(c.cameraKind) + "/" +
                     std::to_string(c.targetKind));
        Fixture f;
        f.site.sensors[0].kind = c.sensorKind;
        f.site.sensors[0].cameraKind = c.cameraKind;
        EVENT ev;
        ClearEvent(ev);
        ev.kind = EVENT_SENSOR_ALARM;
        if (c.sensorKind == kSensorKindDryContact) {
            // The third value is the zoom, which the site's scale of 0.5 turns from 0.8 into 0.4.
            const double ptz[3] = {10, 20, 0.8};
            std::memcpy(ev.payload, ptz, sizeof ptz);
        } else {
            EVENT_TARGET t{};
            t.head = c.head;
            t.kind = c.targetKind;
            t.angle = 45;
            t.distance = 30;
            SetEventPayload(ev, t);
            ev.object = &f.camera; // a KXS alarm names the sensor's camera
        }
        f.queue.Push(&ev);
        f.pump.Run();
        ASSERT_EQ(f.out.captures.size(), c.captured ? 1u : 0u);
        EXPECT_EQ(f.site.lastPlacement, c.placement);
        if (!c.captured)
            continue;
        const CAPTURE_REQUEST& r = f.out.captures[0];
        EXPECT_EQ(r.manual != 0, c.manual);
        EXPECT_EQ(r.camera, &f.camera);
        if (c.sensorKind == kSensorKindDryContact) {
            EXPECT_DOUBLE_EQ(r.pan, 10);
            EXPECT_DOUBLE_EQ(r.zoom, 0.4);
            // the scaled zoom is written back into the listed record
            struct Ptz
            {
                double v[3];
            };
            EXPECT_DOUBLE_EQ(GetEventPayload<Ptz>(f.out.listed[0]).v[2], 0.4);
        } else if (c.cameraKind == kCameraKindPtz && !c.manual) {
            // The fake aim returns the target's angle of 45 and distance of 30. The zoom is not
            // scaled on this path, or it would be 15.
            EXPECT_DOUBLE_EQ(r.pan, 45);
            EXPECT_DOUBLE_EQ(r.zoom, 30);
        }
    }
}

// A KXS Doppler record is taken at once on the camera it names, and only when it names
// one, whatever camera the sensor has now.
TEST(EventPump, DopplerCaptureIsTakenOnTheRecordsCamera)
{
    // Its address differs from the fixture's camera, so the request shows which of the two was
    // used.
    int other = 0;
    struct Case
    {
        const char* what;
        bool named;         // the record names a camera
        bool sensorCamera;  // the sensor still has its camera
    };
    const Case cases[] = {
        {"named, sensor camera kept", true, true},
        {"named, sensor camera gone", true, false},
        {"not named", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Fixture f;
        f.site.sensors[0].cameraKind = kCameraKindPtz;
        // The record's own camera must suffice even when the sensor has none left.
        if (!c.sensorCamera)
            f.site.sensors[0].camera = nullptr;
        EVENT ev;
        ClearEvent(ev);
        ev.kind = EVENT_SENSOR_ALARM;
        ev.object = c.named ? &other : nullptr;
        EVENT_TARGET t{};
        t.head = kTargetKindDoppler;
        t.kind = kTargetKindDoppler;
        t.angle = 45;
        t.distance = 30;
        SetEventPayload(ev, t);
        f.queue.Push(&ev);
        f.pump.Run();
        // The sensor's camera is no substitute: a Doppler record that names none yields no
        // capture.
        ASSERT_EQ(f.out.captures.size(), c.named ? 1u : 0u);
        if (!c.named)
            continue;
        const CAPTURE_REQUEST& r = f.out.captures[0];
        EXPECT_EQ(r.camera, &other);
        EXPECT_TRUE(r.manual);
        // Such a request is tied to no sensor, although the record's index points to one.
        EXPECT_EQ(r.sensor, nullptr);
        EXPECT_EQ(r.sensorIndex, -1);
        EXPECT_EQ(std::memcmp(&r.pan, ev.payload, 8), 0); // the payload's values unchanged
    }
}

TEST(EventPump, DryContactPayloadIsNeverReadAsADopplerTarget)
{
    // Byte 1 of the pan double is 0x6F (111): a dry-contact record stays a position.
    Fixture f;
    f.site.sensors[0].kind = kSensorKindDryContact;
    f.site.sensors[0].cameraKind = kCameraKindPtz;
    EVENT ev;
    ClearEvent(ev);
    ev.kind = EVENT_SENSOR_ALARM;
    // If the pump took this for a camera, the request would carry the site's address and not that
    // of the sensor's camera.
    ev.object = &f.site; // the sensor, not a camera
    ev.payload[1] = kTargetKindDoppler;
    f.queue.Push(&ev);
    f.pump.Run();
    ASSERT_EQ(f.out.captures.size(), 1u);
    // The sensor's kind decides how the payload is read; its bytes alone must not turn the record
    // into a Doppler capture.
    EXPECT_FALSE(f.out.captures[0].manual);
    EXPECT_EQ(f.out.captures[0].camera, &f.camera);
    EXPECT_EQ(f.out.captures[0].sensorIndex, 0);
}

TEST(EventPump, ManualCaptureWithoutCameraDoesNothing)
{
    Fixture f;
    f.Post(EVENT_MANUAL_CAPTURE);
    f.pump.Run();
    EXPECT_TRUE(f.out.captures.empty());
    // The missing camera stops the capture but not the report.
    EXPECT_EQ(f.out.stored.size(), 1u);
}

TEST(EventPump, FailedAimCapturesNothing)
{
    Fixture f;
    // A fixed camera would be captured without asking for an aim, so the failure shows only with
    // PTZ.
    f.site.sensors[0].cameraKind = kCameraKindPtz;
    f.site.aimResult = FALSE;
    f.Post(EVENT_SENSOR_ALARM);
    f.pump.Run();
    EXPECT_TRUE(f.out.captures.empty());
    EXPECT_EQ(f.out.listed.size(), 1u);
}
