/*
 * Loads a map picture as a bitmap or else a metafile, and renders it on a worker thread into an
 * off-screen surface that the window copies from. InitDraw stores the rectangles, counts the
 * request and signals the worker; ThreadProc takes the latest rectangles, renders, posts an event
 * to the window and records the request as served. Draw then copies the surface, or gives up at
 * once if the worker holds it. While rendering, the worker holds m_BitmapLock, then m_RenderLock,
 * then the picture's own m_Lock, and new code must keep that order. The worker has to be stopped
 * before its event or its links are released.
 */
#include "map/KxUIMapBackground.h"

#include "core/base/KxLogger.h"
#include "core/files/KxGroupFile.h"
#include "platform/Files.h"
#include "platform/PostedEvent.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QImage>
#include <QImageReader>
#include <QPainter>

#include <cerrno>
#include <chrono>

KX_BUILD_STAMP();

namespace {

constexpr COLORREF kNoPicture = RGBColor(127, 0, 0);

// An inverted rectangle counts as empty too, which Render relies on when the map reaches past an
// edge of the client.
bool HasArea(const RECT& r)
{
    return r.right > r.left && r.bottom > r.top;
}

// Stretches only the part of the picture that lands on the device: at a high zoom the
// target is far larger than the surface.
void DrawClipped(QPainter* dc, const QImage& image, const QRect& target)
{
    // An empty target must be turned away here, because its width and height are divisors below.
    if (image.isNull() || target.isEmpty() || !dc->device())
        return;
    QRectF visible = QRectF(target).intersected(QRectF(0, 0, dc->device()->width(), dc->device()->height()));
    if (dc->hasClipping())
        visible = visible.intersected(dc->clipBoundingRect());
    if (visible.isEmpty())
        return;
    // Picture pixels per device pixel. A picture 1000 wide on a target 4000 wide gives 0.25; with
    // the target's left at -1000 and 800 device pixels visible from 0, the source starts at 250
    // and is 200 wide.
    const double sx = image.width() / static_cast<double>(target.width());
    const double sy = image.height() / static_cast<double>(target.height());
    const QRectF source((visible.left() - target.left()) * sx, (visible.top() - target.top()) * sy,
                        visible.width() * sx, visible.height() * sy);
    dc->drawImage(visible, image, source);
}

} // namespace

// Asks Qt's image reader for the size first and loads the bytes as a metafile if that gives none.
// On failure width and height are left as the caller set them.
bool MeasureMapPicture(const std::vector<BYTE>& bytes, int& width, int& height)
{
    if (bytes.empty() || bytes.size() > static_cast<size_t>(INT32_MAX))
        return false;
    {
        // The byte array refers to the caller's bytes without copying them, so they must stay
        // unchanged while the reader is in use.
        QByteArray data = QByteArray::fromRawData(reinterpret_cast<const char*>(bytes.data()),
                                                  static_cast<qsizetype>(bytes.size()));
        QBuffer buffer(&data);
        buffer.open(QIODevice::ReadOnly);
        QImageReader reader(&buffer);
        const QSize size = reader.size();
        if (size.width() > 0 && size.height() > 0) {
            width = size.width();
            height = size.height();
            return true;
        }
    }
    CKxMetaPicture picture;
    if (!picture.Load(bytes.data(), bytes.size()) || picture.m_nWidth <= 0 || picture.m_nHeight <= 0)
        return false;
    width = picture.m_nWidth;
    height = picture.m_nHeight;
    return true;
}

// ---------------------------------------------------------------------------

CKxUIMapBackground::CKxUIMapBackground() : m_nWidth(1000), m_nHeight(1000), m_nKind(KIND_NONE), m_dWorldWidth(1.0)
{
}

CKxUIMapBackground::~CKxUIMapBackground()
{
    // Done in the destructor body, while the picture members still exist, because a worker may
    // still be drawing them.
    Unlink(nullptr);
}

