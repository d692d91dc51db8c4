/*
 * Tests the dialogs against a fake site and fake time services that record what they are asked to
 * do. Most tests call OnInitDialog and the button handlers directly, without a modal loop, and
 * then check the dialog's result, the recorded calls and the queued events. Tests of layout and
 * colour show the dialog for real and measure its widgets or a grabbed picture, so they need a
 * platform on which windows get exposed. A QApplication made in main serves all tests.
 */
#include "console/dialogs/DateTimeDlg.h"
#include "console/dialogs/ResetDlg.h"
#include "console/dialogs/SmallDlgs.h"
#include "console/dialogs/tests/FakeDialogSite.h"

#include "core/base/KxLogCapture.h"
#include "platform/Files.h"
#include "core/gui/KxFonts.h"
#include "tests/kit/Waits.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QButtonGroup>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTableWidget>
#include <QFontMetrics>
#include <QHeaderView>
#include <QStyle>
#include <QTest>
#include <QTimer>

#include <fstream>

KX_BUILD_STAMP();

namespace {

TEST(ClearTexts, ByReasonAndWho)
{
    struct Case
    {
        const char* who;
        int reason;
        const char* other;
        const char* text;
    };
    // The names and reasons with percent signs must come out unchanged, which would fail if they
    // were ever used as a format string.
    const Case cases[] = {
        {"KXS 1", CResetDlg::REASON_INTRUSION, "", "KXS 1 clear (intruder)"},
        {"KXS 1", CResetDlg::REASON_WEATHER, "", "KXS 1 clear (weather)"},
        {"full", CResetDlg::REASON_TECHNICAL, "", "full clear (technical)"},
        {"full", CResetDlg::REASON_OTHER, "fog bank", "full clear (fog bank)"},
        {"Gate", CResetDlg::REASON_OTHER, "50%s off %n", "Gate clear (50%s off %n)"},
        {"100% sensor", CResetDlg::REASON_INTRUSION, "", "100% sensor clear (intruder)"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CResetDlg::ClearText(c.who, c.reason, c.other), c.text);
    EXPECT_EQ(CResetKxsDlg::ResetText("KXS 2"), "KXS 2 hardware reset");
    EXPECT_EQ(CResetKxsDlg::ResetText("full"), "full hardware reset");
    // The whole text is limited, not just the name: 300 letters and the 17 characters of " clear
    // (intruder)" make 317, of which 259 remain.
    EXPECT_EQ(CResetDlg::ClearText(std::string(300, 'a'), 0, "").size(), 259u);
}

TEST(ResetDlg, ListsSensorsThenAllSelected)
{
    FakeDialogSite site;
    CResetDlg dlg;
    dlg.SetSensorArray(&site);
    dlg.OnInitDialog();
    QComboBox* c = dlg.SensorCombo();
    // Four sensors of the fake site and the entry for all of them.
    ASSERT_EQ(c->count(), 5);
    EXPECT_EQ(c->itemText(0), "KXS 1");
    EXPECT_EQ(c->itemText(4), "- ALL SENSORS -");
    EXPECT_EQ(c->currentIndex(), 4);
    EXPECT_TRUE(dlg.ReasonGroup()->button(CResetDlg::REASON_INTRUSION)->isChecked());
    EXPECT_FALSE(dlg.OtherEdit()->isEnabled());
    // A click on the button, unlike a direct change of its state, takes the same path as the
    // user's, including the handler that enables the edit field.
    dlg.ReasonGroup()->button(CResetDlg::REASON_OTHER)->click();
    EXPECT_TRUE(dlg.OtherEdit()->isEnabled());
    dlg.ReasonGroup()->button(CResetDlg::REASON_WEATHER)->click();
    EXPECT_FALSE(dlg.OtherEdit()->isEnabled());
}

TEST(ResetDlg, OtherReasonForAllSensorsEndsWithOk)
{
    FakeDialogSite site;
    CResetDlg dlg;
    dlg.SetSensorArray(&site);
    dlg.OnInitDialog();
    dlg.ReasonGroup()->button(CResetDlg::REASON_OTHER)->click();
    // Typed key by key, so the field's limit of kMaxOther characters stops the input as it would
    // for a user. The percent sign again has to survive into the event text.
    QTest::keyClicks(dlg.OtherEdit(), "a fox 100%d in the fence line");
    EXPECT_EQ(dlg.OtherEdit()->text(), "a fox 100%d in the f"); // 20 characters
    dlg.OnOK();
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    // The site is asked once, with -1 for all sensors, and not once for each sensor.
    EXPECT_EQ(site.resets, std::vector<int>{-1});
    EVENT ev;
    ASSERT_TRUE(site.PopOne(ev));
    EXPECT_EQ(ev.kind, EVENT_SYSTEM_RESET);
    EXPECT_EQ(ev.subState, 0);
    EXPECT_EQ(ev.index, 0);
    // The event carries the reason as a number as well as in its text; 3 is REASON_OTHER.
    EXPECT_EQ(ev.param, 3u);
    EXPECT_EQ(ev.color, 0xFFFFFFu);
    EXPECT_EQ(GetEventText(ev), "full clear (a fox 100%d in the f)");
}

TEST(ResetDlg, OneSensorEndsCancelledSoTheSirenKeepsSounding)
{
    FakeDialogSite site;
    CResetDlg dlg;
    dlg.SetSensorArray(&site);
    dlg.OnInitDialog();
    // Entry 1 is the sensor "Gate", and its index is what the site must receive. The result is
    // Rejected although the clear was done, so a caller must not read it as "nothing happened".
    dlg.SensorCombo()->setCurrentIndex(1);
    dlg.OnOK();
    EXPECT_EQ(dlg.result(), QDialog::Rejected);
    EXPECT_EQ(site.resets, std::vector<int>{1});
    EVENT ev;
    ASSERT_TRUE(site.PopOne(ev));
    EXPECT_EQ(GetEventText(ev), "Gate clear (intruder)");
    EXPECT_EQ(ev.param, 0u);
    // The reason stays for the next opening.
    dlg.ReasonGroup()->button(CResetDlg::REASON_TECHNICAL)->click();
    dlg.OnOK();
    // A second OnInitDialog on the same object stands for the next opening. It has to check the
    // button of the kept reason and not go back to the intrusion one.
    dlg.OnInitDialog();
    EXPECT_TRUE(dlg.ReasonGroup()->button(CResetDlg::REASON_TECHNICAL)->isChecked());
}

TEST(ResetKxsDlg, ListsResettableKxsAndResetsOneOrAll)
{
    FakeDialogSite site;
    CResetKxsDlg dlg;
    dlg.SetSensorArray(&site);
    dlg.OnInitDialog();
    QComboBox* c = dlg.SensorCombo();
    // Only two of the four sensors can be reset here, and the last entry stands for both.
    ASSERT_EQ(c->count(), 3);
    EXPECT_EQ(c->itemText(0), "KXS 1");
    EXPECT_EQ(c->itemText(1), "KXS 2");
    EXPECT_EQ(c->itemText(2), "- ALL KXS -");
    EXPECT_EQ(c->currentIndex(), 2);
    c->setCurrentIndex(1);
    dlg.ResetButton()->click();
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    // Entry 1 of the list is sensor 3 of the site, so the dialog must translate the list position
    // into the sensor's index before it resets.
    EXPECT_EQ(site.kxsResets, std::vector<int>{3});
    EVENT ev;
    ASSERT_TRUE(site.PopOne(ev));
    EXPECT_EQ(GetEventText(ev), "KXS 2 hardware reset");
    EXPECT_EQ(ev.kind, EVENT_SYSTEM_RESET);

    // Emptied so that the next check sees only the calls of the second round.
    site.kxsResets.clear();
    dlg.OnInitDialog();
    dlg.OnReset();
    // OnInitDialog has selected the entry for all again. Unlike the clear dialog with its -1, this
    // one calls the site once per KXS sensor, yet the event popped next speaks of "full".
    EXPECT_EQ(site.kxsResets, (std::vector<int>{0, 3}));
    ASSERT_TRUE(site.PopOne(ev));
    EXPECT_EQ(GetEventText(ev), "full hardware reset");
}

TEST(ResetKxsDlg, WithoutResettableKxsOnlyCancel)
{
    FakeDialogSite site;
    // With the flag off everywhere no sensor qualifies, and only the entry for all is left in the
    // list.
    for (auto& s : site.sensors)
        s.kxs = false;
    CResetKxsDlg dlg;
    dlg.SetSensorArray(&site);
    dlg.OnInitDialog();
    EXPECT_EQ(dlg.SensorCombo()->count(), 1);
    EXPECT_FALSE(dlg.SensorCombo()->isEnabled());
    EXPECT_FALSE(dlg.ResetButton()->isEnabled());
    // Called directly, past the disabled button: the handler itself must neither reset anything
    // nor queue an event.
    dlg.OnReset();
    EXPECT_TRUE(site.kxsResets.empty());
    EXPECT_EQ(site.queue.GetCount(), 0);
}

TEST(SoundDlg, DoubleClickTogglesAtOnceAndCancelKeepsIt)
{
    FakeDialogSite site;
    CSoundDlg dlg;
    dlg.SetSensorArray(&site);
    dlg.OnInitDialog();
    QTableWidget* list = dlg.ZoneList();
    ASSERT_EQ(list->rowCount(), 2);
    EXPECT_EQ(list->horizontalHeaderItem(0)->text(), "Zone");
    EXPECT_EQ(list->horizontalHeaderItem(1)->text(), "Sound alarm");
    // The starting texts come from the fake site's flags, on for the first zone and off for the
    // second.
    EXPECT_EQ(list->item(0, 1)->text(), "YES");
    EXPECT_EQ(list->item(1, 1)->text(), "NO");
    dlg.OnDblclkZoneList(1, 0); // the name column changes nothing
    EXPECT_FALSE(site.zones[1].second);
    dlg.OnDblclkZoneList(1, 1);
    EXPECT_TRUE(site.zones[1].second);
    EXPECT_EQ(list->item(1, 1)->text(), "YES");
    // Cancel ends in the same reject. The flag was written at the double click, so nothing is
    // rolled back.
    dlg.reject();
    EXPECT_TRUE(site.zones[1].second);
}

TEST(SoundDlg, ColumnsShareTheListsWidthAndTheTextsReadWhole)
{
    FakeDialogSite site;
    // Names of very different length, so that the longest one decides the width. With the 30 added
    // below the table has 33 rows.
    site.zones = {{"North perimeter fence", true}, {"Gate", false}, {"South car park and gate", true}};
    for (int z = 0; z < 30; ++z) // enough rows for a scroll bar
        site.zones.emplace_back("Zone " + std::to_string(z), z % 2 == 0);
    CSoundDlg dlg;
    dlg.SetSensorArray(&site);
    // Set inside the callback and checked after DoModal. Without it the test would also pass if
    // the dialog closed before any measurement was made.
    bool looked = false;
    // Looked at while the dialog is open, as F10 opens it.
    QTimer::singleShot(0, &dlg, [&] {
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg, kit::kEventuallyMs));
        looked = true;
        QTableWidget* list = dlg.ZoneList();
        const int w = list->viewport()->width();
        EXPECT_GT(w, 200);
        EXPECT_EQ(list->columnWidth(0), w / 2);
        EXPECT_EQ(list->columnWidth(1), w / 2 - 20);
        const QFontMetrics fm(list->font());
        // The same margins as in CSoundDlg::OnInitDialog without its 4 px to spare: with a frame
        // margin of 3 the dialog reserves 12 px and the test asks for 8.
        const int margins = 2 * list->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, list) + 2;
        for (int r = 0; r < list->rowCount(); ++r)
            for (int c = 0; c < 2; ++c)
                EXPECT_LE(fm.horizontalAdvance(list->item(r, c)->text()) + margins, list->columnWidth(c))
                    << list->item(r, c)->text().toStdString();
        const QFontMetrics hm(list->horizontalHeader()->font());
        const int head = 2 * list->style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, list);
        for (int c = 0; c < 2; ++c)
            EXPECT_LE(hm.horizontalAdvance(list->horizontalHeaderItem(c)->text()) + head, list->columnWidth(c));
        // Leaves a picture in the working directory for a look by eye; no check depends on it.
        dlg.grab().save("sound_dialog.png");
        // A wider dialog: the columns follow.
        dlg.resize(dlg.width() + 100, dlg.height());
        // Lets the resize reach the list's viewport, whose event filter sets the columns, before
        // they are measured again.
        QApplication::processEvents();
        EXPECT_EQ(list->columnWidth(0), list->viewport()->width() / 2);
        // Ends the modal loop, so that DoModal below returns IDCANCEL.
        dlg.reject();
    });
    EXPECT_EQ(dlg.DoModal(), IDCANCEL);
    EXPECT_TRUE(looked);
}

