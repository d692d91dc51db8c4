#include "map/KxUIMapObject.h"

#include "core/base/KxLogger.h"

#include <QPainter>

#include <vector>

KX_BUILD_STAMP();

BOOL CKxUIMapObject::Redraw()
{
    // A snapshot: a window may unlink objects while it redraws.
    std::vector<CKxUIMapObjectWnd*> windows;
    {
        CKxLock lock(GetLinkLock());
        for (int i = 0; i < GetPartnerCount(); ++i)
            windows.push_back(GetPartner(i));
    }
    for (CKxUIMapObjectWnd* w : windows)
        w->RedrawObject(this);
    return TRUE;
}

// ---------------------------------------------------------------------------

CKxUIMapObjectWnd::CKxUIMapObjectWnd() = default;

CKxUIMapObjectWnd::~CKxUIMapObjectWnd()
{
    ObjectLinks::Unlink(nullptr);
    m_pActiveObject = nullptr;
}

int CKxUIMapObjectWnd::Link(ObjectLink* object)
{
    return ObjectLinks::Link(object);
}

int CKxUIMapObjectWnd::Unlink(ObjectLink* object)
{
    const int result = ObjectLinks::Unlink(object);
    // Compared as links: the object may be in its own destructor already.
    if (m_pActiveObject && (!object || static_cast<ObjectLink*>(m_pActiveObject) == object) &&
        ObjectLinks::FindLink(static_cast<ObjectLink*>(m_pActiveObject)) < 0) {
        m_pActiveObject = nullptr;
        update();
    }
    return result;
}

void CKxUIMapObjectWnd::OnDraw(QPainter* dc)
{
    CKxUIMapWnd::OnDraw(dc);
    OnDrawTimer(dc);
}

void CKxUIMapObjectWnd::OnDrawBackground(QPainter* dc)
{
    CKxLogger::Log(8, KX_INFO, this, "CKxUIMapObjectWnd::OnDrawBackground", "Start...");
    CKxLock lock(GetLinkLock());
    for (int i = 0; i < GetPartnerCount(); ++i)
        GetPartner(i)->DrawBackground(this, dc);
    CKxLogger::Log(8, KX_INFO, this, "CKxUIMapObjectWnd::OnDrawBackground", "Done");
}

void CKxUIMapObjectWnd::UpdateInfo(BOOL blink)
{
    CKxLogger::Log(12, KX_INFO, this, "CKxUIMapObjectWnd::UpdateInfo", "Started...");
    m_bBlink = blink;
    // Qt paints only inside a paint: the foreground is drawn over a fresh copy of the
    // back buffer there, so a smaller mark never leaves a larger one behind.
    if (IsCreated())
        update();
    CKxLogger::Log(12, KX_INFO, this, "CKxUIMapObjectWnd::UpdateInfo", "Done");
}

void CKxUIMapObjectWnd::OnDrawTimer(QPainter* dc)
{
    CKxLock lock(GetLinkLock());
    // Walk the nodes: GetPartner(i) would seek from the cursor every time.
    for (auto* n = m_pHead; n; n = n->next) {
        CKxUIMapObject* obj = static_cast<CKxUIMapObject*>(n->item);
        obj->OnUIMapDraw(this, dc, obj == m_pActiveObject, m_bBlink);
    }
}

BOOL CKxUIMapObjectWnd::SetActiveObject(CKxUIMapObject* obj)
{
    CKxLogger::Log(12, KX_INFO, this, "CKxUIMapObjectWnd::SetActiveObject", "%016llX", KxPtr(obj));
    if (obj == m_pActiveObject)
        return FALSE;
    // Stored before the notification: a partner window's mirrored call back finds it
    // active and ends the exchange.
    m_pActiveObject = obj;
    OnUIMapActivateObject(obj);
    update();
    return TRUE;
}

CKxUIMapObject* CKxUIMapObjectWnd::GetActiveObject()
{
    return m_pActiveObject;
}

CKxUIMapObject* CKxUIMapObjectWnd::GetObjectAt(const CKxDRect* rect)
{
    if (!rect)
        return nullptr;
    CKxLock lock(GetLinkLock());
    for (auto* n = m_pHead; n; n = n->next) {
        CKxUIMapObject* obj = static_cast<CKxUIMapObject*>(n->item);
        if (obj->HitTest(this, rect))
            return obj;
    }
    return nullptr;
}

BOOL CKxUIMapObjectWnd::RedrawObject(CKxUIMapObject* obj)
{
    CKxLogger::Log(12, KX_INFO, this, "CKxUIMapObjectWnd::RedrawObject", "%016llX", KxPtr(obj));
    if (!obj)
        return FALSE;
    OnChangeViewParams();
    return TRUE;
}

void CKxUIMapObjectWnd::OnUIMapActivateObject(CKxUIMapObject*) {}

CKxDRect CKxUIMapObjectWnd::ClickRect(const POINT& p) const
{
    RECT r;
    r.left = p.x - 3;
    r.top = p.y - 3;
    r.right = p.x + 3;
    r.bottom = p.y + 3;
    return PixelRectToMap(r);
}
