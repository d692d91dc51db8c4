// The three drawings of a KXS sensor's area, shared by the site map and the sensor's own
// view: the coverage border, the hidden zones and the Doppler camera's sectors. Each
// takes the sensor's centre in pixels, the pixels per unit radius (relative radii and
// hidden-zone points are in units of the sensor's range) and the azimuth offset in
// degrees, and returns TRUE.
#pragma once

#include "core/gui/KxGdi.h"
#include "drivers/doppler/KxNetMessageDopler.h"
#include "drivers/kxs/KxKxsTypes.h"
#include "site/config/BorderKXS.h"

#include <QBrush>
#include <QPen>

#include <utility>
#include <vector>

class QPainter;

namespace kxsdraw {
inline constexpr COLORREF kBorderColour = 0x00AFAF;  // RGB(175, 175, 0)
inline constexpr COLORREF kDoplerColour = 0x7F7F7F;  // RGB(127, 127, 127)
inline constexpr int kZoneColours = 6;
// Zones 0 to 5; any other zone number is drawn in zone 0's colour.
COLORREF ZoneColour(int zone);
// GDI's one-pixel pen: cosmetic, so Qt draws it as plain pixel lines.
QPen ThinPen(const QColor& colour, Qt::PenStyle style = Qt::SolidLine);

// Puts back the pen, brush and background mode a drawing changed (QPainter::save copies
// the whole state, too much for one sensor's drawing among hundreds).
class CPenKeeper
{
public:
    explicit CPenKeeper(QPainter* dc);
    ~CPenKeeper();
    CPenKeeper(const CPenKeeper&) = delete;
    CPenKeeper& operator=(const CPenKeeper&) = delete;

private:
    QPainter* m_dc;
    QPen m_pen;
    QBrush m_brush;
    Qt::BGMode m_mode;
};
} // namespace kxsdraw

// Two hatched polar polygons (point 0 and point 1 of every vertex); nothing without vertices.
BOOL DrawBorderKXS(const CBorderKXS& border, QPainter* dc, const POINT& centre, double scale, double offset);

// The same border turned by its offset once: (cos, sin) times the radius per point, so a
// map redraw of many sensors only scales and rounds.
class CBorderShape
{
public:
    CBorderShape() = default;
    CBorderShape(const CBorderKXS& border, double offset);
    void Set(const CBorderKXS& border, double offset);
    BOOL Draw(QPainter* dc, const POINT& centre, double scale) const;

private:
    std::vector<std::pair<double, double>> m_points[2];
};

// Zone n enabled (flag n of the set): hatched and solid; not enabled: a dotted outline.
class CHiddenZoneList : public KXS_HZ_ARRAY
{
public:
    CHiddenZoneList() = default;
    CHiddenZoneList(const KXS_HZ_ARRAY& other) : KXS_HZ_ARRAY(other) {}
    CHiddenZoneList& operator=(const KXS_HZ_ARRAY& other)
    {
        KXS_HZ_ARRAY::operator=(other);
        return *this;
    }
    BOOL Draw(QPainter* dc, const POINT& centre, double scale, double offset) const;
    // The same for any set.
    static BOOL Draw(const KXS_HZ_ARRAY& zones, QPainter* dc, const POINT& centre, double scale, double offset);
    // Whether zone n is in force (FALSE outside 0 to 31).
    static BOOL IsZoneOn(const KXS_HZ_ARRAY& zones, int zone);
};

// Pies from the centre out to the scale: hatched when the record's first byte is set,
// outlines otherwise. At most 8 sectors whatever the count says; a sector whose two
// angles coincide is left out.
BOOL DrawDoplerSectors(const DOPLER_MASK& sectors, QPainter* dc, const POINT& centre, double scale, double offset);

// A GDI-style pie: the circle (or ellipse) box, counter-clockwise from start to end degrees.
void DrawPieDegrees(QPainter* dc, const QRect& box, double start, double end);