// Records every requested time and answers as ok says. The error text is written only on a
// refusal, so a success leaves the caller's string untouched.
class FakeTimeService : public ITimeService
{
public:
    bool ok = true;
    std::string refusal = "Interactive authentication required.";
    std::vector<SYSTEMTIME> calls;
    bool SetLocalTime(const SYSTEMTIME& local, std::string& error) override
    {
        calls.push_back(local);
        if (!ok)
            error = refusal;
        return ok;
    }
};

TEST(DateTimeDlg, SetsTheClockThroughTheService)
{
    FakeTimeService service;
    CDateTimeDlg dlg;
    dlg.SetTimeService(&service);
    dlg.OnInitDialog();
    EXPECT_EQ(dlg.Picker()->displayFormat(), "MMMM dd, yyyy, HH:mm:ss");
    // A fixed moment with a one-digit hour, so that the zero padding of the format is tested too.
    dlg.Picker()->setDateTime(QDateTime(QDate(2026, 12, 19), QTime(7, 30, 15)));
    EXPECT_EQ(dlg.Picker()->text(), "December 19, 2026, 07:30:15");
    dlg.OnOK();
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    // Stops the test here if no call was made, because the next line reads the first element.
    ASSERT_EQ(service.calls.size(), 1u);
    const SYSTEMTIME& st = service.calls[0];
    EXPECT_EQ(st.wYear, 2026);
    EXPECT_EQ(st.wMonth, 12);
    EXPECT_EQ(st.wDay, 19);
    EXPECT_EQ(st.wHour, 7);
    EXPECT_EQ(st.wMinute, 30);
    EXPECT_EQ(st.wSecond, 15);
}

