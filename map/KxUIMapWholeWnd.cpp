/*
 * Pairs a whole-site map window with a zoom window and keeps their object links and selection in
 * step. A link change is made in the window called, then repeated on the partner. View changes in
 * the zoom window make the whole-site window repaint its frame, and a left press in the whole-site
 * window recentres the zoom window. Each destructor ends the pairing before the base class drops
 * the object links.
 */
#include "map/KxUIMapWholeWnd.h"

#include "core/base/KxLogger.h"
#include "platform/Clock.h"

#include <QMouseEvent>
#include <QPainter>

KX_BUILD_STAMP();

namespace {

POINT ToPOINT(const QMouseEvent* e)
{
    const QPoint q = e->position().toPoint();
    POINT p;
    p.x = q.x();
    p.y = q.y();
    return p;
}

// Links an object to the partner window too, unless this call came from the partner.
template <class Partner>
int MirrorLink(CKxUIMapObjectWnd* self, bool& mirroring, Partner* partner, CKxUIMapObjectWnd::ObjectLink* object)
{
    if (!object)
        return 0;
    {
        CKxLock lock(self->CKxUIMapObjectWnd::ObjectLinks::GetLinkLock());
        // This test ends the exchange: the partner, once linked, calls back here because its own
        // flag is still clear, and finds the object present.
        if (self->CKxUIMapObjectWnd::ObjectLinks::FindLink(object) >= 0)
            return 1; // already linked: left as it is
    }
    const int result = self->CKxUIMapObjectWnd::Link(object);
    if (result && partner && !mirroring) {
        mirroring = true;
        partner->Link(object);
        mirroring = false;
    }
    return result;
}

template <class Partner>
int MirrorUnlink(CKxUIMapObjectWnd* self, bool& mirroring, Partner* partner, CKxUIMapObjectWnd::ObjectLink* object)
{
    // Null means every object and skips the lookup, so for null it is the flag that stops the
    // partner's call from being passed on again.
    if (object) {
        CKxLock lock(self->CKxUIMapObjectWnd::ObjectLinks::GetLinkLock());
        if (self->CKxUIMapObjectWnd::ObjectLinks::FindLink(object) < 0)
            return 1; // not shown here: nothing to unlink or mirror
    }
    if (!self->CKxUIMapObjectWnd::Unlink(object))
        return 0;
    if (partner && !mirroring) {
        mirroring = true;
        partner->Unlink(object);
        mirroring = false;
    }
    return 1;
}

} // namespace

// ---------------------------------------------------------------------------

CKxUIMapWholeWnd::CKxUIMapWholeWnd() = default;

CKxUIMapWholeWnd::~CKxUIMapWholeWnd()
{
    // The partner first, so that unlinking the objects below is not mirrored.
    ZoomLinks::Unlink(nullptr);
}

int CKxUIMapWholeWnd::LinkZoomWnd(CKxUIMapZoomWnd* zoom)
{
    return ZoomLinks::Link(zoom);
}

int CKxUIMapWholeWnd::UnlinkZoomWnd(CKxUIMapZoomWnd* zoom)
{
    return ZoomLinks::Unlink(zoom);
}

int CKxUIMapWholeWnd::Link(ObjectLink* object)
{
    return MirrorLink(this, m_bMirroring, GetZoomWnd(), object);
}

int CKxUIMapWholeWnd::Unlink(ObjectLink* object)
{
    return MirrorUnlink(this, m_bMirroring, GetZoomWnd(), object);
}

BOOL CKxUIMapWholeWnd::SetActiveObject(CKxUIMapObject* obj)
{
    // The selection needs no flag: the zoom window's call back finds the object active, gets FALSE
    // and goes no further. OnUIMapActivateObject has already run in this window before the zoom
    // window is told.
    const BOOL changed = CKxUIMapObjectWnd::SetActiveObject(obj);
    if (changed) {
        if (CKxUIMapZoomWnd* zoom = GetZoomWnd())
            zoom->SetActiveObject(obj);
    }
    return changed;
}

void CKxUIMapWholeWnd::OnDrawTimer(QPainter* dc)
{
    CKxUIMapObjectWnd::OnDrawTimer(dc);
    CKxUIMapZoomWnd* zoom = GetZoomWnd();
    if (!zoom) {
        CKxLogger::Log(12, KX_INFO, this, "CKxUIMapWholeWnd::OnDrawTimer", "Done (no zoom)");
        return;
    }
    const RECT r = MapRectToPixel(zoom->GetVisibleRect());
    dc->save();
    dc->setRenderHint(QPainter::Antialiasing, false);
    // Dotted, the gaps in the background colour: the two colours swap with the blink.
    dc->setPen(QPen(m_bBlink ? Qt::white : Qt::black, 1, Qt::DotLine));
    dc->setBackgroundMode(Qt::OpaqueMode);
    dc->setBackground(m_bBlink ? Qt::black : Qt::white);
    dc->setBrush(Qt::NoBrush);
    const QPoint path[5] = {{r.left, r.top}, {r.right, r.top}, {r.right, r.bottom}, {r.left, r.bottom}, {r.left, r.top}};
    dc->drawPolyline(path, 5);
    dc->restore();
    CKxLogger::Log(12, KX_INFO, this, "CKxUIMapWholeWnd::OnDrawTimer", "Done (with zoom)");
}

