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
#include <QImage>
#include <QPen>
#include <QPolygon>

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
    // The two polygons in device pixels, rounded as Draw rounds them.
    void Polygon(int k, const POINT& centre, double scale, QPolygon* out) const;
    bool IsEmpty() const { return m_points[0].empty(); }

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
    // One polygon in device pixels, rounded as Draw rounds it.
    static void Polygon(const KXS_HZ_POLYGON& pg, const POINT& centre, double scale, double ca, double sa,
                        QPolygon* out);
};

// A sensor's border and hidden zones on the map, drawn as before but kept as a small
// picture: a map redraw that finds the same pixel polygons (and hatch phase) as last time
// copies the picture instead of filling every hatched polygon again. Painters it cannot
// match exactly (clipping, transforms, antialiasing, a picture past the device) get the
// polygons themselves. New polygons are painted directly and become a picture when a
// later redraw finds them again.
class CKxsAreaPicture
{
public:
    void Draw(QPainter* dc, const POINT& centre, double scale, const CBorderShape& border,
              const KXS_HZ_ARRAY& zones, double offset);

    struct Item
    {
        QPolygon points;
        COLORREF colour = 0;
        bool hatched = false; // hatched with a solid outline; otherwise a dotted outline
    };

private:
    void Collect(const POINT& centre, double scale, const CBorderShape& border, const KXS_HZ_ARRAY& zones,
                 double offset);
    static void Paint(QPainter* dc, const std::vector<Item>& items);
    // This draw's polygons are the cached ones moved to the corner.
    bool SameAsCached(const QPoint& corner) const;

    std::vector<Item> m_items;   // this draw's polygons in device pixels
    std::vector<Item> m_cached;  // the last polygons drawn, relative to their corner
    QPoint m_cachedPhase;        // their hatch phase
    QSize m_cachedSize;          // their box with the pen's margin
    bool m_pictureReady = false; // m_picture holds them
    QImage m_picture;
};

// Pies from the centre out to the scale: hatched when the record's first byte is set,
// outlines otherwise. At most 8 sectors whatever the count says; a sector whose two
// angles coincide is left out.
BOOL DrawDoplerSectors(const DOPLER_MASK& sectors, QPainter* dc, const POINT& centre, double scale, double offset);

// A GDI-style pie: the circle (or ellipse) box, counter-clockwise from start to end degrees.
void DrawPieDegrees(QPainter* dc, const QRect& box, double start, double end);
