/*
 * Shows video frames in Qt widgets and keeps a ring of older pictures for later capture. A frame
 * arrives on the streaming thread in OnVideoSample, which may copy it into the ring and then posts
 * a single event. On the UI thread that event tells the owner the sample time and asks for a
 * repaint, which draws the frame with its caption. Ring counters are guarded by m_csRing and
 * pixels by each image's own lock, with the ring lock taken first. Two container widgets place
 * these windows, one in a centred 4:3 area and one on the tiles of a strip.
 */
#include "video/wnd/VideoWnd.h"

#include "core/base/KxLogger.h"
#include "platform/Clock.h"
#include "platform/PostedEvent.h"

#include <QCoreApplication>
#include <QEvent>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <cstring>

KX_BUILD_STAMP();

// ---- CVideoCaptureWnd -----------------------------------------------------------

void CVideoCaptureWnd::mousePressEvent(QMouseEvent* event)
{
    // Only a left press with an owner present is reported; Qt's default handling follows in every
    // case.
    if (event->button() == Qt::LeftButton && m_pOwner)
        m_pOwner->SetControlledVideo(this);
    QWidget::mousePressEvent(event);
}

QFont KxCaptionFont(const LOGFONTA& lf)
{
    // The name may fill its array without a terminator; the extra zero byte ends it even then.
    char face[sizeof lf.lfFaceName + 1] = {};
    std::memcpy(face, lf.lfFaceName, sizeof lf.lfFaceName);
    QFont font(QString::fromLatin1(face));
    // Negative heights are character heights, positive ones cell heights; both pixels.
    const int px = lf.lfHeight == 0 ? 16 : std::min(std::abs(static_cast<int>(lf.lfHeight)), 512);
    font.setPixelSize(px);
    // Weight 0 leaves Qt's default in place; others are held within 100 to 900, so 1000 becomes
    // 900.
    if (lf.lfWeight > 0)
        font.setWeight(static_cast<QFont::Weight>(std::clamp(static_cast<int>(lf.lfWeight), 100, 900)));
    font.setItalic(lf.lfItalic != 0);
    font.setUnderline(lf.lfUnderline != 0);
    font.setStrikeOut(lf.lfStrikeOut != 0);
    // Fixed pitch or the modern family: a typewriter face where the named one is missing.
    if ((lf.lfPitchAndFamily & 0x03) == 1 || (lf.lfPitchAndFamily & 0xF0) == 0x30 || face[0] == '\0' ||
        std::strcmp(face, "Courier New") == 0)
        font.setStyleHint(QFont::TypeWriter);
    return font;
}

// ---- CDDVideoWnd ----------------------------------------------------------------

CDDVideoWnd::CDDVideoWnd(const SETTINGS_DATA* site, IVideoWndOwner* owner) : CVideoCaptureWnd(owner), m_pSite(site)
{
    m_szCaption[0] = '\0';
    // Tells Qt not to erase the background before a paint, so the drawing code has to cover the
    // whole area itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setCursor(Qt::ArrowCursor);
}

CDDVideoWnd::~CDDVideoWnd()
{
    // Before any member goes: a frame in flight finishes, and none follows.
    CDirectShowVideo::Unlink(nullptr);
    m_bCreated.store(false);
}

BOOL CDDVideoWnd::Create(QWidget* parent, int x, int y, int cx, int cy)
{
    // Makes Create repeatable, but also unlinks the window from its stream: a stream has to be
    // linked after Create, not before.
    DestroyWindow();
    setParent(parent);
    setGeometry(x, y, cx, cy);
    UpdateFonts();
    OnSize(this);
    // From here on a frame may post events, so the font and size are set up first.
    m_bCreated.store(true);
    show();
    CKxLogger::Log(4, KX_INFO, this, "CDDVideoWnd::Create", "%s", "Succeeded");
    return TRUE;
}