// Expects Load to hold m_Lock and to have set the kind to KIND_NONE. A failure leaves the kind and
// size alone, so the metafile can be tried next.
BOOL CKxUIMapBackground::LoadBitmap(QImage&& image)
{
    if (image.isNull() || !m_Bitmap.Create(std::move(image)) || !m_Bitmap.IsValid())
        return FALSE;
    m_nWidth = m_Bitmap.GetWidth();
    m_nHeight = m_Bitmap.GetHeight();
    m_nKind = KIND_BITMAP;
    return TRUE;
}

// The path is read only when bytes is null. A metafile that loads but has no positive size is
// deleted again, so a failure keeps no half-accepted picture.
BOOL CKxUIMapBackground::LoadMetafile(const std::vector<BYTE>* bytes, const char* path)
{
    const BOOL ok = bytes ? m_Picture.Load(bytes->data(), bytes->size()) : m_Picture.Load(path);
    if (!ok || m_Picture.m_nWidth <= 0 || m_Picture.m_nHeight <= 0) {
        m_Picture.Delete();
        return FALSE;
    }
    m_nWidth = m_Picture.m_nWidth;
    m_nHeight = m_Picture.m_nHeight;
    m_nKind = KIND_METAFILE;
    return TRUE;
}

BOOL CKxUIMapBackground::Load(const char* name, const CKxGroupFile* group, double worldWidth)
{
    // Held to the end, so a Draw from another thread waits and sees either the old picture or the
    // final result. The old picture is dropped before the new one is read: after a failure the
    // kind is KIND_NONE, while width and height keep their last values, at first 1000 x 1000.
    CKxLock lock(m_Lock);
    m_dWorldWidth = worldWidth;
    m_nKind = KIND_NONE;
    m_Bitmap.DeleteDC();
    m_Picture.Delete();
    m_strFault.clear();
    if (!name || !*name) {
        m_strFault = "no picture name";
        CKxLogger::Log(0, KX_ERROR, this, "CKxUIMapBackground::Load", "No picture name");
        return FALSE;
    }
    // A group member is read from memory, so no temporary file is ever made, and a name
    // that is no member stands for a plain file, which is only read.
    // The plain file is read as any other, so a FIFO or a device there is refused, not waited on.
    std::vector<BYTE> bytes;
    std::string groupFault;
    const bool member = group && group->ReadMember(name, bytes, &groupFault);
    if (!member && !plat::ReadFile(name, bytes)) {
        // Copied at once, since later calls may overwrite errno.
        const int err = errno;
        // No plain file of that name either: the group file's reason is the real one.
        m_strFault = group && err == ENOENT ? groupFault : plat::FileErrorText(err);
        CKxLogger::Log(0, KX_ERROR, this, "CKxUIMapBackground::Load", "Cannot load the map picture \"%s\"%s%s: %s",
                       name, group ? " of " : "", group ? group->GetFileName().c_str() : "", m_strFault.c_str());
        return FALSE;
    }
    QImage image;
    image.loadFromData(bytes.data(), static_cast<int>(std::min<size_t>(bytes.size(), INT32_MAX)));
    // The metafile is tried only if the bitmap fails, and both work from the same bytes in memory.
    if (LoadBitmap(std::move(image)) || LoadMetafile(&bytes, name)) {
        CKxLogger::Log(4, KX_INFO, this, "CKxUIMapBackground::Load", "%s: %s %d x %d", name,
                       m_nKind == KIND_BITMAP ? "bitmap" : "metafile", m_nWidth.load(), m_nHeight.load());
        return TRUE;
    }
    m_strFault = "not a picture";
    CKxLogger::Log(0, KX_ERROR, this, "CKxUIMapBackground::Load", "Cannot load the map picture \"%s\"%s%s", name,
                   group ? " of " : "", group ? group->GetFileName().c_str() : "");
    return FALSE;
}

