// The console on a real X server (Xvfb) with real timers: the bundled demo site in demo
// mode, and a site whose KXS sensor is a simulator on a pty. Screenshots go to the test's
// build folder. Waits are bounded by deadlines on the event loop, never fixed sleeps.
#include "console/alert/AlarmSounder.h"
#include "console/alert/AlsaAlarmSink.h"
#include "console/app/AutorizationDlg.h"
#include "console/app/ConsoleSiteArray.h"
#include "console/app/HalvernDlg.h"
#include "console/app/SiteFactory.h"
#include "console/app/tests/ChiefSupervisor.h"
#include "console/app/tests/ModalAnswer.h"
#include "console/dialogs/ResetDlg.h"
#include "console/dialogs/SmallDlgs.h"
#include "console/dialogs/StatisticDlg.h"
#include "console/panes/PropertySensorWnd.h"
#include "console/shell/Supervisor.h"
#include "console/ui/EventWnd.h"
#include "video/wnd/VideoWnd.h"
#include "core/base/KxLogCapture.h"
#include "core/base/KxLogger.h"
#include "core/net/KxConnection.h"
#include "map/KxUIMapWholeWnd.h"
#include "platform/Clock.h"
#include "platform/Files.h"
#include "platform/Ini.h"
#include "site/array/SensorArray.h"
#include "site/sensors/Sensor.h"
#include "tests/kit/EventLoopWait.h"
#include "tests/kit/PtyPair.h"
#include "tests/kit/PtySite.h"
#include "tests/kit/SimHarness.h"
#include "drivers/kxs/KxKxsWire.h"
#include "report/ReportStore.h"
#include "tools/sim/bus/SimMdBus.h"
#include "tools/sim/kxs/SimKxsSensor.h"
#include "core/gui/KxFonts.h"
#include "tests/kit/Waits.h"

#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFontMetrics>
#include <QHeaderView>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QTableWidget>
#include <QEventLoop>
#include <QTimer>
#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

#include <sodium.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <vector>

KX_BUILD_STAMP();

namespace {

using kit::RunUntil;

bool CopyFile(const std::string& from, const std::string& to)
{
    std::vector<uint8_t> bytes;
    return plat::ReadFile(from, bytes) && plat::WriteFileAtomic(to, bytes);
}

int AlarmRow(CEventWnd* list)
{
    for (int i = 0; i < list->GetRowCount(); ++i)
        if (list->GetRow(i).kind == EVENT_SENSOR_ALARM)
            return i;
    return -1;
}

int RowWithText(CEventWnd* list, const std::string& text)
{
    for (int i = 0; i < list->GetRowCount(); ++i)
        if (GetEventText(list->GetRow(i)) == text)
            return i;
    return -1;
}

// The whole screen, so a dialog shows over the console.
void ScreenShot(const char* name)
{
    // The last changes painted and sent to the X server before it is read back.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    const QString path = QString(OVRA_SHOT_DIR) + "/" + name;
    EXPECT_TRUE(QGuiApplication::primaryScreen()->grabWindow(0).save(path)) << path.toStdString();
}

// A key pressed on the console, which has the focus back once a dialog closed (there is
// no window manager here to give it back).
void PressKey(QWidget* console, Qt::Key key)
{
    console->activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(console, kit::kEventuallyMs));
    QTest::keyClick(console, key);
}

// A logon typed at the keyboard where the dialog puts the caret: the name, then Tab and
// the password when one is asked, then Enter.
void TypeLogon(CAutorizationDlg& d, const char* name, const char* password)
{
    QTest::keyClicks(d.focusWidget(), name);
    if (password) {
        QTest::keyClick(d.focusWidget(), Qt::Key_Tab);
        QTest::keyClicks(d.focusWidget(), password);
    }
    QTest::keyClick(d.focusWidget(), Qt::Key_Return);
}

// A console in a folder of its own: settings, report store, supervisor, schedule.
struct XConsole
{
    plat::TempDir dir;
    std::string oldCwd;
    CSupervisorStore supervisors{plat::JoinPath(dir.Path(), kSupervisorFileName)};
    std::unique_ptr<CHalvernDlg> dlg;
    std::vector<std::string> messages;

