/*
 * Joins the video base, the image capture and the navigation panel over one site object that both
 * the base and the capture point to. The calls build on each other: CreateNavigatePanel() has to
 * precede SetWindows(), which passes the panel on to the base along with the two panes. Destroy()
 * ends the work and also runs from the destructor.
 */
#include "console/app/ConsoleVideo.h"

#include "core/base/KxLogger.h"
#include "site/array/SensorArray.h"
#include "site/sensors/Sensor.h"
#include "video/base/CameraNavigateDlg.h"
#include "video/base/VideoBase.h"
#include "video/base/SensorArrayVideoSite.h"
#include "video/base/VideoCapture.h"
#include "video/base/VideoSettingsDlg.h"
#include "video/model/VideoDevice.h"
#include "video/wnd/VideoWnd.h"

KX_BUILD_STAMP();

// What the video floor asks of the site: the sensor array, and the report for pictures.
class CConsoleVideo::Site : public CSensorArrayVideoSite
{
public:
    using CSensorArrayVideoSite::CSensorArrayVideoSite;
};

CConsoleVideo::CConsoleVideo(CSensorArray& array)
    : m_pSite(std::make_unique<Site>(array)),
      m_pBase(std::make_unique<CVideoBase>(m_pSite.get())),
      m_pCapture(std::make_unique<CVideoCapture>(m_pSite.get()))
{
}

CConsoleVideo::~CConsoleVideo()
{
    Destroy();
}

void CConsoleVideo::SetImageStore(std::function<int(CKxImageJPEG&, int64_t)> store)
{
    m_pSite->SetImageStore(std::move(store));
}

void CConsoleVideo::SetForwardDemoTime(bool on)
{
    m_pSite->SetForwardDemoTime(on);
}

int CConsoleVideo::Create(QWidget* parent, CSettings* settings)
{
    return m_pBase->Create(parent, settings);
}

QWidget* CConsoleVideo::CreateNavigatePanel(QWidget* parent)
{
    auto* panel = new CCameraNavigateDlg(m_pBase.get(), m_pSite.get());
    if (!panel->Create(parent, 0, 0, 10, 10)) {
        delete panel;
        return nullptr;
    }
    // A QPointer turns null by itself when Qt deletes the panel along with its host, so the later
    // null tests are enough.
    m_pNavigate = panel;
    return panel;
}

void CConsoleVideo::UpdateNavigate(BOOL)
{
    if (m_pNavigate)
        m_pNavigate->UpdateInfo();
}

int CConsoleVideo::GetVideoWndCount() const
{
    return m_pBase->GetWindowCount();
}

CDDVideoWnd* CConsoleVideo::GetVideoWnd(int i) const
{
    return m_pBase->GetWindow(i);
}

void CConsoleVideo::SetWindows(CVideoFrameWnd* main, CVideoListWnd* list)
{
    m_pMain = main;
    m_pList = list;
    if (m_pNavigate && main)
        m_pNavigate->SetVideoSource(main->GetVideoWnd());
    m_pBase->SetPanes(main, list, m_pNavigate);
}

void CConsoleVideo::Initialize()
{
    m_pBase->Initialize();
}

void CConsoleVideo::SetControlledVideo(CVideoCaptureWnd* window)
{
    m_pBase->SetControlledVideo(window);
}

void CConsoleVideo::UpdateFonts()
{
    m_pBase->UpdateFonts();
}

void CConsoleVideo::Capture(const CAPTURE_REQUEST& r)
{
    // The request carries untyped pointers; they must be the CSensor* and CVideoCamera* the site
    // put there, as these casts check nothing.
    m_pCapture->Capture(static_cast<CSensor*>(r.sensor), static_cast<CVideoCamera*>(r.camera), r.manual, r.reportKey,
                        r.pan, r.tilt, r.zoom);
}

void CConsoleVideo::CheckState()
{
    m_pCapture->CheckState();
}

void CConsoleVideo::EditSettings(QWidget* parent)
{
    CVideoSettingsDlg dlg(parent);
    dlg.Edit(m_pBase.get(), m_pSite.get());
}

void CConsoleVideo::Destroy()
{
    // The capture jobs first (they read the windows), then the streams and windows.
    if (m_pCapture)
        m_pCapture.reset();
    // The base object itself stays allocated, but m_pCapture is gone, so Capture() and
    // CheckState() must not be called any more.
    if (m_pBase)
        m_pBase->Destroy();
    m_pNavigate = nullptr;
}
