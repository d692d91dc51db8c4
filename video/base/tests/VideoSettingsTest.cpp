/*
 * Checks the video settings dialog and the driver controls dialog against fakes held in memory.
 * Most tests share one path: Load fills the fields from the fake site and from the CVideoBase, the
 * test types or steps as an operator would, then closes the dialog and compares what site and base
 * now hold. The site counts iris writes, so a test can also prove that nothing was written. One
 * test has the base hand out a real window to fill the combo box, and the last one needs neither
 * site nor base.
 */
#include "core/base/KxLogCapture.h"
#include "platform/Clock.h"
#include "platform/Files.h"
#include "video/base/VideoBase.h"
#include "video/base/VideoSettingsDlg.h"
#include "video/base/tests/VideoBaseFakes.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QTest>

#include <gtest/gtest.h>

#include <fstream>

KX_BUILD_STAMP();

using namespace vbtest;
using Dlg = CVideoSettingsDlg;

namespace {

// Gives the base no stream, so tests that keep this factory have nothing to play.
// WindowsAreListedByCaption swaps it for one that yields an idle stream.
std::unique_ptr<CDirectShowStream> NoMovie(const std::string&)
{
    return nullptr;
}

class VideoSettingsTest : public ::testing::Test
{
protected:
    VideoSettingsTest() : base(&site)
    {
        site.iris.dayHour = 6;
        site.iris.dayMinute = 30;
        // Not a whole percent on purpose: it shows as 56 and is saved as 0.56, so a save and an
        // untouched value can be told apart.
        site.iris.dayValue = 0.567;
        site.iris.nightHour = 20;
        site.iris.nightMinute = 15;
        site.iris.nightValue = 0.29;
        base.SetMovieFactory(&NoMovie);
    }
    // Types text into a field as the operator would.
    static void Type(CRangeSpin* spin, const QString& text)
    {
        // Real key events go to the inner line edit, because setValue would bypass the handling of
        // typed text. Selecting everything first makes the new text replace the old.
        QLineEdit* edit = spin->findChild<QLineEdit*>();
        edit->selectAll();
        QTest::keyClicks(edit, text);
    }

    FakeSite site;
    CVideoBase base;
};

TEST_F(VideoSettingsTest, PercentRoundTrips)
{
    // A percent that did not survive the trip would shift the setting each time the dialog is
    // opened and saved.
    for (int p = 0; p <= 100; ++p)
        EXPECT_EQ(Dlg::ToPercent(Dlg::FromPercent(p)), p);
    // 0.567 and 0.999 show that fractions are cut, not rounded. 0.29 * 100 comes out just below 29
    // in binary floating point, so a plain cut would give 28; 0.58 has the same trouble.
    const std::pair<double, int> cases[] = {{0.567, 56}, {0.29, 29}, {0.58, 58}, {1.0, 100}, {0.0, 0}, {0.999, 99}};
    for (auto [v, p] : cases)
        EXPECT_EQ(Dlg::ToPercent(v), p) << v;
}

TEST_F(VideoSettingsTest, OpensAndSavesTheSevenValues)
{
    Dlg dlg;
    dlg.Load(&base, &site);
    EXPECT_EQ(dlg.GetSpin(Dlg::IDC_DAY_IRIS)->value(), 56);
    EXPECT_EQ(dlg.GetSpin(Dlg::IDC_NIGHT_IRIS)->value(), 29);
    EXPECT_EQ(dlg.GetSpin(Dlg::IDC_DAY_HOUR)->value(), 6);
    EXPECT_EQ(dlg.GetSpin(Dlg::IDC_NIGHT_MINUTE)->value(), 15);
    // The fixture never sets this, so 3 is what the base starts with.
    EXPECT_EQ(dlg.GetSpin(Dlg::IDC_FRAME_DELAY)->value(), 3);
    EXPECT_FALSE(dlg.GetCombo()->isEnabled()); // no window handed out
    EXPECT_FALSE(dlg.GetPropertyButton()->isEnabled());
    Type(dlg.GetSpin(Dlg::IDC_FRAME_DELAY), "7");
    dlg.accept();
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    // OK writes what the field shows, even for a field nobody touched: 0.567 was loaded, shown as
    // 56 and comes back as 0.56.
    EXPECT_DOUBLE_EQ(site.iris.dayValue, 0.56);
    EXPECT_DOUBLE_EQ(site.iris.nightValue, 0.29);
    EXPECT_EQ(site.iris.dayMinute, 30);
    EXPECT_EQ(site.iris.nightHour, 20);
    EXPECT_EQ(base.GetFramesPerInput(), 7);

    // Opened again: the same percent.
    Dlg again;
    again.Load(&base, &site);
    EXPECT_EQ(again.GetSpin(Dlg::IDC_NIGHT_IRIS)->value(), 29);
}

// Typed as the operator types and closed with Enter or with a click on OK: the field keeps
// every digit, and OK names the range and keeps the dialog open.
TEST_F(VideoSettingsTest, EveryValueOutOfRangeKeepsTheDialogOpen)
{
    struct Case
    {
        int id;
        const char* text;
        const char* error;
    };
    const Case cases[] = {
        {Dlg::IDC_FRAME_DELAY, "60", "Frame delay must lie between 0 and 50."},
        {Dlg::IDC_FRAME_DELAY, "99999", "Frame delay must lie between 0 and 50."},
        {Dlg::IDC_DAY_HOUR, "99", "Day hour must lie between 0 and 23."},
        {Dlg::IDC_NIGHT_MINUTE, "75", "Night minute must lie between 0 and 59."},
        {Dlg::IDC_DAY_IRIS, "500", "Day iris must lie between 0 and 100."},
    };
    // The two ways differ in focus: Enter leaves it in the field, a click takes it away, and
    // losing focus is a moment when a spin box may correct its text.
    for (const bool byClick : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.text) + (byClick ? " OK clicked" : " Enter"));
            Dlg dlg;
            dlg.Load(&base, &site);
            dlg.show();
            // Focus and key handling need a window that is really on screen.
            ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
            CRangeSpin* spin = dlg.GetSpin(c.id);
            spin->setFocus();
            Type(spin, c.text);
            // Taken just before closing, so a write that stores equal values is noticed as well.
            const int writes = site.irisWrites;
            if (byClick) {
                QPushButton* ok = dlg.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok);
                ok->setFocus(); // the field gives up the focus first, as under a mouse
                QTest::mouseClick(ok, Qt::LeftButton);
            } else {
                QTest::keyClick(spin->findChild<QLineEdit*>(), Qt::Key_Return);
            }
            EXPECT_TRUE(dlg.isVisible());
            // Rejected is also the result of a dialog that was never closed, so this shows that
            // accept did not go through; isVisible shows that it is still open.
            EXPECT_EQ(dlg.result(), QDialog::Rejected);
            EXPECT_EQ(dlg.GetError(), c.error);
            EXPECT_EQ(spin->text(), c.text);
            EXPECT_EQ(site.irisWrites, writes);
            EXPECT_EQ(base.GetFramesPerInput(), 3);
            dlg.reject();
        }
    }
}

