/*
 * Draws a sensor's area lazily: setters only mark the picture stale, and targets and sectors
 * become small marks in a fixed-size ring instead of being painted at once. Each read goes through
 * Flush, which has the subclass draw a fresh background when one is owed and then paints the
 * missing marks, oldest first. Target marks hold pixels worked out from the settings of that
 * moment, so a change of size or setting drops them all; set the geometry before adding targets.
 */
#include "site/views/SensorViews.h"

#include "core/base/KxLogger.h"
#include "map/KxUIMapView.h"
#include "site/config/BorderKXS.h"
#include "site/views/KxsDrawing.h"

#include <QPainter>

#include <algorithm>
#include <cmath>

KX_BUILD_STAMP();

namespace {

constexpr COLORREF kTqmBackground = 0x005F00; // RGB(0, 95, 0)
constexpr COLORREF kTqmLine = 0x007F7F;       // RGB(127, 127, 0)
constexpr COLORREF kKxsBackground = 0x006F00; // RGB(0, 111, 0)
constexpr COLORREF kKxsRingA = 0x007F00;      // RGB(0, 127, 0)
constexpr COLORREF kKxsRingB = 0x006F00;      // RGB(0, 111, 0)

LONG Trunc(double v)
{
    return CKxUIMapView::Saturate(v);
}

// A GDI filled circle: pen and brush in the colour, bounding box (x - r, y - r, x + r, y + r).
void Dot(QPainter* dc, int x, int y, int r, COLORREF colour)
{
    const QColor c = KxColor(colour);
    dc->setPen(kxsdraw::ThinPen(c));
    dc->setBrush(c);
    dc->drawEllipse(QRect(x - r, y - r, 2 * r, 2 * r));
}

// The radius-2 dot of a target as GDI fills it (a 4 x 4 box without its corners), as
// two rectangles: targets arrive by the thousand on a busy site.
void TargetDot(QPainter* dc, int x, int y, COLORREF colour)
{
    // Straight into the picture when it is ours alone (a shared one would detach under
    // the painter); the raster painter keeps no copy of the pixels.
    QPaintDevice* device = dc->device();
    QImage* img = device && device->devType() == QInternal::Image ? static_cast<QImage*>(device) : nullptr;
    // Direct writing needs 32-bit pixels and an image that shares its data with no other;
    // otherwise the painter fills the same shape.
    if (!img || !img->isDetached() || img->depth() != 32) {
        const QColor c = KxColor(colour);
        dc->fillRect(QRect(x - 1, y - 2, 2, 4), c);
        dc->fillRect(QRect(x - 2, y - 1, 4, 2), c);
        return;
    }
    const QRgb c = qRgb(RedOf(colour), GreenOf(colour), BlueOf(colour));
    // First and last column of each row relative to x, both inclusive: the dot covers x - 2 to x +
    // 1 and y - 2 to y + 1.
    static constexpr int kSpan[4][2] = {{-1, 0}, {-2, 1}, {-2, 1}, {-1, 0}};
    const int w = img->width();
    const int h = img->height();
    for (int r = 0; r < 4; ++r) {
        const int yy = y - 2 + r;
        // Raw scan lines have no clipping, so rows here and columns below are limited to the
        // image.
        if (yy < 0 || yy >= h)
            continue;
        QRgb* line = reinterpret_cast<QRgb*>(img->scanLine(yy));
        for (int xx = std::max(0, x + kSpan[r][0]); xx <= std::min(w - 1, x + kSpan[r][1]); ++xx)
            line[xx] = c;
    }
}

} // namespace

// ---------------------------------------------------------------------------- both

void CSensorSurface::Hide()
{
    // The count never goes below zero, so a surplus Hide is ignored; only the last view's Hide
    // frees the picture.
    if (m_nShown > 0 && --m_nShown == 0)
        ReleaseUnshown();
}

// Frees only the pixels. The marks stay, and without a valid picture Unpainted counts them all as
// owed again.
void CSensorSurface::ReleaseUnshown()
{
    if (!IsShown() && IsValid())
        DeleteDC();
}

