#include "console/app/MaskScheduleDlg.h"

#include "core/base/KxLogCapture.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QTimeEdit>

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

KX_BUILD_STAMP();

namespace {

class MaskScheduleDlgTest : public ::testing::Test
{
protected:
    MaskScheduleDlgTest()
    {
        schedule.Create();
        sensors.resize(2);
        sensors[0].index = 0;
        std::strcpy(sensors[0].name, "KXS 1");
        sensors[1].index = 4;
        std::strcpy(sensors[1].name, "KXS 5");
    }
    static MASK_ENTRY Entry(int sensor, const char* name, int hour)
    {
        MASK_ENTRY e;
        e.sensorIndex = sensor;
        e.sensorName = name;
        e.days = 0x7F;
        e.hour = static_cast<BYTE>(hour);
        e.minute = 0;
        e.apply = 0x01;
        e.state = 0x01;
        return e;
    }

    CKxMaskSchedule schedule;
    std::vector<CKxMaskScheduleKxs> sensors;
};

TEST_F(MaskScheduleDlgTest, AddReplaceRemove)
{
    CKxLogCapture::Silence();
    CKxMaskScheduleDlg dlg(schedule, sensors);
    dlg.SensorCombo()->setCurrentIndex(1);
    dlg.TimeEdit()->setTime(QTime(7, 30));
    dlg.DayBox(0)->setChecked(false);
    dlg.ZoneBox(0)->setCheckState(Qt::Checked);
    dlg.ZoneBox(2)->setCheckState(Qt::Unchecked);
    dlg.OnAdd();
    ASSERT_EQ(schedule.GetEntries().size(), 1u);
    const MASK_ENTRY& e = schedule.GetEntries()[0];
    EXPECT_EQ(e.sensorIndex, 4);
    EXPECT_EQ(e.sensorName, "KXS 5");
    EXPECT_EQ(e.days, 0x7E);
    EXPECT_EQ(e.hour, 7);
    EXPECT_EQ(e.minute, 30);
    EXPECT_EQ(e.apply, 0x05);
    EXPECT_EQ(e.state, 0x01);
    EXPECT_EQ(dlg.List()->count(), 1);
    dlg.List()->setCurrentRow(0);
    dlg.TimeEdit()->setTime(QTime(8, 0));
    dlg.OnReplace();
    EXPECT_EQ(schedule.GetEntries()[0].hour, 8);
    dlg.OnRemove();
    EXPECT_TRUE(schedule.GetEntries().empty());
}

// An entry that switches nothing is refused in the dialog, which says why and stays open.
TEST_F(MaskScheduleDlgTest, AnEntryThatSwitchesNothingIsRefusedWithTheReason)
{
    struct Case
    {
        const char* name;
        bool anyDay;
        bool anyZone;
        const char* reason;
    };
    const Case cases[] = {{"no zone set", true, false, "No zone to switch"},
                          {"no day ticked", false, true, "No day is ticked"},
                          {"neither", false, false, "No day is ticked"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CKxLogCapture log;
        CKxMaskScheduleDlg dlg(schedule, sensors);
        dlg.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
        dlg.SensorCombo()->setCurrentIndex(1);
        for (int d = 0; d < 7; ++d)
            dlg.DayBox(d)->setChecked(c.anyDay && d == 3);
        if (c.anyZone)
            dlg.ZoneBox(1)->setCheckState(Qt::Checked);
        QTest::mouseClick(dlg.AddButton(), Qt::LeftButton);
        EXPECT_TRUE(schedule.GetEntries().empty());
        EXPECT_TRUE(dlg.isVisible());
        EXPECT_TRUE(dlg.ErrorLabel()->isVisible());
        EXPECT_TRUE(dlg.ErrorLabel()->text().startsWith(c.reason)) << dlg.ErrorLabel()->text().toStdString();
        EXPECT_TRUE(log.Has("WARNING", "Entry for sensor KXS 5 refused: " + std::string(c.reason)));
        EXPECT_FALSE(log.Has("ERROR"));

        // Put right, the entry goes in and the reason goes away.
        dlg.DayBox(0)->setChecked(true);
        dlg.ZoneBox(1)->setCheckState(Qt::Checked);
        QTest::mouseClick(dlg.AddButton(), Qt::LeftButton);
        EXPECT_EQ(schedule.GetEntries().size(), 1u);
        EXPECT_FALSE(dlg.ErrorLabel()->isVisible());
        schedule.Clear();
    }
}

// The reason follows the fields: it goes, or names what is still wrong, as soon as the
// operator mends what it names, and keeps its room so no row moves.
TEST_F(MaskScheduleDlgTest, TheReasonFollowsTheFieldsAndNoRowMoves)
{
    enum class Mend { Day, Zone, Time };
    struct Step
    {
        Mend mend;
        const char* reason; // what the line says after it; empty: gone
    };
    struct Case
    {
        const char* name;
        bool anyDay;
        bool anyZone;
        const char* reason;
        std::vector<Step> steps;
    };
    const Case cases[] = {
        {"no day ticked", false, true, "No day is ticked", {{Mend::Day, ""}}},
        {"no zone set", true, false, "No zone to switch", {{Mend::Time, "No zone to switch"}, {Mend::Zone, ""}}},
        {"neither", false, false, "No day is ticked", {{Mend::Day, "No zone to switch"}, {Mend::Zone, ""}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CKxLogCapture::Silence();
        CKxMaskScheduleDlg dlg(schedule, sensors);
        dlg.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
        QLabel* line = dlg.ErrorLabel();
        // Where the fields and the buttons are, laid out as they are now: a line that
        // takes room when it shows squeezes the list and lifts the fields.
        const auto rows = [&dlg] {
            QApplication::processEvents();
            const QWidget* const widgets[] = {dlg.SensorCombo(), dlg.DayBox(0), dlg.TimeEdit(), dlg.ZoneBox(0),
                                              dlg.AddButton()};
            std::vector<int> y;
            for (const QWidget* w : widgets)
                y.push_back(w->mapTo(&dlg, QPoint()).y());
            return y;
        };
        const std::vector<int> before = rows();

        for (int d = 0; d < 7; ++d)
            dlg.DayBox(d)->setChecked(c.anyDay && d == 3);
        if (c.anyZone)
            dlg.ZoneBox(1)->setCheckState(Qt::Checked);
        QTest::mouseClick(dlg.AddButton(), Qt::LeftButton);
        ASSERT_TRUE(line->isVisible());
        EXPECT_TRUE(line->text().startsWith(c.reason)) << line->text().toStdString();
        EXPECT_EQ(rows(), before);

        for (const Step& step : c.steps) {
            switch (step.mend) {
            case Mend::Day: QTest::mouseClick(dlg.DayBox(0), Qt::LeftButton); break;
            case Mend::Zone: QTest::mouseClick(dlg.ZoneBox(1), Qt::LeftButton); break;
            case Mend::Time: dlg.TimeEdit()->setTime(QTime(9, 15)); break;
            }
            if (*step.reason) {
                EXPECT_TRUE(line->isVisible());
                EXPECT_TRUE(line->text().startsWith(step.reason)) << line->text().toStdString();
                // The whole reason is seen, not cut to the room kept for it.
                EXPECT_LE(line->heightForWidth(line->width()), line->height());
            } else {
                EXPECT_FALSE(line->isVisible());
                EXPECT_TRUE(line->text().isEmpty()) << line->text().toStdString();
            }
            EXPECT_EQ(rows(), before);
        }
        EXPECT_TRUE(schedule.GetEntries().empty());
    }
}

// Remove and Replace act on the highlighted row only: the row the list makes current when
// it takes the focus is not one the operator chose.
TEST_F(MaskScheduleDlgTest, RemoveAndReplaceNeedAHighlightedRow)
{
    CKxLogCapture::Silence();
    ASSERT_TRUE(schedule.Add(Entry(0, "KXS 1", 6)));
    ASSERT_TRUE(schedule.Add(Entry(4, "KXS 5", 21)));
    CKxMaskScheduleDlg dlg(schedule, sensors);
    dlg.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
    dlg.activateWindow();
    dlg.List()->setFocus(Qt::TabFocusReason);
    QApplication::processEvents();

    // Nothing highlighted (the focus made row 0 current): blank fields, both buttons off.
    EXPECT_TRUE(dlg.List()->selectedItems().isEmpty());
    EXPECT_FALSE(dlg.RemoveButton()->isEnabled());
    EXPECT_FALSE(dlg.ReplaceButton()->isEnabled());
    EXPECT_TRUE(dlg.AddButton()->isEnabled());
    EXPECT_EQ(dlg.TimeEdit()->time(), QTime(0, 0));
    EXPECT_EQ(dlg.ZoneBox(0)->checkState(), Qt::PartiallyChecked);
    dlg.OnRemove();
    dlg.OnReplace();
    ASSERT_EQ(schedule.GetEntries().size(), 2u);
    EXPECT_EQ(schedule.GetEntries()[0].hour, 6);

    // The second row highlighted: its fields, and Remove takes that one.
    dlg.List()->setCurrentRow(1);
    EXPECT_TRUE(dlg.RemoveButton()->isEnabled());
    EXPECT_TRUE(dlg.ReplaceButton()->isEnabled());
    EXPECT_EQ(dlg.TimeEdit()->time(), QTime(21, 0));
    EXPECT_EQ(dlg.SensorCombo()->currentText(), "KXS 5");
    QTest::mouseClick(dlg.RemoveButton(), Qt::LeftButton);
    ASSERT_EQ(schedule.GetEntries().size(), 1u);
    EXPECT_EQ(schedule.GetEntries()[0].hour, 6);
    EXPECT_FALSE(dlg.RemoveButton()->isEnabled());
    EXPECT_FALSE(dlg.ReplaceButton()->isEnabled());

    // A highlight taken away turns them off again.
    dlg.List()->setCurrentRow(0);
    EXPECT_TRUE(dlg.RemoveButton()->isEnabled());
    dlg.List()->clearSelection();
    EXPECT_FALSE(dlg.RemoveButton()->isEnabled());
    EXPECT_FALSE(dlg.ReplaceButton()->isEnabled());
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