BOOL CDDVideoWnd::DestroyWindow()
{
    static const char* const fn = "CDDVideoWnd::DestroyWindow";
    CKxLogger::Log(8, KX_INFO, this, fn, "%s", "Started...");
    // Unlinked before the flag is cleared, so no frame can still be passing through OnVideoSample
    // while the window is taken down. The widget itself lives on and can be created again.
    CDirectShowVideo::Unlink(nullptr);
    m_bCreated.store(false);
    CKxLogger::Log(8, KX_INFO, this, fn, "%s", "Done");
    OnDestroy();
    hide();
    return TRUE;
}

void CDDVideoWnd::UpdateFonts()
{
    // The font is a converted copy, so this has to be called again after the site's font changes.
    // Without a site the default font is used.
    m_CaptionFont = KxCaptionFont(m_pSite ? m_pSite->fontVideo : DefaultLogFont());
    update();
}

void CDDVideoWnd::SetPreviewLength(int length)
{
    length = std::clamp(length, 0, kRingSize);
    CVideoCaptureSource::SetPreviewLength(length);
    SyncRingLength();
}

void CDDVideoWnd::SyncRingLength()
{
    // UI thread: the source's length is written here only, the ring keeps its own copy
    // under the ring lock for the streaming thread.
    const int length = std::clamp(GetPreviewLength(), 0, kRingSize);
    if (length != GetPreviewLength())
        CVideoCaptureSource::SetPreviewLength(length);
    CKxLock lock(m_csRing);
    // Slot positions are counted modulo the length, so a new length makes the old ones meaningless
    // and the ring starts empty. An unchanged length keeps its previews, which lets this be called
    // before each use.
    if (length != m_nRingLength)
    {
        m_nRingLength = length;
        m_nStored = 0;
        m_nNext = 0;
    }
}

int CDDVideoWnd::GetStoredPreviews() const
{
    CKxLock lock(m_csRing);
    return m_nStored;
}

BOOL CDDVideoWnd::SetCamera(CVideoCamera* camera)
{
    CVideoCaptureSource::SetCamera(camera);
    SetCaptionText(camera ? camera->GetName().c_str() : "Unknown camera");
    return TRUE;
}

void CDDVideoWnd::SetCaptionText(const char* text)
{
    CKxDirectDrawVideo::SetCaption(text, &m_CaptionFont, m_pSite ? m_pSite->colorVideo : 0x0000FF);
    // Copied back from the base class, so the window title and the length match the text as the
    // base class holds it, cut if it was too long.
    std::strcpy(m_szCaption, CKxDirectDrawVideo::GetCaptionText());
    m_nCaptionLength = static_cast<int>(std::strlen(m_szCaption));
    setWindowTitle(QString::fromUtf8(m_szCaption));
    update();
}

BOOL CDDVideoWnd::Capture(CKxImageDIB& image, DWORD msBack)
{
    if (msBack == 0)
    {
        // A copy under the frame's lock: the streaming thread goes on writing the frame.
        CKxLock lock(m_Frame.GetLock());
        // No frame has arrived yet, so there is nothing to copy.
        if (!m_Frame.m_pInfo)
            return FALSE;
        return image.Set(m_Frame.m_pInfo, m_Frame.m_pBits);
    }
    // Comes before the lock, since it takes the same one, and picks up a length that was set on
    // the source directly. It makes this method one for the UI thread.
    SyncRingLength();
    CKxLock lock(m_csRing);
    // Rounds up to steps of 500 ms: 1 to 500 give 1, 501 gives 2.
    const unsigned c = (static_cast<unsigned>(msBack) + 499u) / 500u;
    // A ring of length 0 has nothing stored and leaves here, before the modulo by its length.
    if (c >= static_cast<unsigned>(m_nStored))
    {
        CKxLogger::Log(4, KX_WARNING, this, "CDDVideoWnd::Capture", "Requested preview image (%d) was already discarded",
                       -static_cast<int>(msBack));
        return FALSE;
    }
    // m_nNext is the slot to be written next, so c steps back from it is the c-th newest. With
    // length 3, next 1 and c 2 this is (1 + 3 - 2) % 3 = 2; adding the length keeps the sum from
    // going negative.
    CKxImageDIB& slot = m_Preview[(m_nNext + m_nRingLength - static_cast<int>(c)) % m_nRingLength];
    CKxLock slotLock(slot.GetLock());
    // A slot is counted even when there was no frame to copy into it, so it may hold no picture.
    return slot.m_pInfo ? image.Set(slot.m_pInfo, slot.m_pBits) : FALSE;
}