// The log line of a clock change reads its date in the order of the line's own head.
TEST(DateTimeDlg, TheLogGivesTheNewTimeDayFirstAsItsLinesDo)
{
    CKxLogCapture log(2);
    FakeTimeService service;
    CDateTimeDlg dlg;
    dlg.SetTimeService(&service);
    dlg.OnInitDialog();
    dlg.Picker()->setDateTime(QDateTime(QDate(2026, 12, 19), QTime(7, 30, 15)));
    dlg.OnOK();
    ASSERT_EQ(log.Count("Clock set to"), 1);
    // The 19 cannot be a month, so day and month cannot be swapped unnoticed.
    EXPECT_TRUE(log.Has("CDateTimeDlg::OnOK", "Clock set to 19/12/2026 07:30:15"));
}

// The refusal reads whole: every row of its text lies inside the label, and the label inside
// the dialog, whether it is short or as long as the reason of a machine without a bus.
TEST(DateTimeDlg, ARefusalReadsWholeInTheDialog)
{
    const char* refusals[] = {
        "Interactive authentication required.",
        "no system bus: Failed to connect to socket /run/dbus/system_bus_socket: No such file or directory",
    };
    for (const char* refusal : refusals) {
        // Names the refusal in the output of a failed check, since both go through the same lines.
        SCOPED_TRACE(refusal);
        FakeTimeService service;
        service.ok = false;
        service.refusal = refusal;
        CDateTimeDlg dlg;
        dlg.SetTimeService(&service);
        dlg.OnInitDialog();
        dlg.show();
        // The sizes mean something only once the window is really on the screen.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg, kit::kEventuallyMs));
        dlg.OnOK();
        // The label appears with the refusal, so the layout has to run again before it is
        // measured.
        QApplication::processEvents();
        QLabel* label = dlg.ErrorLabel();
        ASSERT_TRUE(label->isVisible());
        // Moved into the dialog's coordinates, which both the containment check and the grabbed
        // picture use.
        const QRect inDialog(label->mapTo(&dlg, QPoint(0, 0)), label->size());
        EXPECT_TRUE(dlg.rect().contains(inDialog)) << inDialog.y() << "+" << inDialog.height() << " in " << dlg.height();
        // What the wrapped text needs at the label's width.
        const QRect text = label->fontMetrics().boundingRect(label->contentsRect(), Qt::TextWordWrap, label->text());
        EXPECT_LE(text.width(), label->contentsRect().width());
        EXPECT_LE(text.height(), label->contentsRect().height());
        // The label's own answer for its width, as a second check beside the measured text
        // rectangle.
        EXPECT_LE(label->heightForWidth(label->width()), label->height());
        // On the screen: the text's red rows do not run into the label's top or bottom edge.
        const QImage grab = dlg.grab().toImage();
        // Only the exact text colour counts; softened edges of letters do not match.
        auto redRow = [&](int y) {
            for (int x = inDialog.left(); x <= inDialog.right(); ++x)
                if (grab.pixelColor(x, y) == QColor(0xC0, 0, 0))
                    return true;
            return false;
        };
        // Red in the outermost rows would mean that letters are cut off at the edge.
        EXPECT_FALSE(redRow(inDialog.top()));
        EXPECT_FALSE(redRow(inDialog.bottom()));
    }
}

