/*
 * Fills one list of video windows, from two demo movies or from the inputs of a capture graph, and
 * gives them out in list order to the cabled inputs of the boards. Create comes first and clears
 * earlier state through Destroy; Initialize follows once and sets up previews and camera routes.
 * The list and the handed-out count belong together: windows below the count are in use and the
 * one at the count is next. The settings pointer taken at creation is used again for later changes
 * and for the last write in Destroy, so the store has to live until then.
 */
#include "video/base/VideoBase.h"

#include "core/base/KxLogger.h"
#include "platform/Files.h"
#include "site/settings/Settings.h"
#include "video/base/CameraNavigateDlg.h"
#include "video/base/VideoBaseSite.h"
#include "video/model/VideoDevice.h"
#include "video/stream/DirectShowStreamMovie.h"

#include <QWidget>

#include <algorithm>
#include <climits>
#include <cmath>
#include <filesystem>
#include <set>

KX_BUILD_STAMP();

namespace {

// Default movie factory. A movie that fails to open is freed here by its unique_ptr, so the caller
// gets either a stream it owns or null.
std::unique_ptr<CDirectShowStream> PlayMovie(const std::string& path)
{
    auto movie = std::make_unique<CDirectShowStreamMovie>();
    if (!movie->Create(path))
        return nullptr;
    return movie;
}

} // namespace

CVideoBase::CVideoBase(IVideoBaseSite* site)
    : m_pSite(site), m_MovieFactory(&PlayMovie), m_GraphFactory([] { return std::make_unique<CDirectShowBase>(); })
{
}

CVideoBase::~CVideoBase()
{
    Destroy();
}

void CVideoBase::SetPanes(CVideoFrameWnd* pane, CVideoListWnd* strip, CCameraNavigateDlg* panel)
{
    m_pPane = pane;
    m_pStrip = strip;
    m_pPanel = panel;
}

CDDVideoWnd* CVideoBase::GetWindow(int index) const
{
    return index >= 0 && index < GetWindowCount() ? m_Windows[static_cast<size_t>(index)] : nullptr;
}

// Builds the candidate paths in order of preference and returns the first that is a regular file.
// With site folder "/site" and name "demo1.avi", "/site/demo1.avi" is tried first. An empty folder
// is left out, since joining it would search the current directory instead.
std::string CVideoBase::ResolveDemoFile(const std::string& name, const std::string& siteFolder)
{
    namespace fs = std::filesystem;
    std::vector<fs::path> places;
    if (!siteFolder.empty())
        places.emplace_back(fs::path(siteFolder) / name);
    const std::string shipped = plat::ShippedDir();
    if (!shipped.empty())
        places.emplace_back(fs::path(shipped) / name);
    const std::string dir = plat::ModuleDir();
    if (!dir.empty())
        places.emplace_back(fs::path(dir) / name); // a console run from its build folder
    // The error_code form keeps a missing or unreadable place from throwing; it just counts as not
    // found.
    std::error_code ec;
    for (const fs::path& p : places)
        if (fs::is_regular_file(p, ec))
            return p.lexically_normal().string();
    return name;
}

// The new window is not in m_Windows yet; the caller appends it. Null means that nothing was left
// behind.
CDDVideoWnd* CVideoBase::MakeWindow(QWidget* parent)
{
    auto* window = new CDDVideoWnd(m_pSite ? m_pSite->GetSettingsData() : nullptr, this);
    if (!window->Create(parent, -100, -100, 16, 12)) {
        delete window;
        return nullptr;
    }
    window->hide(); // until the pane or the strip takes it
    // A pane or strip destroyed first takes its child windows with it: forget them then.
    CVideoCaptureSource* source = window;
    // The signal comes from the QObject destructor, when the derived window is already gone. That
    // is why the source pointer is taken beforehand and both pointers are only compared or passed
    // on here. During Destroy the list is already empty, so this handler returns at once and the
    // cleanup is done there.
    QObject::connect(window, &QObject::destroyed, window, [this, window, source] {
        const auto it = std::find(m_Windows.begin(), m_Windows.end(), window);
        if (it == m_Windows.end())
            return;
        // Keeps the count on the same next window. With three windows and two handed out, losing
        // index 1 lowers the count to 1, where the former third window now stands; losing index 2
        // leaves the count at 2.
        if (it - m_Windows.begin() < m_nHandedOut)
            --m_nHandedOut;
        m_Windows.erase(it);
        if (m_pSite)
            for (int b = 0; b < m_pSite->GetCaptureCount(); ++b)
                if (CVideoCaptureDevice* board = m_pSite->GetCapture(b))
                    board->RemoveSource(source);
    });
    return window;
}