void CDDVideoWnd::OnVideoSample(double sampleTime)
{
    static const char* const fn = "CDDVideoWnd::OnVideoSample";
    CKxLogger::Log(12, KX_INFO, this, fn, "%s", "Started...");
    {
        CKxLock lock(m_csRing);
        const int64_t now = plat::GetClock().MonotonicMs();
        // The interval must be exceeded, not just reached, so previews fall on the first frame
        // after it.
        if (m_nRingLength != 0 && now - m_nLastPreview > kPreviewEveryMs)
        {
            m_nLastPreview = now;
            // Taken inside the ring lock. Code holding a frame's lock must not go on to take the
            // ring lock, or two threads could wait for each other.
            CKxLock frame(m_Frame.GetLock());
            if (m_Frame.m_pInfo)
                m_Preview[m_nNext].Set(m_Frame.m_pInfo, m_Frame.m_pBits);
            // Grows up to the ring's length and stays there; from then on each preview overwrites
            // the oldest.
            if (m_nStored != m_nRingLength)
                ++m_nStored;
            m_nNext = (m_nNext + 1) % m_nRingLength;
        }
    }
    if (m_bCreated.load())
    {
        // One queued repaint at a time, carrying the latest sample time: a stalled UI
        // thread never piles up events.
        m_nPendingTimeUs.store(static_cast<int64_t>(sampleTime * 1000000.0));
        // The time is stored before the flag is tested, and OnFramePosted clears the flag before
        // it reads the time. If the flag is still set here, the queued event has yet to read and
        // will find this newer time; otherwise a new event is posted. Either way the latest time
        // gets through.
        if (!m_bPending.exchange(true))
        {
            auto* frame = new QEvent(kFrameEvent);
            // Called before postEvent, which hands the event over to Qt: the UI thread may have
            // handled and deleted it by the time postEvent returns.
            plat::EventPosted(frame);
            QCoreApplication::postEvent(this, frame);
        }
    }
    CKxLogger::Log(12, KX_INFO, this, fn, "%s", "Done...");
}

bool CDDVideoWnd::event(QEvent* event)
{
    plat::EventTaken(event); // the streaming thread's, among others
    if (event->type() == kFrameEvent)
    {
        OnFramePosted();
        return true;
    }
    // Everything else must go on to the base class, which calls the paint, resize and mouse
    // handlers.
    return CVideoCaptureWnd::event(event);
}

void CDDVideoWnd::OnFramePosted()
{
    m_bPending.store(false);
    SyncRingLength(); // a length set through the source's own setter
    const int64_t us = m_nPendingTimeUs.load();
    if (m_pOwner)
        m_pOwner->OnDemoVideoTime(this, static_cast<double>(us) * 1e-6);
    // Only asks for a repaint; Qt merges several requests into one paint event.
    update();
}

void CDDVideoWnd::paintEvent(QPaintEvent*)
{
    QPainter dc(this);
    CKxLogger::Log(12, KX_INFO, this, "CDDVideoWnd::OnPaint", "%s", "Started...");
    // Drawing is kept apart from the paint event, so a derived class can extend it or draw onto
    // another device.
    OnDraw(&dc);
    CKxLogger::Log(12, KX_INFO, this, "CDDVideoWnd::OnPaint", "%s", "Done");
}

void CDDVideoWnd::OnDraw(QPainter* dc)
{
    // The colour is read from the site at each paint, so a change shows with the next repaint,
    // unlike a change of font.
    CKxDirectDrawVideo::SetCaption(m_szCaption, &m_CaptionFont, m_pSite ? m_pSite->colorVideo : 0x0000FF);
    CKxDirectDrawVideo::OnPaint(dc, TRUE);
}

void CDDVideoWnd::resizeEvent(QResizeEvent* event)
{
    OnSize(this);
    QWidget::resizeEvent(event);
}

// ---- CVideoFrameWnd -------------------------------------------------------------