TEST(DateTimeDlg, RefusalIsShownAndTheDialogStaysOpen)
{
    CKxLogCapture log(12);
    FakeTimeService service;
    service.ok = false;
    CDateTimeDlg dlg;
    dlg.SetTimeService(&service);
    dlg.OnInitDialog();
    dlg.show();
    dlg.OnOK();
    EXPECT_TRUE(dlg.isVisible());
    // Visible alone is not enough: the result must not say Accepted either, as a caller would take
    // the clock for set.
    EXPECT_NE(dlg.result(), QDialog::Accepted);
    EXPECT_TRUE(dlg.ErrorLabel()->isVisible());
    EXPECT_EQ(dlg.ErrorLabel()->text(), "The clock was not set: Interactive authentication required.");
    EXPECT_TRUE(log.Has("SetLocalTime failed: Interactive authentication required."));
    // The message is on the screen in its colour.
    const QImage grab = dlg.grab().toImage();
    const QRect r = dlg.ErrorLabel()->geometry();
    bool red = false;
    // Both loops stop at the first pixel found; one is proof enough that the text is drawn in its
    // colour.
    for (int y = r.top(); y <= r.bottom() && !red; ++y)
        for (int x = r.left(); x <= r.right() && !red; ++x)
            red = grab.pixelColor(x, y) == QColor(0xC0, 0, 0);
    EXPECT_TRUE(red);
    // A retry that succeeds ends the dialog.
    service.ok = true;
    // The same open dialog is used again, which also shows that a failed attempt does not leave OK
    // blocked.
    dlg.OnOK();
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
}

