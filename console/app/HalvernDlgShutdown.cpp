// CHalvernDlg's shutdown, in the reverse of what uses what, and the full system repair that ends in it.
#include "console/app/HalvernDlg.h"

#include "console/alert/AlarmSounder.h"
#include "console/app/AutorizationDlg.h"
#include "console/app/ConsoleSite.h"
#include "console/app/PanelWnd.h"
#include "console/app/RepairDlg.h"
#include "console/panes/PropertySensorWnd.h"
#include "console/panes/TroubleListWnd.h"
#include "console/dialogs/SmallDlgs.h"
#include "console/dialogs/StatisticDlg.h"
#include "console/report/Report.h"
#include "console/ui/EventWnd.h"
#include "core/base/KxLogger.h"
#include "map/KxUIMapWholeWnd.h"
#include "schedule/MaskSchedule.h"
#include "site/events/Event.h"
#include "video/wnd/VideoWnd.h"

#include <QCloseEvent>

KX_BUILD_STAMP();

namespace {

const char* const kFunc = "CHalvernDlg::OnCancel";

} // namespace

// ---- shutdown and repair ----

void CHalvernDlg::closeEvent(QCloseEvent* event)
{
    event->ignore();
    if (!m_bShutDown)
        OnCancel();
}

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
    step([this] { m_pump.reset(); });
    // The site joins every line thread; only then the queue they post into goes.
    step([this] { m_pSite.reset(); });
    step([this] {
        m_external.SetEventQueue(nullptr); // it must not post into the freed queue
        m_pQueue.reset();
    });
    step([this] { m_external.Stop(); });
    CKxLogger::Log(4, KX_INFO, this, kFunc, "All operational objects deleted");
    if (failed)
        CKxLogger::Log(0, KX_ERROR, this, kFunc, "shutdown was not clean");
    EndDialog(failed ? RESULT_SHUTDOWN_FAILED : RESULT_CANCEL);
    CKxLogger::Log(4, KX_INFO, this, kFunc, "Report storage engine deleted");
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
