#include "console/app/HalvernDlg.h"

#include "console/alert/AlarmSounder.h"
#include "console/alert/AlsaAlarmSink.h"
#include "console/app/AutorizationDlg.h"
#include "console/app/ConsoleSite.h"
#include "console/app/MaskScheduleDlg.h"
#include "console/app/PaneFrames.h"
#include "console/app/PanelWnd.h"
#include "console/app/RepairDlg.h"
#include "console/dialogs/DateTimeDlg.h"
#include "console/panes/PropertySensorWnd.h"
#include "console/panes/TroubleListWnd.h"
#include "console/dialogs/ResetDlg.h"
#include "console/dialogs/SmallDlgs.h"
#include "console/dialogs/StatisticDlg.h"
#include "console/report/Report.h"
#include "console/shell/CommandLine.h"
#include "console/shell/Supervisor.h"
#include "console/ui/EventWnd.h"
#include "console/ui/SettingsDlg.h"
#include "core/base/KxLogger.h"
#include "map/KxUIMapWholeWnd.h"
#include "platform/Files.h"
#include "schedule/MaskSchedule.h"
#include "site/events/Event.h"
#include "video/base/VideoBaseSite.h"
#include "video/wnd/VideoWnd.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPainter>
#include <QPixmap>
#include <QScreen>
#include <QVBoxLayout>

#include <cmath>
#include <cstring>
#include <exception>
#include <random>

KX_BUILD_STAMP();

namespace {

plat::Clock& DefaultClock()
{
    static plat::SystemClock clock;
    return clock;
}

const char* const kFunc = "CHalvernDlg::OnCancel";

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

CHalvernDlg::CHalvernDlg(CONSOLE_PARTS parts)
    : QDialog(nullptr, Qt::Window | Qt::FramelessWindowHint),
      m_parts(std::move(parts)),
      m_pClock(m_parts.clock ? m_parts.clock : &DefaultClock()),
      m_settings(m_parts.settingsPath)
{
    setObjectName("OVRA");
    setWindowTitle("OVRA");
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
    m_pump.reset();
    m_pSite.reset();
    m_pQueue.reset();
}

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
    dialog->OnInitDialog();
    return m_modalHook(name, dialog);
}

void CHalvernDlg::EndDialog(int result)
{
    m_nResult = result;
    done(result);
}