    XConsole()
    {
        char cwd[4096];
        oldCwd = ::getcwd(cwd, sizeof cwd) ? cwd : ".";
        EXPECT_EQ(::chdir(dir.Path().c_str()), 0);
        supervisors.SetCost(crypto_pwhash_OPSLIMIT_MIN, crypto_pwhash_MEMLIMIT_MIN);
        supervisors.Set("chief", kChiefPassword);
    }
    ~XConsole()
    {
        dlg.reset();
        (void)!::chdir(oldCwd.c_str());
    }
    CONSOLE_PARTS Parts(std::vector<std::string> args)
    {
        CONSOLE_PARTS parts;
        parts.args = std::move(args);
        parts.settingsPath = plat::JoinPath(dir.Path(), "registry.dat");
        parts.reportFolder = plat::JoinPath(dir.Path(), "REPORT");
        parts.supervisors = &supervisors;
        parts.makeSite = [] { return std::make_unique<CConsoleSite>(); };
        parts.makeVideo = MakeConsoleVideo;
        parts.makeSirenSink = [] { return std::make_unique<CAlsaAlarmSink>("null"); };
        parts.messageBox = [this](const std::string& text, const std::string&, int) {
            messages.push_back(text);
            return 1;
        };
        return parts;
    }
    void WriteAlarmOutput(const std::string& port)
    {
        CSettings s(plat::JoinPath(dir.Path(), "registry.dat"));
        ASSERT_TRUE(s.Create(settings::kKeyName));
        SETTINGS_DATA data;
        data.alarmEnabled = TRUE;
        std::snprintf(data.alarmPort, sizeof data.alarmPort, "%s", port.c_str());
        data.alarmRts = TRUE;
        ASSERT_TRUE(s.WriteSettings(data));
    }
    void Start(CONSOLE_PARTS parts)
    {
        dlg = std::make_unique<CHalvernDlg>(std::move(parts));
        ASSERT_TRUE(dlg->OnInitDialog());
        dlg->GetLogonDlg()->SetModalRunner([](CAutorizationDlg& d) {
            d.SupervisorEdit()->setText("chief");
            d.PasswordEdit()->setText(kChiefPassword);
            return 1;
        });
        dlg->showFullScreen();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(dlg.get(), kit::kEventuallyMs));
    }
    void Shot(const char* name)
    {
        const QString path = QString(OVRA_SHOT_DIR) + "/" + name;
        EXPECT_TRUE(dlg->grab().save(path)) << path.toStdString();
    }
};

} // namespace

namespace {

// F7 and F11 with the logon typed as an operator would: a new operator, then the
// supervisor for the statistics, which show each demo line's rate.
void TypedLogonsAndTheStatistics(XConsole& c, const CKxLogCapture& log)
{
    CHalvernDlg& dlg = *c.dlg;
    dlg.GetLogonDlg()->SetModalRunner(nullptr);
    int seen = 0;
    AnswerModal<CAutorizationDlg>(
        [](CAutorizationDlg& d) {
            ScreenShot("console_logon_new_operator.png");
            TypeLogon(d, "anna", nullptr);
        },
        &seen);
    PressKey(&dlg, Qt::Key_F7);
    ASSERT_EQ(seen, 1);
    ASSERT_TRUE(RunUntil([&] { return RowWithText(dlg.GetEventWnd(), "system operator \"anna\"") >= 0; }, kit::kEventuallyMs));

    QStringList speeds;
    AnswerModal<CAutorizationDlg>(
        [](CAutorizationDlg& d) {
            ScreenShot("console_logon_supervisor_for_f11.png");
            TypeLogon(d, "chief", kChiefPassword);
        },
        &seen);
    AnswerModal<CStatisticDlg>(
        [&](CStatisticDlg& d) {
            for (int r = 0; r < d.LineList()->rowCount(); ++r)
                speeds << d.LineList()->item(r, 1)->text();
            ScreenShot("console_f11_statistics.png");
            QTest::mouseClick(d.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok), Qt::LeftButton);
        },
        &seen, 30000);
    PressKey(&dlg, Qt::Key_F11);
    EXPECT_EQ(seen, 3);
    EXPECT_EQ(speeds, (QStringList{"19200", "9600", "2400"}));
    EXPECT_FALSE(log.Has("ERROR", "CResourceMeterWin9x"));
    EXPECT_FALSE(log.Has("LoadLibrary failed"));
    c.Shot("console_demo_after_logons.png");
    dlg.GetLogonDlg()->SetModalRunner([](CAutorizationDlg& d) {
        d.SupervisorEdit()->setText("chief");
        d.PasswordEdit()->setText(kChiefPassword);
        return 1;
    });
}

} // namespace

