/*
 * The tests run the console's main dialog, its logon dialog and its panes in a real QApplication,
 * with fakes for the parts a test has to decide, such as the site, the siren and the message
 * boxes. Events go from the site into a queue, and a tick takes them on to the list, the report
 * file, the siren and the screen, so a test that raises an alarm must tick before it looks. Timers
 * and menu commands are called directly. Modal dialogs get their answer from a runner or hook,
 * where 1 accepts and 2 cancels, or are operated for real through AnswerModal. The last tests use
 * a real site loaded from a generated setup file.
 */
#include "console/app/AutorizationDlg.h"
#include "console/app/ConsoleSiteArray.h"
#include "console/app/HalvernApp.h"
#include "console/app/HalvernDlg.h"
#include "console/app/PaneFrames.h"
#include "console/app/PanelWnd.h"
#include "console/dialogs/ResetDlg.h"
#include "console/panes/PropertySensorWnd.h"
#include "console/dialogs/SmallDlgs.h"
#include "console/app/tests/ConsoleFakes.h"
#include "console/app/tests/ChiefSupervisor.h"
#include "console/app/tests/ModalAnswer.h"
#include "console/alert/AlarmSounder.h"
#include "console/shell/Supervisor.h"
#include "console/ui/EventWnd.h"
#include "core/base/KxLogCapture.h"
#include "core/base/KxLogger.h"
#include "map/KxUIMapWholeWnd.h"
#include "platform/Clock.h"
#include "platform/Files.h"
#include "core/gui/KxFonts.h"
#include "core/net/KxConnection.h"
#include "report/ReportStore.h"
#include "schedule/MaskSchedule.h"
#include "tests/kit/PtySite.h"
#include "tests/kit/SystemTimes.h"
#include "tests/kit/Waits.h"
#include "tools/setupwriter/SiteDescription.h"
#include "tools/setupwriter/SiteGenerator.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFontInfo>
#include <QDialogButtonBox>
#include <QPushButton>
#include <QTableWidget>
#include <QGroupBox>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QTest>
#include <QTimeEdit>
#include <QToolButton>
#include <QToolBar>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>

#include <sodium.h>
#include <unistd.h>

KX_BUILD_STAMP();

namespace {

// Holds one console with everything it borrows. The order of the members matters: dir, trace and
// supervisors stand before dlg, so they are still alive while the dialog is destroyed and the fake
// site writes its last line into trace.
struct Console
{
    plat::TempDir dir;
    std::vector<std::string> trace;
    std::vector<std::string> messages;
    // Borrowed from the dialog, which owns the site. It dangles once a shutdown or a failed start
    // has deleted the site; after that the trace is what can still be read.
    fake::Site* site = nullptr;
    CSupervisorStore supervisors{plat::JoinPath(dir.Path(), kSupervisorFileName)};
    std::unique_ptr<CHalvernDlg> dlg;
    // Answers of the logon dialog: supervisor name and password, or cancel.
    std::string logonName = "chief", logonPassword = kChiefPassword;
    bool logonCancel = false;
    int logons = 0;
    // Runs inside makeSite, before the dialog has received the site. A test that needs it must
    // construct with start false, set it and then call Start, because the default constructor has
    // already made the site.
    std::function<void(fake::Site&)> setup;

    // Starts the demo site unless told otherwise. With start false no dialog exists yet and dlg is
    // null.
    explicit Console(std::vector<std::string> args = {"ovra", "DEMO"}, bool start = true)
    {
        // The cost must be set before Set, which stores the password: libsodium's minimum limits
        // keep the hashing quick enough to build a new store in each test.
        supervisors.SetCost(crypto_pwhash_OPSLIMIT_MIN, crypto_pwhash_MEMLIMIT_MIN);
        // An empty delay, so that refused passwords do not hold up the tests.
        supervisors.SetFailureDelay([] {});
        supervisors.Set("chief", kChiefPassword);
        if (start)
            Start(std::move(args));
    }
    // The callbacks capture this, so a dialog built from these parts must not outlive the Console.
    // Tests that build their own dialog declare it after c for that reason.
    CONSOLE_PARTS Parts(std::vector<std::string> args)
    {
        CONSOLE_PARTS parts;
        parts.args = std::move(args);
        parts.settingsPath = plat::JoinPath(dir.Path(), "registry.dat");
        parts.reportFolder = plat::JoinPath(dir.Path(), "REPORT");
        parts.supervisors = &supervisors;
        parts.makeSirenSink = [] { return std::make_unique<fake::Sink>(); };
        parts.makeSite = [this] {
            trace.push_back("site made");
            auto s = std::make_unique<fake::Site>(&trace);
            // The plain pointer is kept before ownership goes to the dialog with the return.
            site = s.get();
            if (setup)
                setup(*s);
            return s;
        };
        // Records the text and answers without opening anything: ID_YES for the two yes/no kinds,
        // 1 for the others. A question from the console is therefore always agreed to, and a test
        // sees that it was asked by comparing messages.
        parts.messageBox = [this](const std::string& text, const std::string&, int kind) {
            messages.push_back(text);
            return kind == CHalvernDlg::MB_YESNO_WARNING || kind == CHalvernDlg::MB_YESNO_QUESTION
                       ? CHalvernDlg::ID_YES
                       : 1;
        };
        return parts;
    }
    // Returns what OnInitDialog returned. After a failed start the dialog object stays for
    // inspection but gets no logon answers and is not shown. Passing show as false leaves the
    // window as OnInitDialog left it.
    bool Start(std::vector<std::string> args, bool show = true)
    {
        dlg = std::make_unique<CHalvernDlg>(Parts(std::move(args)));
        const bool ok = dlg->OnInitDialog();
        if (ok) {
            AnswerLogons();
            if (show) {
                dlg->show();
                dlg->activateWindow();
                // Later key clicks and focus checks depend on an active window, and activation by
                // the window system is asynchronous, hence the wait.
                EXPECT_TRUE(QTest::qWaitForWindowActive(dlg.get(), kit::kEventuallyMs));
            }
        }
        return ok;
    }
    // The runner reads the members at each logon, not when it is installed, so a test can change
    // logonPassword or logonCancel between two commands. Cancelled logons are counted too.
    void AnswerLogons()
    {
        dlg->GetLogonDlg()->SetModalRunner([this](CAutorizationDlg& d) {
            ++logons;
            if (logonCancel)
                return 2;
            d.SupervisorEdit()->setText(QString::fromStdString(logonName));
            d.PasswordEdit()->setText(QString::fromStdString(logonPassword));
            return 1;
        });
    }
    // One periodic pass, run by calling the timer's handler, so a test does not depend on real
    // time.
    void Tick() { dlg->OnTimer(CHalvernDlg::TIMER_PANES); }
};

} // namespace

TEST(Console, StartBuildsInOrderAndStaysHiddenUntilDone)
{
    CKxLogCapture log(4);
    // Constructed without a start because the constructor would show the window, and the hidden
    // state is what is checked here.
    Console c({"ovra", "DEMO"}, false);
    ASSERT_TRUE(c.Start({"ovra", "DEMO"}, false));
    ASSERT_TRUE(c.dlg->IsStarted());
    EXPECT_TRUE(c.dlg->IsDemo());
    EXPECT_FALSE(c.dlg->isVisible());
    // The lines run with the periodic work, not before.
    EXPECT_EQ(c.trace, (std::vector<std::string>{"site made", "load with queue role 0"}));
    EXPECT_EQ(c.site->loadedFile, "setup.kxs");
    EXPECT_TRUE(c.site->demo);
    for (int pane : {PANE_WHOLE_MAP, PANE_ZOOM_MAP, PANE_EVENT_LIST, PANE_VIDEO_MAIN, PANE_VIDEO_NAVIGATE,
                     PANE_VIDEO_LIST, PANE_TOOLBAR})
        EXPECT_NE(c.dlg->GetPane(pane), nullptr) << pane;
    EXPECT_EQ(c.dlg->GetZoomMap()->GetObjectCount(), 3);
    EXPECT_DOUBLE_EQ(c.dlg->GetZoomMap()->GetZoom(), 3.0);
    EXPECT_EQ(c.dlg->GetWholeMap()->GetZoomWnd(), c.dlg->GetZoomMap());
    EXPECT_TRUE(log.Has("CHalvernDlg::OnInitDialog", "Done successefully"));
    EXPECT_EQ(c.dlg->windowTitle().toStdString(), "Demo site");
    // Nothing periodic before the start timer.
    EXPECT_EQ(c.dlg->GetPumpPasses(), 0);
    // The trace had two entries until now; the start timer is what adds the third, the activation
    // of the lines.
    c.dlg->OnTimer(CHalvernDlg::TIMER_START);
    EXPECT_EQ(c.trace.back(), "lines 0");
}

