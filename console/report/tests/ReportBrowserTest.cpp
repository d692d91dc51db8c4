/*
 * Runs the browser and setup dialogs against real report stores in temporary folders, with a fake
 * clock and a fake site in place of the console. The searches over a known set of events share one
 * store that is filled once and then only read. The other tests build their own store, since they
 * write to it, change its settings or take away its disk space. Those on a full disk follow events
 * from being held in memory to being stored, and then look for them through the browser as an
 * operator would.
 */
#include "console/report/ReportBrowserDlg.h"
#include "console/report/ReportSetupDlg.h"
#include "console/report/tests/ReportStoreFixture.h"

#include "core/base/KxLogCapture.h"
#include "platform/Files.h"
#include "report/tests/SmallVolume.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QHeaderView>
#include <QPushButton>
#include <QTest>
#include <QLabel>
#include <QSpinBox>
#include <QTableView>

#include <cstring>

KX_BUILD_STAMP();

namespace {

// The store is static because it is filled with 10000 events once for the whole suite. A test
// added here must not write to it: the others count exact rows.
class ReportBrowser : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        CKxLogCapture::Silence();
        s_dir = new plat::TempDir;
        s_clock = new plat::FakeClock;
        s_site = new FakeReportSite;
        FourSensors(*s_site);
        s_report = new CReport(s_clock);
        // The site is set before Create because the first period begins there and takes the sensor
        // names and the map from it.
        s_report->SetSensorArray(s_site);
        ASSERT_EQ(s_report->Create(s_dir->Path().c_str(), 0), 1);
        FillReport(*s_report, 10000);
    }
    static void TearDownTestSuite()
    {
        // The report goes first: it was given pointers to the site and the clock, and its store
        // lies in the folder.
        delete s_report;
        delete s_site;
        delete s_clock;
        delete s_dir;
    }
    static plat::TempDir* s_dir;
    static plat::FakeClock* s_clock;
    static FakeReportSite* s_site;
    static CReport* s_report;
};

plat::TempDir* ReportBrowser::s_dir;
plat::FakeClock* ReportBrowser::s_clock;
FakeReportSite* ReportBrowser::s_site;
CReport* ReportBrowser::s_report;

TEST_F(ReportBrowser, SearchBySensorAndPeriodListsTheRightRows)
{
    CReportBrowserDlg dlg(s_report);
    // Four sensors and the entry for all of them. That entry shifts the list by one, so item 2 is
    // sensor index 1, "East".
    ASSERT_EQ(dlg.SensorCombo()->count(), 5);
    EXPECT_EQ(dlg.SensorCombo()->itemText(0), "- ALL SENSORS -");
    EXPECT_EQ(dlg.SensorCombo()->itemText(2), "East");
    // 2 December, 00:00 to 02:00: events 1440 to 1559; those of sensor 1 are i % 4 == 1,
    // less the system resets, which are stored without a sensor.
    std::vector<int> want;
    // Among the numbers with i % 4 == 1 the rule drops those ending in 5: 1445 gives 5 % 3 == 2,
    // while 1441, 1449, 1453 and 1457 stay. Of the 30 candidates 24 are left.
    for (int i = 1440; i < 1560; ++i)
        if (i % 4 == 1 && (i % 10 == 0 || (i % 10) % 3 != 2))
            want.push_back(i);
    dlg.SetQuery(ReportDay(2), ReportDay(2, 2), -1, 1);
    ASSERT_EQ(dlg.Search(), static_cast<int>(want.size()));
    const auto& rows = dlg.Model().Rows();
    for (size_t r = 0; r < rows.size(); ++r) {
        EXPECT_EQ(rows[r].text, "event " + std::to_string(want[r]));
        EXPECT_EQ(rows[r].sensor, 1);
        EXPECT_TRUE(rows[r].withSensor);
    }
    EXPECT_EQ(dlg.Model().data(dlg.Model().index(0, CReportEventModel::COL_SENSOR)).toString(), "East");
    // Row 0 is event 1441: 1440 minutes make up 1 December, so it falls one minute into the 2nd.
    // The month is written first.
    EXPECT_EQ(dlg.Model().data(dlg.Model().index(0, CReportEventModel::COL_TIME)).toString(), "12/02/2026 00:01:00");

    // Alarms only over the same span: events 1440, 1450, ..., 1550, each with a picture.
    dlg.SetQuery(ReportDay(2), ReportDay(2, 2), EVENT_SENSOR_ALARM, -1);
    // The end of the range is exclusive. Event 1560 is stored at 02:00 sharp and would be a
    // thirteenth alarm if the end counted.
    ASSERT_EQ(dlg.Search(), 12);
    for (const REPORT_EVENT& e : dlg.Model().Rows()) {
        EXPECT_EQ(e.kind, EVENT_SENSOR_ALARM);
        EXPECT_EQ(e.images, 1);
        EXPECT_TRUE(e.withPosition);
    }
    EXPECT_EQ(dlg.Model().data(dlg.Model().index(0, CReportEventModel::COL_EVENT)).toString(), "Sensor alarm");

    // An empty span lists nothing.
    dlg.SetQuery(ReportDay(20), ReportDay(21), -1, -1);
    EXPECT_EQ(dlg.Search(), 0);
}

