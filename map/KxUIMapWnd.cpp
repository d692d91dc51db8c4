/*
 * Shows a map background rendered by a separate thread, with derived classes painting over it. A
 * change of origin, zoom or size ends in OnChangeViewParams, which hands the thread the new
 * geometry; a posted event then brings the rendering into the back buffer. Painting copies that
 * buffer and lets OnDraw add the foreground, so until a rendering arrives the buffer is shown as
 * it stands.
 */
#include "map/KxUIMapWnd.h"

#include "core/base/KxLogger.h"
#include "platform/PostedEvent.h"

#include <QPaintEvent>
#include <QPainter>
#include <QResizeEvent>

KX_BUILD_STAMP();

CKxUIMapWnd::CKxUIMapWnd() : m_dOriginX(0.0), m_dOriginY(0.0), m_dZoom(1.0), m_dWorldWidth(1.0)
{
    setCursor(Qt::CrossCursor);
    // The back buffer covers every pixel: no erase before the paint.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_NoSystemBackground);
}

CKxUIMapWnd::~CKxUIMapWnd()
{
    // The thread first: it must not render or post while the window goes.
    m_BackgroundDrawThread.Destroy();
    m_BackBuffer.DeleteDC();
}

BOOL CKxUIMapWnd::Create(QWidget* parent, CKxUIMapBackground* background, int x, int y, int cx, int cy)
{
    if (!background) {
        CKxLogger::Log(0, KX_ERROR, this, "CKxUIMapWnd::Create", "pBackground is NULL");
        return FALSE;
    }
    setParent(parent);
    // A resize event sent from here finds m_bCreated still false, so it requests no rendering.
    setGeometry(x, y, cx, cy);
    m_bCreated = true;
    if (!m_BackgroundDrawThread.Create(this, background)) {
        CKxLogger::Log(0, KX_ERROR, this, "CKxUIMapWnd::Create", "m_BackgroundDrawThread.Create failed");
        return FALSE;
    }
    m_dWorldWidth = background->GetWorldWidth();
    // Without a size there is no buffer yet; resizeEvent makes it at the first real size.
    if (width() > 0 && height() > 0)
        m_BackBuffer.Create(width(), height(), RGBColor(0, 255, 0));
    // Comes after the thread is created, because GetView reads the picture's size through it.
    OnChangeViewParams();
    CKxLogger::Log(4, KX_INFO, this, "CKxUIMapWnd::Create", "Succeeded");
    return TRUE;
}

void CKxUIMapWnd::OnDraw(QPainter*) {}

void CKxUIMapWnd::OnDrawBackground(QPainter*) {}

CKxUIMapView CKxUIMapWnd::GetView() const
{
    CKxUIMapView v;
    v.originX = m_dOriginX;
    v.originY = m_dOriginY;
    v.zoom = m_dZoom;
    v.worldWidth = m_dWorldWidth;
    // Until Create, client and background stay empty: PixelToMap then returns the origin, and
    // CenterOn changes nothing.
    if (!m_bCreated)
        return v;
    v.client.right = width();
    v.client.bottom = height();
    // GetBackground is not const: it takes the link lock.
    if (CKxUIMapBackground* b = const_cast<CKxUIMapBackgroundThread&>(m_BackgroundDrawThread).GetBackground()) {
        v.backgroundWidth = b->GetWidth();
        v.backgroundHeight = b->GetHeight();
    }
    return v;
}

void CKxUIMapWnd::SetView(const CKxUIMapView& view)
{
    // Only origin and zoom go back; GetView reads the other fields afresh. The caller still has to
    // request the rendering.
    m_dOriginX = view.originX;
    m_dOriginY = view.originY;
    m_dZoom = view.zoom;
}

void CKxUIMapWnd::SetOrigin(double x, double y)
{
    m_dOriginX = x;
    m_dOriginY = y;
    OnChangeViewParams();
}

void CKxUIMapWnd::CenterOn(const CKxDPoint& p)
{
    CKxUIMapView v = GetView();
    if (!v.CenterOn(p))
        return;
    SetView(v);
    OnChangeViewParams();
}

void CKxUIMapWnd::SetZoom(double z, const CKxDPoint* anchor)
{
    CKxUIMapView v = GetView();
    if (!v.SetZoom(z, anchor))
        return;
    SetView(v);
    OnChangeViewParams();
}

void CKxUIMapWnd::OnChangeViewParams()
{
    if (!m_bCreated)
        return;
    CKxLogger::Log(8, KX_INFO, this, "CKxUIMapWnd::OnChangeViewParams", "Started...");
    const CKxUIMapView v = GetView();
    // The pixel rectangle of the whole map, which reaches past the client when zoomed in: in a
    // view 800 wide from 0, origin 0.25 and zoom 2 give -400 to 1200.
    const RECT map = v.MapRectToPixel(CKxDRect(0.0, 1.0, 0.0, 1.0));
    m_BackgroundDrawThread.InitDraw(&v.client, &map);
    CKxLogger::Log(8, KX_INFO, this, "CKxUIMapWnd::OnChangeViewParams", "Done");
}

void CKxUIMapWnd::PaintClient(QPainter* dc)
{
    m_BackBuffer.BitBlt(dc, 0, 0, m_BackBuffer.GetWidth(), m_BackBuffer.GetHeight(), 0, 0);
    OnDraw(dc);
}

void CKxUIMapWnd::paintEvent(QPaintEvent*)
{
    CKxLogger::Log(12, KX_INFO, this, "CKxUIMapWnd::OnPaint", "Started...");
    QPainter dc(this);
    PaintClient(&dc);
    CKxLogger::Log(12, KX_INFO, this, "CKxUIMapWnd::OnPaint", "Done");
}

void CKxUIMapWnd::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    const QSize s = event->size();
    if (s.width() == 0 || s.height() == 0)
        return; // minimised: keep the old picture, render nothing
    CKxLogger::Log(8, KX_INFO, this, "CKxUIMapWnd::OnSize", "Started...");
    // Made before the request, so that the rendering lands in a buffer of the new size.
    m_BackBuffer.Create(s.width(), s.height(), RGBColor(0, 255, 0));
    OnChangeViewParams();
    CKxLogger::Log(8, KX_INFO, this, "CKxUIMapWnd::OnSize", "Done");
}

bool CKxUIMapWnd::event(QEvent* event)
{
    plat::EventTaken(event); // the background thread's, among others
    if (event->type() == kKxMapBackgroundEvent) {
        OnWmBackgroundDrawThread();
        return true;
    }
    // Paint, resize and mouse events reach their handlers through this base call.
    return QWidget::event(event);
}

int CKxUIMapWnd::OnWmBackgroundDrawThread()
{
    CKxLogger::Log(8, KX_INFO, this, "CKxUIMapWnd::OnWmBackgroundDrawThread", "Start...");
    QPainter* dc = m_BackBuffer.GetPainter();
    const QSize size(m_BackBuffer.GetWidth(), m_BackBuffer.GetHeight());
    // Draw is not tried without a painter. On failure the objects are not drawn either, as the
    // buffer may still hold them from the last rendering.
    if (!dc || !m_BackgroundDrawThread.Draw(dc, &size)) {
        CKxLogger::Log(8, KX_INFO, this, "CKxUIMapWnd::OnWmBackgroundDrawThread", "Done unsuccessfully");
        return 0;
    }
    OnDrawBackground(dc);
    update();
    CKxLogger::Log(8, KX_INFO, this, "CKxUIMapWnd::OnWmBackgroundDrawThread", "Done successfully");
    return 1;
}