TEST(Console, DemoIsAWholeWord)
{
    CKxLogCapture::Silence();
    // The path contains the letters of the demo argument as one of its folders, which must not
    // select the demo site.
    Console c({"ovra", "/home/demo/site"});
    EXPECT_FALSE(c.site->demo);
}

TEST(Console, LoadFailureStopsThePartialSiteAndEnds)
{
    CKxLogCapture log(0);
    Console c({"ovra"}, false);
    c.setup = [](fake::Site& s) {
        s.loadResult = 0;
        s.posters = 2; // lines already running when the load gives up
    };
    EXPECT_FALSE(c.Start({"ovra"}));
    EXPECT_EQ(c.messages, std::vector<std::string>{"Error loading configuration"});
    EXPECT_TRUE(log.Has("ERROR", "Error loading configuration \"setup.kxs\""));
    // The site was made and then removed although the start failed. Its posting lines have to end
    // before the queue they post to can go, and the null queue below shows that both steps were
    // done.
    EXPECT_EQ(c.trace.back(), "site deleted");
    EXPECT_FALSE(c.dlg->IsStarted());
    EXPECT_EQ(c.dlg->GetEventQueue(), nullptr);
}

TEST(Console, DebugStartChoosesFromTheSetupFilesOfTheFolder)
{
    CKxLogCapture::Silence();
    Console c({"ovra", "DEBUG"}, false);
    for (const char* f : {"a.kxs", "b.kxs", "notes.txt"})
        ASSERT_TRUE(plat::WriteFileAtomic(plat::JoinPath(c.dir.Path(), f), std::vector<uint8_t>{1}));
    // The chooser lists the setup files of the working folder, so the test moves into its
    // temporary folder and has to remember where it came from.
    char cwd[4096];
    ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(::chdir(c.dir.Path().c_str()), 0);
    int seen = 0;
    QStringList listed;
    AnswerModal<CSetupDlg>(
        [&](CSetupDlg& d) {
            for (int i = 0; i < d.FileList()->count(); ++i)
                listed << d.FileList()->item(i)->text();
            // Without a second row item(1) is null and the click below would dereference it. The
            // comparison of listed then reports the failure.
            if (d.FileList()->count() < 2)
                return;
            // The second row is taken so that loading b.kxs proves the selection was used and not
            // just the first file found.
            QListWidgetItem* b = d.FileList()->item(1);
            QTest::mouseClick(d.FileList()->viewport(), Qt::LeftButton, {}, d.FileList()->visualItemRect(b).center());
            QTest::mouseClick(d.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok), Qt::LeftButton);
        },
        &seen);
    const bool started = c.Start({"ovra", "DEBUG"}, false);
    // Goes back before the assertions that can leave the test, since the temporary folder is
    // removed at the end and later tests need a valid working folder.
    EXPECT_EQ(::chdir(cwd), 0);
    EXPECT_EQ(seen, 1);
    EXPECT_EQ(listed, (QStringList{"a.kxs", "b.kxs"}));
    ASSERT_TRUE(started);
    EXPECT_EQ(c.site->loadedFile, "b.kxs");
}

TEST(Console, NoSiteAtAllIsALoadFailure)
{
    CKxLogCapture::Silence();
    Console c({"ovra"}, false);
    // The parts are changed by hand, so this test builds its own dialog. The message still arrives
    // in c.messages through the callback that Parts installed.
    CONSOLE_PARTS parts = c.Parts({"ovra"});
    parts.makeSite = nullptr;
    CHalvernDlg dlg(std::move(parts));
    EXPECT_FALSE(dlg.OnInitDialog());
    EXPECT_EQ(c.messages, std::vector<std::string>{"Error loading configuration"});
}

TEST(Console, AlarmReachesTheListTheSirenTheOutputAndTheScreen)
{
    CKxLogCapture::Silence();
    Console c;
    c.dlg->OnTimer(CHalvernDlg::TIMER_START);
    // Sensor indexes count from 0 while the names count from 1: Alarm(1) is listed as KXS 2 and
    // shown as sensor 1.
    c.site->Alarm(1);
    c.Tick();
    ASSERT_EQ(c.dlg->GetEventWnd()->GetRowCount(), 1);
    EXPECT_EQ(std::string(GetEventText(c.dlg->GetEventWnd()->GetRow(0))), "KXS 2 sensor alarm");
    EXPECT_TRUE(c.dlg->GetSounder()->IsOn());
    EXPECT_TRUE(c.dlg->GetExternal().GetState());
    EXPECT_EQ(c.dlg->GetShownSensor(), 1);
    EXPECT_EQ(c.dlg->GetWholeMap()->GetActiveObject(), c.site->GetMapObject(1));

    // Space mutes; the external output stays until Clear, which switches it off even
    // when its dialog is cancelled.
    QTest::keyClick(c.dlg.get(), Qt::Key_Space);
    EXPECT_FALSE(c.dlg->IsSoundOn());
    EXPECT_FALSE(c.dlg->GetSounder()->IsOn());
    EXPECT_TRUE(c.dlg->GetExternal().GetState());
    // The mute outlasts the alarm that was sounding: a further alarm from another sensor is listed
    // but does not start the siren.
    c.site->Alarm(0);
    c.Tick();
    EXPECT_FALSE(c.dlg->GetSounder()->IsOn());
    EXPECT_EQ(c.dlg->GetShownSensor(), 1); // the screen stays with the first alarm
    // Answers each command's dialog with cancel. The Clear below therefore switches the external
    // output off but leaves the sound muted; an accepted one would turn the sound on again.
    c.dlg->SetModalHook([](const char*, QDialog*) { return 2; });
    c.dlg->OnCommand(32781);
    EXPECT_FALSE(c.dlg->GetExternal().GetState());
    EXPECT_FALSE(c.dlg->IsSoundOn());
}

// A pass is stored as one batch; each of its records carries the key it is stored
// under, for its pictures, and the pass is in the file once the tick is over.
TEST(Console, APassOfAlarmsIsStoredUnderTheKeysItsRecordsCarry)
{
    CKxLogCapture::Silence();
    Console c;
    for (int i = 0; i < 3; ++i)
        c.site->Alarm(i);
    c.Tick();
    ASSERT_EQ(c.dlg->GetEventWnd()->GetRowCount(), 3);
    // A second store object reads the file while the console is still running, so it finds what
    // the tick has written and not what the shutdown would add.
    CKxReportStore file;
    ASSERT_EQ(file.Open(plat::JoinPath(plat::JoinPath(c.dir.Path(), "REPORT"), "report.db")), CKxReportStore::Ok);
    std::vector<REPORT_EVENT> stored;
    ASSERT_EQ(file.ReadEvents(0, -1, stored), CKxReportStore::Ok);
    std::map<int64_t, std::string> byKey;
    for (const REPORT_EVENT& e : stored)
        byKey[e.key] = e.text;
    // A set drops duplicates, so three rows must give three entries. Two records sharing a key
    // would leave two, even if each text matched.
    std::set<int64_t> keys;
    for (int row = 0; row < 3; ++row) {
        const EVENT& ev = c.dlg->GetEventWnd()->GetRow(row);
        EXPECT_GT(ev.reportKey, 0);
        keys.insert(ev.reportKey);
        EXPECT_EQ(byKey[ev.reportKey], std::string(GetEventText(ev)));
    }
    EXPECT_EQ(keys.size(), 3u);
}

// The shown sensor's missing camera or video is logged with its pointer in the house
// form, never glibc's "0x..." or "(nil)".
TEST(Console, ShownSensorWithoutVideoLogsItsPointerInTheHouseForm)
{
    // Any non-null address will do for the camera pointer, because the expected message is built
    // from the address itself.
    int cameraStandIn = 0;
    struct Case
    {
        void* camera;
        const char* before; // the text around the pointer
        const char* after;
    };
    for (const Case& k : {Case{nullptr, "sensor ", " has no connected camera"},
                          Case{&cameraStandIn, "camera ", " has no video capture source"}}) {
        CKxLogCapture log(4);
        Console c;
        c.site->camera = k.camera;
        c.dlg->OnWMSensorShow(1);
        // The pointer in the message depends on what is missing: with no camera it is the sensor's
        // map object, with a camera but no capture source it is the camera.
        const void* named = k.camera ? k.camera : static_cast<const void*>(c.site->GetMapObject(1));
        char hex[24];
        // Sixteen upper-case digits with leading zeros and no prefix, so the address 7f12 reads
        // 0000000000007F12. The buffer of 24 has room for them and the terminating zero.
        std::snprintf(hex, sizeof hex, "%016llX", KxPtr(named));
        const std::string expected = k.before + std::string(hex) + k.after;
        EXPECT_TRUE(log.Has("CHalvernDlg::OnWMSensorShow", expected)) << expected;
    }
}