BOOL CKxUIMapBackground::Draw(QPainter* dc, const RECT* rect) const
{
    if (!dc || !rect || !dc->isActive())
        return FALSE;
    CKxLogger::Log(8, KX_INFO, this, "CKxUIMapBackground::Draw", "Started...");
    BOOL result = FALSE;
    {
        // Keeps Load from replacing the picture in the middle of a drawing.
        CKxLock lock(m_Lock);
        const QRect target(rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top);
        switch (m_nKind.load()) {
        case KIND_BITMAP: {
            // The painter belongs to the caller, so its smoothing hint is put back after the
            // stretch.
            const bool smooth = dc->testRenderHint(QPainter::SmoothPixmapTransform);
            dc->setRenderHint(QPainter::SmoothPixmapTransform, true);
            DrawClipped(dc, m_Bitmap.GetBitmap(), target);
            dc->setRenderHint(QPainter::SmoothPixmapTransform, smooth);
            result = TRUE;
            break;
        }
        case KIND_METAFILE:
            m_Picture.Play(dc, rect);
            result = TRUE;
            break;
        default:
            // The target is painted even though the result stays FALSE, so a caller must not take
            // FALSE to mean an untouched surface.
            dc->fillRect(target, KxColor(kNoPicture));
            break;
        }
    }
    CKxLogger::Log(8, KX_INFO, this, "CKxUIMapBackground::Draw", "Done");
    return result;
}

// ---------------------------------------------------------------------------

CKxUIMapBackgroundThread::CKxUIMapBackgroundThread() : m_pWnd(nullptr) {}

CKxUIMapBackgroundThread::~CKxUIMapBackgroundThread()
{
    // The thread runs this class's ThreadProc on its members, so it must have ended before they
    // are destroyed.
    Destroy();
}

CKxUIMapBackground* CKxUIMapBackgroundThread::GetBackground()
{
    // One lock spans the count and the fetch, so the partner cannot be unlinked between them. It
    // does not protect the returned pointer afterwards; Render holds m_RenderLock for that.
    CKxLock lock(BackgroundLinks::GetLinkLock());
    return BackgroundLinks::GetPartnerCount() > 0 ? BackgroundLinks::GetPartner(0) : nullptr;
}

int CKxUIMapBackgroundThread::Unlink(BackgroundLinks::Partner* background)
{
    // The link goes first: a rendering that starts later finds no background, and an earlier one
    // still holds m_RenderLock, which is awaited next. Calling this with m_RenderLock already held
    // would deadlock.
    const int result = BackgroundLinks::Unlink(background);
    // A rendering that found the background before it was unlinked ends first.
    std::lock_guard<std::mutex> rendering(m_RenderLock);
    return result;
}

BOOL CKxUIMapBackgroundThread::Create(QObject* wnd, CKxUIMapBackground* background)
{
    // Ends any earlier run, so Create can be called again for another window or picture.
    Destroy();
    if (!background) {
        CKxLogger::Log(0, KX_ERROR, this, "CKxUIMapBackgroundThread::Create", "pBackground is NULL");
        return FALSE;
    }
    BackgroundLinks::Link(background);
    if (!wnd) {
        CKxLogger::Log(0, KX_ERROR, this, "CKxUIMapBackgroundThread::Create", "pWnd is NULL");
        return FALSE;
    }
    // The window and the event must be in place before Start, because the new thread reads both.
    // m_created is set last, so InitDraw refuses requests after a failed Create.
    m_pWnd = wnd;
    m_DrawEvent = std::make_unique<CKxEvent>();
    if (!m_DrawEvent->Get() || !m_DrawEvent->Get()->IsValid()) {
        CKxLogger::Log(0, KX_ERROR, this, "CKxUIMapBackgroundThread::Create", "CreateEvent failed");
        return FALSE;
    }
    if (!Start(0)) {
        CKxLogger::Log(0, KX_ERROR, this, "CKxUIMapBackgroundThread::Create", "CKxThread::Start failed");
        return FALSE;
    }
    m_created = true;
    CKxLogger::Log(4, KX_INFO, this, "CKxUIMapBackgroundThread::Create", "Succeeded");
    return TRUE;
}

