// The phone list dialogs offscreen, driven as an operator would.
#include "console/phone/PhoneDlg.h"
#include "console/phone/tests/PhoneFixtures.h"
#include "core/base/KxLogCapture.h"
#include "platform/Files.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QSpinBox>
#include <QTest>
#include <QTimer>

KX_BUILD_STAMP();

namespace {

// The one application of the test program, null until App() is first called and again after
// AppEnvironment::TearDown.
QApplication* g_app = nullptr;

// Creates the application on the first call and hands the same one back after that. Qt needs it
// before any widget is built, so the Dialogs fixture calls this in SetUp.
QApplication& App()
{
    // QApplication takes argc by reference and keeps using argv, so both must live as long as the
    // application; that is why they are static.
    static int argc = 1;
    static char name[] = "ovra_phone_dialog_test";
    static char* argv[] = {name, nullptr};
    if (!g_app)
        g_app = new QApplication(argc, argv);
    return *g_app;
}

// The application goes before the exit handlers, while QTest's input devices still
// have their application to leave.
class AppEnvironment : public ::testing::Environment
{
public:
    void TearDown() override
    {
        // When a filter leaves out the tests that call App(), the pointer is still null and the
        // delete does nothing.
        delete g_app;
        g_app = nullptr;
    }
};
// The initializer runs before main, which is early enough for the test run to pick the environment
// up. GoogleTest owns the object and deletes it, so nothing here may do so.
[[maybe_unused]] ::testing::Environment* const g_env = ::testing::AddGlobalTestEnvironment(new AppEnvironment);

// Four sensors, named "Fence 0" to "Fence 3", so a row in a sensor list can be checked against a
// known index. The folder is the one the test passes in.
class FakeSite : public IPhoneSite
{
public:
    explicit FakeSite(std::string folder) : m_folder(std::move(folder)) {}
    int GetSensorCount() const override { return 4; }
    std::string GetSensorName(int index) const override { return "Fence " + std::to_string(index); }
    std::string GetSiteFolder() const override { return m_folder; }

private:
    std::string m_folder;
};

// Looks a child up by object name and type. A missing child fails the test with its name but does
// not end it, and null is returned, which is why some callers assert on the result before using
// it.
template <class T>
T* Find(QWidget* w, const char* name)
{
    T* c = w->findChild<T*>(name);
    EXPECT_TRUE(c) << name;
    return c;
}

void Click(QWidget* w, const char* name) { QTest::mouseClick(Find<QPushButton>(w, name), Qt::LeftButton); }

// Members are built in the order written: site takes its folder from dir, so dir has to come
// first. The log capture is first and so goes last, still there while the others are torn down. A
// dialog made in a test body is gone before any of them.
class Dialogs : public ::testing::Test
{
protected:
    void SetUp() override { App(); }
    CKxLogCapture log{4};
    phonetest::SimService sim{2};
    plat::TempDir dir;
    FakeSite site{dir.Path()};
};

} // namespace