TEST(ConsoleXvfb, DemoSiteShowsItsPanesAndAnAlarmTravels)
{
    CKxLogCapture log(4, KX_LOG_STDOUT);
    kit::PtyPair alarmPty; // before the console, so it outlasts the console's line
    ASSERT_TRUE(alarmPty.IsValid());
    XConsole c;
    for (const char* f : {"setup.kxs", "setup.kxs.grp", "demo1.avi", "demo2.avi"})
        ASSERT_TRUE(CopyFile(std::string(OVRA_BUILD_DIR) + "/" + f, plat::JoinPath(c.dir.Path(), f))) << f;
    const std::string ports = plat::JoinPath(c.dir.Path(), "ports.ini");
    ASSERT_TRUE(plat::IniWriteString(ports, "PORTS", "COM7", alarmPty.Path()));
    KxSetPortMapFile(ports);
    c.WriteAlarmOutput("COM7");

    CONSOLE_PARTS parts = c.Parts({"ovra", "DEMO"});
    parts.demoOffset = 40; // the demo movies' intruder comes into view soon after
    c.Start(std::move(parts));
    CHalvernDlg& dlg = *c.dlg;
    ASSERT_TRUE(dlg.IsStarted());
    EXPECT_TRUE(c.messages.empty()) << c.messages.front();
    // Both demo movies play: one in the main pane, one in the strip.
    ASSERT_NE(dlg.GetVideoMain(), nullptr);
    EXPECT_NE(dlg.GetVideoMain()->GetVideoWnd(), nullptr);
    EXPECT_EQ(dlg.GetVideoList()->GetItemCount(), 1);
    auto* site = static_cast<CConsoleSite*>(dlg.GetSite());
    ASSERT_GT(site->GetSensorCount(), 0);
    EXPECT_EQ(dlg.GetZoomMap()->GetObjectCount(), site->GetSensorCount());
    for (int pane = 0; pane < kControlPaneCount; ++pane) {
        QWidget* w = dlg.GetPane(pane);
        ASSERT_NE(w, nullptr) << pane;
        EXPECT_TRUE(w->isVisible()) << pane;
    }
    // The first pump pass within the start timer and a tick.
    ASSERT_TRUE(RunUntil([&] { return dlg.GetPumpPasses() > 0; }, kit::kEventuallyMs));
    c.Shot("console_demo_start.png");

    // A demo target: listed, siren on the null device, external output set, sensor shown.
    ASSERT_TRUE(RunUntil([&] { return AlarmRow(dlg.GetEventWnd()) >= 0; }, kit::kEventuallyMs));
    EXPECT_TRUE(RunUntil([&] { return dlg.GetSounder()->IsOn() != 0; }, kit::kEventuallyMs));
    EXPECT_TRUE(dlg.GetExternal().GetState());
    EXPECT_TRUE(log.Has("CAlarmExternal::Set"));
    // The first sensor in alarm or timeout holds the screen.
    const int index = dlg.GetShownSensor();
    bool listed = false;
    for (int i = 0; i < dlg.GetEventWnd()->GetRowCount(); ++i) {
        const EVENT& ev = dlg.GetEventWnd()->GetRow(i);
        listed |= (ev.kind == EVENT_SENSOR_ALARM || ev.kind == EVENT_SENSOR_TIMEOUT) && ev.index == index;
    }
    EXPECT_TRUE(listed) << index;
    EXPECT_EQ(dlg.GetWholeMap()->GetActiveObject(), site->GetMapObject(index));
    EXPECT_NE(dlg.GetPropertyFrame()->GetSelected(), nullptr);
    RunUntil([] { return false; }, 500);
    c.Shot("console_demo_alarm.png");
    TypedLogonsAndTheStatistics(c, log);

    dlg.OnCommand(32795);
    EXPECT_TRUE(dlg.IsShutDown());
    EXPECT_EQ(dlg.result(), CHalvernDlg::RESULT_CANCEL);
    KxSetPortMapFile(std::string());
}