// The service answers while the event loop runs: a second OK meanwhile is ignored.
class ReentrantTimeService : public ITimeService
{
public:
    CDateTimeDlg* dlg = nullptr;
    int calls = 0;
    bool SetLocalTime(const SYSTEMTIME&, std::string&) override
    {
        // Counted before the nested OnOK, so a second pass through the service would show in the
        // number. If the dialog did not ignore that OK, the two would call each other without end.
        ++calls;
        dlg->OnOK();
        return true;
    }
};

TEST(DateTimeDlg, OkWhileTheServiceAnswersIsIgnored)
{
    ReentrantTimeService service;
    CDateTimeDlg dlg;
    // Service and dialog refer to each other, so the pointer can be set only after both exist.
    service.dlg = &dlg;
    dlg.SetTimeService(&service);
    dlg.OnInitDialog();
    dlg.OnOK();
    EXPECT_EQ(service.calls, 1);
    // The ignored OK must not spoil the outer one, which still ends the dialog with success.
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
}

TEST(DateTimeDlg, UtcMicrosecondsOfLocalTime)
{
    SYSTEMTIME st{};
    st.wYear = 2026;
    st.wMonth = 12;
    st.wDay = 19;
    st.wHour = 7;
    // Qt converts the same local time for comparison, so the test holds in any time zone. It gives
    // milliseconds, hence the factor 1000.
    const QDateTime local(QDate(2026, 12, 19), QTime(7, 0), Qt::LocalTime);
    EXPECT_EQ(CTimedatedService::ToUtcMicroseconds(st), local.toMSecsSinceEpoch() * 1000);
}

