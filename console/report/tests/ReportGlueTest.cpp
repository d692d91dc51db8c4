/*
 * Checks what the report makes of events and of the site before they reach the store: which kinds
 * are kept, where an alarm lies on the map, how large the stored map is and when a period ends.
 * The usual path is to write an event through the report and read the rows back from the store.
 * Time stands still unless a test moves the fake clock, and the periodic work runs when a test
 * calls OnTimer, so the limits can be tested to the millisecond.
 */
#include "console/report/Report.h"
#include "console/report/tests/ReportFixture.h"

#include "core/base/KxLogCapture.h"
#include "core/gui/KxImageDIB.h"
#include "platform/Files.h"

#include <gtest/gtest.h>

#include <QApplication>

#include <cmath>

KX_BUILD_STAMP();

namespace {

constexpr int64_t kMinuteMs = 60 * 1000;

class ReportGlue : public ::testing::Test
{
protected:
    // The store is not opened here: the first period begins with Open, and some tests must set the
    // clock or the map size before that.
    void SetUp() override
    {
        site.sensors = {{"KXS 1", 0.5f, 0.5f, 90}, {"Gate", 0.25f, 0.75f, 0}};
        report.SetSensorArray(&site);
    }
    void Open() { ASSERT_EQ(report.Create(dir.Path().c_str(), 0), 1); }

    EVENT Event(BYTE kind, WORD index, const char* text)
    {
        EVENT ev;
        ClearEvent(ev);
        ev.kind = kind;
        ev.index = index;
        ev.time = plat::SystemTimeToFileTime(clock.LocalTime());
        SetEventText(ev, text);
        return ev;
    }
    EVENT Alarm(WORD index, double angle, double distance)
    {
        EVENT ev = Event(EVENT_SENSOR_ALARM, index, "alarm");
        EVENT_TARGET t{};
        t.angle = angle;
        t.distance = distance;
        SetEventPayload(ev, t);
        return ev;
    }
    std::vector<REPORT_EVENT> Stored()
    {
        std::vector<REPORT_EVENT> out;
        // EXPECT and not ASSERT, because gtest's ASSERT macros return without a value and do not
        // compile in a function that returns one.
        EXPECT_TRUE(report.ReadEvents(out));
        return out;
    }