void CKxUIMapBackgroundThread::Destroy()
{
    // Must come first: ThreadProc keeps a raw pointer to the event inside m_DrawEvent, which is
    // freed just below.
    Stop(1);
    m_created = false;
    m_DrawEvent.reset();
    {
        std::lock_guard<std::mutex> lock(m_ParamLock);
        m_rcClient = RECT();
        m_rcMap = RECT();
    }
    BackgroundLinks::Unlink(nullptr);
    m_pWnd = nullptr;
}

BOOL CKxUIMapBackgroundThread::InitDraw(const RECT* client, const RECT* map)
{
    CKxLogger::Log(8, KX_INFO, this, "CKxUIMapBackgroundThread::InitDraw", "Started...");
    if (!m_created || !m_DrawEvent || !client || !map)
        return FALSE;
    {
        // Rectangles and count change under one lock, so the worker cannot pair old rectangles
        // with a new number. Three calls before it wakes may take the count from 4 to 7; it then
        // reads 7 and renders once.
        std::lock_guard<std::mutex> lock(m_ParamLock);
        m_rcClient = *client;
        m_rcMap = *map;
        ++m_nRequests;
    }
    return m_DrawEvent->Set() ? TRUE : FALSE;
}

BOOL CKxUIMapBackgroundThread::Draw(QPainter* dc, const QSize* maxSize)
{
    CKxLogger::Log(8, KX_INFO, this, "CKxUIMapBackgroundThread::Draw", "Started...");
    if (!dc || !dc->isActive())
        return FALSE;
    // Only tries the lock, so the window's thread is not held up by a long rendering. FALSE means
    // there is nothing to copy yet, and the posted event tells when to try again.
    std::unique_lock<std::timed_mutex> lock(m_BitmapLock, std::try_to_lock);
    if (!lock.owns_lock())
        return FALSE;
    // The rendering may be larger than the destination after a shrink, or smaller
    // after a growth: copy what both have.
    int cx = std::min(m_Surface.GetWidth(), m_rcRendered.right - m_rcRendered.left);
    int cy = std::min(m_Surface.GetHeight(), m_rcRendered.bottom - m_rcRendered.top);
    if (maxSize) {
        cx = std::min(cx, maxSize->width());
        cy = std::min(cy, maxSize->height());
    }
    // With no common area nothing is copied, yet the result is still TRUE.
    if (cx > 0 && cy > 0)
        m_Surface.BitBlt(dc, 0, 0, cx, cy, 0, 0);
    return TRUE;
}

bool CKxUIMapBackgroundThread::WaitForRendering(int timeoutMs)
{
    // Returns at once if no request is outstanding, and false on a timeout. The count is read
    // afresh at each check, so a request made during the wait extends it.
    std::unique_lock<std::mutex> lock(m_DoneLock);
    return m_Done.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                           [&] { return m_nServed >= m_nRequests.load(); });
}

void CKxUIMapBackgroundThread::GetLastRendered(RECT& client, RECT& map)
{
    // Both rectangles are copied under one lock, so they belong to the same rendering.
    std::lock_guard<std::mutex> lock(m_DoneLock);
    client = m_lastClient;
    map = m_lastMap;
}