namespace {

const std::string& kPtySite = kit::kTwoKxsPtySite;

class TwoSensors : public kit::MdSimModel
{
public:
    TwoSensors(sim::CSimKxsSensor& a, sim::CSimKxsSensor& b) : m_a(a), m_b(b) {}
    bool OnRequest(const uint8_t* payload, int length, kit::Bytes& reply) override
    {
        return m_a.OnRequest(payload, length, reply) || m_b.OnRequest(payload, length, reply);
    }
    void OnIdle(kit::SimWire& wire) override
    {
        m_a.OnIdle(wire);
        m_b.OnIdle(wire);
    }

private:
    sim::CSimKxsSensor& m_a;
    sim::CSimKxsSensor& m_b;
};

} // namespace

namespace {

// Both sensors in alarm; the operator clears the first alone with F1: the combo lists
// both and "- ALL SENSORS -", selected. S1 is cleared, S2 stays in alarm and the siren
// goes on (only a clear of all sensors silences it).
void ClearOneOfTwoSensorsInAlarm(XConsole& c, kit::SimHarness& sim, sim::CSimKxsSensor& s1)
{
    CHalvernDlg& dlg = *c.dlg;
    auto& array = static_cast<CConsoleSite*>(dlg.GetSite())->GetArray();
    auto inAlarm = [&](int i) { return array.GetSensor(i)->GetState() >= CVisual::STATE_ALARM_DISAPPEARED; };
    sim.WithModel([&] { s1.AddTarget(40.0, 0.5); });
    ASSERT_TRUE(RunUntil([&] { return inAlarm(0) && inAlarm(1); }, kit::kEventuallyMs));
    int seen = 0;
    QStringList listed;
    QString selected;
    AnswerModal<CResetDlg>(
        [&](CResetDlg& d) {
            QComboBox* combo = d.SensorCombo();
            for (int i = 0; i < combo->count(); ++i)
                listed << combo->itemText(i);
            selected = combo->currentText();
            ScreenShot("console_clear_dialog_all_sensors_selected.png");
            QTest::keyClick(combo, Qt::Key_Home); // S1
            ScreenShot("console_clear_dialog_S1_selected.png");
            QTest::mouseClick(d.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok), Qt::LeftButton);
        },
        &seen);
    PressKey(&dlg, Qt::Key_F1);
    ASSERT_EQ(seen, 1);
    EXPECT_EQ(listed, (QStringList{"S1", "S2", "- ALL SENSORS -"}));
    EXPECT_EQ(selected, "- ALL SENSORS -");
    ASSERT_TRUE(RunUntil([&] { return RowWithText(dlg.GetEventWnd(), "S1 clear (intruder)") >= 0; }, kit::kEventuallyMs));
    EXPECT_TRUE(RunUntil([&] { return array.GetSensor(0)->GetState() == CVisual::STATE_NORMAL; }, kit::kEventuallyMs));
    EXPECT_TRUE(inAlarm(1));
    EXPECT_TRUE(dlg.GetSounder()->IsOn());
    RunUntil([] { return false; }, 500);
    c.Shot("console_after_clear_of_S1_only.png");
}

// F10: the sound alarm dialog, its two columns sharing the list's width, texts whole.
void SoundDialogOfF10(XConsole& c)
{
    int seen = 0;
    AnswerModal<CSoundDlg>(
        [&](CSoundDlg& d) {
            QTableWidget* list = d.ZoneList();
            const int w = list->viewport()->width();
            EXPECT_EQ(list->columnWidth(0), w / 2);
            EXPECT_EQ(list->columnWidth(1), w / 2 - 20);
            const QFontMetrics fm(list->font());
            for (int r = 0; r < list->rowCount(); ++r)
                for (int col = 0; col < 2; ++col)
                    EXPECT_LT(fm.horizontalAdvance(list->item(r, col)->text()), list->columnWidth(col));
            const QFontMetrics hm(list->horizontalHeader()->font());
            EXPECT_LT(hm.horizontalAdvance("Sound alarm"), list->columnWidth(1));
            ScreenShot("console_f10_sound_alarm_dialog.png");
            d.reject();
        },
        &seen);
    PressKey(c.dlg.get(), Qt::Key_F10);
    EXPECT_EQ(seen, 1);
}

} // namespace