    // The order of the members matters. They are destroyed from the last to the first, so the
    // report goes before the site and the clock it points to and before the folder that holds its
    // store.
    CKxLogCapture log{12};
    plat::TempDir dir;
    plat::FakeClock clock;
    FakeReportSite site;
    CReport report{&clock};
};

TEST_F(ReportGlue, PeriodStartNamesSensorsFiltersInOrderAndTheMap)
{
    Open();
    std::vector<REPORT_SENSOR> sensors;
    ASSERT_TRUE(report.ReadSensors(report.GetPeriod(), sensors));
    ASSERT_EQ(sensors.size(), 2u);
    EXPECT_EQ(sensors[0].name, "KXS 1");
    EXPECT_EQ(sensors[1].name, "Gate");
    EXPECT_FLOAT_EQ(sensors[1].x, 0.25f);
    EXPECT_FLOAT_EQ(sensors[1].y, 0.75f);

    std::vector<REPORT_FILTER> filters;
    ASSERT_TRUE(report.ReadFilters(report.GetPeriod(), filters));
    // The order is part of what is tested: it does not follow the kind numbers, and the filters
    // are compared place by place.
    const std::vector<std::pair<int, std::string>> want = {
        {2, "Sensor secure"},  {3, "Sensor timeout"},       {4, "Sensor connected"}, {5, "Sensor alarm"},
        {6, "Sensor post-alarm"}, {8, "System reset"},      {20, "Manual capture"},  {17, "Socket communication"},
        {24, "KXS power"},     {26, "KXS auto reset"},      {23, "Reset by CCC"},    {25, "Full system repair"},
        {1, "Errors"},         {13, "Logon"}};
    ASSERT_EQ(filters.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(filters[i].kind, want[i].first) << i;
        EXPECT_EQ(filters[i].name, want[i].second) << i;
    }
    std::vector<uint8_t> dib;
    ASSERT_TRUE(report.ReadBackground(report.GetPeriod(), dib));
    EXPECT_FALSE(dib.empty());
    EXPECT_FALSE(report.IsActive());
    // The fake clock starts on the first of a month, and GetDay is the day of the month on which
    // the period began.
    EXPECT_EQ(report.GetDay(), 1);
}

TEST_F(ReportGlue, KindsAreStoredWithSensorWithoutOrNotAtAll)
{
    Open();
    // Write returns 1 for the kinds that are dropped, too, so the result does not tell whether an
    // event was stored; a reportKey still at 0 does. Kinds 0 and 27 have no filter of their own
    // and are stored all the same.
    struct Case
    {
        BYTE kind;
        int result;
        bool stored;
        bool withSensor;
        bool activity;
    };
    const Case cases[] = {
        {2, 1, true, true, false},  {23, 1, true, true, false}, {24, 1, true, true, false},
        {26, 1, true, true, false}, {3, 1, true, true, true},   {4, 1, true, true, true},
        {6, 1, true, true, true},   {1, 1, true, false, false}, {8, 1, true, false, false},
        {13, 1, true, false, false}, {17, 1, true, false, false}, {20, 1, true, false, false},
        {25, 1, true, false, false}, {0, 1, true, false, false}, {27, 1, true, false, false},
        {7, 1, false, false, false}, {9, 1, false, false, false}, {12, 1, false, false, false},
        {16, 1, false, false, false}, {18, 1, false, false, false}, {21, 1, false, false, false},
        {22, 1, false, false, false},
    };
    for (const Case& c : cases) {
        // A new report for each case, since the activity set by one kind would otherwise still be
        // there for the next.
        CReport r(&clock);
        r.SetSensorArray(&site);
        plat::TempDir d;
        ASSERT_EQ(r.Create(d.Path().c_str(), 0), 1);
        EVENT ev = Event(c.kind, 1, "text");
        EXPECT_EQ(r.Write(&ev), c.result) << int(c.kind);
        std::vector<REPORT_EVENT> out;
        ASSERT_TRUE(r.ReadEvents(out));
        ASSERT_EQ(out.size(), c.stored ? 1u : 0u) << int(c.kind);
        EXPECT_EQ(r.IsActive(), c.activity) << int(c.kind);
        if (!c.stored) {
            EXPECT_EQ(ev.reportKey, 0) << int(c.kind);
            continue;
        }
        EXPECT_EQ(out[0].kind, c.kind);
        EXPECT_EQ(out[0].withSensor, c.withSensor) << int(c.kind);
        // Each event is written with index 1. A kind stored without a sensor must not keep it, so
        // its row has 0.
        EXPECT_EQ(out[0].sensor, c.withSensor ? 1 : 0) << int(c.kind);
        EXPECT_FALSE(out[0].withPosition);
        EXPECT_EQ(out[0].key, ev.reportKey);
    }
}

TEST_F(ReportGlue, AlarmPositionOnTheMap)
{
    Open();
    EVENT ev = Alarm(0, 0, 100); // heading 90: straight up the map
    EXPECT_EQ(report.Write(&ev), 1);
    EXPECT_TRUE(report.IsActive());
    std::vector<REPORT_EVENT> out = Stored();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_TRUE(out[0].withSensor);
    EXPECT_TRUE(out[0].withPosition);
    EXPECT_NEAR(out[0].x, 0.5f, 1e-4);
    // 100 of a world width of 1000 is 0.1 of the map. The direction of 90 points to smaller y, so
    // 0.5 becomes 0.4 while x stays.
    EXPECT_NEAR(out[0].y, 0.4f, 1e-6);

    // A wide map squeezes the vertical offset by bw / bh.
    float x = 0, y = 0;
    // The offset is 0.1 of the width, 80 pixels. Against a height of 400 that is 0.2, so y goes
    // from 0.5 to 0.3. In the next call the offset is horizontal and x moves by the plain 0.1.
    ASSERT_TRUE(CReport::AlarmPosition(0.5f, 0.5f, 0, 90, 100, 1000, 800, 400, x, y));
    EXPECT_NEAR(y, 0.3f, 1e-4);
    ASSERT_TRUE(CReport::AlarmPosition(0.5f, 0.5f, 0, 0, 100, 1000, 800, 400, x, y));
    EXPECT_NEAR(x, 0.6f, 1e-6);
    EXPECT_NEAR(y, 0.5f, 1e-6);
}

TEST_F(ReportGlue, MapWithoutWorldWidthOrHeightStoresNoPosition)
{
    Open();
    // Both sizes are divisors in the position, and a negative width makes no sense. The alarm
    // itself must not be lost for it: it is stored with its sensor but without a position.
    for (auto [w, bh] : {std::pair<double, int>{0, 800}, {1000, 0}, {-5, 800}}) {
        site.worldWidth = w;
        site.bh = bh;
        EVENT ev = Alarm(0, 10, 100);
        EXPECT_EQ(report.Write(&ev), 1);
    }
    const std::vector<REPORT_EVENT> out = Stored();
    ASSERT_EQ(out.size(), 3u);
    for (const REPORT_EVENT& e : out) {
        EXPECT_TRUE(e.withSensor);
        EXPECT_FALSE(e.withPosition);
        // Infinity or NaN must not get into the row even when withPosition is false.
        EXPECT_TRUE(std::isfinite(e.x) && std::isfinite(e.y));
    }
    float x, y;
    EXPECT_FALSE(CReport::AlarmPosition(0.5f, 0.5f, 0, 0, NAN, 1000, 800, 800, x, y));
}

TEST_F(ReportGlue, TextIsStoredVerbatim)
{
    Open();
    // Text used as a printf format or pasted into an SQL statement would come back changed or make
    // the write fail.
    const char* texts[] = {"50%s done %d %n", "O'Brien; DROP TABLE events; --", "100%"};
    for (const char* t : texts) {
        EVENT ev = Event(EVENT_SYSTEM_RESET, 0, t);
        EXPECT_EQ(report.Write(&ev), 1);
    }
    const std::vector<REPORT_EVENT> out = Stored();
    ASSERT_EQ(out.size(), 3u);
    for (size_t i = 0; i < out.size(); ++i)
        EXPECT_EQ(out[i].text, texts[i]);
}

TEST_F(ReportGlue, BackgroundAtMostAThousandOnTheLongerSide)
{
    struct Case
    {
        int w, h, cx, cy;
    };
    // The longer side is cut to 1000 and the other follows: 3000 * 1000 / 4000 = 750. Smaller maps
    // are not enlarged. The division drops the fraction, so 3 * 1000 / 1001 = 2.99 gives 2, and an
    // empty map stays 0 by 0.
    const Case cases[] = {{4000, 3000, 1000, 750}, {3000, 4000, 750, 1000}, {1000, 1000, 1000, 1000},
                          {999, 20, 999, 20},      {1001, 3, 1000, 2},      {0, 0, 0, 0}};
    for (const Case& c : cases) {
        // Starting from -1 shows that both results are written, also for the empty map.
        int cx = -1, cy = -1;
        CReport::BackgroundSize(c.w, c.h, cx, cy);
        EXPECT_EQ(cx, c.cx) << c.w << "x" << c.h;
        EXPECT_EQ(cy, c.cy) << c.w << "x" << c.h;
    }
    // Set before Open, because the map is drawn and stored when the period begins.
    site.bw = 4000;
    site.bh = 3000;
    Open();
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(report.ReadBackground(report.GetPeriod(), bytes));
    CKxImageDIB dib;
    ASSERT_TRUE(dib.LoadFromMemory(bytes.data(), bytes.size()));
    const QImage img = dib.CreateBitmap(nullptr, nullptr);
    EXPECT_EQ(img.size(), QSize(1000, 750));
    EXPECT_EQ(img.pixelColor(500, 375), QColor(0, 128, 0));
    EXPECT_TRUE(log.Has("Consumed time is "));
}

TEST_F(ReportGlue, ChangedMapIsStoredOnTheNextTick)
{
    Open();
    // Opening has already drawn the map, so only the draws after it count.
    const int draws = site.draws;
    report.OnTimer();
    EXPECT_EQ(site.draws, draws);
    site.modified = true;
    report.OnTimer();
    EXPECT_EQ(site.draws, draws + 1);
    // The fake site does not reset the flag when it draws, so this shows that the report does.
    // Otherwise every tick would store the map again.
    EXPECT_FALSE(site.modified);
}

TEST_F(ReportGlue, ActivityEndsThePeriodAfterADayOrAnHourOfCalm)
{
    Open();
    const int64_t first = report.GetPeriod();
    // An alarm every 30 minutes: the period lasts 24 hours from the first.
    int64_t elapsed = 0;
    // 48 alarms, 30 minutes apart, make exactly 24 hours. The gaps stay below the hour of calm, so
    // only the limit on the length can end the period, and the inner check fails if it ends even a
    // minute early.
    for (int i = 0; i < 48; ++i) {
        EVENT ev = Alarm(0, 0, 10);
        report.Write(&ev);
        for (int t = 0; t < 30; ++t) {
            clock.Advance(kMinuteMs);
            elapsed += kMinuteMs;
            report.OnTimer();
            if (elapsed < CReport::kMaxPeriodMs) {
                ASSERT_EQ(report.GetPeriod(), first) << elapsed;
            }
        }
    }
    EXPECT_EQ(elapsed, CReport::kMaxPeriodMs);
    EXPECT_NE(report.GetPeriod(), first);
    EXPECT_FALSE(report.IsActive());

    // One alarm, then calm: the period ends an hour after it.
    const int64_t second = report.GetPeriod();
    EVENT ev = Alarm(1, 0, 10);
    report.Write(&ev);
    // One millisecond short of the limit the period must still run; at exactly kCalmMs it ends.
    clock.Advance(CReport::kCalmMs - 1);
    report.OnTimer();
    EXPECT_EQ(report.GetPeriod(), second);
    clock.Advance(1);
    report.OnTimer();
    EXPECT_NE(report.GetPeriod(), second);
}

TEST_F(ReportGlue, IdlePeriodEndsAtANewDayAndAClockSetBackIsNoReset)
{
    SYSTEMTIME st{};
    st.wYear = 2026;
    st.wMonth = 12;
    st.wDay = 19;
    st.wHour = 23;
    st.wMinute = 59;
    clock.SetLocalTime(st);
    Open();
    const int64_t first = report.GetPeriod();
    // Half a minute to 23:59:30, still the same day; the next half reaches midnight and, with
    // nothing active, the period ends.
    clock.Advance(30 * 1000);
    report.OnTimer();
    EXPECT_EQ(report.GetPeriod(), first);
    clock.Advance(30 * 1000);
    report.OnTimer();
    EXPECT_NE(report.GetPeriod(), first);
    EXPECT_EQ(report.GetDay(), 20);

    // Active: the wall clock set back two hours changes neither span.
    const int64_t second = report.GetPeriod();
    EVENT ev = Alarm(0, 0, 10);
    report.Write(&ev);
    st.wDay = 20;
    st.wHour = 0;
    st.wMinute = 0;
    clock.SetLocalTime(st);
    // Advance lets real time pass, while SetLocalTime just moves the wall clock. Ten minutes have
    // gone by, far less than the hour of calm, so the period has to last although the date reads
    // the 19th again. A change of day ends an idle period, not an active one.
    clock.Advance(10 * kMinuteMs);
    st.wDay = 19;
    st.wHour = 22;
    clock.SetLocalTime(st);
    report.OnTimer();
    EXPECT_EQ(report.GetPeriod(), second);
    EXPECT_TRUE(report.IsActive());
}

} // namespace

int main(int argc, char** argv)
{
    // The tests need their own main so that a Qt application object exists while the report draws
    // the map.
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