TEST_F(Dialogs, EditShowsTheRecordAndWritesBackWhatTheOperatorChose)
{
    PhoneRecord rec;
    // Sets fields that differ from a fresh record, so a dialog that ignored the record would fail
    // the first checks: modem 1 is the second of the two simulated ones.
    rec.modem = 1;
    rec.command = phonetest::Command("0123");
    rec.command.welcomeKind = KX_PLAY_WAVE;
    const std::string hello = plat::JoinPath(dir.Path(), "hello.wav");
    ASSERT_TRUE(phonetest::WriteBytes(hello, phonetest::MakeWave({})));
    KxCopyText(rec.command.welcome, 260, hello);
    rec.sensors = {2};
    CPhoneEditDlg dlg(rec, &site);
    dlg.show();
    EXPECT_EQ(Find<QComboBox>(&dlg, "modem")->currentIndex(), 1);
    EXPECT_EQ(Find<QComboBox>(&dlg, "modem")->itemText(1), "Sim modem 1");
    // The record counts the dial time in milliseconds and the dialog shows seconds: the default
    // 20000 appears as 20, and the 30 set further down is written back as 30000.
    EXPECT_EQ(Find<QSpinBox>(&dlg, "dialTime")->value(), 20);
    EXPECT_EQ(Find<QSpinBox>(&dlg, "pause")->value(), 10);
    EXPECT_TRUE(Find<QRadioButton>(&dlg, "welcomeWave")->isChecked());
    // Only the input that belongs to the checked kind is enabled: a wave has its file field but no
    // speech field, and the message, still None, has nothing to test.
    EXPECT_TRUE(Find<QLineEdit>(&dlg, "welcomeFile")->isEnabled());
    EXPECT_FALSE(Find<QLineEdit>(&dlg, "welcomeSpeech")->isEnabled());
    EXPECT_FALSE(Find<QPushButton>(&dlg, "messageTest")->isEnabled());
    // A sensor is in one list or the other: with sensor 2 chosen, 0, 1 and 3 remain on offer.
    EXPECT_EQ(Find<QListWidget>(&dlg, "sensorsChosen")->count(), 1);
    EXPECT_EQ(Find<QListWidget>(&dlg, "sensorsAll")->count(), 3);

    QLineEdit* number = Find<QLineEdit>(&dlg, "number");
    number->clear();
    QTest::keyClicks(number, "9,;555\r#"); // ';' and CR cannot be typed
    EXPECT_EQ(number->text(), "9,555#");
    Find<QSpinBox>(&dlg, "dialTime")->setValue(30);
    Find<QSpinBox>(&dlg, "repeat")->setValue(3);
    QTest::mouseClick(Find<QRadioButton>(&dlg, "messageText"), Qt::LeftButton);
    EXPECT_TRUE(Find<QLineEdit>(&dlg, "messageSpeech")->isEnabled());
    Find<QLineEdit>(&dlg, "messageSpeech")->setText("Alarm north fence");
    Find<QSlider>(&dlg, "messageVolume")->setValue(70);
    Find<QSlider>(&dlg, "messageRate")->setValue(-3);
    QComboBox* voice = Find<QComboBox>(&dlg, "messageVoice");
    ASSERT_GT(voice->count(), 0);
    voice->setCurrentIndex(0);
    // Rows here are not sensor indexes. With sensor 2 already taken the rows hold 0, 1 and 3, so
    // row 2 stands for sensor 3, and the record ends with {2, 3}.
    QListWidget* all = Find<QListWidget>(&dlg, "sensorsAll");
    all->item(2)->setSelected(true); // Fence 3
    Click(&dlg, "add");
    // The dialog holds on to rec itself, so the checks below read the caller's record and not a
    // copy kept in the dialog.
    dlg.accept();

    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    EXPECT_STREQ(rec.command.number, "9,555#");
    EXPECT_EQ(rec.command.dialTime, 30000);
    EXPECT_EQ(rec.command.repeat, 3);
    EXPECT_EQ(rec.command.messageKind, KX_PLAY_TEXT);
    EXPECT_STREQ(rec.command.message, "Alarm north fence");
    EXPECT_EQ(rec.command.messageVolume, 70);
    EXPECT_EQ(rec.command.messageRate, -3);
    // The record keeps the id of the chosen voice, not its row in the box.
    EXPECT_EQ(KxText16(rec.command.messageVoice, 260), CPhoneEditDlg::Voices()[0].id);
    EXPECT_STREQ(rec.command.welcome, hello.c_str());
    EXPECT_EQ(rec.sensors, (std::vector<int32_t>{2, 3}));
}