TEST(Console, ClearAcceptedSoundsAgainAndTheNextAlarmTakesTheScreen)
{
    CKxLogCapture::Silence();
    Console c;
    c.site->Alarm(0);
    c.Tick();
    c.dlg->OnCommand(32793); // Mute
    // Accepts the dialog named clear and cancels any other, so a different dialog opened by the
    // command would not pass for an accepted Clear.
    c.dlg->SetModalHook([](const char* name, QDialog*) { return std::string(name) == "clear" ? 1 : 2; });
    c.dlg->OnCommand(32781);
    EXPECT_TRUE(c.dlg->IsSoundOn());
    // The value -1 means that no sensor holds the screen. This is what lets the next alarm take
    // it; after a cancelled Clear the old sensor would have stayed.
    EXPECT_EQ(c.dlg->GetShownSensor(), -1);
    c.site->Alarm(2);
    c.Tick();
    EXPECT_EQ(c.dlg->GetShownSensor(), 2);
    EXPECT_TRUE(c.dlg->GetSounder()->IsOn());
}

TEST(Console, ClearOfOneSensorListsEverySensorAndClearsOnlyThatOne)
{
    CKxLogCapture::Silence();
    Console c;
    c.site->Alarm(0);
    c.site->Alarm(1);
    c.Tick();
    ASSERT_TRUE(c.dlg->GetSounder()->IsOn());
    // Which of the two alarms took the screen does not matter here, only that it is the same one
    // at the end.
    const int shown = c.dlg->GetShownSensor();
    // F1 and the toolbar's button open the same dialog, filled each time.
    for (int opening = 0; opening < 2; ++opening) {
        int seen = 0;
        QStringList listed;
        QString selected;
        AnswerModal<CResetDlg>(
            [&](CResetDlg& d) {
                QComboBox* combo = d.SensorCombo();
                for (int i = 0; i < combo->count(); ++i)
                    listed << combo->itemText(i);
                selected = combo->currentText();
                combo->setFocus();
                // Home goes to the first entry from wherever the selection stood, and Down moves
                // on by one. The choice is index 1, KXS 2, although the dialog opens on the entry
                // for all sensors.
                QTest::keyClick(combo, Qt::Key_Home);
                QTest::keyClick(combo, Qt::Key_Down); // the second sensor
                QTest::mouseClick(d.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok), Qt::LeftButton);
            },
            &seen);
        // The first round opens the dialog from the keyboard, the second from the first toolbar
        // button. Since listed starts empty in each round, entries left over from the first
        // opening would show up as duplicates in the second.
        if (opening == 0)
            QTest::keyClick(c.dlg.get(), Qt::Key_F1);
        else
            c.dlg->GetToolBar()->GetToolBar()->actions()[0]->trigger();
        ASSERT_EQ(seen, 1) << opening;
        EXPECT_EQ(listed, (QStringList{"KXS 1", "KXS 2", "KXS 3", "- ALL SENSORS -"})) << opening;
        EXPECT_EQ(selected, "- ALL SENSORS -") << opening;
    }
    // One reset for each opening, both for index 1. A reset of all sensors or of the preselected
    // entry would look different here.
    EXPECT_EQ(c.site->resets, (std::vector<int>{1, 1}));
    c.Tick();
    // Row 0 is the newest record: two alarms were listed before this clear, and it stands above
    // them.
    EXPECT_EQ(std::string(GetEventText(c.dlg->GetEventWnd()->GetRow(0))), "KXS 2 clear (intruder)");
    // Not a full clear: the siren goes on and the shown sensor keeps the screen.
    EXPECT_TRUE(c.dlg->GetSounder()->IsOn());
    EXPECT_EQ(c.dlg->GetShownSensor(), shown);
}

TEST(Console, DialogsGivenToTheModalRunnerAreFilledForTheirOpening)
{
    CKxLogCapture::Silence();
    Console c;
    // The runner of the commands' dialogs sees each one set up as its opening shows it.
    std::map<std::string, int> rows;
    // The hook gets a plain QDialog, so the casts find out which one it is. It counts the rows and
    // cancels, so that none of the commands goes on to act.
    c.dlg->SetModalHook([&](const char* name, QDialog* d) {
        if (auto* clear = dynamic_cast<CResetDlg*>(d))
            rows[name] = clear->SensorCombo()->count();
        else if (auto* kxs = dynamic_cast<CResetKxsDlg*>(d))
            rows[name] = kxs->SensorCombo()->count();
        else if (auto* sound = dynamic_cast<CSoundDlg*>(d))
            rows[name] = sound->ZoneList()->rowCount();
        return 2;
    });
    for (int id : {32781, 32791, 32805}) // Clear, F10, Kxs reset
        c.dlg->OnCommand(id);
    // The 4 for clear are the three sensors and the entry for all of them; kxsreset has 3 entries
    // and the sound dialog one zone row.
    EXPECT_EQ(rows, (std::map<std::string, int>{{"clear", 4}, {"kxsreset", 3}, {"sound", 1}}));
}

TEST(Console, AlarmInAZoneWithoutSoundStartsNothing)
{
    CKxLogCapture::Silence();
    Console c;
    // The flag is changed on the running site, so the console has to look at the zone when the
    // alarm is handled. The record is listed all the same; just the siren and the external output
    // stay off.
    c.site->sensors[0].sound = false;
    c.site->Alarm(0);
    c.Tick();
    EXPECT_EQ(c.dlg->GetEventWnd()->GetRowCount(), 1);
    EXPECT_FALSE(c.dlg->GetSounder()->IsOn());
    EXPECT_FALSE(c.dlg->GetExternal().GetState());
}

TEST(Console, TimersStartTwoSecondsLater)
{
    CKxLogCapture::Silence();
    Console c;
    c.dlg->OnTimer(CHalvernDlg::TIMER_START);
    // The start timer activates the lines but makes no pump pass itself. The first pass belongs to
    // the panes timer.
    EXPECT_EQ(c.dlg->GetPumpPasses(), 0);
    c.Tick();
    EXPECT_EQ(c.dlg->GetPumpPasses(), 1);
}

TEST(Console, ExitWithTheLogonCancelledKeepsRunning)
{
    CKxLogCapture::Silence();
    Console c;
    c.dlg->OnTimer(CHalvernDlg::TIMER_START);
    c.logonCancel = true;
    QTest::keyClick(c.dlg.get(), Qt::Key_F12);
    EXPECT_EQ(c.logons, 1);
    EXPECT_FALSE(c.dlg->IsShutDown());
    // Role 0 is the one the start gave to the lines, and a shutdown would have changed it to 4.
    // The alarm below then shows that events still flow after the cancelled exit.
    EXPECT_EQ(c.site->lastRole, 0);
    c.site->Alarm(0);
    c.Tick();
    EXPECT_EQ(c.dlg->GetEventWnd()->GetRowCount(), 1);
}

TEST(Console, WrongSupervisorPasswordRefusedRightOneShutsDown)
{
    CKxLogCapture log(4);
    Console c;
    // The password differs in case alone, so the refusal also shows that the comparison is exact.
    c.logonPassword = kChiefWrongCase;
    c.dlg->OnCommand(32795);
    EXPECT_FALSE(c.dlg->IsShutDown());
    c.logonPassword = kChiefPassword;
    c.dlg->OnCommand(32795);
    ASSERT_TRUE(c.dlg->IsShutDown());
    // Lines paused, then the site (whose lines post to the end) before the queue.
    const std::vector<std::string> tail(c.trace.end() - 2, c.trace.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"lines 4", "site deleted"}));
    EXPECT_EQ(c.dlg->GetEventQueue(), nullptr);
    EXPECT_EQ(c.dlg->result(), CHalvernDlg::RESULT_CANCEL);
    // The shutdown's own lines, in their order.
    std::vector<std::string> steps;
    // Collected in the order of the log, so the comparison below fails for a missing step, a
    // repeated one or a changed order.
    for (const std::string& line : log.Lines())
        for (const char* text : {"All controls destroyed", "All operational objects deleted", "Report storage engine deleted"})
            if (line.find(text) != std::string::npos)
                steps.push_back(text);
    EXPECT_EQ(steps, (std::vector<std::string>{"All controls destroyed", "All operational objects deleted",
                                               "Report storage engine deleted"}));
    // Neither password typed reaches the log.
    for (const std::string& line : log.Lines())
        for (const char* typed : {kChiefWrongCase, kChiefPassword})
            EXPECT_EQ(line.find(typed), std::string::npos) << line;
}