void CSensorSurface::Render(int w, int h)
{
    // An empty size is ignored: the former size, picture and marks remain.
    if (w <= 0 || h <= 0)
        return;
    m_nPlacedWidth = w;
    m_nPlacedHeight = h;
    Stale();
}

// A shown picture stays allocated but outdated until Flush redraws it; one that is not shown is
// freed here.
void CSensorSurface::Stale()
{
    m_kept.clear();
    m_nFirst = 0;
    m_nUnpainted = 0;
    m_bStale = true;
    ReleaseUnshown();
}

// The limits follow the dot's extent: at width 200, x = -1 and x = 201 still touch a column and
// are kept, -2 and 202 are not. The INT16_MAX test protects the 16-bit fields when the picture is
// very wide.
void CSensorSurface::Keep(int x, int y, COLORREF colour)
{
    // A dot that misses the picture draws nothing (a target beyond the range).
    if (x + 1 < 0 || y + 1 < 0 || x - 2 >= m_nPlacedWidth || y - 2 >= m_nPlacedHeight || x > INT16_MAX ||
        y > INT16_MAX)
        return;
    Add(SURFACE_DOT{static_cast<int16_t>(x), static_cast<int16_t>(y), colour & 0xFFFFFFu, 0});
}

void CSensorSurface::KeepSector(double angle, COLORREF colour)
{
    if (!std::isfinite(angle))
        return;
    const double turned = std::fmod(angle, 360.0);
    // fmod keeps the sign, so -357.3 becomes 2.7 and is stored as 43 sixteenths. The final
    // remainder is for rounding up to a whole turn: 359.99 gives 5760, which must become 0.
    const long middle = (std::lround((turned < 0 ? turned + 360.0 : turned) * 16.0)) % 5760;
    Add(SURFACE_DOT{static_cast<int16_t>(middle), 0, colour & 0xFFFFFFu, 1});
}

// Flushing has to come before the overwrite below: with the ring full and nothing in it painted,
// the oldest mark exists nowhere else. After that flush, the next one forced here comes 512 marks
// later.
void CSensorSurface::Add(SURFACE_DOT dot)
{
    if (!IsShown())
        ReleaseUnshown(); // drawn for a read; the marks are kept without it
    else if (m_kept.size() == kKeptDots && Unpainted() == kKeptDots)
        Flush(); // the oldest mark goes into the shown picture before it is dropped
    if (m_kept.size() < kKeptDots) {
        if (m_kept.capacity() < kKeptDots)
            m_kept.reserve(kKeptDots);
        m_kept.push_back(dot);
    } else {
        // In a full ring the oldest slot takes the newest mark, and the next slot becomes the
        // oldest.
        m_kept[m_nFirst] = dot;
        m_nFirst = (m_nFirst + 1) % kKeptDots;
    }
    // With no current picture, Unpainted already includes the mark just stored; the minimum stops
    // it being counted twice.
    m_nUnpainted = std::min(Unpainted() + 1, m_kept.size());
}

void CSensorSurface::Flush() const
{
    if (m_bStale || !IsValid()) {
        m_nUnpainted = m_kept.size();
        // Reading is const but may have to draw, hence the cast. The stale flag is cleared only
        // afterwards, so DrawBackground must use the base class's GetPainter: this class's would
        // call Flush again without end.
        const_cast<CSensorSurface*>(this)->DrawBackground(m_nPlacedWidth, m_nPlacedHeight);
        m_bStale = false;
    }
    QPainter* dc = CKxMemoryDC::GetPainter();
    if (dc) {
        const size_t n = m_kept.size();
        // Takes the newest m_nUnpainted marks in order of age, so later ones cover earlier ones.
        // With 512 kept, m_nFirst 3 and two owed, i is 510 and 511, which are slots 1 and 2, just
        // before the oldest.
        for (size_t i = n - std::min(m_nUnpainted, n); i < n; ++i) {
            const SURFACE_DOT& d = m_kept[(m_nFirst + i) % n];
            if (!d.sector) {
                TargetDot(dc, d.x, d.y, d.colour);
                continue;
            }
            const QColor c = KxColor(d.colour);
            dc->save();
            dc->setPen(kxsdraw::ThinPen(c));
            dc->setBrush(QBrush(c, Qt::CrossPattern));
            dc->setBackgroundMode(Qt::TransparentMode);
            DrawPieDegrees(dc, QRect(0, 0, GetWidth(), GetHeight()), d.x / 16.0 - 5.0, d.x / 16.0 + 5.0);
            dc->restore();
        }
    }
    m_nUnpainted = 0;
}

