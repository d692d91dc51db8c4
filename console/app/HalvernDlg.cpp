// CHalvernDlg's start-up, its modal loop, the timers and what the event pump asks of the window.
#include "console/app/HalvernDlg.h"

#include "console/alert/AlarmSounder.h"
#include "console/alert/AlsaAlarmSink.h"
#include "console/app/AutorizationDlg.h"
#include "console/app/ConsoleSite.h"
#include "console/app/PanelWnd.h"
#include "console/panes/PropertySensorWnd.h"
#include "console/panes/TroubleListWnd.h"
#include "console/dialogs/ResetDlg.h"
#include "console/dialogs/SmallDlgs.h"
#include "console/dialogs/StatisticDlg.h"
#include "console/report/Report.h"
#include "console/shell/CommandLine.h"
#include "console/shell/Supervisor.h"
#include "console/ui/EventWnd.h"
#include "core/base/KxLogger.h"
#include "map/KxUIMapWholeWnd.h"
#include "platform/Files.h"
#include "schedule/MaskSchedule.h"
#include "site/events/Event.h"
#include "video/base/VideoBaseSite.h"
#include "video/wnd/VideoWnd.h"

#include <QApplication>
#include <QGuiApplication>
#include <QMenuBar>
#include <QMessageBox>
#include <QPainter>
#include <QPixmap>
#include <QScreen>
#include <QVBoxLayout>

#include <cmath>
#include <exception>
#include <random>

KX_BUILD_STAMP();

namespace {

plat::Clock& DefaultClock()
{
    // Created on first use and shared by dialogs that were given no clock of their own.
    static plat::SystemClock clock;
    return clock;
}

// The console's own icon: the name on the alarm colour.
QIcon ConsoleIcon()
{
    QPixmap pm(32, 32);
    pm.fill(QColor(0x7F, 0, 0));
    QPainter p(&pm);
    p.setPen(Qt::white);
    QFont f("DejaVu Sans");
    f.setPixelSize(10);
    f.setBold(true);
    p.setFont(f);
    p.drawText(pm.rect(), Qt::AlignCenter, "OVRA");
    return QIcon(pm);
}

} // namespace

// Only prepares the window; the rest is built in OnInitDialog(). The clock and the settings read
// m_parts, not the argument it was moved from, so m_parts has to be initialised before them.
CHalvernDlg::CHalvernDlg(CONSOLE_PARTS parts)
    : QDialog(nullptr, Qt::Window | Qt::FramelessWindowHint),
      m_parts(std::move(parts)),
      m_pClock(m_parts.clock ? m_parts.clock : &DefaultClock()),
      m_settings(m_parts.settingsPath)
{
    setObjectName("OVRA");
    setWindowTitle("OVRA");
    // The panes and the pump get four passes a second, the cameras twenty. The start timer fires
    // once, two seconds after OnInitDialog() starts it.
    m_timer0.setInterval(250);
    m_timer1.setInterval(50);
    // The pump's cadence is the alarm's latency: no coarse slack on it.
    m_timer0.setTimerType(Qt::PreciseTimer);
    m_timer1.setTimerType(Qt::PreciseTimer);
    m_timer2.setInterval(2000);
    m_timer2.setSingleShot(true);
    connect(&m_timer0, &QTimer::timeout, this, [this] { OnTimer(TIMER_PANES); });
    connect(&m_timer1, &QTimer::timeout, this, [this] { OnTimer(TIMER_CAMERAS); });
    connect(&m_timer2, &QTimer::timeout, this, [this] { OnTimer(TIMER_START); });
    CKxLogger::Log(4, KX_INFO, this, "CHalvernDlg::CHalvernDlg", "%s", "");
}

CHalvernDlg::~CHalvernDlg()
{
    // A console that never started its shutdown (a failed start) still stops every
    // thread before the queue they post into goes.
    m_timer0.stop();
    m_timer1.stop();
    m_timer2.stop();
    // The pump was built on references to the site and the queue, so it goes first; the queue goes
    // last because the site posts into it.
    m_pump.reset();
    m_pSite.reset();
    m_pQueue.reset();
}