TEST_F(ReportBrowser, SelectedAlarmOpensItsPictureAndMarksTheMap)
{
    CReportBrowserDlg dlg(s_report);
    dlg.resize(1000, 640);
    dlg.SetQuery(ReportDay(2), ReportDay(2, 2), EVENT_SENSOR_ALARM, -1);
    ASSERT_EQ(dlg.Search(), 12);
    // Row 3 is event 1470, the fourth alarm of the span.
    dlg.SelectRow(3);
    ASSERT_EQ(dlg.PictureCount(), 1);
    ASSERT_FALSE(dlg.Picture().isNull());
    EXPECT_EQ(dlg.Picture().size(), QSize(64, 48));
    const QColor c = dlg.Picture().pixelColor(32, 24);
    // The pictures are kept as JPEG, which does not give back exact colours, so these are compared
    // with a tolerance.
    EXPECT_NEAR(c.red(), 200, 12);
    EXPECT_NEAR(c.green(), 50, 12);
    // The marks are those of the whole search, not just of the selected row.
    EXPECT_EQ(dlg.MapView()->MarkCount(), 12);
    EXPECT_FALSE(dlg.MapView()->Map().isNull());

    dlg.show();
    const QImage grab = dlg.MapView()->grab().toImage();
    const REPORT_EVENT& ev = dlg.Model().Rows()[3];
    // The position is asked for after the dialog was shown and the view grabbed. The map is scaled
    // into the widget, so a position taken before the layout has settled could belong to another
    // size.
    const QPoint p = dlg.MapView()->ToWidget(QPointF(ev.x, ev.y)).toPoint();
    // The selected alarm's cross is red over the green map.
    EXPECT_EQ(grab.pixelColor(p), QColor(255, 0, 0)) << p.x() << "," << p.y();
    // Ten pixels below the centre is past the arm of the cross, so the map shows again, in the 128
    // green that the fake site paints.
    EXPECT_EQ(grab.pixelColor(p + QPoint(0, 10)).green(), 128);

    // A secure event has no picture.
    dlg.SetQuery(ReportDay(2), ReportDay(2, 2), EVENT_SENSOR_SECURE, -1);
    // No row is selected by hand after this search, so the checks below also show that the picture
    // of the earlier alarm does not linger.
    ASSERT_GT(dlg.Search(), 0);
    EXPECT_EQ(dlg.PictureCount(), 0);
    EXPECT_TRUE(dlg.Picture().isNull());
}

TEST_F(ReportBrowser, SearchOverEverything)
{
    CReportBrowserDlg dlg(s_report);
    // At one event a minute, 10000 events reach to 22:39 on 7 December, well inside the range, and
    // they stay below kMaxRows, so none is cut off.
    dlg.SetQuery(ReportDay(1), ReportDay(31), -1, -1);
    EXPECT_EQ(dlg.Search(), 10000);
    EXPECT_EQ(dlg.Model().rowCount(), 10000);
}