TEST_F(VideoSettingsTest, TimesShowTwoDigitsAndTheArrowsStayInRange)
{
    // Set before Load, which reads them. One digit and zero are the cases where padding shows: 07
    // and 00.
    site.iris.dayMinute = 7;
    site.iris.nightMinute = 0;
    Dlg dlg;
    dlg.Load(&base, &site);
    EXPECT_EQ(dlg.GetSpin(Dlg::IDC_DAY_HOUR)->text(), "06");
    EXPECT_EQ(dlg.GetSpin(Dlg::IDC_DAY_MINUTE)->text(), "07");
    EXPECT_EQ(dlg.GetSpin(Dlg::IDC_NIGHT_MINUTE)->text(), "00");
    EXPECT_EQ(dlg.GetSpin(Dlg::IDC_NIGHT_HOUR)->text(), "20");
    EXPECT_EQ(dlg.GetSpin(Dlg::IDC_DAY_IRIS)->text(), "56");

    CRangeSpin* hour = dlg.GetSpin(Dlg::IDC_NIGHT_HOUR);
    // 20 + 10 stops at 23 and does not wrap round to 6; likewise the minute below stays at 0 and
    // does not become 59.
    hour->stepBy(10);
    EXPECT_EQ(hour->value(), 23);
    CRangeSpin* minute = dlg.GetSpin(Dlg::IDC_NIGHT_MINUTE);
    minute->stepBy(-1);
    EXPECT_EQ(minute->value(), 0);
    // A value typed above the range comes back into it with the first arrow.
    Type(dlg.GetSpin(Dlg::IDC_FRAME_DELAY), "60");
    // 60 - 1 is 59, still too high, so the value lands on the upper limit of 50.
    dlg.GetSpin(Dlg::IDC_FRAME_DELAY)->stepBy(-1);
    EXPECT_EQ(dlg.GetSpin(Dlg::IDC_FRAME_DELAY)->value(), 50);

    // Taken back as numbers on OK.
    Type(dlg.GetSpin(Dlg::IDC_DAY_MINUTE), "05");
    // 50 is itself allowed, and the text 05 is read as the number 5.
    dlg.accept();
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    EXPECT_EQ(site.iris.dayMinute, 5);
    EXPECT_EQ(site.iris.nightHour, 23);
    EXPECT_EQ(base.GetFramesPerInput(), 50);
}