TEST(Console, ShutdownWhileLinesPost)
{
    CKxLogCapture::Silence();
    Console c({"ovra"}, false);
    // Three lines keep posting while the console closes. The test can fail by hanging or crashing
    // as well as by its expectation, if the lines were not ended before the queue.
    c.setup = [](fake::Site& s) { s.posters = 3; };
    ASSERT_TRUE(c.Start({"ovra"}));
    c.Tick();
    c.Tick();
    c.dlg->OnCommand(32795);
    EXPECT_TRUE(c.dlg->IsShutDown());
}

TEST(Console, FirstProtectedCommandCreatesTheSupervisor)
{
    CKxLogCapture::Silence();
    Console c;
    // The file does not exist, so this store starts without supervisors. It is given to the logon
    // dialog alone; the console's own store with chief in it is unchanged.
    CSupervisorStore empty(plat::JoinPath(c.dir.Path(), "none.dat"));
    empty.SetCost(crypto_pwhash_OPSLIMIT_MIN, crypto_pwhash_MEMLIMIT_MIN);
    c.dlg->GetLogonDlg()->SetSupervisors(&empty);
    int asked = 0;
    c.dlg->GetLogonDlg()->SetCreateRunner([&](std::string& n, std::string& p, std::string& r) {
        ++asked;
        n = "boss";
        p = "one";
        // On the first call the repeat is "two" against the password "one", so nothing is created
        // and the store stays empty. On the second they agree and boss is stored.
        r = asked == 1 ? "two" : "one"; // a first try that does not repeat the password
        return 1;
    });
    // Statistic opens its own dialog once the logon has succeeded; cancelling it keeps the test
    // from waiting there.
    c.dlg->SetModalHook([](const char*, QDialog*) { return 2; });
    c.dlg->OnCommand(32787); // Statistic
    EXPECT_TRUE(empty.IsEmpty());
    c.dlg->OnCommand(32787);
    EXPECT_EQ(empty.GetCount(), 1);
    // The check with the new password proves that the name and password were stored as given, not
    // merely that an entry was added.
    EXPECT_EQ(empty.Check("boss", "one"), 1);
    EXPECT_EQ(asked, 2);
}

TEST(Console, LayoutDefaultsHiddenPaneAndRestart)
{
    CKxLogCapture::Silence();
    std::string settingsPath;
    // A second folder, because the first console's folder is removed with it at the end of the
    // block, and its settings file has to survive for the restart.
    plat::TempDir keep;
    {
        Console c;
        QWidget* events = c.dlg->GetPane(PANE_EVENT_LIST);
        const int w = c.dlg->GetClient()->width(), h = c.dlg->GetClient()->height();
        // The layout is kept relative to the client area, so the expected pixels are worked out
        // from its present size and not written as numbers.
        EXPECT_EQ(events->geometry(), ToQRect(LayoutToPixels(kControlPanes[PANE_EVENT_LIST].layout, w, h)));
        EXPECT_TRUE(c.dlg->GetAction(32813)->isChecked());
        c.dlg->OnCommand(32813); // View / Events
        EXPECT_FALSE(events->isVisibleTo(c.dlg->GetClient()));
        EXPECT_FALSE(c.dlg->GetAction(32813)->isChecked());
        // Fly gives the sizing frames; Fix comes back at every start.
        c.dlg->OnCommand(32802);
        EXPECT_TRUE(c.dlg->GetInterfaceFly());
        c.dlg->OnCommand(32795);
        ASSERT_TRUE(c.dlg->IsShutDown());
        settingsPath = plat::JoinPath(keep.Path(), "registry.dat");
        std::vector<uint8_t> bytes;
        // The file is read after the shutdown, which stores the layout, and before the block ends
        // and removes it.
        ASSERT_TRUE(plat::ReadFile(plat::JoinPath(c.dir.Path(), "registry.dat"), bytes));
        ASSERT_TRUE(plat::WriteFileAtomic(settingsPath, bytes));
    }
    // This one is not started. It supplies the parts, while the dialog under test is built with
    // the saved settings path in place of its own.
    Console c({"ovra"}, false);
    CONSOLE_PARTS parts = c.Parts({"ovra"});
    parts.settingsPath = settingsPath;
    CHalvernDlg dlg(std::move(parts));
    ASSERT_TRUE(dlg.OnInitDialog());
    EXPECT_FALSE(dlg.GetPane(PANE_EVENT_LIST)->isVisibleTo(dlg.GetClient()));
    EXPECT_TRUE(dlg.GetPane(PANE_ZOOM_MAP)->isVisibleTo(dlg.GetClient()));
    EXPECT_FALSE(dlg.GetInterfaceFly());
    const int w = dlg.GetClient()->width(), h = dlg.GetClient()->height();
    EXPECT_EQ(dlg.GetPane(PANE_VIDEO_MAIN)->geometry(),
              ToQRect(LayoutToPixels(kControlPanes[PANE_VIDEO_MAIN].layout, w, h)));
    // Default shows every pane again.
    dlg.OnCommand(32806);
    EXPECT_TRUE(dlg.GetPane(PANE_EVENT_LIST)->isVisibleTo(dlg.GetClient()));
    EXPECT_EQ(c.messages, std::vector<std::string>{"Load default interface?"});
}

TEST(Console, RepairRestartsOnlyAfterTheWholeProgress)
{
    CKxLogCapture::Silence();
    // As the answer of the repair dialog, 2 means that the progress was cancelled and 1 that it
    // ran to its end.
    for (int progress : {2, 1}) {
        Console c;
        c.dlg->SetModalHook([progress](const char* name, QDialog*) { return std::string(name) == "repair" ? progress : 2; });
        c.dlg->OnSystemRepair();
        // Holds for both answers: the site is told to repair exactly once, even when the operator
        // then cancels the progress.
        EXPECT_EQ(std::count(c.trace.begin(), c.trace.end(), "repair"), 1);
        if (progress == 2) {
            EXPECT_FALSE(c.dlg->IsShutDown());
            EXPECT_FALSE(c.dlg->RestartRequested());
            // The repair's record is waiting in the queue and needs a pass to reach the list.
            // After a completed repair there is no such pass, as the console has already shut
            // down.
            c.Tick();
            ASSERT_EQ(c.dlg->GetEventWnd()->GetRowCount(), 1);
            EXPECT_EQ(std::string(GetEventText(c.dlg->GetEventWnd()->GetRow(0))), "Full system repair");
        } else {
            EXPECT_TRUE(c.dlg->IsShutDown());
            EXPECT_TRUE(c.dlg->RestartRequested());
        }
    }
}

TEST(Console, ExceptionInTheShutdownIsLoggedTheTeardownGoesOnAndTheEndIsAFailure)
{
    CKxLogCapture log(4);
    Console c({"ovra"}, false);
    c.setup = [](fake::Site& s) {
        // The pause of the lines is an early step of the shutdown. Throwing there while two lines
        // still post checks that the later steps, deleting the site and then the queue, are
        // reached all the same.
        s.throwOnPause = true;
        s.posters = 2;
    };
    ASSERT_TRUE(c.Start({"ovra"}));
    c.dlg->OnCommand(32795);
    EXPECT_TRUE(c.dlg->IsShutDown());
    EXPECT_TRUE(log.Has("CHalvernDlg::OnCancel", "exception"));
    EXPECT_EQ(c.trace.back(), "site deleted");
    EXPECT_EQ(c.dlg->GetEventQueue(), nullptr);
    // Different from the RESULT_CANCEL of an ordinary exit, so the caller can tell that the
    // shutdown went wrong although it was completed.
    EXPECT_EQ(c.dlg->result(), CHalvernDlg::RESULT_SHUTDOWN_FAILED);
}