// Needs a non-null store, which both callers check. A failed read puts the default back, whatever
// the call left in the variable.
void CVideoBase::LoadValues(CSettings* settings)
{
    m_pSettings = settings;
    int standard = settings::kVideoStandardDefault;
    if (!settings->ReadInt(settings::kVideoStandard, &standard))
        standard = settings::kVideoStandardDefault;
    m_nVideoStandard = standard;
    int fps = settings::kVideoFpsDefault;
    if (!settings->ReadInt(settings::kVideoFps, &fps))
        fps = settings::kVideoFpsDefault;
    // The same limits as in SetFramesPerInput, so a stored 51 or -1 never reaches a stream.
    if (fps < 0 || fps > kMaxFramesPerInput) {
        CKxLogger::Log(0, KX_WARNING, this, "CVideoBase::LoadValues", "stored VIDEO_FPS %d out of range, %d used", fps,
                       settings::kVideoFpsDefault);
        fps = settings::kVideoFpsDefault;
    }
    m_nFramesPerInput = fps;
}

BOOL CVideoBase::Create(QWidget* parent, CSettings* settings)
{
    Destroy();
    if (!m_pSite)
        return FALSE;
    if (m_pSite->IsDemo()) {
        // The values are kept in demo mode too, so a change in the dialog is not lost.
        if (settings)
            LoadValues(settings);
        for (int i = 0; i < 2; ++i) {
            const std::string path = ResolveDemoFile(kDemoFiles[i], m_pSite->GetSiteFolder());
            std::unique_ptr<CDirectShowStream> movie = m_MovieFactory ? m_MovieFactory(path) : nullptr;
            // A clip that cannot be played is skipped and does not fail Create by itself; the
            // result turns FALSE only if the windows then run out.
            if (!movie) {
                CKxLogger::Log(0, KX_ERROR, this, "CVideoBase::Create", "demo movie %s cannot be played", path.c_str());
                continue;
            }
            CDDVideoWnd* window = MakeWindow(parent);
            // The movie is still held by the local pointer here, so it goes away together with the
            // failed window.
            if (!window)
                continue;
            movie->LinkVideo(window, 0);
            window->SetOwner(this);
            m_Movies[i] = std::move(movie);
            m_Windows.push_back(window);
        }
    } else if (!CreateCaptureWindows(parent, settings)) {
        return FALSE;
    }

    BOOL ok = TRUE;
    for (int b = 0; b < m_pSite->GetCaptureCount(); ++b) {
        CVideoCaptureDevice* board = m_pSite->GetCapture(b);
        if (!board)
            continue;
        const long standard = StandardOf(board->GetStandard());
        // Board numbers count from 1 and graph streams from 0: board number 2 uses stream 1. A
        // number of zero or less falls back to stream 0.
        const int number = board->GetBoardNumber();
        for (int i = 0; i < board->GetInputCount(); ++i) {
            if (!board->GetInput(i)->GetPeer())
                continue; // not cabled
            CDDVideoWnd* window = AllocVideoWnd(number > 0 ? number - 1 : 0, i, standard);
            if (!window) {
                // Running out ends only this board's loop, but the result stays FALSE. With two
                // demo windows and three cabled inputs, the first two inputs get a window and the
                // third does not.
                ok = FALSE;
                break;
            }
            board->SetSource(i, window);
        }
    }
    return ok;
}

