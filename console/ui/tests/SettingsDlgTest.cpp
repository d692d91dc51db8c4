// The Options dialog offscreen: what OK and Cancel leave in the record, the enabling
// rules, the ranges of the edits, the port list, and the font and colour dialogs.
#include "console/ui/SettingsDlg.h"
#include "console/ui/LogFont.h"
#include "core/base/KxLogCapture.h"
#include "platform/Files.h"
#include "platform/Ini.h"
#include "tests/kit/Waits.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFontDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <QTimer>

#include <cstring>
#include <functional>

KX_BUILD_STAMP();

namespace {

// Runs f on the next modal dialog of type T once it is up (the caller then runs the
// modal loop that shows it).
template <class T>
void OnModal(std::function<void(T*)> f)
{
    // The timer has to be started before the call that opens the dialog, because that call blocks
    // in its own event loop, and the timer then fires inside that loop.
    auto* timer = new QTimer;
    timer->setInterval(5);
    // The counter is shared through a pointer because the lambda is not mutable and cannot change
    // a captured int.
    auto tries = std::make_shared<int>(0);
    QObject::connect(timer, &QTimer::timeout, [timer, f, tries] {
        if (T* d = dynamic_cast<T*>(QApplication::activeModalWidget())) {
            // The timer is stopped before f runs: f may open another modal dialog, whose loop
            // would otherwise fire this timer again and call f a second time.
            timer->stop();
            timer->deleteLater();
            f(d);
        } else if (++*tries > 400) { // two seconds: give up, the test then fails
            timer->stop();
            timer->deleteLater();
            // Rejecting whatever dialog is up ends its modal loop, so a missing dialog gives a
            // failed test and not a hang. The call is queued to run after this handler returns.
            if (QWidget* w = QApplication::activeModalWidget())
                QMetaObject::invokeMethod(w, "reject", Qt::QueuedConnection);
        }
    });
    timer->start();
}

// On the box itself: a check box takes clicks only on its box and its text.
void Tick(QCheckBox* box)
{
    // Six pixels from the left edge, at half height, falls on the box even when the layout
    // stretches the widget beyond its text.
    QTest::mouseClick(box, Qt::LeftButton, Qt::KeyboardModifiers(), QPoint(6, box->height() / 2));
}

void Click(QDialogButtonBox* box, QDialogButtonBox::StandardButton which)
{
    QTest::mouseClick(box->button(which), Qt::LeftButton);
}

// Each test gets its own dialog and its own ini file with two ports. The tty folder points to a
// name not created in the temporary folder, so the serial ports of the test machine do not get
// into the list.
class SettingsDlgTest : public testing::Test
{
protected:
    SettingsDlgTest()
    {
        const std::string ini = plat::JoinPath(dir.Path(), "logger.ini");
        plat::IniWriteString(ini, "PORTS", "COM4", "/dev/ttyUSB0");
        plat::IniWriteString(ini, "PORTS", "COM2", "/dev/ttyUSB1");
        dlg.SetPortSources(ini, plat::JoinPath(dir.Path(), "no-tty"));
    }

    template <class T>
    T* Find(const char* name)
    {
        // A missing control is reported by name, but the null is still returned, as ASSERT cannot
        // be used in a function that returns a value.
        T* w = dlg.findChild<T*>(QLatin1String(name));
        EXPECT_NE(nullptr, w) << name;
        return w;
    }
    QDialogButtonBox* Buttons() { return Find<QDialogButtonBox>("buttons"); }