TEST_F(VideoSettingsTest, CancelChangesNothing)
{
    Dlg dlg;
    dlg.Load(&base, &site);
    Type(dlg.GetSpin(Dlg::IDC_DAY_IRIS), "80");
    dlg.reject();
    EXPECT_EQ(site.irisWrites, 0);
    // The fraction survives, which a save would have cut to 0.56.
    EXPECT_DOUBLE_EQ(site.iris.dayValue, 0.567);
}

TEST_F(VideoSettingsTest, WindowsAreListedByCaption)
{
    plat::TempDir dir;
    site.demo = 1;
    site.folder = dir.Path();
    // The content is no movie. The factory below ignores the path it is given, so nothing there
    // tries to decode it.
    std::ofstream(plat::JoinPath(dir.Path(), "demo1.avi")) << "x";
    base.SetMovieFactory([](const std::string&) -> std::unique_ptr<CDirectShowStream> {
        struct Idle : CDirectShowStream
        {
            // Destroy is called here, while the object is still an Idle. In the base destructor
            // the OnVideoSample override would no longer be in effect.
            ~Idle() override { Destroy(); }
            void OnVideoSample(double, const BYTE*, long) override {}
        };
        return std::make_unique<Idle>();
    });
    CVideoCamera cam;
    cam.SetName("Gate north");
    CVideoCaptureDevice board;
    board.CreatePins(1, 0);
    ASSERT_TRUE(Cable(&cam, 0, &board, 0));
    site.boards = {&board};
    QWidget parent;
    base.Create(&parent, nullptr);
    // Window 0 is used next, so the test stops here if none was handed out.
    ASSERT_EQ(base.GetHandedOut(), 2 - 1);
    base.GetWindow(0)->SetCamera(&cam);
    Dlg dlg;
    dlg.Load(&base, &site);
    ASSERT_TRUE(dlg.GetCombo()->isEnabled());
    EXPECT_EQ(dlg.GetCombo()->itemText(0), "Gate north");
    // A movie has no driver controls.
    EXPECT_FALSE(dlg.GetPropertyButton()->isEnabled());
    // The base belongs to the fixture and outlives the locals of this body, so it is taken down
    // while parent, board and cam still exist.
    base.Destroy();
}

// Keeps its values in a map owned by the test. The dialog owns this object, so the map is the way
// to see what the dialog wrote.
class FakeControls : public IVideoControls
{
public:
    explicit FakeControls(std::map<uint32_t, int>* values) : m_pValues(values) {}
    std::vector<CONTROL> List() override
    {
        CONTROL brightness{0x980900, "Brightness", kInteger, 0, 255, 1, 128, {}};
        CONTROL mute{0x980909, "Mute", kBoolean, 0, 1, 1, 0, {}};
        CONTROL freq{0x980918, "Power Line Frequency", kMenu, 0, 2, 1, 1, {{0, "Off"}, {1, "50 Hz"}, {2, "60 Hz"}}};
        return {brightness, mute, freq};
    }
    // An id missing from the map is added with the value 0 and still reported as success.
    BOOL Get(uint32_t id, int* v) override
    {
        *v = (*m_pValues)[id];
        return TRUE;
    }
    BOOL Set(uint32_t id, int v) override
    {
        (*m_pValues)[id] = v;
        return TRUE;
    }

private:
    std::map<uint32_t, int>* m_pValues;
};

TEST(VideoControlsDlg, EditsGoStraightToTheDriver)
{
    // 100 and 2 differ from the 128 and 1 in the list above, so a dialog that did not ask Get for
    // the current values would fail.
    std::map<uint32_t, int> values{{0x980900, 100}, {0x980909, 0}, {0x980918, 2}};
    CVideoControlsDlg dlg(std::make_unique<FakeControls>(&values), "Gate north", nullptr);
    ASSERT_EQ(dlg.GetControlCount(), 3);
    auto* slider = dynamic_cast<QSlider*>(dlg.GetEditor(0x980900));
    ASSERT_NE(slider, nullptr);
    EXPECT_EQ(slider->value(), 100);
    // No OK is pressed: the map must change as soon as the editor does.
    slider->setValue(140);
    EXPECT_EQ(values[0x980900], 140);
    auto* box = dynamic_cast<QCheckBox*>(dlg.GetEditor(0x980909));
    ASSERT_NE(box, nullptr);
    box->setChecked(true);
    EXPECT_EQ(values[0x980909], 1);
    auto* combo = dynamic_cast<QComboBox*>(dlg.GetEditor(0x980918));
    ASSERT_NE(combo, nullptr);
    EXPECT_EQ(combo->currentText(), "60 Hz");
    // A device that cannot be opened yields null, not an object with an empty list.
    EXPECT_EQ(OpenV4L2Controls("/nonexistent/video9"), nullptr);
}

} // namespace

int main(int argc, char** argv)
{
    // Widgets need the application object, so it must exist before the tests run.
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