// The order matters: the graph must be rebuilt before its streams can be counted, the values must
// be loaded before the frame count goes to each stream, and the graph is started last. A failure
// leaves the graph in place until Destroy.
BOOL CVideoBase::CreateCaptureWindows(QWidget* parent, CSettings* settings)
{
    m_pGraph = m_GraphFactory ? m_GraphFactory() : nullptr;
    if (!m_pGraph || !m_pGraph->Rebuild() || !settings)
        return FALSE;
    LoadValues(settings);
    if (!parent)
        return FALSE;
    for (int s = 0; s < m_pGraph->GetStreamCount(); ++s) {
        CDirectShowStreamVideo* stream = m_pGraph->GetStream(s);
        if (!stream)
            continue;
        stream->SetFramesPerInput(m_nFramesPerInput);
        for (int i = 0; i < stream->GetInputCount(); ++i) {
            CDDVideoWnd* window = MakeWindow(parent);
            // A window that cannot be made ends this stream's share only; the next stream still
            // gets its turn.
            if (!window)
                break;
            m_Windows.push_back(window);
        }
    }
    return m_pGraph->Start();
}

// Takes the next window in the list whatever the board and input; these two only choose what it is
// linked to. If the second board's input 2 is the only cabled one, the first window goes there and
// is linked to stream 1, input 2.
CDDVideoWnd* CVideoBase::AllocVideoWnd(int board, int input, long standard)
{
    CKxLogger::Log(4, KX_INFO, this, "CVideoBase::AllocVideoWnd", "Board %d, Input %d", board, input);
    if (m_nHandedOut >= GetWindowCount())
        return nullptr;
    CDDVideoWnd* window = m_Windows[static_cast<size_t>(m_nHandedOut)];
    // Demo windows are linked to their movies already, so they skip this step.
    if (!m_pSite->IsDemo() && m_pGraph && board >= 0 && board < m_pGraph->GetStreamCount()) {
        CDirectShowStreamVideo* stream = m_pGraph->GetStream(board);
        if (stream && input >= 0 && input < stream->GetInputCount()) {
            stream->LinkVideo(window, input);
            // The standard applies to the whole stream. Create passes the same value for each
            // input of a board, so repeated calls agree.
            stream->SetVideoStandard(standard);
            window->m_nStandard.store(static_cast<int>(standard));
        }
    }
    // Without a matching stream the window is handed out unlinked: it stays black.
    window->SetOwner(this);
    ++m_nHandedOut;
    return window;
}