TEST(SetupDlg, ListsTheSetupFilesOfTheFolder)
{
    plat::TempDir dir;
    // Written out of order to test the sorting. "a.kxs.bak" contains the extension but does not
    // end with it, so the pattern must leave it out.
    for (const char* f : {"b.kxs", "a.kxs", "notes.txt", "a.kxs.bak"})
        std::ofstream(plat::JoinPath(dir.Path(), f)) << "x";
    CSetupDlg dlg;
    dlg.SetFolder(dir.Path());
    dlg.OnInitDialog();
    ASSERT_EQ(dlg.FileList()->count(), 2);
    EXPECT_EQ(dlg.FileList()->item(0)->text(), "a.kxs");
    EXPECT_EQ(dlg.FileList()->item(1)->text(), "b.kxs");
    EXPECT_TRUE(dlg.windowFlags() & Qt::WindowStaysOnTopHint);
    // This makes the row both current and selected, and OnOK requires both.
    dlg.FileList()->setCurrentRow(1);
    dlg.OnOK();
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    EXPECT_EQ(dlg.GetFileName(), "b.kxs");
}

TEST(SetupDlg, EmptyFolderEndsCancelled)
{
    plat::TempDir dir;
    CSetupDlg dlg;
    dlg.SetFolder(dir.Path());
    dlg.OnInitDialog();
    EXPECT_EQ(dlg.FileList()->count(), 0);
    // With no files there is no current item, so OK ends as a cancel and the name stays empty.
    dlg.OnOK();
    EXPECT_EQ(dlg.result(), QDialog::Rejected);
    EXPECT_EQ(dlg.GetFileName(), "");
}

TEST(AboutDlg, BuiltOnTheLatestStamp)
{
    CAboutDlg dlg;
    // With an empty stamp the comparison below would still hold and prove nothing.
    ASSERT_NE(std::string(CKxBuildTime::GetText()), "");
    EXPECT_EQ(dlg.BuildLabel()->text().toStdString(), std::string("Built on ") + CKxBuildTime::GetText());
    EXPECT_EQ(dlg.windowTitle(), "About OVRA Program");
    bool version = false;
    // The version label has no accessor, so it is looked for among all labels of the dialog.
    for (QLabel* l : dlg.findChildren<QLabel*>())
        version |= l->text() == "OVRA Program, version 3.1b";
    EXPECT_TRUE(version);
}

} // namespace

int main(int argc, char** argv)
{
    // Qt allows no widget without a QApplication, so it is made before any test and outlives them
    // all.
    QApplication app(argc, argv);
    KxInstallFontFaces(); // as the console does at start
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
