/*
 * Paints three kinds of overlay around a centre point: border outlines, hidden-zone polygons and
 * Doppler sectors. Each takes its shape in units of its own, multiplies by scale to get pixels and
 * turns it by offset, in degrees, counter-clockwise on the screen. CBorderShape computes its
 * points once and can be drawn repeatedly, while the other two are worked out on each call. The
 * drawing functions restore the painter's pen, brush and background mode through CPenKeeper, and
 * they return TRUE even when there is no painter.
 */
#include "site/views/KxsDrawing.h"

#include "core/base/KxLogger.h"
#include "map/KxUIMapView.h"

#include <QPainter>
#include <QPolygon>

#include <algorithm>
#include <cmath>

KX_BUILD_STAMP();

namespace {

// Radians per degree: asin(1) is half of pi, so this is pi / 180.
const double kRad = 2.0 * std::asin(1.0) / 180.0;

LONG Rounded(double v)
{
    return CKxUIMapView::Round(v);
}

constexpr COLORREF kZoneColourTable[kxsdraw::kZoneColours] = {
    0x000000, // RGB(0, 0, 0)
    0xAF0000, // RGB(0, 0, 175)
    0xFF0000, // RGB(0, 0, 255)
    0xAF00AF, // RGB(175, 0, 175)
    0xFF00FF, // RGB(255, 0, 255)
    0x00AF00, // RGB(0, 175, 0)
};

} // namespace

QPen kxsdraw::ThinPen(const QColor& colour, Qt::PenStyle style)
{
    QPen pen(colour, 1, style);
    // A cosmetic pen stays one pixel wide whatever transformation the painter has.
    pen.setCosmetic(true);
    return pen;
}

// Uses dc at once, so callers test for a null painter first. The painter must also outlive this
// object, whose destructor writes to it.
kxsdraw::CPenKeeper::CPenKeeper(QPainter* dc)
    : m_dc(dc), m_pen(dc->pen()), m_brush(dc->brush()), m_mode(dc->backgroundMode())
{
}

kxsdraw::CPenKeeper::~CPenKeeper()
{
    m_dc->setPen(m_pen);
    m_dc->setBrush(m_brush);
    m_dc->setBackgroundMode(m_mode);
}

COLORREF kxsdraw::ZoneColour(int zone)
{
    // A zone number outside the table gets the first colour, black, so a bad number cannot read
    // past the array.
    return zone >= 0 && zone < kZoneColours ? kZoneColourTable[zone] : kZoneColourTable[0];
}

CBorderShape::CBorderShape(const CBorderKXS& border, double offset)
{
    Set(border, offset);
}

void CBorderShape::Set(const CBorderKXS& border, double offset)
{
    const auto& v = border.GetVertices();
    for (int k = 0; k < 2; ++k) {
        m_points[k].resize(v.size());
        for (size_t i = 0; i < v.size(); ++i) {
            // The offset is built into the points here. A new centre or scale needs only Draw, but
            // a new offset or changed vertices need Set again.
            const double t = (offset + v[i].angle[k]) * kRad;
            m_points[k][i] = {std::cos(t) * v[i].radius[k], std::sin(t) * v[i].radius[k]};
        }
    }
}

BOOL CBorderShape::Draw(QPainter* dc, const POINT& centre, double scale) const
{
    CKxLogger::Log(12, KX_INFO, this, "CBorderKXS::Draw", "%s", "Start...");
    if (!m_points[0].empty() && dc) {
        kxsdraw::CPenKeeper keep(dc);
        const QColor c = KxColor(kxsdraw::kBorderColour);
        dc->setPen(kxsdraw::ThinPen(c));
        dc->setBrush(QBrush(c, Qt::DiagCrossPattern));
        dc->setBackgroundMode(Qt::TransparentMode);
        // One polygon serves both outlines, because Set gives the two point lists the same length.
        QPolygon poly(static_cast<int>(m_points[0].size()));
        for (const auto& points : m_points) {
            // The points have y upwards and the screen has it downwards, hence the minus: a vertex
            // at 90 degrees lands above the centre.
            for (size_t i = 0; i < points.size(); ++i)
                poly.setPoint(static_cast<int>(i), Rounded(centre.x + scale * points[i].first),
                              Rounded(centre.y - scale * points[i].second));
            dc->drawPolygon(poly);
        }
    }
    CKxLogger::Log(12, KX_INFO, this, "CBorderKXS::Draw", "%s", "Done");
    return TRUE;
}

BOOL DrawBorderKXS(const CBorderKXS& border, QPainter* dc, const POINT& centre, double scale, double offset)
{
    return CBorderShape(border, offset).Draw(dc, centre, scale);
}