// Works on the windows that Create has already set as board sources; an input without a source
// gets no longer preview.
void CVideoBase::Initialize()
{
    const char* fn = "CVideoBase::Initialize";
    CKxLogger::Log(4, KX_INFO, this, fn, "%s", "Start...");
    if (m_bInitialized) {
        // Clearing every camera lock is only sound before any capture or panel holds one.
        CKxLogger::Log(0, KX_WARNING, this, fn, "%s", "already initialized, ignored");
        return;
    }
    m_bInitialized = true;
    if (!m_pSite)
        return;
    const int cameras = m_pSite->GetCameraCount();
    const int boards = m_pSite->GetCaptureCount();

    // Preview rings: as many previews as the camera's sensors take pictures (never lowered).
    for (int c = 0; c < cameras; ++c) {
        CVideoCamera* camera = m_pSite->GetCamera(c);
        if (!camera)
            continue;
        // The largest need among the camera's sensors counts, not the sum: sensors taking 3 and 5
        // pictures ask for 5, cut to the ring size if that is smaller.
        int images = 0;
        for (int s = 0; s < m_pSite->GetSensorCount(); ++s) {
            CSensor* sensor = m_pSite->GetSensor(s);
            if (sensor && m_pSite->GetSensorCamera(sensor) == camera)
                images = std::max(images, m_pSite->GetSensorImageCount(sensor));
        }
        images = std::min(images, CDDVideoWnd::kRingSize);
        for (int b = 0; b < boards; ++b) {
            CVideoCaptureDevice* board = m_pSite->GetCapture(b);
            // Each board is asked separately, so a camera that reaches two boards has its nearest
            // input prepared on both.
            const int input = board ? board->FindNearestInput(camera->GetOutputPin(), -1) : -1;
            CVideoCaptureSource* source = input >= 0 ? board->GetSource(input) : nullptr;
            if (!source || images <= source->GetPreviewLength())
                continue;
            if (auto* window = dynamic_cast<CDDVideoWnd*>(source))
                window->SetPreviewLength(images);
            else
                source->SetPreviewLength(images);
        }
    }

    // First routes: every input shows the first camera in site order that reaches it.
    // The route keeps its marks while it is shown, so a Foto finds its crossings.
    std::set<CVideoCamera*> given;
    // A camera is given to one input at most. If cameras A and B both reach inputs 0 and 1, input
    // 0 takes A and input 1 skips it and takes B. An input with no free camera in reach stays
    // without a route.
    for (int b = 0; b < boards; ++b) {
        CVideoCaptureDevice* board = m_pSite->GetCapture(b);
        if (!board)
            continue;
        for (int i = 0; i < board->GetInputCount(); ++i) {
            CVideoPin* input = board->GetInput(i);
            for (int c = 0; c < cameras; ++c) {
                CVideoCamera* camera = m_pSite->GetCamera(c);
                if (!camera || given.count(camera) || !camera->GetOutputPin() ||
                    input->GetDistance(camera->GetOutputPin()) == INT_MAX)
                    continue;
                // Marked before the request and whatever its outcome, so a refused camera is not
                // tried again at the next input.
                given.insert(camera);
                camera->RequestVideo(input, TRUE, FALSE, kFirstRouteTimeoutMs);
                camera->SetWindow(board->GetSource(i));
                break;
            }
        }
    }
    // Capture jobs wait while a camera is locked, so each camera has to start unlocked.
    for (int c = 0; c < cameras; ++c)
        if (CVideoCamera* camera = m_pSite->GetCamera(c))
            camera->SetLock(FALSE);
    CKxLogger::Log(4, KX_INFO, this, fn, "%s", "Done.");
}

// Swaps the chosen window with the one in the main pane. Nothing changes while the video is
// locked, while a pane is missing, or for a window of another type.
void CVideoBase::SetControlledVideo(CVideoCaptureWnd* window)
{
    const char* fn = "CVideoBase::SetControlledVideo";
    if (m_bVideoLocked || !m_pPane || !m_pStrip || !m_pPanel || !window)
        return;
    auto* video = dynamic_cast<CDDVideoWnd*>(window);
    if (!video)
        return;
    // Already in the pane, so it is not in the strip and there is nothing to swap; only the panel
    // is pointed at it again.
    if (m_pPane->GetVideoWnd() == video) {
        CKxLogger::Log(4, KX_INFO, this, fn, "Video %016llX already is in main video wnd", KxPtr(video));
        m_pPanel->SetVideoSource(video);
        return;
    }
    // Removal comes first because it can fail: at this point the pane and panel still hold the old
    // window.
    if (!m_pStrip->RemoveVideo(video)) {
        CKxLogger::Log(0, KX_WARNING, this, fn, "%s", "Can't remove new video wnd from list");
        return;
    }
    if (CDDVideoWnd* old = m_pPane->GetVideoWnd())
        m_pStrip->AddVideo(old);
    m_pPane->SetVideoWnd(video);
    m_pPanel->SetVideoSource(video);
    CKxLogger::Log(4, KX_INFO, this, fn, "Set video wnd %016llX", KxPtr(video));
}

// A new value reaches the running streams and the store at once. An unchanged one returns early
// and causes no write. In demo mode there is no graph, but the value is still stored.
BOOL CVideoBase::SetFramesPerInput(int frames)
{
    if (frames < 0 || frames > kMaxFramesPerInput) {
        CKxLogger::Log(0, KX_WARNING, this, "CVideoBase::SetFramesPerInput", "frames per input %d refused", frames);
        return FALSE;
    }
    if (frames == m_nFramesPerInput)
        return TRUE;
    m_nFramesPerInput = frames;
    if (m_pGraph)
        for (int s = 0; s < m_pGraph->GetStreamCount(); ++s)
            if (CDirectShowStreamVideo* stream = m_pGraph->GetStream(s))
                stream->SetFramesPerInput(frames);
    if (m_pSettings)
        m_pSettings->WriteInt(settings::kVideoFps, frames);
    return TRUE;
}