// OK refuses what a call could not use and says why; the dialog stays open and the
// record keeps what it held.
TEST_F(Dialogs, OkRefusesANumberOrAWaveTheCallCannotUse)
{
    const std::string good = plat::JoinPath(dir.Path(), "good.wav");
    ASSERT_TRUE(phonetest::WriteBytes(good, phonetest::MakeWave({})));
    const std::string text = plat::JoinPath(dir.Path(), "notes.wav");
    ASSERT_TRUE(phonetest::WriteBytes(text, {'h', 'e', 'l', 'l', 'o'}));
    const std::string missing = plat::JoinPath(dir.Path(), "gone.wav");
    // One refused or accepted call. Null and "" differ: null leaves a field alone, while "" in
    // typed empties the number and "" in welcome or message selects a wave without naming a file.
    struct Case
    {
        const char* name;
        const char* stored;  // the number the record holds
        const char* typed;   // typed over it
        const char* welcome; // a wave file for the welcome, null: None
        const char* message; // as above for the message
        std::string error;   // "" accepted
    };
    // "12;3" has to come from the record, since the number field does not let ';' be typed. The
    // text file bears a .wav name, so its refusal must come from its content. Its expected error
    // stops after the colon because only the start of the message is compared.
    const Case cases[] = {
        {"no number", "0123", "", nullptr, nullptr, "A number is needed: type the number to dial."},
        {"blank number", "0123", "   ", nullptr, nullptr, "A number is needed: type the number to dial."},
        {"no digit", "0123", "*#", nullptr, nullptr, "The number holds no digit to dial."},
        {"stored bad number", "12;3", nullptr, nullptr, nullptr,
         "The number may hold only 0-9 * # + , W P T and spaces."},
        {"wave without file", "0123", nullptr, "", nullptr, "The welcome is a wave: choose its file."},
        {"missing wave", "0123", nullptr, nullptr, missing.c_str(),
         "The message wave file " + missing + " cannot be played: No such file or directory."},
        {"not a wave", "0123", nullptr, text.c_str(), nullptr,
         "The welcome wave file " + text + " cannot be played: "},
        {"good", "0123", nullptr, good.c_str(), good.c_str(), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PhoneRecord rec;
        rec.command = phonetest::Command(c.stored);
        CPhoneEditDlg dlg(rec, &site);
        dlg.show();
        // The mouse clicks below aim at positions inside the widgets, so the window has to be
        // exposed first.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
        QLineEdit* number = Find<QLineEdit>(&dlg, "number");
        // Select all and Delete clear the stored number; the keys then go through the field's own
        // filter as an operator's would. With "" nothing is typed and the field stays empty.
        if (c.typed) {
            number->selectAll();
            QTest::keyClick(number, Qt::Key_Delete);
            QTest::keyClicks(number, c.typed);
        }
        // A group with a null file is skipped and stays at None, the kind a new command starts
        // with.
        const std::pair<const char*, const char*> groups[] = {{"welcome", c.welcome}, {"message", c.message}};
        for (const auto& [prefix, file] : groups) {
            if (!file)
                continue;
            // On its mark: the button is wider than its short label.
            QRadioButton* wave = Find<QRadioButton>(&dlg, (std::string(prefix) + "Wave").c_str());
            QTest::mouseClick(wave, Qt::LeftButton, {}, QPoint(6, wave->height() / 2));
            ASSERT_TRUE(wave->isChecked());
            QLineEdit* edit = Find<QLineEdit>(&dlg, (std::string(prefix) + "File").c_str());
            QTest::keyClicks(edit, file);
        }
        // Drops what building and filling the dialog logged, so the checks see only what OK
        // caused.
        log.Clear();
        // Presses the real OK button, so the click takes the same path as the operator's, with its
        // checks before the dialog closes.
        QTest::mouseClick(dlg.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok), Qt::LeftButton);
        const QString error = Find<QLabel>(&dlg, "error")->text();
        if (c.error.empty()) {
            EXPECT_FALSE(dlg.isVisible());
            EXPECT_EQ(dlg.result(), QDialog::Accepted);
            EXPECT_TRUE(error.isEmpty()) << error.toStdString();
            EXPECT_EQ(rec.command.welcomeKind, KX_PLAY_WAVE);
            EXPECT_STREQ(rec.command.message, good.c_str());
            continue;
        }
        // A refusal shows in three places: the dialog is still open, its label carries the reason,
        // and the log has the same reason as a warning, not an error.
        EXPECT_TRUE(dlg.isVisible());
        EXPECT_TRUE(error.startsWith(QString::fromStdString(c.error))) << error.toStdString();
        EXPECT_TRUE(log.Has("WARNING", "Call refused: " + c.error));
        EXPECT_FALSE(log.Has("ERROR"));
        // Other text may have been typed and a wave selected by now, yet the record still has its
        // stored number and no welcome: nothing is written until the whole call is accepted.
        EXPECT_STREQ(rec.command.number, c.stored);
        EXPECT_EQ(rec.command.welcomeKind, KX_PLAY_NONE);
        dlg.reject();
    }
}