// The application object over the real modal loop: a repair run to its end restarts
// the program with the arguments it was started with.
TEST(HalvernApp, RepairRestartsWithTheSameArguments)
{
    CKxLogCapture::Silence();
    // Serves as a source of parts and a temporary folder; the dialog is made by the factory given
    // to the application.
    Console c({"ovra"}, false);
    CHalvernApp app;
    CHalvernApp::OPTIONS o;
    o.args = {"ovra", "DEMO", "--x"};
    o.lockDir = c.dir.Path();
    std::vector<std::string> execed;
    // Stands where the process would be replaced. It keeps the arguments and returns, which a
    // successful exec does not do.
    o.exec = [&](const std::vector<std::string>& args) {
        execed = args;
        return 0;
    };
    const int status = app.InitInstance(o, [&] {
        auto dlg = std::make_unique<CHalvernDlg>(c.Parts(o.args));
        // Taken before the return moves the unique_ptr away. The timer's lambda holds this pointer
        // by value for the same reason, since dlg is gone when it runs.
        CHalvernDlg* d = dlg.get();
        // A zero timer fires once an event loop is running, so the repair begins inside the modal
        // loop. With d as its context the call is dropped if the dialog is deleted first.
        QTimer::singleShot(0, d, [d] {
            d->SetModalHook([](const char*, QDialog*) { return 1; });
            d->GetLogonDlg()->SetModalRunner([](CAutorizationDlg& l) {
                l.SupervisorEdit()->setText("chief");
                l.PasswordEdit()->setText(kChiefPassword);
                return 1;
            });
            d->OnSystemRepair();
        });
        return dlg;
    });
    EXPECT_TRUE(app.IsRestartRequested());
    EXPECT_EQ(execed, o.args);
    EXPECT_EQ(status, 1); // an exec that returns has failed
}

TEST(Console, RepairRefusedBySupervisorKeepsRunning)
{
    CKxLogCapture::Silence();
    Console c;
    // The repair dialog would be accepted, so the logon is the one thing that can stop the restart
    // here.
    c.logonCancel = true;
    c.dlg->SetModalHook([](const char*, QDialog*) { return 1; });
    c.dlg->OnSystemRepair();
    EXPECT_FALSE(c.dlg->IsShutDown());
    EXPECT_FALSE(c.dlg->RestartRequested());
}

TEST(Console, ToolbarButtonsComeInMenuOrder)
{
    CKxLogCapture::Silence();
    Console c;
    CToolBarDlg* bar = c.dlg->GetToolBar();
    ASSERT_EQ(bar->GetButtonCount(), 3);
    EXPECT_EQ(bar->GetButtonCommand(0), 32781);
    EXPECT_EQ(bar->GetButtonCommand(1), 32782);
    EXPECT_EQ(bar->GetButtonCommand(2), 32793);
    // A click is the menu's own command.
    c.site->Alarm(0);
    c.Tick();
    // The third button carries 32793, Mute, so the sound goes off although no menu was opened.
    bar->GetToolBar()->actions()[2]->trigger();
    EXPECT_FALSE(c.dlg->IsSoundOn());

    // A small menu with Report before Clear, the reverse of the console's own. The bar follows it,
    // which shows that the order comes from the menu and not from a fixed list of commands.
    QWidget parent;
    QMenuBar menu(&parent);
    QMenu* m = menu.addMenu("&Support");
    m->addAction("&Report")->setData(32782);
    m->addAction("&Clear")->setData(32781);
    CToolBarDlg two;
    ASSERT_TRUE(two.Create(&parent, &menu));
    ASSERT_EQ(two.GetButtonCount(), 2);
    EXPECT_EQ(two.GetButtonCommand(0), 32782);
}

TEST(Console, ToolbarButtonsAreSixtySixByThirtySixAndShowWhole)
{
    CKxLogCapture::Silence();
    Console c;
    CToolBarDlg* bar = c.dlg->GetToolBar();
    QToolBar* strip = bar->GetToolBar();
    ASSERT_EQ(strip->actions().size(), 3);
    // Three buttons of 66 and 6 pixels beside them make the strip 204 wide.
    EXPECT_EQ(strip->size(), QSize(3 * 66 + 6, 36));
    int right = -1;
    for (QAction* a : strip->actions()) {
        QWidget* button = strip->widgetForAction(a);
        ASSERT_NE(button, nullptr);
        EXPECT_EQ(button->size(), QSize(66, 36)) << a->text().toStdString();
        EXPECT_TRUE(strip->rect().contains(button->geometry())) << a->text().toStdString();
        // QRect's right is the last column inside, so a button at x 3 and 66 wide ends at 68 and
        // its neighbour may start at 69. The starting value of -1 lets the first button stand at
        // 0.
        EXPECT_GE(button->x(), right); // side by side
        right = button->geometry().right();
    }
    // Leaves a picture in the working folder for looking at; its result is not checked.
    strip->grab().save("toolbar.png");
}

TEST(Console, MenuBarAndMenusDrawInOneFamily)
{
    CKxLogCapture::Silence();
    Console c;
    auto* bar = c.dlg->findChild<QMenuBar*>();
    ASSERT_NE(bar, nullptr);
    ASSERT_FALSE(bar->actions().isEmpty());
    QMenu* menu = bar->actions()[0]->menu();
    ASSERT_NE(menu, nullptr);
    // QFontInfo tells which font was really found for the request. Comparing the requested names
    // would pass even with the family missing and another one drawn.
    EXPECT_EQ(QFontInfo(bar->font()).family(), QFontInfo(menu->font()).family());
    EXPECT_EQ(QFontInfo(menu->font()).family(), QStringLiteral("DejaVu Sans"));
    // The console font, a small bold fixed pitch, stays the dialog's own.
    EXPECT_EQ(QFontInfo(c.dlg->font()).family(), QStringLiteral("DejaVu Sans Mono"));
    bar->grab().save("menu_bar.png");
}

TEST(PaneFrames, EdgesAndDrags)
{
    // The point 2 from the left is on that edge. At 97 of 100 both ways it is on two edges at
    // once, and the corner is the combination of their flags.
    EXPECT_EQ(CPaneFrames::EdgesAt(QPoint(2, 50), 100, 100), CPaneFrames::EDGE_LEFT);
    EXPECT_EQ(CPaneFrames::EdgesAt(QPoint(97, 97), 100, 100), CPaneFrames::EDGE_RIGHT | CPaneFrames::EDGE_BOTTOM);
    EXPECT_EQ(CPaneFrames::EdgesAt(QPoint(50, 50), 100, 100), 0);
    const QRect r(100, 100, 200, 100);
    const QSize min(150, 80);
    // The right edge takes the horizontal part of the drag alone: 200 + 30 gives 230, and the 9
    // downwards is ignored.
    EXPECT_EQ(CPaneFrames::Drag(r, CPaneFrames::EDGE_RIGHT, QPoint(30, 9), min), QRect(100, 100, 230, 100));
    // The left edge stops at the hosted width.
    EXPECT_EQ(CPaneFrames::Drag(r, CPaneFrames::EDGE_LEFT, QPoint(90, 0), min), QRect(150, 100, 150, 100));
    // Moving outwards changes position and size together: the left goes from 100 to 90 and the
    // width to 210, the top from 100 to 80 and the height to 120.
    EXPECT_EQ(CPaneFrames::Drag(r, CPaneFrames::EDGE_TOP | CPaneFrames::EDGE_LEFT, QPoint(-10, -20), min),
              QRect(90, 80, 210, 120));
    // The height would be 50 and is held at 80. The top does not move, since the bottom is the
    // edge being dragged.
    EXPECT_EQ(CPaneFrames::Drag(r, CPaneFrames::EDGE_BOTTOM, QPoint(0, -50), min), QRect(100, 100, 200, 80));
}

