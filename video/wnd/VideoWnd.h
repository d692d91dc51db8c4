// The video windows: one picture per capture input or demo movie (CDDVideoWnd), the main
// pane that shows one of them at the largest 4:3 size (CVideoFrameWnd) and the strip of
// small tiles (CVideoListWnd).
#pragma once

#include "core/gui/KxListWnd.h"
#include "site/settings/Settings.h"
#include "video/display/KxDirectDrawVideo.h"
#include "video/model/VideoDevice.h"
#include "video/stream/DirectShowStream.h"

#include <QEvent>
#include <QWidget>

#include <atomic>
#include <cstdint>

class CVideoCaptureWnd;
class CDDVideoWnd;

// What a video window asks of whoever owns it (the video base).
class IVideoWndOwner
{
public:
    virtual ~IVideoWndOwner() = default;
    // A click on a tile: bring it into the main pane.
    virtual void SetControlledVideo(CVideoCaptureWnd* window) = 0;
    // The sample time of the frame just shown, in seconds (the demo generator's clock).
    virtual void OnDemoVideoTime(CDDVideoWnd* window, double seconds) = 0;
};

class CVideoCaptureWnd : public QWidget, public CVideoCaptureSource
{
public:
    explicit CVideoCaptureWnd(IVideoWndOwner* owner = nullptr) : m_pOwner(owner) {}
    void SetOwner(IVideoWndOwner* owner) { m_pOwner = owner; }
    IVideoWndOwner* GetOwner() const { return m_pOwner; }

protected:
    void mousePressEvent(QMouseEvent* event) override;

    IVideoWndOwner* m_pOwner;
};

// The caption font a site's font description asks for.
QFont KxCaptionFont(const LOGFONTA& font);

class CDDVideoWnd : public CVideoCaptureWnd, public CDirectShowVideo, public CKxDirectDrawVideo
{
public:
    static constexpr int kRingSize = 10;
    static constexpr int64_t kPreviewEveryMs = 500;
    // The frame notice the streaming thread posts (one at a time).
    static constexpr QEvent::Type kFrameEvent = static_cast<QEvent::Type>(QEvent::User + 877);

    // site: the option record with the caption font and colour; it outlives the window.
    explicit CDDVideoWnd(const SETTINGS_DATA* site, IVideoWndOwner* owner = nullptr);
    ~CDDVideoWnd() override;

    BOOL Create(QWidget* parent, int x, int y, int cx, int cy);
    // Unlinks from every stream first, so no frame arrives any more; then hides.
    BOOL DestroyWindow();
    BOOL IsCreated() const { return m_bCreated.load(); }
    // The caption font again from the site's description.
    void UpdateFonts();

    // The ring length (0 to 10). A change empties the ring: old slots would be read
    // at the wrong ages otherwise. A length set through the source's own setter is
    // taken up at the next frame shown or capture asked for.
    void SetPreviewLength(int length);

    BOOL SetCamera(CVideoCamera* camera) override;
    // A copy of the current frame (0 ms) or of the preview about msBack ago.
    BOOL Capture(CKxImageDIB& image, DWORD msBack) override;
    // Streaming thread: the preview ring, and one queued repaint at a time.
    void OnVideoSample(double sampleTime) override;
    CKxImageDIB* GetVideoDIB() override { return &m_Frame; }

    void SetCaptionText(const char* text);
    const char* GetCaption() const { return m_szCaption; }
    int GetStoredPreviews() const;
    // Repaints that were asked for but not yet run (0 or 1).
    bool IsPaintPending() const { return m_bPending.load(); }

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    virtual void OnDraw(QPainter* dc);

private:
    void OnFramePosted();
    void SyncRingLength();

    const SETTINGS_DATA* m_pSite;
    QFont m_CaptionFont;
    char m_szCaption[260];
    int m_nCaptionLength = 0;

    CKxImageDIB m_Preview[kRingSize];
    int m_nRingLength = 0; // the ring's own copy, under the ring lock
    int m_nStored = 0;
    int m_nNext = 0;
    int64_t m_nLastPreview = INT64_MIN / 2;
    CKxCriticalSection m_csRing;

    std::atomic<bool> m_bCreated{false};
    std::atomic<bool> m_bPending{false};
    std::atomic<int64_t> m_nPendingTimeUs{0};
};

class CVideoFrameWnd : public QWidget
{
public:
    CVideoFrameWnd();
    BOOL Create(QWidget* parent, int x, int y, int cx, int cy);
    BOOL SetVideoWnd(CDDVideoWnd* window);
    CDDVideoWnd* GetVideoWnd() const { return m_pVideoWnd; }
    BOOL DestroyWindow();
    // The largest 4:3 rectangle centred in a client area of w x h.
    static RECT Layout(int w, int h);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void Arrange();
    CDDVideoWnd* m_pVideoWnd = nullptr;
};

class CVideoListWnd : public CKxListWnd
{
public:
    static constexpr int kTileWidth = 160;
    static constexpr int kTileHeight = 120;

    BOOL Create(QWidget* parent, int x, int y, int cx, int cy) override;
    BOOL AddVideo(CDDVideoWnd* window) { return AddItem(static_cast<void*>(window)); }
    BOOL RemoveVideo(CDDVideoWnd* window) { return RemoveItem(static_cast<void*>(window)); }

    void OnItemAdd(void* item) override;
    void OnItemRemove(void* item) override;
    void OnItemMove(void* item, const RECT* tile, BOOL visible, BOOL selected) override;
};