void CHalvernDlg::LoadDefaultLayout()
{
    ::LoadDefaultLayout(m_layouts);
}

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

    m_pQueue = std::make_unique<CEventQueue>(KX_EVENT_QUEUE_SIZE);

    if (m_parts.makeSite)
        m_pSite = m_parts.makeSite();
    if (m_pSite) {
        m_pSite->SetEventQueue(m_pQueue.get());
        m_pSite->SetDebug(m_bDebug ? 1 : 0);
    }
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
    if (!supervisors) {
        m_pOwnSupervisors = m_parts.supervisorPath.empty() ? std::make_unique<CSupervisorStore>()
                                                           : std::make_unique<CSupervisorStore>(m_parts.supervisorPath);
        m_pOwnSupervisors->Load();
        supervisors = m_pOwnSupervisors.get();
    }
    m_pLogon->SetSupervisors(supervisors);

    if (m_parts.makeVideo)
        m_pVideo = m_parts.makeVideo(m_pSite.get());
    if (m_pVideo)
        m_pVideo->SetImageStore([this](CKxImageJPEG& jpeg, int64_t key) {
            LARGE_INTEGER k;
            k.QuadPart = key;
            return m_pReport ? m_pReport->StoreImage(jpeg, &k) : 0;
        });
    if (m_pVideo && !m_pVideo->Create(this, &m_settings))
        Message("Not enough video capturing boards for this configuration.\nProgram will work incorrectly!", "",
                MB_PLAIN);

    m_pVideoMain = new CVideoFrameWnd;
    m_pVideoMain->Create(m_pClient, 0, 0, 120, 120);
    m_pVideoList = new CVideoListWnd;
    m_pVideoList->Create(m_pClient, -100, -100, 10, 10);
    if (m_pVideo) {
        for (int i = 0; i < m_pVideo->GetVideoWndCount(); ++i) {
            if (i == 0)
                m_pVideoMain->SetVideoWnd(m_pVideo->GetVideoWnd(i));
            else
                m_pVideoList->AddVideo(m_pVideo->GetVideoWnd(i));
        }
    }

    if (CKxUIMapBackground* background = m_pSite->GetBackground()) {
        m_pWhole = new CWholeAreaWnd;
        if (m_pWhole->Create(m_pClient, background, 0, 0, 10, 10)) {
            m_pWhole->SetShowHandler([this](CKxUIMapObject* obj) {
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
    layout()->activate();
    Reposition(1);
    OnCommand(32803); // panes fixed

    m_pSchedule = std::make_unique<CMaskSchedule>(CMaskSchedule::kFileName, m_parts.clock);
    m_pSchedule->Init(m_pSite.get());

    IPumpOutputs& outputs = *this;
    m_pump = std::make_unique<CEventPump>(*m_pQueue, *m_pSite, outputs);
    m_bBlink = FALSE;
    m_demoStartMs = m_pClock->MonotonicMs();
    m_timer2.start();
    m_pSite->ActivateLines(IConsoleSite::ROLE_HOST);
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
    try {
        switch (id) {
        case TIMER_START:
            m_timer2.stop();
            m_timer0.start();
            m_timer1.start();
            break;
        case TIMER_CAMERAS:
            if (m_pSite)
                m_pSite->CheckCameras();
            if (m_pVideo)
                m_pVideo->CheckState();
            else if (m_bDemo && m_pSite) {
                // Without the movies their play time is the clock's.
                static constexpr double kClipSeconds[2] = {110, 100};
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
    if (m_pSite)
        m_pSite->CheckSensors();
    if (m_pump) {
        m_pump->Run();
        ++m_nPumpPasses;
    }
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

BOOL CHalvernDlg::WriteEvent(EVENT& ev)
{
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
    IPaneSensor* sensor = m_pSite ? m_pSite->GetPaneSensorOf(object) : nullptr;
    if (!m_pTrouble || !video || !sensor)
        return;
    m_pTrouble->OnCaptureDone(sensor, std::make_shared<const QImage>(video->GetImage()));
}

void CHalvernDlg::AlarmOn()
{
    if (m_pSounder)
        m_pSounder->AlarmOn();
}

void CHalvernDlg::OnWMSensorShow(int index)
{
    CKxLogger::Log(4, KX_INFO, this, "CHalvernDlg::OnWMSensorShow", "begin...");
    if (m_pSite && index >= 0 && index < m_pSite->GetSensorCount()) {
        if (m_pProperty)
            m_pProperty->SelectSensor(m_pSite->GetSensor(index));
        CKxUIMapObject* obj = m_pSite->GetMapObject(index);
        if (m_pWhole && obj && m_pWhole->SetActiveObject(obj)) {
            double x = 0, y = 0;
            if (m_pZoom && m_pSite->GetMapPosition(index, x, y))
                m_pZoom->CenterOn(CKxDPoint(x, y));
        }
        void* camera = nullptr;
        CVideoCaptureWnd* video = m_pSite->GetCameraVideo(index, &camera);
        if (!camera)
            CKxLogger::Log(4, KX_INFO, this, "CHalvernDlg::OnWMSensorShow", "sensor %p has no connected camera",
                           static_cast<void*>(obj));
        else if (!video)
            CKxLogger::Log(4, KX_INFO, this, "CHalvernDlg::OnWMSensorShow", "camera %p has no video capture source",
                           camera);
        else if (m_pVideo)
            m_pVideo->SetControlledVideo(video);
    }
    CKxLogger::Log(4, KX_INFO, this, "CHalvernDlg::OnWMSensorShow", "end");
}

void CHalvernDlg::ShowSensor(IPaneSensor* sensor)
{
    if (!m_pSite || !sensor)
        return;
    for (int i = 0; i < m_pSite->GetSensorCount(); ++i)
        if (m_pSite->GetSensor(i) == sensor)
            OnWMSensorShow(i);
}

void CHalvernDlg::OnMaskSwitch(int index, int zone, BOOL on)
{
    if (!m_pSite)
        return;
    if (IKxHiddenZoneSwitch* sw = m_pSite->GetHiddenZoneSwitch(index))
        sw->SwitchHZ(zone, on);
}

// ---- layout ----

QWidget* CHalvernDlg::GetPane(int pane) const
{
    switch (pane) {
    case PANE_SENSOR_PROPERTY:
        return m_pProperty;
    case PANE_WHOLE_MAP:
        return m_pWhole;
    case PANE_ZOOM_MAP:
        return m_pZoom;
    case PANE_EVENT_LIST:
        return m_pEventWnd;
    case PANE_TROUBLE_LIST:
        return m_pTrouble;
    case PANE_VIDEO_MAIN:
        return m_pVideoMain;
    case PANE_VIDEO_NAVIGATE:
        return m_pPanel;
    case PANE_VIDEO_LIST:
        return m_pVideoList;
    case PANE_TOOLBAR:
        return m_pToolBar;
    default:
        return nullptr;
    }
}

QAction* CHalvernDlg::GetAction(int id) const
{
    auto it = m_actions.find(id);
    return it == m_actions.end() ? nullptr : it->second;
}

int CHalvernDlg::Reposition(int)
{
    CKxLogger::Log(4, KX_INFO, this, "CHalvernDlg::Reposition", "Started...");
    if (QAction* clear = GetAction(32781))
        clear->setEnabled(true);
    if (m_pToolBar)
        m_pToolBar->EnableButton(32781, TRUE);
    const int w = m_pClient ? m_pClient->width() : 0, h = m_pClient ? m_pClient->height() : 0;
    for (int pane : kPaneRepositionOrder) {
        QWidget* wnd = GetPane(pane);
        if (!wnd)
            continue;
        wnd->setGeometry(ToQRect(LayoutToPixels(m_layouts[pane], w, h)));
        wnd->setVisible(m_layouts[pane].visible != 0);
        if (QAction* view = GetAction(kPaneViewCommand[pane]))
            view->setChecked(m_layouts[pane].visible != 0);
    }
    CKxLogger::Log(4, KX_INFO, this, "CHalvernDlg::Reposition", "Succeeded");
    return 1;
}

void CHalvernDlg::SaveLayout()
{
    const int w = m_pClient ? m_pClient->width() : 0, h = m_pClient ? m_pClient->height() : 0;
    for (int pane = 0; pane < kControlPaneCount; ++pane) {
        QWidget* wnd = GetPane(pane);
        if (!wnd)
            continue;
        PixelsToLayout(ToRECT(wnd->geometry()), w, h, wnd->isVisibleTo(m_pClient) ? TRUE : FALSE, m_layouts[pane]);
    }
    ::SaveLayout(m_settings, m_layouts);
}

void CHalvernDlg::TogglePane(int pane)
{
    QWidget* wnd = GetPane(pane);
    const bool show = wnd ? !wnd->isVisibleTo(m_pClient) : false;
    if (wnd)
        wnd->setVisible(show);
    if (QAction* view = GetAction(kPaneViewCommand[pane]))
        view->setChecked(show);
}

void CHalvernDlg::SetInterfaceFrames(BOOL on)
{
    m_bFly = on;
    if (!m_pFrames) {
        m_pFrames = new CPaneFrames(this);
        for (int pane = 0; pane < kControlPaneCount; ++pane)
            m_pFrames->Attach(GetPane(pane));
    }
    m_pFrames->SetOn(on != FALSE);
    if (QAction* fly = GetAction(32802))
        fly->setChecked(on);
    if (QAction* fix = GetAction(32803))
        fix->setChecked(!on);
}

void CHalvernDlg::KeepFullScreen()
{
    // Re-asserted only when something moved it, so a steady console costs nothing.
    if (isVisible()) {
        if (QScreen* screen = this->screen()) {
            if (!isFullScreen() || geometry() != screen->geometry()) {
                setGeometry(screen->geometry());
                showFullScreen();
            }
        }
    }
    const std::string title = m_pSite ? m_pSite->GetTitle() : std::string();
    if (title != m_title) {
        m_title = title;
        setWindowTitle(QString::fromStdString(title));
    }
}

// ---- menu and keys ----

void CHalvernDlg::AddCommand(QMenu* menu, int id, const char* text, std::function<void()> handler, bool checkable)
{
    QAction* a = menu ? menu->addAction(text) : new QAction(text, this);
    if (!menu)
        addAction(a);
    a->setData(id);
    a->setCheckable(checkable);
    a->setShortcutContext(Qt::WindowShortcut);
    connect(a, &QAction::triggered, this, [handler = std::move(handler)] { handler(); });
    m_actions[id] = a;
}

void CHalvernDlg::BuildMenu()
{
    QMenu* system = m_pMenu->addMenu("&System");
    AddCommand(system, 32781, "&Clear", [this] { OnClear(); });
    AddCommand(system, 32820, "System &repair", [this] { OnSystemRepair(); });
    AddCommand(system, 32795, "E&xit", [this] { OnExit(); });

    QMenu* view = m_pMenu->addMenu("&View");
    const struct
    {
        int id;
        const char* text;
        int pane;
    } views[] = {
        {32810, "&Map", PANE_WHOLE_MAP},
        {32811, "Ma&gnified map", PANE_ZOOM_MAP},
        {32812, "&Troubles", PANE_TROUBLE_LIST},
        {32813, "&Events", PANE_EVENT_LIST},
        {32814, "&Video", PANE_VIDEO_MAIN},
        {32815, "Video &list", PANE_VIDEO_LIST},
        {32816, "&Sensor properties", PANE_SENSOR_PROPERTY},
        {32817, "&PTZ control", PANE_VIDEO_NAVIGATE},
        {59392, "Tool&Bar", PANE_TOOLBAR},
    };
    for (const auto& v : views) {
        const int pane = v.pane;
        AddCommand(view, v.id, v.text, [this, pane] { TogglePane(pane); }, true);
    }
    QMenu* iface = view->addMenu("&Interface");
    AddCommand(iface, 32803, "Fi&x", [this] { SetInterfaceFrames(FALSE); }, true);
    AddCommand(iface, 32802, "&Fly", [this] { SetInterfaceFrames(TRUE); }, true);
    auto* group = new QActionGroup(this);
    group->addAction(m_actions[32803]);
    group->addAction(m_actions[32802]);
    AddCommand(iface, 32806, "&Default", [this] { OnDefaultInterface(); });

    QMenu* support = m_pMenu->addMenu("&Support");
    AddCommand(support, 32782, "&Report", [this] { OnReport(); });
    AddCommand(support, 32787, "&Statistic", [this] { OnStatistic(); });
    AddCommand(support, 32793, "&Mute", [this] { OnMute(); });
    AddCommand(support, 32794, "&Change system operator", [this] { OnChangeOperator(); });
    AddCommand(support, 32805, "&Kxs reset", [this] { OnKxsReset(); });
    AddCommand(support, 32792, "&Date/Time...", [this] { OnDateTime(); });
    AddCommand(support, 32818, "Kxs &HZ schedule...", [this] { OnKxsHzSchedule(); });
    AddCommand(support, 32807, "&Video settings...", [this] { OnVideoSettings(); });
    AddCommand(support, 32808, "&Options...", [this] { OnOptions(); });
    AddCommand(support, 32809, "&Phone call list...", [this] { OnPhoneCallList(); });
    AddCommand(support, 32822, "Report settings...", [this] { OnReportSettings(); });

    QMenu* help = m_pMenu->addMenu("&Help");
    AddCommand(help, 32800, "&About", [this] { OnAbout(); });
    AddCommand(nullptr, 32791, "Sound settings", [this] { OnSoundSettings(); });

    const struct
    {
        int id;
        Qt::Key key;
    } keys[] = {{32781, Qt::Key_F1}, {32795, Qt::Key_F12}, {32782, Qt::Key_F9}, {32787, Qt::Key_F11},
                {32793, Qt::Key_F8}, {32794, Qt::Key_F7},  {32792, Qt::Key_F6}, {32791, Qt::Key_F10}};
    for (const auto& k : keys)
        m_actions[k.id]->setShortcut(QKeySequence(k.key));
    // Space mutes too; F2 to F5 are bound to nothing.
    auto* space = new QAction(this);
    space->setShortcut(QKeySequence(Qt::Key_Space));
    space->setShortcutContext(Qt::WindowShortcut);
    connect(space, &QAction::triggered, this, [this] { OnMute(); });
    addAction(space);
    for (Qt::Key k : {Qt::Key_F2, Qt::Key_F3, Qt::Key_F4, Qt::Key_F5}) {
        auto* none = new QAction(this);
        none->setShortcut(QKeySequence(k));
        none->setShortcutContext(Qt::WindowShortcut);
        addAction(none);
    }
}

void CHalvernDlg::OnCommand(int id)
{
    if (QAction* a = GetAction(id)) {
        if (a->isCheckable() && (id == 32802 || id == 32803))
            a->setChecked(true);
        a->trigger();
    }
}

void CHalvernDlg::keyPressEvent(QKeyEvent* event)
{
    // Escape, Enter, Tab and the arrows are no dialog keys here.
    event->accept();
}

void CHalvernDlg::closeEvent(QCloseEvent* event)
{
    event->ignore();
    if (!m_bShutDown)
        OnCancel();
}

BOOL CHalvernDlg::CheckSupervisor()
{
    return m_pLogon && m_pLogon->Logon(TRUE, FALSE, FALSE) == CAutorizationDlg::LOGON_ACCEPTED ? TRUE : FALSE;
}

void CHalvernDlg::OnClear()
{
    if (!m_pClear)
        return;
    if (RunModal("clear", m_pClear.get()) == 1) {
        if (m_pSounder)
            m_pSounder->AlarmOff();
        if (m_pump) {
            m_pump->SetSoundOn(TRUE);
            m_pump->ClearShown();
        }
        if (m_pReport)
            m_pReport->Reset();
        if (m_pSite)
            m_pSite->ResetPhone();
    }
    m_external.Set(FALSE);
}

void CHalvernDlg::OnDefaultInterface()
{
    if (Message("Load default interface?", "Confirmation", MB_YESNO_QUESTION) != ID_YES)
        return;
    LoadDefaultLayout();
    Reposition(1);
}

void CHalvernDlg::OnReport()
{
    if (!m_pReport || !CheckSupervisor())
        return;
    if (m_modalHook)
        m_modalHook("report", nullptr);
    else
        m_pReport->Dlg_DoModal(this);
}

void CHalvernDlg::OnStatistic()
{
    if (!m_pStatistic || !CheckSupervisor())
        return;
    RunModal("statistic", m_pStatistic.get());
}

void CHalvernDlg::OnMute()
{
    if (m_pump)
        m_pump->SetSoundOn(FALSE);
    if (m_pSounder)
        m_pSounder->AlarmOff();
}

void CHalvernDlg::OnChangeOperator()
{
    if (m_pLogon)
        m_pLogon->Logon(FALSE, TRUE, TRUE);
}

void CHalvernDlg::OnKxsReset()
{
    if (!m_pResetKxs || !CheckSupervisor())
        return;
    RunModal("kxsreset", m_pResetKxs.get());
}

void CHalvernDlg::OnDateTime()
{
    if (!CheckSupervisor())
        return;
    CDateTimeDlg dlg(this);
    RunModal("datetime", &dlg);
}

void CHalvernDlg::OnKxsHzSchedule()
{
    if (!m_pSchedule || !m_pSite || !CheckSupervisor())
        return;
    std::vector<CKxMaskScheduleKxs> list;
    for (int i = 0; i < m_pSite->GetSensorCount(); ++i) {
        if (!m_pSite->IsKxs(i))
            continue;
        CKxMaskScheduleKxs k;
        k.index = i;
        const std::string name = m_pSite->GetSensorName(i);
        std::strncpy(k.name, name.c_str(), KX_MASK_NAME - 1);
        list.push_back(k);
    }
    CKxMaskScheduleDlg dlg(*m_pSchedule, list, this);
    if (m_modalHook)
        m_modalHook("schedule", &dlg);
    else
        dlg.exec();
    m_pSchedule->SaveFile();
}

void CHalvernDlg::OnVideoSettings()
{
    if (m_pVideo)
        m_pVideo->EditSettings(this);
}

void CHalvernDlg::OnOptions()
{
    if (!m_pSite || !CheckSupervisor())
        return;
    CSettingsDlg dlg(this);
    int result;
    if (m_modalHook)
        result = m_modalHook("options", &dlg);
    else
        result = dlg.Edit(m_pSite->GetSettingsData(), [this](const SETTINGS_DATA&) {
            m_pSite->SaveSettings();
            return TRUE;
        });
    if (result != 1)
        return;
    if (m_pEventWnd)
        m_pEventWnd->UpdateFont();
    if (m_pVideo)
        m_pVideo->UpdateFonts();
    m_external.Reconfigure(&m_pSite->GetSettingsData());
    if (m_pReport)
        m_pReport->SetMaxStoreTime(m_pSite->GetSettingsData().reportDays);
}

void CHalvernDlg::OnPhoneCallList()
{
    if (!m_pSite || !CheckSupervisor())
        return;
    if (m_modalHook)
        m_modalHook("phone", nullptr);
    else
        m_pSite->EditPhoneList(this);
}

void CHalvernDlg::OnReportSettings()
{
    if (!m_pReport || !CheckSupervisor())
        return;
    if (m_modalHook)
        m_modalHook("reportsetup", nullptr);
    else
        m_pReport->DlgSetup_DoModal(this);
}

void CHalvernDlg::OnAbout()
{
    CAboutDlg dlg(this);
    RunModal("about", &dlg);
}

void CHalvernDlg::OnSoundSettings()
{
    if (!m_pSoundDlg || !CheckSupervisor())
        return;
    RunModal("sound", m_pSoundDlg.get());
}

// ---- shutdown and repair ----

void CHalvernDlg::OnCancel()
{
    if (m_bShutDown)
        return;
    if (m_bStarted && !CheckSupervisor())
        return;
    m_bShutDown = true;
    bool failed = false;
    // Each step is tried on its own: one that throws is logged and the teardown goes on,
    // so the lines are joined before the queue goes whatever happened before.
    auto step = [&failed](const std::function<void()>& fn) {
        try {
            fn();
        } catch (...) {
            CKxLogger::Log(4, KX_ERROR, nullptr, kFunc, "exception");
            failed = true;
        }
    };

    step([this] {
        m_timer0.stop();
        m_timer1.stop();
        m_timer2.stop();
    });
    step([this] { SaveLayout(); });
    step([this] {
        if (m_pLogon)
            m_pLogon->hide();
        for (int pane : {PANE_SENSOR_PROPERTY, PANE_EVENT_LIST, PANE_TOOLBAR, PANE_VIDEO_NAVIGATE, PANE_ZOOM_MAP,
                         PANE_WHOLE_MAP, PANE_TROUBLE_LIST, PANE_VIDEO_LIST, PANE_VIDEO_MAIN})
            if (QWidget* w = GetPane(pane))
                w->hide();
        CKxLogger::Log(4, KX_INFO, this, kFunc, "All controls destroyed");
    });
    step([this] {
        if (m_pSite)
            m_pSite->ActivateLines(IConsoleSite::ROLE_PAUSE);
    });
    step([this] { m_pStatistic.reset(); });
    step([this] { m_pSounder.reset(); });
    step([this] {
        m_pSoundDlg.reset();
        delete m_pLogon;
        m_pLogon = nullptr;
        delete m_pPanel; // with the navigation panel in it
        m_pPanel = nullptr;
        m_pNavigate = nullptr;
        delete m_pProperty;
        m_pProperty = nullptr;
        delete m_pEventWnd;
        m_pEventWnd = nullptr;
        delete m_pToolBar;
        m_pToolBar = nullptr;
        // The map windows join their drawing threads as they go.
        if (m_pWhole && m_pZoom)
            m_pWhole->UnlinkZoomWnd(m_pZoom);
        delete m_pZoom;
        m_pZoom = nullptr;
        delete m_pWhole;
        m_pWhole = nullptr;
        delete m_pTrouble;
        m_pTrouble = nullptr;
        delete m_pVideoList;
        m_pVideoList = nullptr;
        delete m_pVideoMain;
        m_pVideoMain = nullptr;
    });
    step([this] {
        if (m_pVideo)
            m_pVideo->Destroy();
        m_pVideo.reset();
    });
    step([this] { m_pReport.reset(); });
    step([this] { m_pSchedule.reset(); });
    m_pump.reset();
    // The site joins every line thread; only then the queue they post into goes.
    step([this] { m_pSite.reset(); });
    step([this] { m_pQueue.reset(); });
    step([this] { m_external.Stop(); });
    CKxLogger::Log(4, KX_INFO, this, kFunc, "All operational objects deleted");
    if (failed)
        CKxLogger::Log(0, KX_ERROR, this, kFunc, "shutdown was not clean");
    EndDialog(failed ? RESULT_SHUTDOWN_FAILED : RESULT_CANCEL);
}

void CHalvernDlg::OnSystemRepair()
{
    if (Message("System will be ineffective for about 1 minute. Are you sure to make full system reset?", "Warning",
                MB_YESNO_WARNING) != ID_YES)
        return;
    if (m_pQueue)
        m_pQueue->Post(EVENT_FULL_SYSTEM_REPAIR, 0, 0, 0, 0xFFFFFF, "Full system repair");
    if (m_pSite)
        m_pSite->Repair();
    CRepairDlg progress(this);
    if (RunModal("repair", &progress) != 1)
        return;
    OnCancel();
    if (m_bShutDown)
        m_bRestart = true;
}