TEST(Console, FlyModeDragsAPaneEdgeFixDoesNot)
{
    CKxLogCapture::Silence();
    Console c;
    QWidget* pane = c.dlg->GetPane(PANE_EVENT_LIST);
    const QRect before = pane->geometry();
    // Two pixels inside the right edge and at half height, so that no corner is caught and the
    // width alone can change.
    const QPoint edge(pane->width() - 2, pane->height() / 2);
    auto drag = [&] {
        QTest::mousePress(pane, Qt::LeftButton, Qt::NoModifier, edge);
        // Built by hand to say that the left button is held during the move. A move event has no
        // button of its own, hence NoButton, and the held one is in the set of buttons.
        QMouseEvent move(QEvent::MouseMove, QPointF(edge + QPoint(40, 0)),
                         QPointF(pane->mapToGlobal(edge + QPoint(40, 0))), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(pane, &move);
        QTest::mouseRelease(pane, Qt::LeftButton, Qt::NoModifier, edge + QPoint(40, 0));
    };
    // In the Fix mode of a fresh start the same drag must change nothing. That also keeps edge
    // valid for the second drag, as the pane still has its first size.
    drag();
    EXPECT_EQ(pane->geometry(), before);
    c.dlg->OnCommand(32802);
    drag();
    EXPECT_EQ(pane->geometry().width(), before.width() + 40);
    EXPECT_EQ(pane->geometry().left(), before.left());
    // What the operator left is stored at the shutdown.
    c.dlg->OnCommand(32795);
    // Opened after the shutdown has written the file, through a settings object of its own, so the
    // test reads what a restart would read.
    CSettings s(plat::JoinPath(c.dir.Path(), "registry.dat"));
    ASSERT_TRUE(s.Create(settings::kKeyName));
    CONTROL_LAYOUT l[kControlPaneCount];
    LoadLayout(s, l);
    EXPECT_GT(l[PANE_EVENT_LIST].right, kControlPanes[PANE_EVENT_LIST].layout.right);
}

TEST(PanelWnd, CentresItsWindowAndIsNeverSmaller)
{
    // Half of 401 - 300 is 50.5 and gives 50.
    EXPECT_EQ(CPanelWnd::CenterOffset(401, 200, 300, 150).x, 50);
    EXPECT_EQ(CPanelWnd::CenterOffset(401, 200, 300, 150).y, 25);
    // A window larger than the panel gets a negative offset, and half of -201 is rounded down to
    // -101. Plain integer division would give -100, so the rounding is the same on both sides of
    // zero.
    EXPECT_EQ(CPanelWnd::CenterOffset(100, 100, 301, 100).x, -101);
    QWidget parent;
    CPanelWnd panel;
    ASSERT_TRUE(panel.Create(&parent, 0, 0, 500, 300));
    EXPECT_FALSE(panel.AttachCentered(nullptr));
    auto* hosted = new QWidget;
    hosted->resize(300, 150);
    ASSERT_TRUE(panel.AttachCentered(hosted));
    // The centring is measured in the contents rectangle, inside the panel's frame, so its left
    // and top have to be added to the expected position.
    const QRect c = panel.contentsRect();
    EXPECT_EQ(hosted->pos(), QPoint(c.left() + (c.width() - 300) / 2, c.top() + (c.height() - 150) / 2));
    // Qt holds a resize to the widget's minimum size, so asking for 100 by 100 leaves at least the
    // hosted 300 by 150.
    panel.resize(100, 100);
    EXPECT_GE(panel.width(), 300);
    EXPECT_GE(panel.height(), 150);
}

// ---- logon ----

namespace {

// The logon dialog by itself, without the console around it. The clock, queue, site and store are
// declared before dlg because it keeps using them, and so they are destroyed after it.
struct Logon
{
    plat::TempDir dir;
    plat::FakeClock clock;
    CEventQueue queue{100};
    fake::Site site;
    CSupervisorStore store{plat::JoinPath(dir.Path(), kSupervisorFileName)};
    CAutorizationDlg dlg{nullptr, &clock};
    std::string sup, pw, newLogon, oldLogon;
    int result = 1;
    bool supervisorVisible = false, operatorVisible = false, presentEnabled = true;

    Logon()
    {
        store.SetCost(crypto_pwhash_OPSLIMIT_MIN, crypto_pwhash_MEMLIMIT_MIN);
        store.SetFailureDelay([] {});
        store.Set("chief", kChiefPassword);
        dlg.SetSensorArray(&site);
        dlg.SetEventQueue(&queue);
        dlg.SetSupervisors(&store);
        // Notes how the dialog was prepared, fills in all four fields and returns result. The
        // groups are asked with isHidden because the dialog is not on screen here, and isVisible
        // would be false for both.
        dlg.SetModalRunner([this](CAutorizationDlg& d) {
            supervisorVisible = !d.SupervisorGroup()->isHidden();
            operatorVisible = !d.OperatorGroup()->isHidden();
            presentEnabled = d.PresentBox()->isEnabled();
            EXPECT_EQ(d.PasswordEdit()->echoMode(), QLineEdit::Password);
            d.SupervisorEdit()->setText(QString::fromStdString(sup));
            d.PasswordEdit()->setText(QString::fromStdString(pw));
            d.NewLogonEdit()->setText(QString::fromStdString(newLogon));
            d.OldLogonEdit()->setText(QString::fromStdString(oldLogon));
            return result;
        });
    }
    // Empties the queue as it reads, so a second call returns just the records posted since the
    // first.
    std::vector<std::string> Posted()
    {
        std::vector<std::string> out;
        EVENT ev;
        while (queue.Pop(&ev)) {
            EXPECT_EQ(ev.kind, EVENT_LOGON);
            EXPECT_EQ(ev.color, 0xFFFFFFu);
            out.emplace_back(GetEventText(ev));
        }
        return out;
    }
};

} // namespace

TEST(Logon, SupervisorTable)
{
    CKxLogCapture::Silence();
    struct Case
    {
        const char* sup;
        const char* pw;
        int dialog;
        int result;
    };
    // The last column is Logon's own answer: 1 accepted, 2 cancelled, 4 refused. A wrong case in
    // the name is refused like one in the password, and cancelling gives 2 although the fields
    // were right. The pair setup and file is refused because this site has no supervisor of its
    // own.
    const Case cases[] = {
        {"chief", kChiefPassword, 1, 1}, {"chief", kChiefWrongCase, 1, 4}, {"CHIEF", kChiefPassword, 1, 4},
        {"", "", 1, 4}, {"chief", kChiefPassword, 2, 2}, {"setup", "file", 1, 4},
    };
    for (const Case& c : cases) {
        Logon l;
        l.sup = c.sup;
        l.pw = c.pw;
        l.result = c.dialog;
        EXPECT_EQ(l.dlg.Logon(TRUE, FALSE, FALSE), c.result) << c.sup << "/" << c.pw;
        EXPECT_TRUE(l.supervisorVisible);
        EXPECT_FALSE(l.operatorVisible);
        EXPECT_FALSE(l.presentEnabled);
        // The password is gone from its field after each outcome, accepted, refused or cancelled.
        EXPECT_TRUE(l.dlg.PasswordEdit()->text().isEmpty());
    }
}

TEST(Logon, SetupFileSupervisorIsAcceptedExactly)
{
    CKxLogCapture::Silence();
    Logon l;
    l.site.setupSupervisor = true;
    l.sup = "setup";
    l.pw = "file";
    EXPECT_EQ(l.dlg.Logon(TRUE, FALSE, FALSE), 1);
    // The supervisor from the setup file is compared by case as well, like those in the store.
    l.pw = "FILE";
    EXPECT_EQ(l.dlg.Logon(TRUE, FALSE, FALSE), 4);
}

TEST(Logon, SameSupervisorTwiceIsRecordedOnce)
{
    CKxLogCapture::Silence();
    Logon l;
    l.sup = "chief";
    l.pw = kChiefPassword;
    EXPECT_EQ(l.dlg.Logon(TRUE, FALSE, FALSE), 1);
    EXPECT_EQ(l.dlg.Logon(TRUE, FALSE, FALSE), 1);
    // Both logons are accepted, but the second changes nothing and posts no record.
    EXPECT_EQ(l.Posted(), std::vector<std::string>{"supervisor \"chief\""});
}

TEST(Logon, OperatorChanges)
{
    CKxLogCapture::Silence();
    Logon l;
    l.newLogon = "anna";
    l.oldLogon = "nobody";
    EXPECT_EQ(l.dlg.Logon(FALSE, TRUE, TRUE), 4); // the first change needs an empty old logon
    EXPECT_FALSE(l.supervisorVisible);
    EXPECT_TRUE(l.operatorVisible);
    l.oldLogon = "";
    EXPECT_EQ(l.dlg.Logon(FALSE, TRUE, TRUE), 1);
    EXPECT_EQ(l.dlg.GetOperator(), "anna");
    l.oldLogon = "anna";
    EXPECT_EQ(l.dlg.Logon(FALSE, TRUE, TRUE), 1); // the same again: no record
    l.newLogon = "bert";
    l.oldLogon = "Anna";
    EXPECT_EQ(l.dlg.Logon(FALSE, TRUE, TRUE), 4); // exact comparison
    l.oldLogon = "anna";
    EXPECT_EQ(l.dlg.Logon(FALSE, TRUE, TRUE), 1);
    EXPECT_EQ(l.Posted(), (std::vector<std::string>{"system operator \"anna\"", "system operator \"bert\""}));
    // Nothing is asked for, so the answer is 1 even though the old logon still says anna and the
    // operator is bert by now.
    EXPECT_EQ(l.dlg.Logon(FALSE, FALSE, FALSE), 1);
}

TEST(Logon, EachOpeningIsEmptyWithTheCaretInTheNameField)
{
    CKxLogCapture::Silence();
    // Where the operator left the focus the last time: the password field, or Cancel.
    enum Left { PASSWORD, CANCEL };
    for (Left left : {PASSWORD, CANCEL}) {
        Logon l;
        // Without a runner the dialog opens its real modal loop, which is needed here because the
        // focus is under test.
        l.dlg.SetModalRunner(nullptr);
        int seen = 0;
        AnswerModal<CAutorizationDlg>(
            [&](CAutorizationDlg& d) {
                // Until the window is active QApplication has no focus widget to return, and the
                // keys below would go to a null pointer.
                EXPECT_TRUE(QTest::qWaitForWindowActive(&d, kit::kEventuallyMs));
                QTest::keyClicks(QApplication::focusWidget(), "chief");
                QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
                QTest::keyClicks(QApplication::focusWidget(), "p");
                if (left == CANCEL) {
                    QPushButton* cancel = d.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Cancel);
                    // Closes from the Cancel button to leave the focus there. The other branch
                    // leaves it in the password field, and the next opening must undo both.
                    cancel->setFocus();
                    QTest::keyClick(cancel, Qt::Key_Space);
                } else {
                    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
                }
            },
            &seen);
        EXPECT_EQ(l.dlg.Logon(TRUE, FALSE, FALSE), 2);
        // The next opening, typed straight away: name, Tab, password, Enter.
        QString name, password;
        AnswerModal<CAutorizationDlg>(
            [&](CAutorizationDlg& d) {
                EXPECT_TRUE(QTest::qWaitForWindowActive(&d, kit::kEventuallyMs));
                name = d.SupervisorEdit()->text();
                password = d.PasswordEdit()->text();
                EXPECT_EQ(QApplication::focusWidget(), d.SupervisorEdit()) << left;
                QTest::keyClicks(QApplication::focusWidget(), "chief");
                QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
                QTest::keyClicks(QApplication::focusWidget(), kChiefPassword);
                QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
            },
            &seen);
        EXPECT_EQ(l.dlg.Logon(TRUE, FALSE, FALSE), 1) << left;
        // The counter is shared by the openings, so 2 means that each of the two answers was
        // really used.
        EXPECT_EQ(seen, 2);
        EXPECT_TRUE(name.isEmpty());
        EXPECT_TRUE(password.isEmpty());
        // Change system operator: the caret stands in the new logon.
        AnswerModal<CAutorizationDlg>(
            [&](CAutorizationDlg& d) {
                EXPECT_TRUE(QTest::qWaitForWindowActive(&d, kit::kEventuallyMs));
                EXPECT_EQ(QApplication::focusWidget(), d.NewLogonEdit()) << left;
                QTest::keyClicks(QApplication::focusWidget(), "anna");
                QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
            },
            &seen);
        EXPECT_EQ(l.dlg.Logon(FALSE, TRUE, TRUE), 1) << left;
        EXPECT_EQ(l.dlg.GetOperator(), "anna");
    }
}