BOOL CHiddenZoneList::IsZoneOn(const KXS_HZ_ARRAY& zones, int zone)
{
    return zone >= 0 && zone < KXS_ZONES && zones.nZoneFlags[zone] ? TRUE : FALSE;
}

BOOL CHiddenZoneList::Draw(QPainter* dc, const POINT& centre, double scale, double offset) const
{
    return Draw(*this, dc, centre, scale, offset);
}

BOOL CHiddenZoneList::Draw(const KXS_HZ_ARRAY& zones, QPainter* dc, const POINT& centre, double scale, double offset)
{
    CKxLogger::Log(12, KX_INFO, &zones, "CHiddenZoneList::Draw", "%s", "Start...");
    if (dc) {
        const double a = offset * kRad;
        const double ca = std::cos(a);
        const double sa = std::sin(a);
        kxsdraw::CPenKeeper keep(dc);
        dc->setBackgroundMode(Qt::TransparentMode);
        QPolygon poly;
        for (auto* n = zones.Head(); n; n = n->next) {
            const KXS_HZ_POLYGON& pg = n->item;
            if (pg.GetCount() == 0)
                continue;
            // The polygon is reused from zone to zone and must match this one's count, or points
            // of the previous zone would remain in it.
            poly.resize(pg.GetCount());
            int i = 0;
            for (auto* p = pg.Head(); p; p = p->next, ++i) {
                const double x = p->item.x;
                const double y = p->item.y;
                // These points already have y downwards, so y is added. With an offset of 90
                // degrees, ca is 0 and sa is 1, and the point (1, 0) lands at centre.y - scale,
                // straight above the centre, the same turn as for the borders.
                poly.setPoint(i, Rounded(centre.x + scale * (x * ca + y * sa)),
                              Rounded(centre.y + scale * (y * ca - x * sa)));
            }
            const QColor c = KxColor(kxsdraw::ZoneColour(pg.nZone));
            // A zone that is switched off is still drawn, as a dotted outline without hatching.
            if (IsZoneOn(zones, pg.nZone)) {
                dc->setPen(kxsdraw::ThinPen(c));
                dc->setBrush(QBrush(c, Qt::DiagCrossPattern));
                dc->drawPolygon(poly);
            } else {
                dc->setPen(kxsdraw::ThinPen(c, Qt::DotLine));
                dc->setBrush(Qt::NoBrush);
                dc->drawPolygon(poly);
            }
        }
    }
    CKxLogger::Log(12, KX_INFO, &zones, "CHiddenZoneList::Draw", "%s", "Done");
    return TRUE;
}

void DrawPieDegrees(QPainter* dc, const QRect& box, double start, double end)
{
    // The span is brought into 0 to 360 so that a sector may cross zero: from 350 to 10 gives
    // -340, then 20.
    double span = std::fmod(end - start, 360.0);
    if (span < 0)
        span += 360.0;
    // Skips equal angles and angles a whole turn apart, whose span is 0. Written as a negation, it
    // also skips NaN.
    if (!(span > 0.0))
        return;
    // Qt takes angles in sixteenths of a degree, counter-clockwise from three o'clock, so a span
    // of 20 is passed as 320.
    dc->drawPie(box, static_cast<int>(std::lround(start * 16.0)), static_cast<int>(std::lround(span * 16.0)));
}

BOOL DrawDoplerSectors(const DOPLER_MASK& sectors, QPainter* dc, const POINT& centre, double scale, double offset)
{
    if (!dc)
        return TRUE;
    // Limits the stored count to the size of the sector array; zero or a negative count leaves
    // before the painter is touched.
    const int count = std::min<int>(sectors.count, KX_DOPLER_MAX_SECTORS);
    const LONG r = CKxUIMapView::Saturate(scale);
    if (count <= 0 || r <= 0)
        return TRUE;
    kxsdraw::CPenKeeper keep(dc);
    const QColor c = KxColor(kxsdraw::kDoplerColour);
    dc->setPen(kxsdraw::ThinPen(c, Qt::DotLine));
    dc->setBrush(sectors.tag ? QBrush(c, Qt::DiagCrossPattern) : QBrush(Qt::NoBrush));
    dc->setBackgroundMode(Qt::TransparentMode);
    // The box is the square around a circle of radius r, so scale is directly the sectors' radius
    // in pixels.
    const QRect box(centre.x - r, centre.y - r, 2 * r, 2 * r);
    for (int i = 0; i < count; ++i) {
        const double start = offset + sectors.sector[i].first;
        const double end = offset + sectors.sector[i].second;
        DrawPieDegrees(dc, box, start, end);
    }
    return TRUE;
}
