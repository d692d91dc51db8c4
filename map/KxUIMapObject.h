// Everything drawn on a site map, and the map window that shows a list of them.
//
// A map object (the site's visuals, sensors and zones derive from it) implements:
//   OnUIMapDraw     its foreground (mark, state colour), drawn on every paint, so the
//                   blink phase and the selection show without trails;
//   DrawBackground  its part of the map background (a coverage, a zone), drawn into
//                   the window's back buffer only when a new rendering arrived;
//   HitTest         whether it lies in a map rectangle (a click is +-3 pixels).
// It turns map units into pixels with the window's MapToPixel, MapRectToPixel,
// MapSizeToPixel and GetPixelsPerUnit (real-world ranges), all valid while it draws.
// Redraw asks every window that shows it for a new background rendering.
//
// Objects and windows are linked both ways (an object may show in several windows);
// either side's destruction unlinks it from the other, and a window that loses its
// active object drops the selection. All of it runs on the UI thread.
#pragma once

#include "core/base/KxLink.h"
#include "map/KxUIMapWnd.h"

class CKxUIMapObjectWnd;

class CKxUIMapObject : public CKxLinkP<CKxUIMapObject, CKxUIMapObjectWnd, 0>
{
public:
    using WindowLinks = CKxLinkP<CKxUIMapObject, CKxUIMapObjectWnd, 0>;

    CKxUIMapObject() = default;
    ~CKxUIMapObject() override = default;

    // dc is the paint's painter; active: this is the window's selected object; blink:
    // the 250 ms blink phase.
    virtual void OnUIMapDraw(CKxUIMapWnd* wnd, QPainter* dc, BOOL active, BOOL blink) = 0;
    // dc paints into the window's back buffer.
    virtual void DrawBackground(CKxUIMapWnd* wnd, QPainter* dc) = 0;
    virtual BOOL HitTest(CKxUIMapWnd* wnd, const CKxDRect* rect) = 0;
    // A new background rendering in every window showing the object. Always TRUE.
    virtual BOOL Redraw();

    int GetWindowCount() const { return GetPartnerCount(); }
    CKxUIMapObjectWnd* GetWindow(int i) { return GetPartner(i); }
};

class CKxUIMapObjectWnd : public CKxUIMapWnd, public CKxLinkP<CKxUIMapObjectWnd, CKxUIMapObject, 0>
{
public:
    using ObjectLinks = CKxLinkP<CKxUIMapObjectWnd, CKxUIMapObject, 0>;
    using ObjectLink = CKxLink<CKxUIMapObject, CKxUIMapObjectWnd, 0>;

    CKxUIMapObjectWnd();
    ~CKxUIMapObjectWnd() override;

    // Links an object to this window (and the window to the object).
    int Link(ObjectLink* object) override;
    // null unlinks every object; an unlinked active object is deselected.
    int Unlink(ObjectLink* object) override;
    // Unlink(null) where a second link base makes a bare nullptr ambiguous.
    int UnlinkAllObjects() { return Unlink(static_cast<ObjectLink*>(nullptr)); }

    void OnDraw(QPainter* dc) override;
    void OnDrawBackground(QPainter* dc) override;

    // Every 250 ms with the blink phase: repaints the foreground.
    virtual void UpdateInfo(BOOL blink);
    // FALSE when obj is already active; null deselects.
    virtual BOOL SetActiveObject(CKxUIMapObject* obj);
    virtual CKxUIMapObject* GetActiveObject();
    // The first object in link order whose HitTest is TRUE, or null.
    virtual CKxUIMapObject* GetObjectAt(const CKxDRect* rect);
    // A complete new background rendering; FALSE for null.
    virtual BOOL RedrawObject(CKxUIMapObject* obj);
    // A new selection (not null-checked); empty here.
    virtual void OnUIMapActivateObject(CKxUIMapObject* obj);
    // Every object's foreground, in link order.
    virtual void OnDrawTimer(QPainter* dc);

    int GetObjectCount() const { return GetPartnerCount(); }
    CKxUIMapObject* GetObject(int i) { return GetPartner(i); }
    BOOL GetBlink() const { return m_bBlink; }

protected:
    // The +-3 pixel square around a click, in map units.
    CKxDRect ClickRect(const POINT& p) const;

    CKxUIMapObject* m_pActiveObject = nullptr;
    BOOL m_bBlink = 0;
};