TEST(Logon, LongOperatorNamesAreKeptWholeAndTheRecordCutsAt64)
{
    CKxLogCapture::Silence();
    // 46 characters fill the record's 64 exactly; 60 are cut in the record only.
    for (size_t length : {31u, 32u, 46u, 60u}) {
        Logon l;
        // The last letter differs from the rest, so a name that lost its end cannot be taken for
        // the whole one.
        l.newLogon = std::string(length - 1, 'n') + "e";
        EXPECT_EQ(l.dlg.Logon(FALSE, TRUE, TRUE), 1) << length;
        EXPECT_EQ(l.dlg.GetOperator(), l.newLogon);
        const std::string text = "system operator \"" + l.newLogon + "\"";
        // The text around the name is 18 characters long. A name of 46 gives exactly 64, while one
        // of 60 gives 78 and its record loses the last 14.
        EXPECT_EQ(l.Posted(), std::vector<std::string>{text.substr(0, 64)}) << length;
        // The next change is made with the whole old name.
        l.oldLogon = l.newLogon;
        l.newLogon = "bert";
        // Accepted only if the operator was kept uncut, since the old name is compared exactly.
        EXPECT_EQ(l.dlg.Logon(FALSE, TRUE, TRUE), 1) << length;
    }
}

TEST(Logon, ClosesItselfAfterAMinute)
{
    CKxLogCapture::Silence();
    Logon l;
    l.dlg.SetModalRunner(nullptr);
    // Queued before Logon blocks, and run by the modal loop that Logon opens.
    QTimer::singleShot(0, [&] {
        l.clock.Advance(59000);
        l.dlg.OnTimer();
        EXPECT_TRUE(l.dlg.isVisible());
        // Brings the total to 60001 ms, just past the minute, after the dialog was still open at
        // 59000. Closing by itself gives the same 2 as a cancel and posts no record.
        l.clock.Advance(1001);
        l.dlg.OnTimer();
    });
    EXPECT_EQ(l.dlg.Logon(TRUE, FALSE, FALSE), 2);
    EXPECT_TRUE(l.Posted().empty());
}

namespace {

// A console over a real site of two KXS sensors whose bus port is missing, in a folder
// of its own (the schedule file is the working folder's), on a fake clock.
struct ScheduledConsole
{
    plat::TempDir dir;
    std::string oldCwd;
    plat::FakeClock clock;
    CSupervisorStore supervisors{plat::JoinPath(dir.Path(), kSupervisorFileName)};
    std::unique_ptr<CHalvernDlg> dlg;

    // Moves into the temporary folder first, since the schedule is read from the working folder.
    // COM1 is mapped to a path that does not exist, so the port cannot be opened and the sensors
    // time out.
    ScheduledConsole()
    {
        char cwd[4096];
        oldCwd = ::getcwd(cwd, sizeof cwd) ? cwd : ".";
        EXPECT_EQ(::chdir(dir.Path().c_str()), 0);
        supervisors.SetCost(crypto_pwhash_OPSLIMIT_MIN, crypto_pwhash_MEMLIMIT_MIN);
        supervisors.Set("chief", kChiefPassword);
        std::string error;
        const std::string ports =
            kit::WritePtySite(kit::kTwoKxsPtySite, dir.Path(), {{"COM1", plat::JoinPath(dir.Path(), "no-such-tty")}}, error);
        EXPECT_FALSE(ports.empty()) << error;
        KxSetPortMapFile(ports);
    }
    ~ScheduledConsole()
    {
        // The dialog goes first, while its folder and port map are still in place. The working
        // folder must be left before the dir member is destroyed, because that removes it.
        dlg.reset();
        KxSetPortMapFile(std::string());
        (void)!::chdir(oldCwd.c_str());
    }
    // Can be called again for a restart. The old dialog is destroyed before the clock is set, so
    // it does not see the jump in time and has finished with the files that the new one opens.
    bool Start(const SYSTEMTIME& at)
    {
        dlg.reset();
        clock.SetLocalTime(at);
        CONSOLE_PARTS parts;
        parts.args = {"ovra"};
        parts.settingsPath = plat::JoinPath(dir.Path(), "registry.dat");
        parts.reportFolder = plat::JoinPath(dir.Path(), "REPORT");
        parts.supervisors = &supervisors;
        parts.clock = &clock;
        parts.makeSite = [] { return std::make_unique<CConsoleSite>(); };
        parts.makeSirenSink = [] { return std::make_unique<fake::Sink>(); };
        parts.messageBox = [](const std::string&, const std::string&, int) { return 1; };
        dlg = std::make_unique<CHalvernDlg>(std::move(parts));
        return dlg->OnInitDialog();
    }
    void Tick() { dlg->OnTimer(CHalvernDlg::TIMER_PANES); }
    // Pixels of the hidden zone's "on" picture in the pane's toggle as it is drawn.
    int OnPixels(int zone) const
    {
        CPropertyKXSWnd* pane = dlg->GetPropertyFrame()->KxsPane();
        const QImage shown = pane->Button(zone)->grab().toImage();
        // The colour is taken from the corner of the icon drawn at 4 by 4, and the pixels of the
        // grabbed button with exactly this colour are counted. The test thus sees what is painted
        // and not just the button's state.
        const QRgb on = CPropertyKXSWnd::ZoneIcon(zone, true).pixmap(QSize(4, 4)).toImage().pixel(0, 0);
        int n = 0;
        for (int y = 0; y < shown.height(); ++y)
            for (int x = 0; x < shown.width(); ++x)
                n += shown.pixel(x, y) == on;
        return n;
    }
};

} // namespace