TEST_F(Dialogs, TestWithNoneCheckedOnlyWarns)
{
    PhoneRecord rec;
    rec.command.welcomeKind = KX_PLAY_TEXT;
    KxCopyText(rec.command.welcome, 260, "Hello");
    CPhoneEditDlg dlg(rec, &site);
    // The null device lets the first Test run without audible output or sound hardware.
    dlg.SetSoundDevice("null");
    dlg.show();
    QPushButton* test = Find<QPushButton>(&dlg, "welcomeTest");
    ASSERT_TRUE(test->isEnabled());
    Click(&dlg, "welcomeTest"); // speaks on the null device
    // The button is disabled with None; its handler still refuses when reached.
    QMetaObject::invokeMethod(Find<QRadioButton>(&dlg, "welcomeNone"), "click");
    EXPECT_FALSE(test->isEnabled());
    // A mouse click on a disabled button is ignored, so the button is enabled by hand to get the
    // next click through to the handler.
    test->setEnabled(true);
    Click(&dlg, "welcomeTest");
    EXPECT_TRUE(log.Has("CPhoneEditDlg::OnButtonWelcomeTest", "Unexpected situation (state=NONE)"));
}

// Without a sound device each Test tells the operator in the dialog and logs a warning, as
// the alarm does for the same case; with a device again the note goes.
TEST_F(Dialogs, TestWithoutASoundDeviceTellsTheOperatorAndWarns)
{
    const std::string wave = plat::JoinPath(dir.Path(), "hello.wav");
    ASSERT_TRUE(phonetest::WriteBytes(wave, phonetest::MakeWave({})));
    PhoneRecord rec;
    rec.command.welcomeKind = KX_PLAY_WAVE;
    KxCopyText(rec.command.welcome, 260, wave);
    rec.command.messageKind = KX_PLAY_TEXT;
    KxCopyText(rec.command.message, 260, "Alarm");
    CPhoneEditDlg dlg(rec, &site);
    dlg.show();
    QLabel* note = Find<QLabel>(&dlg, "error");
    // Each button with the function its warning must be logged under, so one loop covers the
    // welcome as a wave and the message as text.
    const struct
    {
        const char* button;
        const char* function;
    } tests[] = {{"welcomeTest", "CPhoneEditDlg::OnButtonWelcomeTest"},
                 {"messageTest", "CPhoneEditDlg::OnButtonMessageTest"}};
    for (const auto& t : tests) {
        SCOPED_TRACE(t.button);
        // Cleared on each pass, so the counts of exactly one warning below belong to this button
        // alone.
        log.Clear();
        dlg.SetSoundDevice("ovra_no_such_device");
        Click(&dlg, t.button);
        const std::string shown = note->text().toStdString();
        // Only the two ends of the note are fixed; the reason between them is left open. The
        // closing phrase is 20 characters long, and the size check comes first because substr
        // throws when its start lies beyond the end.
        EXPECT_EQ(shown.rfind("No sound device <ovra_no_such_device>: ", 0), 0u) << shown;
        EXPECT_TRUE(shown.size() > 20 && shown.substr(shown.size() - 20) == ", the test is silent") << shown;
        EXPECT_EQ(log.Count("WARNING", "No sound device <ovra_no_such_device>: "), 1);
        EXPECT_TRUE(log.Has(t.function, shown));
        EXPECT_EQ(log.Count("ERROR"), 0);
        // On the screen, whole and in its colour.
        ASSERT_TRUE(note->isVisible());
        // A label given less room than its size hint would cut the text, so both dimensions are
        // compared.
        EXPECT_LE(note->sizeHint().width(), note->width());
        EXPECT_LE(note->sizeHint().height(), note->height());
        const QImage grab = dlg.grab().toImage();
        // The grabbed picture uses the dialog's coordinates, so the label's corner is mapped there
        // before its pixels are read.
        const QRect r(note->mapTo(&dlg, QPoint(0, 0)), note->size());
        EXPECT_TRUE(dlg.rect().contains(r));
        // Looks for one clearly red pixel, red above 200 with green below 80, and stops at the
        // first. Grey or white text and background fail the green limit.
        bool red = false;
        for (int y = r.top(); y <= r.bottom() && !red; ++y)
            for (int x = r.left(); x <= r.right() && !red; ++x)
                red = grab.pixelColor(x, y).red() > 200 && grab.pixelColor(x, y).green() < 80;
        EXPECT_TRUE(red);

        // The same button on a device that opens must clear the note, and the count stays at 1
        // because this press adds no warning.
        dlg.SetSoundDevice("null");
        Click(&dlg, t.button);
        EXPECT_TRUE(note->text().isEmpty());
        EXPECT_EQ(log.Count("No sound device"), 1);
    }
}

