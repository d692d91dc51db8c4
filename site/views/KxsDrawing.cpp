#include "site/views/KxsDrawing.h"

#include "core/base/KxLogger.h"
#include "map/KxUIMapView.h"

#include <QPainter>
#include <QPolygon>

#include <algorithm>
#include <cmath>

KX_BUILD_STAMP();

namespace {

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
    pen.setCosmetic(true);
    return pen;
}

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
            const double t = (offset + v[i].angle[k]) * kRad;
            m_points[k][i] = {std::cos(t) * v[i].radius[k], std::sin(t) * v[i].radius[k]};
        }
    }
}

void CBorderShape::Polygon(int k, const POINT& centre, double scale, QPolygon* out) const
{
    const auto& points = m_points[k];
    out->resize(static_cast<int>(points.size()));
    for (size_t i = 0; i < points.size(); ++i)
        out->setPoint(static_cast<int>(i), Rounded(centre.x + scale * points[i].first),
                      Rounded(centre.y - scale * points[i].second));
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
        QPolygon poly;
        for (int k = 0; k < 2; ++k) {
            Polygon(k, centre, scale, &poly);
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

void CHiddenZoneList::Polygon(const KXS_HZ_POLYGON& pg, const POINT& centre, double scale, double ca, double sa,
                              QPolygon* out)
{
    out->resize(pg.GetCount());
    int i = 0;
    for (auto* p = pg.Head(); p; p = p->next, ++i) {
        const double x = p->item.x;
        const double y = p->item.y;
        out->setPoint(i, Rounded(centre.x + scale * (x * ca + y * sa)), Rounded(centre.y + scale * (y * ca - x * sa)));
    }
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
            Polygon(pg, centre, scale, ca, sa, &poly);
            const QColor c = KxColor(kxsdraw::ZoneColour(pg.nZone));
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

namespace {
// A picture larger than this is drawn directly: memory for a sensor seen close up.
constexpr qint64 kMaxPicturePixels = 128 * 128; // 64 KB a sensor at most
constexpr int kPenMargin = 2;
} // namespace

void CKxsAreaPicture::Collect(const POINT& centre, double scale, const CBorderShape& border,
                              const KXS_HZ_ARRAY& zones, double offset)
{
    size_t n = 0;
    auto next = [&]() -> Item& {
        if (n == m_items.size())
            m_items.emplace_back();
        return m_items[n++];
    };
    if (!border.IsEmpty())
        for (int k = 0; k < 2; ++k) {
            Item& it = next();
            border.Polygon(k, centre, scale, &it.points);
            it.colour = kxsdraw::kBorderColour;
            it.hatched = true;
        }
    const double a = offset * kRad;
    const double ca = std::cos(a);
    const double sa = std::sin(a);
    for (auto* z = zones.Head(); z; z = z->next) {
        const KXS_HZ_POLYGON& pg = z->item;
        if (pg.GetCount() == 0)
            continue;
        Item& it = next();
        CHiddenZoneList::Polygon(pg, centre, scale, ca, sa, &it.points);
        it.colour = kxsdraw::ZoneColour(pg.nZone);
        it.hatched = CHiddenZoneList::IsZoneOn(zones, pg.nZone) != FALSE;
    }
    m_items.resize(n);
}

bool CKxsAreaPicture::SameAsCached(const QPoint& corner) const
{
    if (m_items.size() != m_cached.size())
        return false;
    for (size_t i = 0; i < m_items.size(); ++i) {
        const Item& a = m_items[i];
        const Item& b = m_cached[i];
        if (a.colour != b.colour || a.hatched != b.hatched || a.points.size() != b.points.size())
            return false;
        for (qsizetype k = 0; k < a.points.size(); ++k)
            if (a.points[k] != b.points[k] + corner)
                return false;
    }
    return true;
}

// The calls and order of CBorderShape::Draw and CHiddenZoneList::Draw.
void CKxsAreaPicture::Paint(QPainter* dc, const std::vector<Item>& items)
{
    kxsdraw::CPenKeeper keep(dc);
    dc->setBackgroundMode(Qt::TransparentMode);
    for (const Item& it : items) {
        const QColor c = KxColor(it.colour);
        if (it.hatched) {
            dc->setPen(kxsdraw::ThinPen(c));
            dc->setBrush(QBrush(c, Qt::DiagCrossPattern));
        } else {
            dc->setPen(kxsdraw::ThinPen(c, Qt::DotLine));
            dc->setBrush(Qt::NoBrush);
        }
        dc->drawPolygon(it.points);
    }
}

void CKxsAreaPicture::Draw(QPainter* dc, const POINT& centre, double scale, const CBorderShape& border,
                           const KXS_HZ_ARRAY& zones, double offset)
{
    CKxLogger::Log(12, KX_INFO, this, "CKxsAreaPicture::Draw", "%s", "Start...");
    if (dc)
        Collect(centre, scale, border, zones, offset);
    if (!dc || m_items.empty()) {
        CKxLogger::Log(12, KX_INFO, this, "CKxsAreaPicture::Draw", "%s", "Done");
        return;
    }
    QRect box;
    for (const Item& it : m_items)
        box |= it.points.boundingRect();
    box.adjust(-kPenMargin, -kPenMargin, kPenMargin, kPenMargin);
    // Whole-pixel polygons, unclipped, moved by whole pixels: the same pixels either way.
    const QPaintDevice* dev = dc->device();
    const bool plain = dev && !dc->hasClipping() &&
                       dc->deviceTransform().type() == QTransform::TxNone &&
                       dc->compositionMode() == QPainter::CompositionMode_SourceOver && dc->opacity() == 1.0 &&
                       !(dc->renderHints() & QPainter::Antialiasing) &&
                       QRect(0, 0, dev->width(), dev->height()).contains(box) &&
                       qint64(box.width()) * box.height() <= kMaxPicturePixels;
    if (!plain) {
        Paint(dc, m_items);
        m_cached.clear();
        m_pictureReady = false;
        CKxLogger::Log(12, KX_INFO, this, "CKxsAreaPicture::Draw", "%s", "Done");
        return;
    }
    const QPoint corner = box.topLeft();
    // The hatch follows the painter's brush origin: keep its phase against the corner.
    const QPoint origin = dc->brushOrigin() - corner;
    const QPoint phase((origin.x() % 8 + 8) % 8, (origin.y() % 8 + 8) % 8);
    if (phase != m_cachedPhase || box.size() != m_cachedSize || !SameAsCached(corner)) {
        // New pixels: painted directly, kept as a picture only when they come back, so a
        // pan or zoom costs no more than the polygons.
        Paint(dc, m_items);
        for (Item& it : m_items)
            it.points.translate(-corner);
        m_cached.swap(m_items);
        m_cachedPhase = phase;
        m_cachedSize = box.size();
        m_pictureReady = false;
        CKxLogger::Log(12, KX_INFO, this, "CKxsAreaPicture::Draw", "%s", "Done");
        return;
    }
    if (!m_pictureReady) {
        if (m_picture.size() != box.size())
            m_picture = QImage(box.size(), QImage::Format_ARGB32_Premultiplied);
        m_picture.fill(Qt::transparent);
        QPainter pp(&m_picture);
        pp.setBrushOrigin(phase);
        Paint(&pp, m_cached);
        pp.end();
        m_pictureReady = true;
    }
    dc->drawImage(corner, m_picture);
    CKxLogger::Log(12, KX_INFO, this, "CKxsAreaPicture::Draw", "%s", "Done");
}

void DrawPieDegrees(QPainter* dc, const QRect& box, double start, double end)
{
    double span = std::fmod(end - start, 360.0);
    if (span < 0)
        span += 360.0;
    if (!(span > 0.0))
        return;
    dc->drawPie(box, static_cast<int>(std::lround(start * 16.0)), static_cast<int>(std::lround(span * 16.0)));
}

BOOL DrawDoplerSectors(const DOPLER_MASK& sectors, QPainter* dc, const POINT& centre, double scale, double offset)
{
    if (!dc)
        return TRUE;
    const int count = std::min<int>(sectors.count, KX_DOPLER_MAX_SECTORS);
    const LONG r = CKxUIMapView::Saturate(scale);
    if (count <= 0 || r <= 0)
        return TRUE;
    kxsdraw::CPenKeeper keep(dc);
    const QColor c = KxColor(kxsdraw::kDoplerColour);
    dc->setPen(kxsdraw::ThinPen(c, Qt::DotLine));
    dc->setBrush(sectors.tag ? QBrush(c, Qt::DiagCrossPattern) : QBrush(Qt::NoBrush));
    dc->setBackgroundMode(Qt::TransparentMode);
    const QRect box(centre.x - r, centre.y - r, 2 * r, 2 * r);
    for (int i = 0; i < count; ++i) {
        const double start = offset + sectors.sector[i].first;
        const double end = offset + sectors.sector[i].second;
        DrawPieDegrees(dc, box, start, end);
    }
    return TRUE;
}