// The schedule switches hidden zone 1 of the sensor on screen: its pane shows the switch
// at the same tick. A restart after the next day's 20:00 keeps the zone on.
TEST(ConsoleSchedule, ThePaneShowsAScheduledSwitchAtOnceAndARestartKeepsIt)
{
    CKxLogCapture log(0);
    ScheduledConsole c;
    {
        // The schedule is saved before the console starts, which then reads it. It uses the fake
        // clock, as the console will.
        CMaskSchedule plan(CMaskSchedule::kFileName, &c.clock);
        plan.Init(nullptr);
        MASK_ENTRY e;
        e.sensorIndex = 0;
        e.sensorName = "S1";
        e.hour = 6; // every day zone 1 off at 06:00, on at 20:00
        // Bit 0 is hidden zone 1. The other zones are not in the mask, so the switch must leave
        // them as they are.
        e.apply = 0x01;
        ASSERT_TRUE(plan.Add(e));
        // The same entry is used again with another hour and the zone's bit set in state; the copy
        // added before keeps 06:00 and off.
        e.hour = 20;
        e.state = 0x01;
        ASSERT_TRUE(plan.Add(e));
        ASSERT_EQ(plan.SaveFile(), 1);
    }
    ASSERT_TRUE(c.Start(kit::At(2026, 3, 2, 19, 59, 50)));
    c.dlg->show();
    // The sensors' timeouts (no port) have taken the screen; the operator picks S1.
    c.Tick();
    c.Tick();
    c.dlg->OnWMSensorShow(0);
    ASSERT_EQ(c.dlg->GetPropertyFrame()->GetSelected(), c.dlg->GetSite()->GetSensor(0));
    CPropertyKXSWnd* pane = c.dlg->GetPropertyFrame()->KxsPane();
    ASSERT_TRUE(pane->isVisible());
    EXPECT_FALSE(pane->Button(0)->isChecked());
    EXPECT_EQ(c.OnPixels(0), 0);

    // From 19:59:50 these ten seconds lead to exactly 20:00:00, and a single tick has to make the
    // switch and repaint the pane.
    c.clock.Advance(10000);
    c.Tick();
    // The selection must not have moved, otherwise the pane would be showing another sensor and
    // the checks below would say nothing about S1.
    ASSERT_EQ(c.dlg->GetPropertyFrame()->GetSelected(), c.dlg->GetSite()->GetSensor(0));
    EXPECT_TRUE(pane->Button(0)->isChecked());
    EXPECT_GT(c.OnPixels(0), 100);
    // Zone 2 is not in the schedule's mask and stays off.
    EXPECT_FALSE(pane->Button(1)->isChecked());
    EXPECT_TRUE(log.Has("CMaskSchedule::MaskSwitch", "S1 hidden zone 1 on, scheduled 20:00"));

    // Down over the next 20:00, started again at 20:08.
    ASSERT_TRUE(c.Start(kit::At(2026, 3, 3, 20, 8)));
    c.dlg->show();
    c.Tick();
    c.Tick();
    c.dlg->OnWMSensorShow(0);
    ASSERT_EQ(c.dlg->GetPropertyFrame()->GetSelected(), c.dlg->GetSite()->GetSensor(0));
    // The pane has to be fetched again, as the earlier pointer belongs to the dialog that Start
    // destroyed.
    pane = c.dlg->GetPropertyFrame()->KxsPane();
    EXPECT_TRUE(pane->Button(0)->isChecked());
    EXPECT_GT(c.OnPixels(0), 100);
    // The log tells a switch made late from one made on time: the switch missed by eight minutes
    // is named with the moment it was due.
    EXPECT_TRUE(log.Has("CMaskSchedule::MaskSwitch",
                        "S1 hidden zone 1 on, caught up at the start from the switch due 2026-03-03 20:00"));
}

namespace {

// What the pump stores, by sensor index; every other output is dropped.
class StoreCount : public IPumpOutputs
{
public:
    std::map<int, int> stored;
    void ListEvent(const EVENT&) override {}
    void RepaintMaps() override {}
    BOOL WriteEvent(EVENT& ev) override
    {
        if (ev.kind == EVENT_SENSOR_SECURE || ev.kind == EVENT_SENSOR_TIMEOUT)
            ++stored[ev.index];
        return TRUE;
    }
    void Capture(const CAPTURE_REQUEST&) override {}
    void CaptureDone(void*, std::unique_ptr<CEventPicture>&) override {}
    void ShowSensor(int) override {}
    void AlarmOn() override {}
    void SetExternal(BOOL) override {}
};

// A generated site of TQM sensors in the folder, each posting its first state at its
// first check; the setup file's path.
std::string WriteTqmSite(const std::string& folder, int sensors)
{
    setupwriter::GENERATED_SITE g;
    g.sensors = sensors;
    g.lines = 2;
    g.kinds = {setupwriter::SensorKind::TQM};
    std::string ini, error;
    setupwriter::SiteDescription site;
    const std::string setup = plat::JoinPath(folder, "setup.kxs");
    // Text, site and file are made in turn, and the first step that fails skips the rest and
    // leaves its reason in error for the message.
    EXPECT_TRUE(setupwriter::GenerateSiteText(g, ini, error) && setupwriter::BuildSiteFromText(ini, folder, site, error) &&
                setupwriter::WriteSite(site, setup, error))
        << error;
    return setup;
}

} // namespace

// The first pass of a site with more sensors than the event queue holds records (a
// 10 000-sensor site and its queue of 10 000, at a smaller scale): every sensor's first
// state is stored, as the pump takes the queue in while the checks run. The same checks
// without the pump drop records, and the drop is logged at the default level.
TEST(ConsoleStart, TheFirstPassOfASiteLargerThanTheQueueLosesNothing)
{
    constexpr int kSensors = 300;
    constexpr int kQueue = 64;
    CKxLogCapture log(0);
    plat::TempDir dir;
    const std::string setup = WriteTqmSite(dir.Path(), kSensors);
    {
        CEventQueue queue(kQueue);
        CConsoleSite site;
        site.SetEventQueue(&queue);
        ASSERT_EQ(site.Load(setup, 0, nullptr, 1), 1);
        ASSERT_EQ(site.GetSensorCount(), kSensors);
        site.ActivateLines(IConsoleSite::ROLE_HOST);
        StoreCount out;
        CEventPump pump(queue, site, out);
        // The site gets the pump's drain and calls it during its checks. Without that, 300 first
        // states would meet a queue of 64 before anything was taken out.
        pump.Run([&](const CEventPump::Drain& drain) { site.CheckSensors(drain); });
        for (int i = 0; i < kSensors; ++i)
            EXPECT_EQ(out.stored[i], 1) << "sensor " << i;
        EXPECT_EQ(queue.GetLost(), 0);
        EXPECT_FALSE(log.Has("Overflow"));
        // The lines are stopped while the queue and the site both still exist.
        site.ActivateLines(IConsoleSite::ROLE_PAUSE);
    }
    CEventQueue queue(kQueue);
    CConsoleSite site;
    site.SetEventQueue(&queue);
    ASSERT_EQ(site.Load(setup, 0, nullptr, 1), 1);
    // Worked out before the checks, because loading may already have queued records. The queue
    // holds one fewer than its size, 63, so starting empty the loss would be 300 - 63 = 237.
    const int lost = queue.GetCount() + kSensors - (kQueue - 1);
    // An empty drain: nothing is taken out during the checks, so the queue fills up and the rest
    // is dropped.
    site.CheckSensors({});
    EXPECT_EQ(queue.GetCount(), kQueue - 1);
    EXPECT_TRUE(log.Has("CEventQueue::Push", "Overflow (more then 63 items)"));
    EVENT ev;
    // Makes room again. The number of lost records is logged by the next Post that fits, so
    // without this the line expected below would not appear.
    while (queue.Pop(&ev)) {
    }
    queue.Post(EVENT_LOGON, 0, 0, 0, 0);
    EXPECT_TRUE(log.Has("CEventQueue::Post", "Overflow, lost " + std::to_string(lost) + " items"));
}

int main(int argc, char** argv)
{
    // Must exist before any font or widget is used. It also takes Qt's own options out of the
    // arguments before GoogleTest looks at them.
    QApplication app(argc, argv);
    // The font tests expect these faces to be found by name.
    KxInstallFontFaces(); // as the console does at start
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