namespace {

// Edits by a scripted operator instead of a modal dialog.
class ScriptedList : public CPhoneDlg
{
public:
    using CPhoneDlg::CPhoneDlg;
    // Plays the operator: changes the record and returns true for OK or false for Cancel. It must
    // be set before add or edit is clicked, as calling an empty std::function throws.
    std::function<bool(PhoneRecord&)> edit;

protected:
    // Replaces the step that would open a modal dialog and block the test until someone closed it.
    bool EditRecord(PhoneRecord& rec) override { return edit(rec); }
};

} // namespace

TEST_F(Dialogs, TheListIsSavedWhenItsDialogClosesAndAddStopsAtOneHundred)
{
    CPhoneCallCenter pc;
    pc.Create(&site, false);
    ScriptedList dlg(pc);
    dlg.show();
    int n = 0;
    // Numbers count up from 1000, so the two records can be told apart. Setting performed to 1
    // shows that the list resets it: the added record is expected to hold 0.
    dlg.edit = [&](PhoneRecord& r) {
        KxCopyText(r.command.number, 260, std::to_string(1000 + n++));
        r.performed = 1;
        return true;
    };
    Click(&dlg, "add");
    Click(&dlg, "add");
    QListWidget* list = Find<QListWidget>(&dlg, "list");
    ASSERT_EQ(list->count(), 2);
    EXPECT_EQ(list->item(1)->text(), "1001");
    EXPECT_EQ(pc.Commands()[1].performed, 0);
    // The defaults of a new record reach the editor.
    dlg.edit = [&](PhoneRecord& r) {
        EXPECT_EQ(r.command.dialTime, 20000);
        EXPECT_EQ(r.command.redials, 3);
        return false; // cancelled: nothing added
    };
    Click(&dlg, "add");
    EXPECT_EQ(list->count(), 2);

    // Deleting the first row must take the first record with it, which leaves "1001" in the list.
    list->setCurrentRow(0);
    Click(&dlg, "delete");
    EXPECT_EQ(list->count(), 1);
    EXPECT_EQ(list->item(0)->text(), "1001");
    // Exit closes the dialog and that is when the list reaches the disk; the file is then compared
    // byte for byte with the formatted records in memory.
    Click(&dlg, "exit");
    std::vector<uint8_t> disk;
    ASSERT_TRUE(plat::ReadFile(pc.ListPath(), disk));
    EXPECT_EQ(disk, KxFormatPhoneList(pc.Commands()));

    // A second dialog on the same call center begins with the one record left, so 99 clicks bring
    // it to 100.
    ScriptedList again(pc);
    again.edit = [&](PhoneRecord& r) {
        KxCopyText(r.command.number, 260, "1");
        return true;
    };
    while (pc.Commands().size() < 100)
        Click(&again, "add");
    // At the limit the button is disabled, and click() on a disabled button has no effect, so the
    // count stays at 100.
    EXPECT_FALSE(Find<QPushButton>(&again, "add")->isEnabled());
    QMetaObject::invokeMethod(Find<QPushButton>(&again, "add"), "click");
    EXPECT_EQ(pc.Commands().size(), 100u);
}

