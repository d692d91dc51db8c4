// Every object of the site model that the map shows: the sensors and the zone. A visual
// carries its name, its state with the fixed texts and colours, and its map position.
#pragma once

#include "map/KxUIMapObject.h"
#include "platform/WinTypes.h"

#include <atomic>
#include <string>
#include <string_view>

class CVisual : public CKxUIMapObject
{
public:
    // One scale for sensors, zones and the trouble list; higher is more urgent.
    enum : int {
        STATE_UNKNOWN = 0,
        STATE_NORMAL = 1,
        STATE_DISABLED = 2,
        STATE_NOT_RESPONSE = 3,
        STATE_ALARM_DISAPPEARED = 4,
        STATE_SEND_ALARM = 5,
    };
    enum : int { KIND_ZONE = 0, KIND_KXS = 2, KIND_DC = 4, KIND_TQM = 5 };

    CVisual();
    ~CVisual() override;

    // A marker square in the state colour (larger when active in blink phase 0).
    void OnUIMapDraw(CKxUIMapWnd* wnd, QPainter* dc, BOOL active, BOOL blink) override;
    // The position in pixels, then OnUIMapDrawBackground.
    void DrawBackground(CKxUIMapWnd* wnd, QPainter* dc) override;
    // The position inside the (normalised) map rectangle.
    BOOL HitTest(CKxUIMapWnd* wnd, const CKxDRect* rect) override;

    virtual const std::string& GetName() const { return m_strName; }
    virtual void SetName(std::string_view name) { m_strName = name; }
    // Name, one blank, state text.
    virtual std::string GetText() const;
    virtual COLORREF GetColor(BOOL blink) const { return StateColor(GetState(), blink); }
    virtual BOOL IsTrouble() const;
    virtual void SetState(int state) { m_nState.store(state, std::memory_order_relaxed); }
    virtual int GetState() const { return m_nState.load(std::memory_order_relaxed); }
    // State 0 when on, 2 when off; the enabled flag stays until the next Enable.
    virtual void Enable(BOOL on);
    // State 0, or 2 while disabled.
    virtual void Reset();
    // Draws nothing here: FALSE.
    virtual BOOL DrawMark(QPainter* dc, const RECT& rect, const SIZE& size, const CKxDPoint& origin, double zoom,
                          BOOL blink, BOOL withName, RECT* out);
    // A magenta frame around the mark.
    virtual BOOL DrawSelection(QPainter* dc, const RECT& rect, const SIZE& size, const CKxDPoint& origin,
                               double zoom, RECT* out);
    // x, y: the position in pixels; pixelsPerUnit: the window's pixels per metre.
    virtual void OnUIMapDrawBackground(QPainter* dc, int x, int y, double pixelsPerUnit);

    // The state texts and colours; a state outside 0 to 5 has no text (and black).
    static const char* StateName(int state);
    static COLORREF StateColor(int state, BOOL blink);

    BOOL IsEnabled() const { return m_bEnabled; }
    int GetKind() const { return m_nKind; }
    double GetX() const { return m_dX; }
    double GetY() const { return m_dY; }
    CKxDPoint GetPosition() const { return CKxDPoint(m_dX, m_dY); }
    void SetPosition(double x, double y)
    {
        m_dX = x;
        m_dY = y;
    }

    // out = origin + size * offset * zoom, each truncated toward zero.
    static void TransformMapPoint(POINT& out, const POINT& origin, const SIZE& size, const CKxDPoint& offset,
                                  double zoom);

protected:
    // The mark of a visual at pixel p: 4 x 4, or 8 x 8 when active in blink phase 0.
    void DrawPositionMark(QPainter* dc, const POINT& p, BOOL active, BOOL blink) const;
    // The visual's point for DrawMark and DrawSelection; FALSE outside rect.
    BOOL MarkPoint(const RECT& rect, const SIZE& size, const CKxDPoint& origin, double zoom, POINT& p) const;

    std::string m_strName = "noname";
    std::atomic<int> m_nState{STATE_UNKNOWN}; // also read by the host link's thread
    int m_nKind = KIND_ZONE;
    double m_dX = 0.0;
    double m_dY = 0.0;
    BOOL m_bEnabled = TRUE;
};

// Pixel helpers shared by the sensors' drawing.
namespace visual {
// A box of w x h filled with a COLORREF, centred on p.
void FillBox(QPainter* dc, const POINT& p, int w, int h, COLORREF colour);
// Truncation toward zero into a LONG, saturated (NaN gives 0).
LONG Trunc(double v);
} // namespace visual
