// The two map windows of the console side by side: the whole-site window shows the
// complete map with a blinking frame around what the zoom window shows; the zoom window
// is dragged, zoomed in by a quick click on empty ground and out by a right click. The
// two mirror each other's object links and selection.
#pragma once

#include "map/KxUIMapObject.h"

#include <cstdint>
#include <functional>

class CKxUIMapWholeWnd;
class CKxUIMapZoomWnd;

class CKxUIMapWholeWnd : public CKxUIMapObjectWnd, public CKxLinkS<CKxUIMapWholeWnd, CKxUIMapZoomWnd, 0>
{
public:
    using ZoomLinks = CKxLinkS<CKxUIMapWholeWnd, CKxUIMapZoomWnd, 0>;

    CKxUIMapWholeWnd();
    ~CKxUIMapWholeWnd() override;

    // The whole-site and zoom windows, both ways; only the first zoom window is used.
    int LinkZoomWnd(CKxUIMapZoomWnd* zoom);
    int UnlinkZoomWnd(CKxUIMapZoomWnd* zoom);
    CKxUIMapZoomWnd* GetZoomWnd() { return ZoomLinks::GetPartner(); }

    // The window links of the other base stay callable beside the object links.
    using ZoomLinks::Link;
    using ZoomLinks::Unlink;
    // Object links are mirrored onto the zoom window.
    int Link(ObjectLink* object) override;
    int Unlink(ObjectLink* object) override;
    BOOL SetActiveObject(CKxUIMapObject* obj) override;
    // The objects, then the zoom window's visible area as a dotted frame.
    void OnDrawTimer(QPainter* dc) override;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    bool m_bMirroring = false; // a mirrored link call must not come back round
};

class CKxUIMapZoomWnd : public CKxUIMapObjectWnd, public CKxLinkS<CKxUIMapZoomWnd, CKxUIMapWholeWnd, 0>
{
public:
    using WholeLinks = CKxLinkS<CKxUIMapZoomWnd, CKxUIMapWholeWnd, 0>;

    // A press released sooner than this is a click.
    static constexpr int64_t kClickMs = 200;

    CKxUIMapZoomWnd();
    ~CKxUIMapZoomWnd() override;

    CKxUIMapWholeWnd* GetWholeWnd() { return WholeLinks::GetPartner(); }

    using WholeLinks::Link;
    using WholeLinks::Unlink;
    // Object links are mirrored onto the whole-site window.
    int Link(ObjectLink* object) override;
    int Unlink(ObjectLink* object) override;
    BOOL SetActiveObject(CKxUIMapObject* obj) override;
    // Also moves the whole-site window's frame.
    void OnChangeViewParams() override;
    // The map area shown.
    CKxDRect GetVisibleRect() const;
    bool IsDragging() const { return m_bDragging; }

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void LeftDown(const POINT& p);

    bool m_bMirroring = false;
    bool m_bDragging = false;
    POINT m_ptLast;
    int64_t m_pressMs = 0; // on the injectable monotonic clock
};

// The console's whole-site window: a new selection is reported to the main dialog.
class CWholeAreaWnd : public CKxUIMapWholeWnd
{
public:
    // Called synchronously with every object that becomes active (never null).
    using ShowHandler = std::function<void(CKxUIMapObject*)>;
    void SetShowHandler(ShowHandler handler) { m_onShow = std::move(handler); }

    void OnUIMapActivateObject(CKxUIMapObject* obj) override;

private:
    ShowHandler m_onShow;
};