void CKxUIMapWholeWnd::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) {
        const POINT p = ToPOINT(event);
        // The zoom window is centred even when no object is hit. A press on empty ground leaves
        // the selection alone.
        if (CKxUIMapZoomWnd* zoom = GetZoomWnd())
            zoom->CenterOn(PixelToMap(p));
        const CKxDRect rect = ClickRect(p);
        if (CKxUIMapObject* obj = GetObjectAt(&rect))
            SetActiveObject(obj);
    }
    event->accept(); // the map's own: not passed on to the dialog
}

void CKxUIMapWholeWnd::mouseDoubleClickEvent(QMouseEvent* event)
{
    // The second press of a double click is a press like any other.
    mousePressEvent(event);
}

// ---------------------------------------------------------------------------

CKxUIMapZoomWnd::CKxUIMapZoomWnd() = default;

CKxUIMapZoomWnd::~CKxUIMapZoomWnd()
{
    WholeLinks::Unlink(nullptr);
}

int CKxUIMapZoomWnd::Link(ObjectLink* object)
{
    return MirrorLink(this, m_bMirroring, GetWholeWnd(), object);
}

int CKxUIMapZoomWnd::Unlink(ObjectLink* object)
{
    return MirrorUnlink(this, m_bMirroring, GetWholeWnd(), object);
}

BOOL CKxUIMapZoomWnd::SetActiveObject(CKxUIMapObject* obj)
{
    const BOOL changed = CKxUIMapObjectWnd::SetActiveObject(obj);
    if (changed) {
        if (CKxUIMapWholeWnd* whole = GetWholeWnd())
            whole->SetActiveObject(obj);
    }
    return changed;
}

void CKxUIMapZoomWnd::OnChangeViewParams()
{
    CKxLogger::Log(12, KX_INFO, this, "CKxUIMapZoomWnd::OnChangeViewParams", "Started...");
    CKxUIMapObjectWnd::OnChangeViewParams();
    // The frame is foreground, so the whole-site window needs only a repaint, not a new background
    // rendering.
    if (CKxUIMapWholeWnd* whole = GetWholeWnd())
        whole->update();
    CKxLogger::Log(12, KX_INFO, this, "CKxUIMapZoomWnd::OnChangeViewParams", "Done");
}

CKxDRect CKxUIMapZoomWnd::GetVisibleRect() const
{
    // The whole client counts, margins included, so the result can pass 0..1. An 800 x 600 client
    // with a 2:1 picture at origin 0 and zoom 1 spans -0.25 to 1.25 in y.
    RECT client;
    client.right = width();
    client.bottom = height();
    return PixelRectToMap(client);
}

void CKxUIMapZoomWnd::LeftDown(const POINT& p)
{
    m_ptLast = p;
    m_bDragging = true;
    m_pressMs = plat::GetClock().MonotonicMs();
}

void CKxUIMapZoomWnd::mousePressEvent(QMouseEvent* event)
{
    const POINT p = ToPOINT(event);
    if (event->button() == Qt::LeftButton) {
        LeftDown(p);
    } else if (event->button() == Qt::RightButton) {
        const CKxDPoint anchor = PixelToMap(p);
        // From 2 this gives 1; from 1 it asks for 0, which is refused, so the view stays.
        SetZoom(m_dZoom - 1.0, &anchor);
    }
    event->accept(); // the map's own: not passed on to the dialog
}

void CKxUIMapZoomWnd::mouseDoubleClickEvent(QMouseEvent* event)
{
    // Qt sends the second press of a fast pair as a double click. Without this call m_bDragging
    // would stay false and the release would not count as a click.
    mousePressEvent(event);
}

void CKxUIMapZoomWnd::mouseMoveEvent(QMouseEvent* event)
{
    if (m_bDragging) {
        const POINT p = ToPOINT(event);
        const CKxDPoint a = PixelToMap(m_ptLast);
        const CKxDPoint b = PixelToMap(p);
        // Keeps the grabbed map point under the cursor: 80 pixels to the right at zoom 2 in a view
        // 800 wide lowers the origin by 0.05. Both points are converted before the origin moves,
        // as the move changes the transform.
        SetOrigin(m_dOriginX + a.x - b.x, m_dOriginY + a.y - b.y);
        m_ptLast = p;
    }
    event->accept(); // the map's own: not passed on to the dialog
}

void CKxUIMapZoomWnd::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) {
        const POINT p = ToPOINT(event);
        // Only time decides: 199 ms is a click, 200 ms is not, and a short press that moved has
        // both dragged and clicked. Without a recorded press, m_pressMs says nothing about this
        // release.
        if (m_bDragging && plat::GetClock().MonotonicMs() - m_pressMs < kClickMs) {
            const CKxDRect rect = ClickRect(p);
            if (CKxUIMapObject* obj = GetObjectAt(&rect)) {
                SetActiveObject(obj);
            } else {
                const CKxDPoint anchor = PixelToMap(p);
                SetZoom(m_dZoom + 1.0, &anchor);
            }
        }
        m_bDragging = false;
    }
    event->accept(); // the map's own: not passed on to the dialog
}

// ---------------------------------------------------------------------------

void CWholeAreaWnd::OnUIMapActivateObject(CKxUIMapObject* obj)
{
    CKxLogger::Log(12, KX_INFO, this, "CWholeAreaWnd::OnUIMapActivateObject", "Started...");
    // Deselecting passes null and is not reported; calling an empty std::function would throw.
    if (obj && m_onShow)
        m_onShow(obj);
    CKxLogger::Log(12, KX_INFO, this, "CWholeAreaWnd::OnUIMapActivateObject", "Done");
}