TEST_F(ReportBrowser, TheCountSaysWhatTheSearchFoundAndAnEmptyRangeSaysSo)
{
    CReportBrowserDlg dlg(s_report);
    dlg.show();
    QPushButton* search = nullptr;
    // The dialog has no accessor for its button, so it is found by its text. The test needs the
    // real button, because a click has to lead to the rows and the label, not just a call of
    // Search.
    for (QPushButton* b : dlg.findChildren<QPushButton*>())
        if (b->text() == "Search")
            search = b;
    ASSERT_NE(search, nullptr);
    // The cases run on one dialog and alternate between filled and empty ranges, so rows or a
    // count left over from the case before would be noticed. "From is To" starts at the very
    // minute of event 1440 and still lists nothing, as the end is exclusive. "none stored" is a
    // proper range without events and must get the plain count, not the message about the range.
    struct Case
    {
        const char* name;
        SYSTEMTIME from;
        SYSTEMTIME to;
        int rows;
        const char* count;
    };
    // Event i is stored at minute i after 1 December 00:00.
    const Case cases[] = {
        {"one", ReportDay(2), ReportDay(2, 0, 1), 1, "1 event"},
        {"From later than To", ReportDay(3), ReportDay(2), 0, "The range is empty: From is later than To."},
        {"two", ReportDay(2), ReportDay(2, 0, 2), 2, "2 events"},
        {"From is To", ReportDay(2), ReportDay(2), 0, "The range is empty: From and To are the same time."},
        {"none stored", ReportDay(20), ReportDay(21), 0, "0 events"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dlg.SetQuery(c.from, c.to, -1, -1);
        QTest::mouseClick(search, Qt::LeftButton);
        EXPECT_EQ(dlg.Model().rowCount(), c.rows);
        EXPECT_EQ(dlg.CountLabel()->text(), c.count);
    }
}

// A text longer than its column can be read whole: in a tooltip, or by widening the column.
TEST(ReportBrowserCells, LongCellsCanBeReadWhole)
{
    CKxLogCapture::Silence();
    plat::TempDir dir;
    plat::FakeClock clock;
    FakeReportSite site;
    FourSensors(site);
    CReport report(&clock);
    report.SetSensorArray(&site);
    ASSERT_EQ(report.Create(dir.Path().c_str(), 0), 1);
    const std::string text = "Fence 12 west span: cut wire between posts 31 and 32, see camera";
    ASSERT_EQ(text.size(), 64u);
    EVENT ev;
    ClearEvent(ev);
    ev.kind = EVENT_SENSOR_TIMEOUT;
    ev.index = 1;
    // Ten o'clock on the 2nd, inside the search from the 2nd to the 3rd below.
    ev.time = plat::SystemTimeToFileTime(ReportDay(2, 10));
    SetEventText(ev, text);
    ASSERT_NE(report.Write(&ev), 0);

    CReportBrowserDlg dlg(&report);
    dlg.show();
    dlg.SetQuery(ReportDay(2), ReportDay(3), -1, -1);
    ASSERT_EQ(dlg.Search(), 1);
    const CReportEventModel& model = dlg.Model();
    // The tooltip has to carry the full text even where the cell is too narrow to show it.
    EXPECT_EQ(model.data(model.index(0, CReportEventModel::COL_TEXT), Qt::ToolTipRole).toString().toStdString(), text);
    EXPECT_EQ(model.data(model.index(0, CReportEventModel::COL_EVENT), Qt::ToolTipRole).toString(), "Sensor timeout");
    EXPECT_EQ(model.data(model.index(0, CReportEventModel::COL_SENSOR), Qt::ToolTipRole).toString(), "East");

    QHeaderView* header = dlg.Table()->horizontalHeader();
    for (int c = 0; c < CReportEventModel::COL_COUNT; ++c) {
        SCOPED_TRACE(c);
        // Interactive lets the user drag the column. In the stretch and resize-to-contents modes
        // Qt sets the width itself, and the one set below would not hold.
        EXPECT_EQ(header->sectionResizeMode(c), QHeaderView::Interactive);
        const int wide = header->sectionSize(c) + 150;
        header->resizeSection(c, wide);
        EXPECT_EQ(header->sectionSize(c), wide);
    }
}

// A new period that the full disk keeps out, events during it and across a retry, then
// room: every event is found by the browser under a period that names its sensors and
// shows its map.
TEST(ReportBrowserFullDisk, EventsOfAPeriodThatFailedAreFoundUnderARealPeriod)
{
    CKxLogCapture::Silence();
    plat::TempDir dir;
    const std::string folder = plat::JoinPath(dir.Path(), "REPORT");
    ASSERT_TRUE(plat::MakeDirs(folder));
    constexpr int64_t kRoomy = int64_t(1) << 30;
    CSmallVolume volume(folder, kRoomy);
    plat::FakeClock clock;
    FakeReportSite site;
    FourSensors(site);
    {
        CReport report(&clock);
        report.SetSensorArray(&site);
        ASSERT_EQ(report.Create(folder.c_str(), 0), 1);
        // The volume shrinks to what is already used, so the period that Reset begins next finds
        // no room. GetPeriod then gives 0, meaning that no period is stored.
        volume.SetSize(volume.Used());
        report.Reset();
        EXPECT_EQ(report.GetPeriod(), 0);
        FillReport(report, 40);
        // A failed store is tried again once kRetryMs has passed, at the start of a pass. The disk
        // is still full here, so this try fails as well and the 20 new events join the 40 already
        // held.
        clock.Advance(CKxReport::kRetryMs);
        CReport::BeginPass(&report);
        FillReport(report, 20);
        CReport::EndPass(&report, nullptr, "test");
        EXPECT_EQ(report.GetBacklog(), 60u);
        volume.SetSize(kRoomy);
        clock.Advance(CKxReport::kRetryMs);
        // The pass carries no events of its own: the retry at its start is enough to bring the 60
        // held ones into the store.
        CReport::BeginPass(&report);
        CReport::EndPass(&report, nullptr, "test");
        EXPECT_EQ(report.GetBacklog(), 0u);

        CReportBrowserDlg dlg(&report);
        dlg.SetQuery(ReportDay(1), ReportDay(31), -1, -1);
        ASSERT_EQ(dlg.Search(), 60);
        const auto& rows = dlg.Model().Rows();
        for (int i = 0; i < static_cast<int>(rows.size()); ++i) {
            const REPORT_EVENT& e = rows[static_cast<size_t>(i)];
            // A period of 0 would leave the event without sensor names and without a map.
            EXPECT_GT(e.period, 0) << e.text;
            if (e.withSensor) {
                EXPECT_EQ(dlg.Model().data(dlg.Model().index(i, CReportEventModel::COL_SENSOR)).toString().toStdString(),
                          site.sensors[e.sensor].name) << e.text;
            }
            // The map belongs to the period of the selected event, so every row is selected in
            // turn to see that its own period has one.
            dlg.SelectRow(i);
            EXPECT_FALSE(dlg.MapView()->Map().isNull()) << e.text;
        }
    }
}

// A volume already full when the store is created: the events of the start are held,
// the store is tried again until there is room, and then every event and picture is
// found by the browser under a real period, in order; the log says the outage once and
// the return once.
TEST(ReportBrowserFullDisk, AStoreFullAtTheStartIsFoundOnceThereIsRoom)
{
    plat::TempDir dir;
    const std::string folder = plat::JoinPath(dir.Path(), "REPORT");
    ASSERT_TRUE(plat::MakeDirs(folder));
    constexpr int64_t kRoomy = int64_t(1) << 30;
    // 8 KiB are too little to create the store in, so Create below returns 0, yet the report goes
    // on and holds what is written to it.
    CSmallVolume volume(folder, 8 << 10);
    plat::FakeClock clock;
    FakeReportSite site;
    FourSensors(site);
    CKxLogCapture log(12);
    {
        CReport report(&clock);
        report.SetSensorArray(&site);
        EXPECT_EQ(report.Create(folder.c_str(), 0), 0);
        // The passes write events 0 to 19, 20 to 39 and 40 to 59. The clock moves on after each
        // one, so the next pass begins with a retry that is due, and the last step makes the one
        // after the loop due too.
        for (int pass = 0; pass < 3; ++pass) {
            CReport::BeginPass(&report);
            FillReport(report, 20, pass * 20);
            CReport::EndPass(&report, nullptr, "test");
            clock.Advance(CKxReport::kRetryMs);
        }
        EXPECT_EQ(report.GetBacklog(), 60u);
        EXPECT_FALSE(report.IsStoreOpen());
        volume.SetSize(kRoomy);
        CReport::BeginPass(&report);
        CReport::EndPass(&report, nullptr, "test");
        EXPECT_EQ(report.GetBacklog(), 0u);
        // Events 60 to 79 are written after the return, to show that new events line up behind
        // those that were held.
        CReport::BeginPass(&report);
        FillReport(report, 20, 60);
        CReport::EndPass(&report, nullptr, "test");

        CReportBrowserDlg dlg(&report);
        dlg.SetQuery(ReportDay(1), ReportDay(31), -1, -1);
        ASSERT_EQ(dlg.Search(), 80);
        const auto& rows = dlg.Model().Rows();
        for (int i = 0; i < static_cast<int>(rows.size()); ++i) {
            const REPORT_EVENT& e = rows[static_cast<size_t>(i)];
            // The number in the text is the order of writing, so comparing it with the row shows
            // that nothing was lost, doubled or swapped.
            EXPECT_EQ(e.text, "event " + std::to_string(i));
            EXPECT_GT(e.period, 0) << e.text;
            // Every tenth event is an alarm with one picture, which must have survived the wait
            // along with its event.
            EXPECT_EQ(e.images, i % 10 == 0 ? 1 : 0) << e.text;
            if (e.withSensor) {
                EXPECT_EQ(dlg.Model().data(dlg.Model().index(i, CReportEventModel::COL_SENSOR)).toString().toStdString(),
                          site.sensors[e.sensor].name) << e.text;
            }
        }
        dlg.SelectRow(0);
        EXPECT_FALSE(dlg.MapView()->Map().isNull());
    }
    // The lines are counted after the block has destroyed the report, so whatever it logs while
    // closing is counted as well. The store failed at Create and again at the retries, yet the
    // whole run may hold a single ERROR.
    EXPECT_EQ(log.Count("CKxReport::Create", "cannot be opened, events are held: "), 1);
    EXPECT_EQ(log.Count("stores again, 60 held events stored"), 1);
    EXPECT_EQ(log.Count("ERROR"), 1);
    EXPECT_EQ(log.Count("never stored"), 0);
    EXPECT_EQ(log.Count("Event store failed"), 0);
}

TEST(ReportSetup, DaysAreTheEnginesAndZeroMeansNoLimit)
{
    CKxLogCapture::Silence();
    plat::TempDir dir;
    plat::FakeClock clock;
    CReport report(&clock);
    ASSERT_EQ(report.Create(dir.Path().c_str(), 30), 1);
    CReportSetupDlg dlg(&report);
    EXPECT_EQ(dlg.DaysSpin()->value(), 30);
    EXPECT_EQ(dlg.FolderLabel()->text().toStdString(), report.GetStorePath());
    dlg.DaysSpin()->setValue(0);
    EXPECT_EQ(dlg.DaysSpin()->text(), "no limit");
    // Called directly, as the OK button would do: it writes the days and closes the dialog.
    dlg.accept();
    EXPECT_EQ(report.GetMaxStoreTime(), 0);
    CReportSetupDlg dlg2(&report);
    // One more than kMaxDays: the spin box clamps it to 1000.
    dlg2.DaysSpin()->setValue(1001);
    EXPECT_EQ(dlg2.DaysSpin()->value(), 1000);
    dlg2.reject();
    // Still 0 although the spin box stood at 1000, since reject writes nothing back.
    EXPECT_EQ(report.GetMaxStoreTime(), 0);
}

} // namespace