    plat::TempDir dir;
    CSettingsDlg dlg;
};

// Runs the same font change twice, first cancelled and then accepted. Because both rounds use one
// dialog and one record, the second also starts from a Load that has to replace the cancelled
// change.
TEST_F(SettingsDlgTest, CancelAfterAFontChangeKeepsTheOldFontAndOkStoresIt)
{
    SETTINGS_DATA site;
    const SETTINGS_DATA before = site;
    int saves = 0;
    auto save = [&saves](const SETTINGS_DATA&) {
        ++saves;
        return TRUE;
    };
    for (bool ok : {false, true}) {
        OnModal<CSettingsDlg>([this, ok](CSettingsDlg*) {
            // The inner handler is armed before the click, since the click does not return until
            // the font dialog has closed. The checks after it thus see the accepted font.
            OnModal<QFontDialog>([](QFontDialog* fd) {
                QFont f(QStringLiteral("DejaVu Sans Mono"));
                f.setPointSize(24); // 32 px: the dialog works in points
                fd->setCurrentFont(f);
                fd->accept();
            });
            QTest::mouseClick(Find<QPushButton>("eventFont"), Qt::LeftButton);
            // 24 points at 96 dpi are 32 pixels. The dialog's copy changes at once, even in the
            // round that is cancelled afterwards.
            EXPECT_EQ(-32, dlg.GetData().fontEvents.lfHeight);
            EXPECT_EQ(QStringLiteral("DejaVu Sans Mono, 32"), Find<QLabel>("eventFontSample")->text());
            dlg.grab().save(ok ? "options_ok.png" : "options_cancel.png");
            Click(Buttons(), ok ? QDialogButtonBox::Ok : QDialogButtonBox::Cancel);
        });
        const int r = dlg.Edit(site, save);
        if (!ok) {
            EXPECT_EQ(2, r);
            // Compares the whole font, so a change to any of its fields would show, not just to
            // height or face.
            EXPECT_EQ(0, std::memcmp(&before.fontEvents, &site.fontEvents, sizeof site.fontEvents));
            EXPECT_EQ(0, saves);
        } else {
            EXPECT_EQ(1, r);
            EXPECT_EQ(-32, site.fontEvents.lfHeight);
            EXPECT_STREQ("DejaVu Sans Mono", site.fontEvents.lfFaceName);
            // The video font lies in the same record and must not follow the event font.
            EXPECT_EQ(before.fontVideo.lfHeight, site.fontVideo.lfHeight);
            EXPECT_EQ(1, saves);
        }
    }
}

TEST_F(SettingsDlgTest, CancelledFontDialogChangesNothingAndColourDialogStoresItsChoice)
{
    SETTINGS_DATA data;
    // Load and show are used without Edit here, so the dialog is not modal and the chooser is the
    // one modal window OnModal can find.
    dlg.Load(data);
    dlg.show();
    OnModal<QFontDialog>([](QFontDialog* fd) {
        QFont f(QStringLiteral("DejaVu Sans"));
        f.setPixelSize(40);
        fd->setCurrentFont(f);
        fd->reject();
    });
    QTest::mouseClick(Find<QPushButton>("videoFont"), Qt::LeftButton);
    // The default height is still there, although the chooser had 40 pixels selected when it was
    // rejected.
    EXPECT_EQ(-16, dlg.GetData().fontVideo.lfHeight);

    OnModal<QColorDialog>([](QColorDialog* cd) {
        cd->setCurrentColor(QColor(0x11, 0x22, 0x33));
        cd->accept();
    });
    QTest::mouseClick(Find<QPushButton>("color"), Qt::LeftButton);
    EXPECT_EQ(RGBColor(0x11, 0x22, 0x33), dlg.GetData().colorVideo);

    // The swatch shows it.
    QLabel* swatch = Find<QLabel>("colorSample");
    const QImage shot = dlg.grab().toImage();
    shot.save("options_colour.png");
    // The picture is of the whole dialog, so the swatch's centre is mapped to dialog coordinates.
    const QPoint mid = swatch->mapTo(&dlg, swatch->rect().center());
    // Alpha is forced to opaque on the grabbed pixel, because qRgb makes opaque values.
    EXPECT_EQ(qRgb(0x11, 0x22, 0x33), shot.pixel(mid) | 0xFF000000u);
}

TEST_F(SettingsDlgTest, FontChooserOpensOnTheStoredFont)
{
    // The chooser lists the families that draw, in points (96 dpi offscreen).
    const struct
    {
        const char* face;
        LONG height;
        LONG weight;
        const char* family;
        int points;
        bool bold;
    } cases[] = {{"Courier New", -16, 400, "DejaVu Sans Mono", 12, false},
                 {"DejaVu Serif", -32, 700, "DejaVu Serif", 24, true},
                 {"DejaVu Sans", 20, 400, "DejaVu Sans", 15, false}};
    // The points follow from pixels * 72 / 96: 16 gives 12, 32 gives 24 and 20 gives 15. The
    // heights come with both signs, as both are valid in a record.
    for (const auto& c : cases) {
        SETTINGS_DATA data;
        // The array is cleared first, so no tail of the default face is left behind a shorter one.
        std::memset(data.fontEvents.lfFaceName, 0, sizeof data.fontEvents.lfFaceName);
        std::strcpy(data.fontEvents.lfFaceName, c.face);
        data.fontEvents.lfHeight = c.height;
        data.fontEvents.lfWeight = c.weight;
        dlg.Load(data);
        dlg.show();
        QString family, listed;
        int points = 0;
        // Italic starts as true so that the check below fails if the handler does not run.
        bool bold = false, italic = true;
        OnModal<QFontDialog>([&](QFontDialog* fd) {
            EXPECT_TRUE(QTest::qWaitForWindowExposed(fd, kit::kEventuallyMs));
            family = fd->currentFont().family();
            points = fd->currentFont().pointSize();
            bold = fd->currentFont().bold();
            italic = fd->currentFont().italic();
            // What the chooser's own lists show.
            const auto edits = fd->findChildren<QLineEdit*>();
            // A bar after each text makes it possible to look for a whole entry: "|12|" does not
            // match a 120.
            for (QLineEdit* e : edits)
                listed += e->text() + "|";
            if (std::strcmp(c.face, "Courier New") == 0)
                fd->grab().save("font_chooser.png");
            fd->accept(); // OK at once keeps what was stored
        });
        QTest::mouseClick(Find<QPushButton>("eventFont"), Qt::LeftButton);
        EXPECT_EQ(family, c.family) << c.face;
        EXPECT_EQ(points, c.points) << c.face;
        EXPECT_EQ(bold, c.bold) << c.face;
        EXPECT_FALSE(italic) << c.face;
        const LOGFONTA& kept = dlg.GetData().fontEvents;
        // A positive height comes back negative with the same size, so 20 becomes -20; the stored
        // negative ones return unchanged.
        EXPECT_EQ(kept.lfHeight, c.height < 0 ? c.height : -c.height) << c.face;
        EXPECT_EQ(kept.lfWeight, c.weight) << c.face;
        EXPECT_EQ(kept.lfItalic, 0) << c.face;
        EXPECT_TRUE(listed.startsWith(QString(c.family) + "|")) << listed.toStdString();
        EXPECT_TRUE(listed.contains("|" + QString::number(c.points) + "|")) << listed.toStdString();
        dlg.hide();
    }
}

TEST_F(SettingsDlgTest, ZoomTypedAs150IsHeldTo100AndStoredAsOne)
{
    SETTINGS_DATA data;
    data.captureZoom = 0.25;
    dlg.Load(data);
    dlg.show();
    QSpinBox* zoom = Find<QSpinBox>("zoomScale");
    EXPECT_EQ(25, zoom->value());
    // Keys have to go to the line edit inside the spin box, and the test types there as an
    // operator would.
    QLineEdit* edit = zoom->findChild<QLineEdit*>();
    ASSERT_NE(nullptr, edit);
    edit->selectAll();
    // "15" is within 0..100 but the final 0 takes it out. A plain QSpinBox would refuse that key.
    QTest::keyClicks(edit, QStringLiteral("150"));
    EXPECT_EQ(QStringLiteral("150"), edit->text()); // typed as it is, as an edit takes it
    Click(Buttons(), QDialogButtonBox::Ok);
    // Reading the edit holds 150 to 100, and 100 * 0.01 is stored as exactly 1.0.
    EXPECT_EQ(100, zoom->value());
    EXPECT_EQ(1.0, dlg.GetData().captureZoom);

    struct Case
    {
        double stored;
        int shown;
        double back;
    };
    // The dialog works in whole percent, so 0.333 is shown as 33 and comes back as 0.33; the
    // others survive unchanged.
    const Case cases[] = {{0.0, 0, 0.0}, {0.5, 50, 0.5}, {0.333, 33, 0.33}, {1.0, 100, 1.0}};
    for (const Case& c : cases) {
        data.captureZoom = c.stored;
        dlg.Load(data);
        EXPECT_EQ(c.shown, zoom->value());
        dlg.accept();
        // Multiplying by 0.01 can be off in the last bits, so the comparison allows for rounding.
        EXPECT_DOUBLE_EQ(c.back, dlg.GetData().captureZoom);
    }
}

TEST_F(SettingsDlgTest, ZeroDaysIsNoLimitAndKeptAsZero)
{
    SETTINGS_DATA data;
    ASSERT_EQ(0, data.reportDays);
    dlg.Load(data);
    QSpinBox* days = Find<QSpinBox>("reportDays");
    // The lowest value of the box is shown as its special text, while its value is still 0.
    EXPECT_EQ(QStringLiteral("no limit"), days->text());
    dlg.accept();
    EXPECT_EQ(0, dlg.GetData().reportDays);

    data.reportDays = 30;
    dlg.Load(data);
    EXPECT_EQ(QStringLiteral("30"), days->text());
    // The range of the box cuts 5000 to 1000 before accept reads it.
    days->setValue(5000);
    dlg.accept();
    EXPECT_EQ(CSettingsDlg::kDaysMax, dlg.GetData().reportDays);
}

TEST_F(SettingsDlgTest, MinutesGreyedWhileAutoResetIsOff)
{
    SETTINGS_DATA data;
    data.autoResetMinutes = 15;
    dlg.Load(data);
    dlg.show();
    QCheckBox* reset = Find<QCheckBox>("autoReset");
    QSpinBox* minutes = Find<QSpinBox>("autoResetMinutes");
    EXPECT_FALSE(minutes->isEnabled());
    // A real click raises toggled, which is the signal that enables the minutes.
    Tick(reset);
    EXPECT_TRUE(minutes->isEnabled());
    Tick(reset);
    EXPECT_FALSE(minutes->isEnabled());
    // The third click leaves the box ticked, so accept has to store TRUE along with the 45
    // minutes.
    Tick(reset);
    minutes->setValue(45);
    dlg.accept();
    EXPECT_EQ(TRUE, dlg.GetData().kxsAutoReset);
    EXPECT_EQ(45, dlg.GetData().autoResetMinutes);

    data.kxsAutoReset = TRUE;
    // Load blocks the toggled signal, so it sets both the tick and the enabling itself.
    dlg.Load(data);
    EXPECT_TRUE(minutes->isEnabled());
    EXPECT_TRUE(reset->isChecked());
}

TEST_F(SettingsDlgTest, ExternalAlarmControlsAndThePortList)
{
    SETTINGS_DATA data;
    std::strcpy(data.alarmPort, "COM2");
    data.alarmRts = TRUE;
    dlg.Load(data);
    dlg.show();
    QComboBox* port = Find<QComboBox>("alarmPort");
    ASSERT_EQ(2, port->count());
    // The ports appear in the order they were written to the ini file, not sorted by number.
    EXPECT_EQ(QStringLiteral("COM4"), port->itemText(0));
    EXPECT_EQ(QStringLiteral("COM2"), port->currentText());

    QCheckBox* enable = Find<QCheckBox>("alarmEnable");
    QCheckBox* rts = Find<QCheckBox>("alarmRts");
    QCheckBox* rtsNc = Find<QCheckBox>("alarmRtsNc");
    QCheckBox* dtr = Find<QCheckBox>("alarmDtr");
    QCheckBox* dtrNc = Find<QCheckBox>("alarmDtrNc");
    struct Expect
    {
        bool port, rts, rtsNc, dtr, dtrNc;
    };
    // The caller's line is printed on failure, since all the calls share these checks.
    auto check = [&](const Expect& e, int line) {
        EXPECT_EQ(e.port, port->isEnabled()) << line;
        EXPECT_EQ(e.rts, rts->isEnabled()) << line;
        EXPECT_EQ(e.rtsNc, rtsNc->isEnabled()) << line;
        EXPECT_EQ(e.dtr, dtr->isEnabled()) << line;
        EXPECT_EQ(e.dtrNc, dtrNc->isEnabled()) << line;
    };
    // RTS is ticked in the record, yet with the alarm off it is greyed together with its NC box.
    check({false, false, false, false, false}, __LINE__);
    Tick(enable);
    // The NC box of RTS comes alive at once because RTS was stored as on; that of DTR waits for
    // its own line.
    check({true, true, true, true, false}, __LINE__);
    Tick(dtr);
    check({true, true, true, true, true}, __LINE__);
    // Ticking an NC box changes no enabling, so it is checked through the stored record below.
    Tick(dtrNc);
    Tick(rts);
    // Unticking RTS greys its NC box and leaves the DTR pair alone.
    check({true, true, false, true, true}, __LINE__);
    port->setCurrentIndex(0);
    dlg.grab().save("options_alarm.png");
    dlg.accept();
    const SETTINGS_DATA& out = dlg.GetData();
    EXPECT_EQ(TRUE, out.alarmEnabled);
    EXPECT_STREQ("COM4", out.alarmPort);
    EXPECT_EQ(FALSE, out.alarmRts);
    EXPECT_EQ(TRUE, out.alarmDtr);
    EXPECT_EQ(TRUE, out.alarmDtrInverted);

    // A stored name the list does not hold selects nothing and stays as it was.
    std::strcpy(data.alarmPort, "COM9");
    dlg.Load(data);
    EXPECT_EQ(-1, port->currentIndex());
    // With no selection accept skips the port, so opening the dialog while a port is absent does
    // not lose the setting.
    dlg.accept();
    EXPECT_STREQ("COM9", dlg.GetData().alarmPort);
    // An unterminated stored name is cut, never overread.
    std::memset(data.alarmPort, 'X', sizeof data.alarmPort);
    // The name is terminated in the dialog's copy, and as it matches no listed port, accept keeps
    // the cut name: one character fewer than the array holds.
    dlg.Load(data);
    dlg.accept();
    EXPECT_EQ(sizeof data.alarmPort - 1, std::strlen(dlg.GetData().alarmPort));
}

TEST_F(SettingsDlgTest, AStoreThatFailsIsLogged)
{
    CKxLogCapture log{8};
    SETTINGS_DATA site;
    // Armed before Edit, which blocks until OK is clicked.
    OnModal<CSettingsDlg>([this](CSettingsDlg*) { Click(Buttons(), QDialogButtonBox::Ok); });
    // The result is still 1, because the operator did accept; the failure to store shows up in the
    // log alone.
    EXPECT_EQ(1, dlg.Edit(site, [](const SETTINGS_DATA&) { return FALSE; }));
    EXPECT_EQ(1, log.Count("ERROR", "The settings could not be stored"));
}

} // namespace