// A messageBox hook in the parts replaces the window and its return value is passed on. The two
// yes/no kinds give ID_YES or ID_NO, and the others give 1. Closing a question without choosing
// Yes counts as No.
int CHalvernDlg::Message(const std::string& text, const std::string& caption, int kind)
{
    if (m_parts.messageBox)
        return m_parts.messageBox(text, caption, kind);
    const QString t = QString::fromStdString(text), c = QString::fromStdString(caption);
    switch (kind) {
    case MB_WARNING:
        QMessageBox::warning(this, c, t);
        return 1;
    case MB_YESNO_WARNING:
        return QMessageBox::warning(this, c, t, QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes ? ID_YES
                                                                                                      : ID_NO;
    case MB_YESNO_QUESTION:
        return QMessageBox::question(this, c, t, QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes ? ID_YES
                                                                                                       : ID_NO;
    default:
        QMessageBox::information(this, c, t);
        return 1;
    }
}

int CHalvernDlg::RunModal(const char* name, CModalDlg* dialog)
{
    if (!m_modalHook)
        return dialog->DoModal();
    // With a hook set the dialog is initialised but not run modally, and the hook's return value
    // stands in for the user's answer.
    dialog->OnInitDialog();
    return m_modalHook(name, dialog);
}

void CHalvernDlg::EndDialog(int result)
{
    // Kept besides done(): during the start exec() is not running yet, so DoModal() can learn the
    // result only from this field.
    m_nResult = result;
    done(result);
}

// Builds the console in the order its parts depend on each other: settings, queue, site, report,
// panes, video, maps, schedule and at last the pump. Returns false only after EndDialog() has set
// the result, which DoModal() then returns without showing the window.
bool CHalvernDlg::OnInitDialog()
{
    const COMMAND_WORDS words = ParseCommandWords(m_parts.args);
    m_bDebug = words.debug;
    m_bDemo = words.demo;

    // The display keeps its mode: a window system of our own choosing has no depth to
    // climb.
    setWindowIcon(ConsoleIcon());
    {
        std::random_device rd;
        std::srand(rd());
    }

    m_setupFile = "setup.kxs";
    if (m_bDebug) {
        CSetupDlg chooser(this);
        // Leaving the chooser any other way than with 1 is a normal end, not a failed start. An
        // empty file name keeps the default set above.
        if (RunModal("setup", &chooser) != 1) {
            EndDialog(RESULT_OK);
            return false;
        }
        if (!chooser.GetFileName().empty())
            m_setupFile = chooser.GetFileName();
    }

    m_settings.Create(settings::kKeyName);
    ::LoadLayout(m_settings, m_layouts);

    m_nRole = 0;
    auto* top = new QVBoxLayout(this);
    top->setContentsMargins(0, 0, 0, 0);
    top->setSpacing(0);
    m_pMenu = new QMenuBar(this);
    top->setMenuBar(m_pMenu);
    m_pClient = new QWidget(this);
    top->addWidget(m_pClient, 1);
    BuildMenu();

    QFont font("Courier");
    font.setStyleHint(QFont::TypeWriter);
    font.setPixelSize(10);
    font.setWeight(QFont::Black);
    setFont(font);
    // The menu bar is no dialog control: it takes the menus' font, not the console font,
    // so the bar and its menus draw in one family.
    m_pMenu->setFont(QApplication::font(m_pMenu));

    m_pSounder = std::make_unique<CAlarmSounder>(m_parts.makeSirenSink ? m_parts.makeSirenSink() : nullptr);
    m_pSounder->Start(CAlarmSounder::kWaveName);
    m_pSounder->Enable(TRUE);

    // Created ahead of the site, which is given a pointer to it before loading.
    m_pQueue = std::make_unique<CEventQueue>(KX_EVENT_QUEUE_SIZE);

    if (m_parts.makeSite)
        m_pSite = m_parts.makeSite();
    if (m_pSite) {
        m_pSite->SetEventQueue(m_pQueue.get());
        m_pSite->SetDebug(m_bDebug ? 1 : 0);
    }
    // No site factory, a factory that returned null and a failed load all end here. The result is
    // RESULT_CANCEL, which the application turns into exit status 1 unless the dialog counts as
    // shut down.
    if (!m_pSite || !m_pSite->Load(m_setupFile, m_nRole, &m_settings, m_bDemo ? 1 : 0)) {
        CKxLogger::Log(0, KX_ERROR, this, "CHalvernDlg::OnInitDialog", "Error loading configuration \"%s\"",
                       m_setupFile.c_str());
        Message("Error loading configuration", "", MB_PLAIN);
        // The partial site stops and joins its lines before anything else goes.
        m_pSite.reset();
        m_pSounder.reset();
        m_pQueue.reset();
        EndDialog(RESULT_CANCEL);
        return false;
    }

    m_pReport = std::make_unique<CReport>(m_parts.clock);
    m_pReport->SetSensorArray(m_pSite.get());
    {
        const std::string folder = m_parts.reportFolder.empty() ? "\\REPORT" : m_parts.reportFolder;
        m_pReport->Create(folder.c_str(), m_pSite->GetSettingsData().reportDays);
    }

    m_external.SetEventQueue(m_pQueue.get());
    m_external.Init(&m_pSite->GetSettingsData());

    m_pProperty = new CPropertySensorFrameWnd;
    m_pProperty->Create(m_pClient, 0, 0, 1, 1);
    m_pProperty->SetSite(m_pSite.get());
    m_pProperty->SetHost(this);

    m_pEventWnd = new CEventWnd(m_pClient);
    m_pEventWnd->SetSettings(&m_pSite->GetSettingsData());
    m_pEventWnd->UpdateFont();

    m_pClear = std::make_unique<CResetDlg>(this);
    m_pClear->SetSensorArray(m_pSite.get());
    m_pResetKxs = std::make_unique<CResetKxsDlg>(this);
    m_pResetKxs->SetSensorArray(m_pSite.get());

    m_pStatistic = std::make_unique<CStatisticDlg>(this);
    m_pStatistic->SetSensorArray(m_pSite.get());

    m_pToolBar = new CToolBarDlg;
    m_pToolBar->Create(m_pClient, m_pMenu);

    m_pSoundDlg = std::make_unique<CSoundDlg>(this);
    m_pSoundDlg->SetSensorArray(m_pSite.get());

    m_pLogon = new CAutorizationDlg(this, m_parts.clock);
    m_pLogon->SetSensorArray(m_pSite.get());
    m_pLogon->SetEventQueue(m_pQueue.get());
    CSupervisorStore* supervisors = m_parts.supervisors;
    // A store handed in by the caller stays the caller's. Without one the dialog makes and loads
    // its own, and keeps it in a member because the logon dialog gets just a raw pointer.
    if (!supervisors) {
        m_pOwnSupervisors = m_parts.supervisorPath.empty() ? std::make_unique<CSupervisorStore>()
                                                           : std::make_unique<CSupervisorStore>(m_parts.supervisorPath);
        m_pOwnSupervisors->Load();
        supervisors = m_pOwnSupervisors.get();
    }
    m_pLogon->SetSupervisors(supervisors);

    if (m_parts.makeVideo)
        m_pVideo = m_parts.makeVideo(m_pSite.get());
    // The store callback outlives this function and captures the dialog, so it tests the report at
    // each call and returns 0 when there is none. The key only changes its form here, from a
    // 64-bit number to LARGE_INTEGER.
    if (m_pVideo)
        m_pVideo->SetImageStore([this](CKxImageJPEG& jpeg, int64_t key) {
            LARGE_INTEGER k;
            k.QuadPart = key;
            return m_pReport ? m_pReport->StoreImage(jpeg, &k) : 0;
        });
    // A failure here is announced but does not stop the start; m_pVideo stays set and is used
    // further on.
    if (m_pVideo && !m_pVideo->Create(this, &m_settings))
        Message("Not enough video capturing boards for this configuration.\nProgram will work incorrectly!", "",
                MB_PLAIN);

    m_pVideoMain = new CVideoFrameWnd;
    m_pVideoMain->Create(m_pClient, 0, 0, 120, 120);
    m_pVideoList = new CVideoListWnd;
    m_pVideoList->Create(m_pClient, -100, -100, 10, 10);
    if (m_pVideo) {
        // The first window goes to the large pane and the others to the list: of four windows, 0
        // is the main one and 1 to 3 are listed.
        for (int i = 0; i < m_pVideo->GetVideoWndCount(); ++i) {
            if (i == 0)
                m_pVideoMain->SetVideoWnd(m_pVideo->GetVideoWnd(i));
            else
                m_pVideoList->AddVideo(m_pVideo->GetVideoWnd(i));
        }
    }

    // Without a background neither map is created. Each map can also fail alone; its pointer is
    // then set back to null, and the code that uses the maps tests each pointer for itself.
    if (CKxUIMapBackground* background = m_pSite->GetBackground()) {
        m_pWhole = new CWholeAreaWnd;
        if (m_pWhole->Create(m_pClient, background, 0, 0, 10, 10)) {
            m_pWhole->SetShowHandler([this](CKxUIMapObject* obj) {
                // The map knows objects, the rest of the console knows indexes. An object the site
                // does not find gives -1 and is ignored.
                const int index = m_pSite->IndexOfMapObject(obj);
                if (index >= 0)
                    OnWMSensorShow(index);
            });
            m_pWhole->show();
        } else {
            delete m_pWhole;
            m_pWhole = nullptr;
        }
        m_pZoom = new CKxUIMapZoomWnd;
        if (m_pZoom->Create(m_pClient, background, 0, 0, 10, 10)) {
            const CKxDPoint centre(0.5, 0.5);
            m_pZoom->SetZoom(3.0, &centre);
            m_pZoom->show();
        } else {
            delete m_pZoom;
            m_pZoom = nullptr;
        }
        if (m_pWhole && m_pZoom)
            m_pWhole->LinkZoomWnd(m_pZoom);
        if (m_pZoom) {
            for (int i = 0; i < m_pSite->GetSensorCount(); ++i)
                if (CKxUIMapObject* obj = m_pSite->GetMapObject(i))
                    m_pZoom->Link(obj);
        }
    }

    m_pTrouble = new CTroubleListWnd(m_parts.clock);
    m_pTrouble->Create(m_pClient, 0, 0, 10, 10, m_pSite->GetBackground());
    m_pTrouble->SetSensorArray(m_pSite.get());
    m_pTrouble->SetHost(this);

    m_pPanel = new CPanelWnd;
    m_pPanel->Create(m_pClient, 0, 0, 10, 10);
    // The assignment inside the condition is intended: m_pNavigate also records that no panel
    // could be made. This has to come before SetWindows() below, which links the panel to the main
    // video window and the base.
    if (m_pVideo && (m_pNavigate = m_pVideo->CreateNavigatePanel(m_pPanel)) != nullptr) {
        m_pPanel->AttachCentered(m_pNavigate);
        m_pNavigate->setFocus();
    }

    if (m_pVideo) {
        m_pVideo->SetWindows(m_pVideoMain, m_pVideoList);
        m_pVideo->Initialize();
    }

    if (QScreen* screen = QGuiApplication::primaryScreen())
        setGeometry(screen->geometry());
    raise();
    // Makes Qt apply the layout now instead of at the next event, so the client area has its real
    // size when Reposition() runs.
    layout()->activate();
    Reposition(1);
    OnCommand(32803); // panes fixed

    m_pSchedule = std::make_unique<CMaskSchedule>(CMaskSchedule::kFileName, m_parts.clock);
    m_pSchedule->Init(m_pSite.get());

    IPumpOutputs& outputs = *this;
    // Made once the queue and the site both stand, because it takes references to them and to this
    // dialog as its output.
    m_pump = std::make_unique<CEventPump>(*m_pQueue, *m_pSite, outputs);
    m_bBlink = FALSE;
    // The zero point for the demo clips' play time when no video object supplies it.
    m_demoStartMs = m_pClock->MonotonicMs();
    // The lines run with the periodic work (timer 2): what their sensors report until the
    // pump takes it in (a start-up box open, the two seconds of the start) would only
    // fill the sensors' queues.
    m_timer2.start();
    m_bStarted = true;

    KeepFullScreen();
    CKxLogger::Log(4, KX_INFO, this, "CHalvernDlg::OnInitDialog", "Done successefully");
    return true;
}

int CHalvernDlg::DoModal()
{
    try {
        if (!OnInitDialog())
            return m_nResult;
        // Shown only once everything stands: a close request during the start would
        // otherwise run the shutdown in the middle of it.
        showFullScreen();
        const int result = exec();
        // A result set through EndDialog() wins over the one from exec(). An exception caught
        // below ends the call with 0 instead.
        return m_nResult ? m_nResult : result;
    } catch (const std::exception& e) {
        CKxLogger::Log(0, KX_ERROR, this, "CHalvernDlg::DoModal", "Exception 0x%08X (%s)", 0xE06D7363u, e.what());
    } catch (...) {
        CKxLogger::Log(0, KX_ERROR, this, "CHalvernDlg::DoModal", "Exception 0x%08X", 0xE06D7363u);
    }
    return 0;
}

// ---- timers and the pump ----

void CHalvernDlg::OnTimer(int id)
{
    CKxLogger::Log(12, KX_INFO, this, "CHalvernDlg::OnTimer", "%d start...", id);
    // Qt does not support exceptions passing through its event loop, so they stop here. The failed
    // pass is logged and cut short, and the periodic timers keep running.
    try {
        switch (id) {
        case TIMER_START:
            // The periodic timers start in the same step that activates the lines, so the first
            // pump pass follows about a quarter of a second later.
            m_timer2.stop();
            m_timer0.start();
            m_timer1.start();
            if (m_pSite)
                m_pSite->ActivateLines(IConsoleSite::ROLE_HOST);
            break;
        case TIMER_CAMERAS:
            if (m_pSite)
                m_pSite->CheckCameras();
            if (m_pVideo)
                m_pVideo->CheckState();
            else if (m_bDemo && m_pSite) {
                // Without the movies their play time is the clock's.
                static constexpr double kClipSeconds[2] = {110, 100};
                // Both clips loop over their own length. At 250 seconds played, the first (110)
                // stands at 30 and the second (100) at 50. The offset shifts both alike.
                const double played =
                    static_cast<double>(m_pClock->MonotonicMs() - m_demoStartMs) / 1000.0 + m_parts.demoOffset;
                for (int clip = 0; clip < 2; ++clip)
                    m_pSite->OnDemoVideoTime(clip, std::fmod(played, kClipSeconds[clip]));
            }
            break;
        case TIMER_PANES:
            OnTimer0();
            break;
        default:
            break;
        }
    } catch (...) {
        CKxLogger::Log(0, KX_ERROR, this, "CHalvernDlg::OnTimer", "C++ Exception");
    }
    CKxLogger::Log(12, KX_INFO, this, "CHalvernDlg::OnTimer", "%d done.", id);
}

// One pass, four times a second. The schedule runs first so that its switches are in effect for
// the rest of the pass. The panes are refreshed before the sensors are checked, so a state change
// found by the check reaches these refreshes in the next pass, 250 ms later.
void CHalvernDlg::OnTimer0()
{
    if (m_pSchedule)
        m_pSchedule->OnTimer();
    KeepFullScreen();
    if (m_pWhole)
        m_pWhole->UpdateInfo(m_bBlink);
    if (m_pZoom)
        m_pZoom->UpdateInfo(m_bBlink);
    if (m_pTrouble)
        m_pTrouble->Update(m_bBlink);
    if (m_pProperty)
        m_pProperty->UpdateInfo(m_bBlink);
    if (m_pVideo)
        m_pVideo->UpdateNavigate(m_bBlink);
    if (m_pLogon && m_pLogon->isVisible())
        m_pLogon->OnTimer();
    if (m_pStatistic && m_pStatistic->isVisible())
        m_pStatistic->OnTimer();
    if (m_pump) {
        // The pump takes in what the checks post whenever the queue fills meanwhile.
        m_pump->Run([this](const CEventPump::Drain& drain) {
            if (m_pSite)
                m_pSite->CheckSensors(drain);
        });
        ++m_nPumpPasses;
    } else if (m_pSite) {
        // Without a pump the drain is an empty function, which cannot be called, so the receiver
        // has to test it before use.
        m_pSite->CheckSensors({});
    }
    // Flipped after the panes have drawn, so all of them share one phase within a pass. A full
    // on-off cycle takes two passes, or 500 ms.
    m_bBlink = !m_bBlink;
    if (m_pSite)
        m_pSite->PollInputs();
    if (m_pReport)
        m_pReport->OnTimer();
}

void CHalvernDlg::ListEvent(const EVENT& ev)
{
    if (m_pEventWnd)
        m_pEventWnd->AddEvent(&ev);
}

void CHalvernDlg::RepaintMaps()
{
    if (m_pWhole)
        m_pWhole->update();
    if (m_pZoom)
        m_pZoom->update();
}

void CHalvernDlg::BeginPass()
{
    CReport::BeginPass(m_pReport.get());
}

void CHalvernDlg::EndPass()
{
    CReport::EndPass(m_pReport.get(), this, "CHalvernDlg::EndPass");
}

BOOL CHalvernDlg::WriteEvent(EVENT& ev)
{
    // With no report the event counts as written; FALSE is kept for a write that really failed.
    return m_pReport ? (m_pReport->Write(&ev) ? TRUE : FALSE) : TRUE;
}

void CHalvernDlg::Capture(const CAPTURE_REQUEST& request)
{
    if (m_pVideo)
        m_pVideo->Capture(request);
}

void CHalvernDlg::CaptureDone(void* object, std::unique_ptr<CEventPicture>& picture)
{
    // A picture nobody takes goes with the record.
    auto* video = dynamic_cast<CVideoPicture*>(picture.get());
    // The object is the sensor pointer the capture was requested for, and the site maps it back to
    // its pane adapter. Any missing piece, an empty picture included, ends the call without a
    // change.
    IPaneSensor* sensor = m_pSite ? m_pSite->GetPaneSensorOf(object) : nullptr;
    if (!m_pTrouble || !video || !sensor)
        return;
    // The picture stays with the caller. The list gets a QImage of its own, which shares the pixel
    // data and keeps it alive after the picture is gone.
    m_pTrouble->OnCaptureDone(sensor, std::make_shared<const QImage>(video->GetImage()));
}

void CHalvernDlg::AlarmOn()
{
    if (m_pSounder)
        m_pSounder->AlarmOn();
}

// Brings one sensor to the front everywhere: the property pane, both maps and the controlled
// camera. Map clicks and ShowSensor() both end here. An index out of range does nothing but log.
void CHalvernDlg::OnWMSensorShow(int index)
{
    CKxLogger::Log(4, KX_INFO, this, "CHalvernDlg::OnWMSensorShow", "begin...");
    if (m_pSite && index >= 0 && index < m_pSite->GetSensorCount()) {
        if (m_pProperty)
            m_pProperty->SelectSensor(m_pSite->GetSensor(index));
        CKxUIMapObject* obj = m_pSite->GetMapObject(index);
        // The zoom window follows only if the whole-area map accepted the object as active;
        // without that map it stays where it is.
        if (m_pWhole && obj && m_pWhole->SetActiveObject(obj)) {
            double x = 0, y = 0;
            if (m_pZoom && m_pSite->GetMapPosition(index, x, y))
                m_pZoom->CenterOn(CKxDPoint(x, y));
        }
        void* camera = nullptr;
        CVideoCaptureWnd* video = m_pSite->GetCameraVideo(index, &camera);
        // Only a camera with a capture window takes over the control. In the two logged cases the
        // video controlled before remains so.
        if (!camera)
            CKxLogger::Log(4, KX_INFO, this, "CHalvernDlg::OnWMSensorShow", "sensor %016llX has no connected camera",
                           KxPtr(obj));
        else if (!video)
            CKxLogger::Log(4, KX_INFO, this, "CHalvernDlg::OnWMSensorShow", "camera %016llX has no video capture source",
                           KxPtr(camera));
        else if (m_pVideo)
            m_pVideo->SetControlledVideo(video);
    }
    CKxLogger::Log(4, KX_INFO, this, "CHalvernDlg::OnWMSensorShow", "end");
}

// Panes know a sensor by its adapter, while OnWMSensorShow() wants an index, so the adapter is
// looked up by address. One that does not belong to the site matches nothing.
void CHalvernDlg::ShowSensor(IPaneSensor* sensor)
{
    if (!m_pSite || !sensor)
        return;
    for (int i = 0; i < m_pSite->GetSensorCount(); ++i)
        if (m_pSite->GetSensor(i) == sensor)
            OnWMSensorShow(i);
}