const QImage& CSensorSurface::GetBitmap() const
{
    Flush();
    return CKxMemoryDC::GetBitmap();
}

BOOL CSensorSurface::GetImage(CKxImageDIB& image)
{
    Flush();
    return CKxMemoryDC::GetImage(image);
}

BOOL CSensorSurface::BitBlt(QPainter* target, int x, int y, int cx, int cy, int xSrc, int ySrc) const
{
    Flush();
    return CKxMemoryDC::BitBlt(target, x, y, cx, cy, xSrc, ySrc);
}

// The marks are painted before the painter is handed out. What a caller draws with it is not kept
// as a mark and is lost when the background is next drawn.
QPainter* CSensorSurface::GetPainter() const
{
    Flush();
    return CKxMemoryDC::GetPainter();
}

// ---------------------------------------------------------------------------- TQM

CSurfaceTQM::CSurfaceTQM() : m_dDegree(std::asin(1.0) / 90.0) {}

void CSurfaceTQM::DrawBackground(int w, int h)
{
    Create(w, h, kTqmBackground);
    QPainter* dc = CKxMemoryDC::GetPainter();
    if (!dc)
        return;
    RECT all;
    all.right = w;
    all.bottom = h;
    FillSolidRect(all, kTqmBackground);
    const double a = m_dAngle * m_dDegree;
    // Half the line's extent, measured from the centre. At 200 x 200 and angle 90, o is 0 and l is
    // -100, so the sensor's end (cx - o, cy - l) is (100, 200), at the bottom.
    const int o = Trunc(std::cos(a) * (w / 2) / m_dScale);
    const int l = Trunc(-std::sin(a) * (h / 2) / m_dScale);
    const int cx = w / 2;
    const int cy = h / 2;
    dc->save();
    dc->setPen(QPen(KxColor(kTqmLine), 3, Qt::SolidLine, Qt::SquareCap));
    dc->drawLine(cx - o, cy - l, cx + o, cy + l);
    Dot(dc, cx - o, cy - l, 5, kTqmLine);
    dc->restore();
}

// The old value is not compared, so setting the same range again also drops the marks.
void CSurfaceTQM::SetRange(double range)
{
    m_dRange = range;
    Stale();
}

void CSurfaceTQM::SetAngle(double angle)
{
    m_dAngle = angle;
    Stale();
}

void CSurfaceTQM::DrawTarget(double distance, COLORREF colour)
{
    const double f = m_dRange * m_dScale;
    if (!(f != 0.0))
        return;
    const int w2 = PlacedWidth() / 2;
    const int h2 = PlacedHeight() / 2;
    const double a = m_dAngle * m_dDegree;
    // Twice the distance less the range, so half the range falls on the centre. With range 100,
    // width 200 and angle 0, distances 0, 50 and 100 give x = 0, 100 and 200.
    const int x = w2 + Trunc(2 * distance * std::cos(a) * w2 / f) - Trunc(m_dRange * std::cos(a) * w2 / f);
    const int y = h2 - Trunc(2 * distance * std::sin(a) * h2 / f) + Trunc(m_dRange * std::sin(a) * h2 / f);
    Keep(x, y, colour);
}

// ---------------------------------------------------------------------------- KXS

CSurfaceKXS::CSurfaceKXS() : m_dDegree(std::asin(1.0) / 90.0) {}