TEST(ConsoleXvfb, SimulatedKxsOnAPtyRaisesTheAlarmAndTheShutdownJoinsItsLine)
{
    CKxLogCapture log(4);
    kit::PtyPair bus; // before the console, so it outlasts the console's line
    ASSERT_TRUE(bus.IsValid());
    XConsole c;
    std::string error;
    const std::string ports = kit::WritePtySite(kPtySite, c.dir.Path(), {{"COM1", bus}}, error);
    ASSERT_FALSE(ports.empty()) << error;
    KxSetPortMapFile(ports);

    sim::CSimKxsSensor s1{1}, s2{2};
    TwoSensors model(s1, s2);
    kit::SimHarness sim(bus, model);
    ASSERT_TRUE(sim.Start());

    c.Start(c.Parts({"ovra"}));
    CHalvernDlg& dlg = *c.dlg;
    // No capture boards on a test machine: the start says so and goes on.
    EXPECT_EQ(c.messages, std::vector<std::string>{
                              "Not enough video capturing boards for this configuration.\nProgram will work incorrectly!"});
    // Both sensors answer their polls before the target comes.
    ASSERT_TRUE(RunUntil([&] {
        auto* site = static_cast<CConsoleSite*>(dlg.GetSite());
        return site->GetArray().GetSensor(0)->GetState() == 1 && site->GetArray().GetSensor(1)->GetState() == 1;
    }, kit::kEventuallyMs));
    const int64_t t0 = plat::GetClock().MonotonicMs();
    sim.WithModel([&] { s2.AddTarget(30.0, 0.4); });
    ASSERT_TRUE(RunUntil([&] { return AlarmRow(dlg.GetEventWnd()) >= 0; }, kit::kEventuallyMs));
    const int64_t latency = plat::GetClock().MonotonicMs() - t0;
    std::printf("target to listed row: %lld ms\n", static_cast<long long>(latency));
    const EVENT& row = dlg.GetEventWnd()->GetRow(AlarmRow(dlg.GetEventWnd()));
    EXPECT_EQ(row.index, 1);
    EXPECT_TRUE(dlg.GetSounder()->IsOn());
    EXPECT_TRUE(dlg.GetExternal().GetState());
    EXPECT_EQ(dlg.GetShownSensor(), 1);
    c.Shot("console_pty_alarm.png");
    ClearOneOfTwoSensorsInAlarm(c, sim, s1);
    SoundDialogOfF10(c);

    // The line goes on polling (and posting) while the console shuts down.
    dlg.OnCommand(32795);
    EXPECT_TRUE(dlg.IsShutDown());
    EXPECT_TRUE(log.Has("All operational objects deleted"));
    sim.Stop();
    KxSetPortMapFile(std::string());
}

namespace {

// A KXS that reports from its first poll: each state poll brings a new target (as fast
// as a sensor on a 19200 baud bus answers, one each 20 ms at most), its angle counting
// 0, 1, 2 ... degrees, until it has reported kTotal.
class ReportingKxs : public kit::MdSimModel
{
public:
    static constexpr int kTotal = 300;
    static constexpr int64_t kEveryMs = 20;

