// The console's video manager: builds the video sources (the capture graph, or the two
// demo movies), one video window per usable input, hands the windows to the capture
// boards' inputs, routes a camera to every input at start-up, keeps one window in the
// main pane and the others in the strip, and keeps the video values in the store.
#pragma once

#include "video/stream/DirectShowCaptureGraph.h"
#include "video/wnd/VideoWnd.h"

#include <QPointer>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class CCameraNavigateDlg;
class CSettings;
class IVideoBaseSite;
class QWidget;

class CVideoBase : public IVideoWndOwner
{
public:
    // Analog standards of the capture boards (V4L2 values).
    static constexpr long kStandardPalB = 0x10;
    static constexpr long kStandardNtscM = 0x1;
    static constexpr int kMaxFramesPerInput = 50;
    static constexpr DWORD kFirstRouteTimeoutMs = 3000;
    static constexpr const char* kDemoFiles[2] = {"demo1.avi", "demo2.avi"};

    // A running movie stream on a file, or null when it cannot play it.
    using MovieFactory = std::function<std::unique_ptr<CDirectShowStream>(const std::string& path)>;
    using GraphFactory = std::function<std::unique_ptr<CDirectShowBase>()>;

    explicit CVideoBase(IVideoBaseSite* site);
    ~CVideoBase() override;
    CVideoBase(const CVideoBase&) = delete;
    CVideoBase& operator=(const CVideoBase&) = delete;

    // Tests replace the streams (set before Create).
    void SetMovieFactory(MovieFactory f) { m_MovieFactory = std::move(f); }
    void SetGraphFactory(GraphFactory f) { m_GraphFactory = std::move(f); }

    // FALSE when the sources could not be built or fewer windows exist than cabled
    // capture inputs; the console goes on with the windows it has.
    BOOL Create(QWidget* parent, CSettings* settings);
    BOOL CreateCaptureWindows(QWidget* parent, CSettings* settings);
    // board: index of the graph's stream; the next window not handed out yet, or null.
    CDDVideoWnd* AllocVideoWnd(int board, int input, long standard);
    // Once, after the panes exist: ring lengths from the image counts, first routes.
    void Initialize();
    void SetPanes(CVideoFrameWnd* pane, CVideoListWnd* strip, CCameraNavigateDlg* panel);

    void SetControlledVideo(CVideoCaptureWnd* window) override;
    void OnDemoVideoTime(CDDVideoWnd* window, double seconds) override;
    // Outside 0..50: FALSE and nothing changes.
    BOOL SetFramesPerInput(int frames);
    int GetFramesPerInput() const { return m_nFramesPerInput; }
    void UpdateFonts();
    // Writes the video values, then destroys the sources and the windows.
    void Destroy();

    void SetVideoLocked(BOOL locked) { m_bVideoLocked = locked; }
    BOOL IsVideoLocked() const { return m_bVideoLocked; }
    int GetWindowCount() const { return static_cast<int>(m_Windows.size()); }
    CDDVideoWnd* GetWindow(int index) const;
    int GetHandedOut() const { return m_nHandedOut; }
    int GetVideoStandard() const { return m_nVideoStandard; }
    CDirectShowBase* GetGraph() const { return m_pGraph.get(); }
    IVideoBaseSite* GetSite() const { return m_pSite; }
    // The first capture stream a window is linked to, or null.
    CDirectShowStreamVideo* FindStreamOf(const CDDVideoWnd* window) const;

    // The demo movie name against the site folder, then the files shipped with the
    // program (plat::ShippedDir), then the program's own folder; the name itself when
    // found nowhere.
    static std::string ResolveDemoFile(const std::string& name, const std::string& siteFolder);
    // Standard code of a board (0 PAL, 1 NTSC) to the analog standard.
    static long StandardOf(int code) { return code == 1 ? kStandardNtscM : kStandardPalB; }

private:
    CDDVideoWnd* MakeWindow(QWidget* parent);
    void LoadValues(CSettings* settings);

    IVideoBaseSite* m_pSite;
    std::vector<CDDVideoWnd*> m_Windows;
    int m_nHandedOut = 0;
    // The main dialog may destroy these first.
    QPointer<CVideoFrameWnd> m_pPane;
    QPointer<CVideoListWnd> m_pStrip;
    QPointer<CCameraNavigateDlg> m_pPanel;
    BOOL m_bVideoLocked = FALSE;
    int m_nVideoStandard = -1;
    CSettings* m_pSettings = nullptr;
    std::unique_ptr<CDirectShowBase> m_pGraph;
    std::unique_ptr<CDirectShowStream> m_Movies[2];
    int m_nFramesPerInput = 3;
    bool m_bInitialized = false;
    int m_nDemoSecond[2] = {-1, -1};
    MovieFactory m_MovieFactory;
    GraphFactory m_GraphFactory;
};