void CSurfaceKXS::DrawBackground(int w, int h)
{
    Create(w, h, kKxsBackground);
    QPainter* dc = CKxMemoryDC::GetPainter();
    if (!dc)
        return;
    const int cx = w / 2;
    const int cy = h / 2;
    dc->save();
    // From the outermost ring inwards, because each filled ellipse covers the middle of the one
    // before. Ring and cross swap colours at each step so that the cross stands out; at width 200
    // the half-axes run from 100 down to 20.
    for (int k = 5; k >= 1; --k) {
        const COLORREF ring = (k % 2) ? kKxsRingA : kKxsRingB;
        const COLORREF cross = (k % 2) ? kKxsRingB : kKxsRingA;
        const int ox = Trunc(k * w * 0.1 / m_dScale);
        const int oy = Trunc(k * h * 0.1 / m_dScale);
        dc->setPen(kxsdraw::ThinPen(KxColor(ring)));
        dc->setBrush(KxColor(ring));
        dc->drawEllipse(QRect(cx - ox, cy - oy, 2 * ox, 2 * oy));
        dc->setPen(QPen(KxColor(cross), 3));
        dc->drawLine(cx - ox, cy, cx + ox, cy);
        dc->drawLine(cx, cy - oy, cx, cy + oy);
    }
    POINT centre;
    centre.x = cx;
    centre.y = cy;
    const double scale = w / 2;
    // The overlays go on after the rings, which would cover them; zones come last and lie over
    // border and sectors.
    if (m_pBorder && m_pBorder->GetCount() > 0)
        DrawBorderKXS(*m_pBorder, dc, centre, scale, m_dAzimuthOffset);
    if (m_pDoplerSectors)
        DrawDoplerSectors(*m_pDoplerSectors, dc, centre, scale, m_dAzimuthOffset);
    if (m_pHiddenZones)
        CHiddenZoneList::Draw(*m_pHiddenZones, dc, centre, scale, m_dAzimuthOffset);
    dc->restore();
}

void CSurfaceKXS::SetRange(double range)
{
    m_dRange = range;
    Stale();
}

// The border is read only while the background is drawn. After changing its vertices in place,
// call this again with the same pointer to get a redraw.
void CSurfaceKXS::SetBorder(const CBorderKXS* border)
{
    m_pBorder = border;
    Stale();
}

void CSurfaceKXS::SetHiddenZones(const KXS_HZ_ARRAY* zones)
{
    m_pHiddenZones = zones;
    Stale();
}

void CSurfaceKXS::SetDoplerSectors(const DOPLER_MASK* sectors)
{
    m_pDoplerSectors = sectors;
    Stale();
}

void CSurfaceKXS::SetAzimuthOffset(double offset)
{
    m_dAzimuthOffset = offset;
    Stale();
}

// Hidden zones and Doppler sectors keep their earlier pointers.
void CSurfaceKXS::SetGeometry(double range, const CBorderKXS* border, double offset)
{
    m_dRange = range;
    m_pBorder = border;
    m_dAzimuthOffset = offset;
    Stale();
}

void CSurfaceKXS::DrawTarget(double angle, double distance, COLORREF colour)
{
    const double m = m_dRange * m_dScale;
    // A zero range would divide by zero below, so the target is dropped.
    if (!(m != 0.0))
        return;
    const double a = angle * m_dDegree;
    const int w = PlacedWidth();
    const int h = PlacedHeight();
    // A target at full range lies on the outer ring. With range 100 in a 200 x 200 picture, angle
    // 90 and distance 50 give (100, 50); y is subtracted because rows count downwards.
    const int x = w / 2 + Trunc(distance * std::cos(a) * w * 0.5 / m);
    const int y = h / 2 - Trunc(std::sin(a) * h * distance * 0.5 / m);
    Keep(x, y, colour);
}

// Needs no range, so unlike a target a sector is kept even when the range is 0.
void CSurfaceKXS::DrawSector(double angle, COLORREF colour)
{
    KeepSector(angle, colour);
}