CVideoFrameWnd::CVideoFrameWnd()
{
    setAutoFillBackground(true);
    QPalette pal = palette();
    // The button colour fills the part of the pane that the 4:3 area leaves free.
    pal.setColor(QPalette::Window, pal.color(QPalette::Button));
    setPalette(pal);
}

BOOL CVideoFrameWnd::Create(QWidget* parent, int x, int y, int cx, int cy)
{
    DestroyWindow();
    setParent(parent);
    setGeometry(x, y, cx, cy);
    setCursor(Qt::ArrowCursor);
    hide(); // until the layout shows it
    CKxLogger::Log(4, KX_INFO, this, "CVideoFrameWnd::Create", "%s", "Succeeded");
    return TRUE;
}

BOOL CVideoFrameWnd::SetVideoWnd(CDDVideoWnd* window)
{
    if (!window)
        return FALSE;
    m_pVideoWnd = window;
    // setParent hides the window, so it is shown again below, after Arrange has given it its
    // place. As its parent, the pane would also delete it unless it is detached.
    window->setParent(this);
    Arrange();
    window->show();
    return TRUE;
}

BOOL CVideoFrameWnd::DestroyWindow()
{
    // Only the pointer is dropped; the window remains a child of the pane.
    m_pVideoWnd = nullptr;
    hide();
    return TRUE;
}

RECT CVideoFrameWnd::Layout(int w, int h)
{
    // Starts from the full width and its 3/4 height, rounded. If that is too tall, the height
    // rules: for 400 x 200, 300 exceeds 200, so a is 200 and b is 267.
    int a = static_cast<int>(w * 0.75 + 0.5);
    int b = w;
    if (h < a)
    {
        a = h;
        b = static_cast<int>(h * 4.0 / 3.0 + 0.5);
    }
    RECT r;
    r.left = (w - b) >> 1;
    r.top = (h - a) >> 1;
    // Uses the same margin as the left side. For 400 x 200 the spare 133 halves to 66, so the area
    // runs from 66 to 334, 268 wide: an odd pixel goes to the picture.
    r.right = w - ((w - b) >> 1);
    r.bottom = h - ((h - a) >> 1);
    return r;
}

void CVideoFrameWnd::Arrange()
{
    // Resize events also come while the pane holds no window.
    if (!m_pVideoWnd)
        return;
    m_pVideoWnd->setGeometry(ToQRect(Layout(width(), height())));
}

void CVideoFrameWnd::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    Arrange();
}

// ---- CVideoListWnd --------------------------------------------------------------

BOOL CVideoListWnd::Create(QWidget* parent, int x, int y, int cx, int cy)
{
    static const char* const fn = "CVideoListWnd::Create";
    if (!CKxListWnd::Create(parent, x, y, cx, cy))
    {
        CKxLogger::Log(0, KX_ERROR, this, fn, "%s", "CKxListWnd::Create failed");
        return FALSE;
    }
    // The tile size is set after the base Create has succeeded; a failure of either step is logged
    // and returned as FALSE.
    if (!SetItemSize(kTileWidth, kTileHeight))
    {
        CKxLogger::Log(0, KX_ERROR, this, fn, "%s", "SetItemSize failed");
        return FALSE;
    }
    CKxLogger::Log(4, KX_INFO, this, fn, "%s", "Succeeded");
    return TRUE;
}

void CVideoListWnd::OnItemAdd(void* item)
{
    // Items are kept as void pointers, so the cast is right only for items added as CDDVideoWnd.
    auto* window = static_cast<CDDVideoWnd*>(item);
    window->setParent(this);
    window->show();
}

void CVideoListWnd::OnItemRemove(void* item)
{
    // The window keeps the strip as its parent; whoever removes it has to give it a new one.
    static_cast<CDDVideoWnd*>(item)->hide();
}

void CVideoListWnd::OnItemMove(void* item, const RECT* tile, BOOL visible, BOOL)
{
    auto* window = static_cast<CDDVideoWnd*>(item);
    // Windows scrolled out of view are hidden and keep their last geometry until a visible tile
    // comes again.
    if (visible && tile)
    {
        window->setGeometry(ToQRect(*tile));
        window->show();
    }
    else
        window->hide();
}
