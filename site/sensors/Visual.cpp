/*
 * Supplies the behaviour that map objects share: state names and colours, enabling and reset, the
 * position mark, hit testing and the selection frame. The state picks the text and colours from
 * one table, and drawing takes its colour through GetColor. Two coordinate paths exist: the map
 * window's own conversion for live drawing, and TransformMapPoint for drawing into a given
 * rectangle. Derived classes override the drawing and hit-test methods and can call these versions
 * for the common part.
 */
#include "site/sensors/Visual.h"

#include "core/base/KxLogger.h"

#include <QPainter>

#include <algorithm>

KX_BUILD_STAMP();

namespace {

struct StateInfo
{
    const char* text;
    COLORREF colour;
    COLORREF blink;
};

// Indexed by the state value, so the order must match the STATE_ constants, and a state added
// after STATE_SEND_ALARM needs a row here and new bounds in StateName and StateColor. Colours have
// red in the low byte: 0x0000FF is red, 0x00FFFF yellow.
constexpr StateInfo kStates[] = {
    {"state unknown", 0xFF0000, 0xFF0000},    {"normally work", 0x00FF00, 0x007F00},
    {"disabled", 0xFFFFFF, 0x7F7F7F},         {"not response", 0x00FFFF, 0x007F7F},
    {"alarm disapeared", 0x00FF00, 0x0000FF}, {"send alarm", 0x0000FF, 0x00007F},
};

} // namespace

namespace visual {

void FillBox(QPainter* dc, const POINT& p, int w, int h, COLORREF colour)
{
    // Centred on p: a width of 8 at x 100 fills pixels 96 to 103.
    dc->fillRect(QRect(p.x - w / 2, p.y - h / 2, w, h), KxColor(colour));
}

LONG Trunc(double v)
{
    return CKxUIMapView::Saturate(v);
}

} // namespace visual

CVisual::CVisual()
{
    CKxLogger::Log(4, KX_INFO, this, "CVisual::CVisual", "%s", "");
}

CVisual::~CVisual()
{
    CKxLogger::Log(4, KX_INFO, this, "CVisual::~CVisual", "%s", "");
}

const char* CVisual::StateName(int state)
{
    return state >= 0 && state <= STATE_SEND_ALARM ? kStates[state].text : "";
}

COLORREF CVisual::StateColor(int state, BOOL blink)
{
    if (state < 0 || state > STATE_SEND_ALARM)
        return 0;
    return blink ? kStates[state].blink : kStates[state].colour;
}

std::string CVisual::GetText() const
{
    return GetName() + " " + StateName(GetState());
}

BOOL CVisual::IsTrouble() const
{
    const int s = GetState();
    // A range test that relies on the order of the constants. Disabled counts as trouble; unknown
    // and normal do not.
    return s >= STATE_DISABLED && s <= STATE_SEND_ALARM;
}

void CVisual::Enable(BOOL on)
{
    m_bEnabled = on ? TRUE : FALSE;
    SetState(on ? STATE_UNKNOWN : STATE_DISABLED);
}

void CVisual::Reset()
{
    // A disabled object stays disabled through a reset; only Enable brings it back.
    SetState(m_bEnabled ? STATE_UNKNOWN : STATE_DISABLED);
}

void CVisual::DrawPositionMark(QPainter* dc, const POINT& p, BOOL active, BOOL blink) const
{
    // An active object pulses between 8 and 4 pixels as blink alternates; an inactive one stays at
    // 4 and changes colour only.
    const int size = active && !blink ? 8 : 4;
    visual::FillBox(dc, p, size, size, GetColor(blink));
}

void CVisual::OnUIMapDraw(CKxUIMapWnd* wnd, QPainter* dc, BOOL active, BOOL blink)
{
    DrawPositionMark(dc, wnd->MapToPixel(GetPosition()), active, blink);
}

void CVisual::DrawBackground(CKxUIMapWnd* wnd, QPainter* dc)
{
    const POINT p = wnd->MapToPixel(GetPosition());
    OnUIMapDrawBackground(dc, p.x, p.y, wnd->GetPixelsPerUnit());
}

BOOL CVisual::HitTest(CKxUIMapWnd*, const CKxDRect* rect)
{
    if (!rect)
        return FALSE;
    CKxDRect r = *rect;
    // The corners may come in any order, so they are sorted on a copy before the test.
    if (r.left > r.right)
        std::swap(r.left, r.right);
    if (r.top > r.bottom)
        std::swap(r.top, r.bottom);
    return r.Contains(GetPosition());
}

void CVisual::TransformMapPoint(POINT& out, const POINT& origin, const SIZE& size, const CKxDPoint& offset,
                                double zoom)
{
    // The sum is converted as a whole: origin 10, size 200, offset 0.25 and zoom 2 give 110.
    out.x = visual::Trunc(origin.x + size.cx * offset.x * zoom);
    out.y = visual::Trunc(origin.y + size.cy * offset.y * zoom);
}

BOOL CVisual::MarkPoint(const RECT& rect, const SIZE& size, const CKxDPoint& origin, double zoom, POINT& p) const
{
    POINT corner;
    corner.x = rect.left;
    corner.y = rect.top;
    TransformMapPoint(p, corner, size, CKxDPoint(m_dX - origin.x, m_dY - origin.y), zoom);
    // Right and bottom are exclusive. p is filled in even when the result is FALSE.
    return p.x >= rect.left && p.x < rect.right && p.y >= rect.top && p.y < rect.bottom;
}

BOOL CVisual::DrawMark(QPainter*, const RECT&, const SIZE&, const CKxDPoint&, double, BOOL, BOOL, RECT*)
{
    return FALSE;
}

BOOL CVisual::DrawSelection(QPainter* dc, const RECT& rect, const SIZE& size, const CKxDPoint& origin, double zoom,
                            RECT* out)
{
    POINT p;
    if (!MarkPoint(rect, size, origin, zoom, p))
        return FALSE;
    dc->save();
    QPen pen(KxColor(0xFF00FF), 2);
    pen.setJoinStyle(Qt::MiterJoin);
    dc->setPen(pen);
    dc->setBrush(Qt::NoBrush);
    dc->drawRect(QRect(QPoint(p.x - 26, p.y - 12), QPoint(p.x + 26, p.y + 12)));
    dc->restore();
    // One pixel more on each side than the frame, to take in the 2-pixel pen. When the mark is
    // outside the rectangle, out is left untouched.
    if (out) {
        out->left = p.x - 27;
        out->top = p.y - 13;
        out->right = p.x + 27;
        out->bottom = p.y + 13;
    }
    return TRUE;
}

// Empty by default, so DrawBackground can call it on objects that have no background.
void CVisual::OnUIMapDrawBackground(QPainter*, int, int, double) {}