void CVideoBase::OnDemoVideoTime(CDDVideoWnd* window, double seconds)
{
    // A NaN or infinite time is dropped here, since converting it to int below would be undefined.
    if (!m_pSite || !m_pSite->IsDemo() || !std::isfinite(seconds))
        return;
    const auto it = std::find(m_Windows.begin(), m_Windows.end(), window);
    if (it == m_Windows.end())
        return;
    // The place in the list serves as the clip number passed to the site.
    const int clip = static_cast<int>(it - m_Windows.begin());
    if (clip < 2) {
        // Whole seconds only thin out the log: 12.2 and 12.9 both give 12 and one line, 13.0 gives
        // the next. The site still gets each call with the exact time.
        const int second = static_cast<int>(std::floor(seconds));
        if (second != m_nDemoSecond[clip]) {
            m_nDemoSecond[clip] = second;
            CKxLogger::Log(8, KX_INFO, this, "CVideoBase::OnDemoVideoTime", "clip %d at %d s", clip, second);
        }
    }
    m_pSite->OnDemoVideoTime(clip, seconds);
}

void CVideoBase::UpdateFonts()
{
    for (CDDVideoWnd* window : m_Windows)
        window->UpdateFonts();
}

CDirectShowStreamVideo* CVideoBase::FindStreamOf(const CDDVideoWnd* window) const
{
    if (!m_pGraph || !window)
        return nullptr;
    for (int s = 0; s < m_pGraph->GetStreamCount(); ++s) {
        CDirectShowStreamVideo* stream = m_pGraph->GetStream(s);
        if (!stream)
            continue;
        // The streams hold their targets as CDirectShowVideo, so the window is compared through
        // that base; its address may differ from that of the window object.
        for (int v = 0; v < stream->GetVideoCount(); ++v)
            if (stream->GetVideo(v) == static_cast<const CDirectShowVideo*>(window))
                return stream;
    }
    return nullptr;
}

// Can run repeatedly: a second call finds no store, no windows and no sources. The values are
// written before they are reset, and a standard that was never loaded (-1) is stored as the
// default.
void CVideoBase::Destroy()
{
    if (m_pSettings) {
        m_pSettings->WriteInt(settings::kVideoStandard,
                              m_nVideoStandard < 0 ? settings::kVideoStandardDefault : m_nVideoStandard);
        m_pSettings->WriteInt(settings::kVideoFps, m_nFramesPerInput);
        m_pSettings = nullptr;
    }
    m_nVideoStandard = -1;
    // No frame reaches a window once it is unlinked; then the sources can go.
    std::vector<CDDVideoWnd*> windows;
    // Emptying the member first makes the destroyed handler find nothing, so the list is not
    // changed while the local copy is walked.
    windows.swap(m_Windows);
    for (CDDVideoWnd* window : windows)
        window->DestroyWindow();
    if (m_pGraph) {
        m_pGraph->Destroy();
        m_pGraph.reset();
    }
    for (auto& movie : m_Movies) {
        movie.reset(); // a movie stops its own thread and pipeline as it goes
    }
    // The windows are deleted last, after the graph and movies that draw into them are gone and
    // the strip, pane, panel and boards have let go of them.
    for (CDDVideoWnd* window : windows) {
        // Nobody keeps a pointer to a deleted window.
        if (m_pStrip)
            m_pStrip->RemoveVideo(window);
        if (m_pPane && m_pPane->GetVideoWnd() == window)
            m_pPane->DestroyWindow();
        if (m_pPanel && m_pPanel->GetVideoSource() == window)
            m_pPanel->SetVideoSource(nullptr);
        if (m_pSite)
            for (int b = 0; b < m_pSite->GetCaptureCount(); ++b)
                if (CVideoCaptureDevice* board = m_pSite->GetCapture(b))
                    board->RemoveSource(window);
        delete window;
    }
    m_nHandedOut = 0;
    m_nDemoSecond[0] = m_nDemoSecond[1] = -1;
}
