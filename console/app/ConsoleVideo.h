// The console's video: the video base with its demo movies or capture boards, the
// alarm image capture and the camera navigation panel, over the running site.
#pragma once

#include "console/app/ConsoleSite.h"
#include "video/base/CameraNavigateDlg.h"

#include <QPointer>

#include <functional>
#include <memory>

class CSensorArray;
class CVideoBase;
class CVideoCapture;
class IVideoBaseSite;

class CConsoleVideo : public IConsoleVideo
{
public:
    explicit CConsoleVideo(CSensorArray& site);
    ~CConsoleVideo() override;

    void SetImageStore(std::function<int(CKxImageJPEG& jpeg, int64_t reportKey)> store) override;
    int Create(QWidget* parent, CSettings* settings) override;
    QWidget* CreateNavigatePanel(QWidget* parent) override;
    void UpdateNavigate(BOOL blink) override;
    int GetVideoWndCount() const override;
    CDDVideoWnd* GetVideoWnd(int i) const override;
    void SetWindows(CVideoFrameWnd* main, CVideoListWnd* list) override;
    void Initialize() override;
    void SetControlledVideo(CVideoCaptureWnd* window) override;
    void UpdateFonts() override;
    void Capture(const CAPTURE_REQUEST& request) override;
    void CheckState() override;
    void EditSettings(QWidget* parent) override;
    void Destroy() override;

    CVideoBase* GetBase() const { return m_pBase.get(); }
    CVideoCapture* GetCapture() const { return m_pCapture.get(); }
    // Off: the movies' play time does not reach the demo targets (a caller that drives
    // them on a clock of its own).
    void SetForwardDemoTime(bool on);

private:
    class Site;
    std::unique_ptr<Site> m_pSite;
    std::unique_ptr<CVideoBase> m_pBase;
    std::unique_ptr<CVideoCapture> m_pCapture;
    QPointer<CCameraNavigateDlg> m_pNavigate; // owned by the panel that hosts it
    CVideoFrameWnd* m_pMain = nullptr;
    CVideoListWnd* m_pList = nullptr;
};