    explicit ReportingKxs(uint8_t address) : m_sensor(address) {}
    bool OnRequest(const uint8_t* p, int n, kit::Bytes& reply) override
    {
        const bool poll = n >= 2 && p[0] == m_sensor.Address() && (p[1] == KXS::CMD_STATE || p[1] == KXS::CMD_STATE_2);
        const int64_t now = kit::KitNowMs();
        if (poll && m_added < kTotal && now - m_lastMs >= kEveryMs) {
            m_sensor.AddTarget(m_added++, 0.3);
            m_lastMs = now;
        }
        return m_sensor.OnRequest(p, n, reply);
    }
    void OnIdle(kit::SimWire& wire) override { m_sensor.OnIdle(wire); }
    int Added() const { return m_added; }

private:
    sim::CSimKxsSensor m_sensor;
    int m_added = 0;
    int64_t m_lastMs = -kEveryMs;
};

// The angles of a sensor's stored alarms ("S1 12 deg.  30.0 m."), oldest first.
std::vector<double> StoredAlarmAngles(const std::string& reportFolder, int sensor)
{
    std::vector<double> angles;
    CKxReportStore file;
    std::vector<REPORT_EVENT> rows;
    if (file.Open(plat::JoinPath(reportFolder, "report.db")) != CKxReportStore::Ok ||
        file.ReadEvents(0, -1, rows) != CKxReportStore::Ok)
        return angles;
    for (const REPORT_EVENT& e : rows) {
        const size_t at = e.text.find(' ');
        if (e.kind == EVENT_SENSOR_ALARM && e.withSensor && e.sensor == sensor && at != std::string::npos)
            angles.push_back(std::atof(e.text.c_str() + at + 1));
    }
    return angles;
}

} // namespace

// Two KXS sensors report from their first poll while the start-up box waits for the
// operator longer than one of them takes to fill its queue of 100: once it is answered,
// every target is listed and stored, in the order it came, and no queue dropped any.
TEST(ConsoleXvfb, TargetsReportedWhileTheStartUpBoxIsOpenAreAllListedAndStored)
{
    CKxLogCapture log(0);
    XConsole c;
    ReportingKxs s1{1}, s2{2};
    sim::CSimMdBus model;
    model.Add(&s1);
    model.Add(&s2);
    kit::ReplugSim bus(plat::JoinPath(c.dir.Path(), "ttyBUS"), model);
    ASSERT_TRUE(bus.port.IsValid());
    std::string error;
    const std::string ports = kit::WritePtySite(kPtySite, c.dir.Path(), {{"COM1", bus.port.Path()}}, error);
    ASSERT_FALSE(ports.empty()) << error;
    KxSetPortMapFile(ports);
    ASSERT_TRUE(bus.Start());

    // 100 targets at one each 20 ms take 2 s: the box stays open 5 s.
    constexpr int kBoxOpenMs = 5000;
    CONSOLE_PARTS parts = c.Parts({"ovra"});
    parts.messageBox = [&c](const std::string& text, const std::string&, int) {
        c.messages.push_back(text);
        RunUntil([] { return false; }, kBoxOpenMs); // a modal box's own event loop
        return 1;
    };
    c.Start(std::move(parts));
    EXPECT_EQ(c.messages, std::vector<std::string>{
                              "Not enough video capturing boards for this configuration.\nProgram will work incorrectly!"});
    CHalvernDlg& dlg = *c.dlg;
    const std::string report = plat::JoinPath(c.dir.Path(), "REPORT");
    int64_t nextRead = 0;
    RunUntil([&] {
        // The store is read twice a second, not at every turn of the loop.
        if (kit::KitNowMs() < nextRead)
            return false;
        nextRead = kit::KitNowMs() + 500;
        int added = 0;
        bus.sim->WithModel([&] { added = s1.Added() + s2.Added(); });
        return added == 2 * ReportingKxs::kTotal &&
               StoredAlarmAngles(report, 0).size() + StoredAlarmAngles(report, 1).size() >= 2u * ReportingKxs::kTotal;
    }, 2 * kit::kEventuallyMs);
    for (int sensor = 0; sensor < 2; ++sensor) {
        const std::vector<double> angles = StoredAlarmAngles(report, sensor);
        std::printf("S%d: %d targets reported, %zu stored\n", sensor + 1, ReportingKxs::kTotal, angles.size());
        EXPECT_EQ(angles.size(), static_cast<size_t>(ReportingKxs::kTotal)) << "S" << sensor + 1;
        EXPECT_TRUE(std::is_sorted(angles.begin(), angles.end())) << "S" << sensor + 1;
    }
    EXPECT_GE(dlg.GetEventWnd()->GetAddedCount(), 2 * ReportingKxs::kTotal);
    for (const std::string& line : log.Lines())
        EXPECT_EQ(line.find("Overflow"), std::string::npos) << line;

    dlg.OnCommand(32795);
    EXPECT_TRUE(dlg.IsShutDown());
    bus.Stop();
    KxSetPortMapFile(std::string());
}

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    KxInstallFontFaces(); // as the console does at start
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