// The caller must hold m_BitmapLock, because the surface may be recreated here while a window
// wants to copy it.
void CKxUIMapBackgroundThread::Render(const RECT& client, const RECT& map)
{
    const LONG w = client.right - client.left;
    const LONG h = client.bottom - client.top;
    // Compares sizes, not positions: moving or zooming the map in an unchanged client reuses the
    // surface.
    if (w != m_rcRendered.right - m_rcRendered.left || h != m_rcRendered.bottom - m_rcRendered.top ||
        !m_Surface.IsValid()) {
        m_rcRendered = client;
        m_Surface.Create(w, h, RGBColor(0, 0, 0));
    }
    QPainter* dc = m_Surface.GetPainter();
    if (!dc)
        return; // an empty client: nothing to render into
    {
        // Taken before the background is looked up; otherwise Unlink could return, and the picture
        // be destroyed, between the lookup and the drawing.
        std::lock_guard<std::mutex> rendering(m_RenderLock);
        if (CKxUIMapBackground* background = GetBackground())
            background->Draw(dc, &map);
        else
            m_Surface.FillSolidRect(client, RGBColor(0, 0, 0)); // no picture left: no stale one either
    }
    // Blackens what the map leaves free, since a reused surface still shows the previous rendering
    // there. For a client of 800 x 600 and a map from (100, 50) to (700, 550), left and right are
    // 100 wide and full height, top and bottom 600 wide and 50 high. A map covering the client
    // leaves four rectangles without area.
    const RECT margins[4] = {
        {client.left, client.top, map.left, client.bottom},
        {map.left, client.top, map.right, map.top},
        {map.right, client.top, client.right, client.bottom},
        {map.left, map.bottom, map.right, client.bottom},
    };
    for (const RECT& m : margins) {
        if (HasArea(m))
            m_Surface.FillSolidRect(m, RGBColor(0, 0, 0));
    }
}

unsigned CKxUIMapBackgroundThread::ThreadProc()
{
    // The order matters: the index returned by the wait is 0 for stop and 1 for a drawing request.
    plat::Event* events[2] = {GetStopEvent(), m_DrawEvent ? m_DrawEvent->Get() : nullptr};
    for (;;) {
        const int which = plat::WaitForAny(events, 2, plat::kInfinite);
        if (which == 0)
            break;
        if (which != 1) {
            CKxLogger::Log(0, KX_WARNING, this, "CKxUIMapBackgroundThread::ThreadProc",
                           "WaitForMultipleObjects returns unexpected value");
            break;
        }
        events[1]->AfterWait();
        RECT client;
        RECT map;
        int request = 0;
        {
            // Works on a copy, so InitDraw can store new rectangles while a rendering runs.
            std::lock_guard<std::mutex> lock(m_ParamLock);
            client = m_rcClient;
            map = m_rcMap;
            request = m_nRequests.load();
        }
        {
            // A request can be taken before its own signal arrives: that late signal
            // brings nothing new.
            std::lock_guard<std::mutex> lock(m_DoneLock);
            // If request 6 is stored before the signal of request 5 is handled, the worker renders
            // 6 at once; the signal of 6 then finds 6 already served and is skipped.
            if (request == m_nServed)
                continue;
        }
        {
            // Released before the event is posted, so a window that reacts immediately can get the
            // surface in Draw.
            std::lock_guard<std::timed_mutex> lock(m_BitmapLock);
            Render(client, map);
        }
        // Posted before the rendering counts as done, so that a test waiting for it
        // finds the notification queued.
        if (QObject* wnd = m_pWnd.load()) {
            auto* done = new QEvent(kKxMapBackgroundEvent);
            // Called before postEvent, which hands the event to Qt; the window's thread may handle
            // and delete it right away.
            plat::EventPosted(done);
            QCoreApplication::postEvent(wnd, done);
        }
        {
            std::lock_guard<std::mutex> lock(m_DoneLock);
            m_lastClient = client;
            m_lastMap = map;
            m_nServed = request;
            ++m_nRenders;
        }
        m_Done.notify_all();
        CKxLogger::Log(8, KX_INFO, this, "CKxUIMapBackgroundThread::ThreadProc", "background filled");
    }
    // Every way out of the loop comes here. The lock keeps a window from copying the surface while
    // it is deleted, and the emptied rectangle makes a later Draw copy nothing.
    std::lock_guard<std::timed_mutex> lock(m_BitmapLock);
    m_Surface.DeleteDC();
    m_rcRendered = RECT();
    return 0;
}