TEST_F(Dialogs, TheEditDialogLooksLikeADialog)
{
    PhoneRecord rec;
    CPhoneEditDlg dlg(rec, &site);
    // A fixed size gives the grabbed picture known dimensions to compare with.
    dlg.resize(520, 760);
    dlg.show();
    const QImage img = dlg.grab().toImage();
    ASSERT_FALSE(img.isNull());
    EXPECT_EQ(img.size(), dlg.size());
    // Controls are drawn: the picture is not one flat colour.
    const QRgb first = img.pixel(0, 0);
    // Samples every seventh pixel each way and stops at the first that differs from the top left
    // corner, which is enough to tell a drawn dialog from a blank one.
    bool varied = false;
    for (int y = 0; y < img.height() && !varied; y += 7)
        for (int x = 0; x < img.width() && !varied; x += 7)
            varied = img.pixel(x, y) != first;
    EXPECT_TRUE(varied);
    EXPECT_EQ(dlg.windowTitle(), "Phone call edit");
}

// The demo site's call, opened in the editor as the operator opens it: both texts have
// an audible volume, and the two sensor lists say which is which.
TEST_F(Dialogs, TheDemoCallIsAudibleAndTheSensorListsAreLabelled)
{
    // Reads the real demo list from disk through the parser, so a change to that file which breaks
    // its format or adds a call fails here.
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(plat::ReadFile(OVRA_DEMO_PHONE, bytes));
    std::vector<PhoneRecord> list;
    ASSERT_TRUE(KxParsePhoneList(bytes.data(), bytes.size(), list, nullptr));
    ASSERT_EQ(list.size(), 1u);
    CPhoneEditDlg dlg(list[0], &site);
    dlg.show();
    for (const char* name : {"welcomeVolume", "messageVolume"}) {
        QSlider* volume = Find<QSlider>(&dlg, name);
        ASSERT_TRUE(volume);
        EXPECT_TRUE(volume->isEnabled()) << name; // text-to-speech
        EXPECT_GE(volume->value(), 50) << name;
    }
    // Pairs a label with the list it must be the buddy of. The buddy link, unlike the position on
    // screen, can be checked without knowing the layout.
    struct Case
    {
        const char* label;
        const char* list;
    };
    for (const Case c : {Case{"sensorsAllLabel", "sensorsAll"}, Case{"sensorsChosenLabel", "sensorsChosen"}}) {
        QLabel* label = Find<QLabel>(&dlg, c.label);
        ASSERT_TRUE(label);
        EXPECT_TRUE(label->isVisible()) << c.label;
        EXPECT_FALSE(label->text().isEmpty()) << c.label;
        EXPECT_EQ(label->buddy(), Find<QListWidget>(&dlg, c.list)) << c.label;
    }
    EXPECT_NE(Find<QLabel>(&dlg, "sensorsAllLabel")->text(), Find<QLabel>(&dlg, "sensorsChosenLabel")->text());
}

TEST_F(Dialogs, EditOpensThePhoneCallEditDialogOnTheSelectedCommand)
{
    CPhoneCallCenter pc;
    pc.Create(&site, false);
    PhoneRecord r;
    r.command = phonetest::Command("111");
    // Marks the call as already performed, so the check at the end can tell that an accepted edit
    // sets it back to 0.
    r.performed = 1;
    pc.Commands().push_back(r);
    CPhoneDlg dlg(pc);
    dlg.show();
    Find<QListWidget>(&dlg, "list")->setCurrentRow(0);
    bool seen = false;
    // Queued before the click because the click does not return while the modal dialog is open;
    // the timer fires inside that dialog's own event loop. A failed ASSERT in the lambda leaves
    // only the lambda, so seen tells the test body whether the edit took place.
    QTimer::singleShot(0, [&] {
        auto* edit = dynamic_cast<CPhoneEditDlg*>(QApplication::activeModalWidget());
        ASSERT_TRUE(edit);
        seen = true;
        EXPECT_EQ(edit->windowTitle(), "Phone call edit");
        Find<QLineEdit>(edit, "number")->setText("222");
        edit->accept();
    });
    // Comes back only once the lambda has accepted the dialog, so the list and the record can be
    // checked straight away.
    Click(&dlg, "edit");
    ASSERT_TRUE(seen);
    EXPECT_EQ(Find<QListWidget>(&dlg, "list")->item(0)->text(), "222");
    EXPECT_STREQ(pc.Commands()[0].command.number, "222");
    EXPECT_EQ(pc.Commands()[0].performed, 0);
    EXPECT_TRUE(dlg.IsEdited());
}
