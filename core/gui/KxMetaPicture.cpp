/*
 * Loads placeable and enhanced metafiles into memory and redraws them through a QPainter. Loading
 * checks the header, works out the picture's frame and size and keeps a copy of the bytes; the
 * records after the header are first looked at when the picture is played. A play builds a
 * short-lived Player that walks the records in file order: some change a device context state,
 * some fill or empty an object table, and drawing records turn the current state into painter
 * calls. File coordinates reach the target through a transform rebuilt from that state on top of
 * the caller's own. A record that claims more bytes than it has ends the play, and what was drawn
 * before it stays.
 */
#include "core/gui/KxMetaPicture.h"

#include "core/base/KxLogger.h"
#include "core/gui/KxImageDIB.h"
#include "platform/Files.h"

#include <QFont>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <variant>

KX_BUILD_STAMP();

namespace {

constexpr DWORD kPlaceableKey = 0x9AC6CDD7;
constexpr DWORD kEmfSignature = 0x464D4520; // " EMF"

// The values are put together byte by byte, low byte first, so neither the alignment of p nor the
// byte order of the machine matters. There is no range check at this level: the caller must know
// that the bytes exist.
uint16_t U16(const BYTE* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
int16_t S16(const BYTE* p) { return static_cast<int16_t>(U16(p)); }
uint32_t U32(const BYTE* p)
{
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}
int32_t S32(const BYTE* p) { return static_cast<int32_t>(U32(p)); }
float F32(const BYTE* p)
{
    // The bits are copied into the float, as a pointer cast would break the aliasing rules. NaN
    // and infinity become 0, so no single element read from a file can make a transform
    // non-finite.
    uint32_t u = U32(p);
    float f;
    std::memcpy(&f, &u, sizeof f);
    return std::isfinite(f) ? f : 0.0f;
}

// One record's parameters with every access checked against the record's bytes.
class Params
{
public:
    Params(const BYTE* p, size_t n) : m_p(p), m_n(n) {}
    // The order of the two tests matters: once offset <= m_n holds, m_n - offset cannot wrap,
    // whereas offset + bytes could. With 10 bytes, offset 8 and a length of 4, the second test
    // compares 4 with 2 and fails.
    bool Has(size_t offset, size_t bytes) const { return offset <= m_n && bytes <= m_n - offset; }
    size_t Size() const { return m_n; }
    // Unchecked, unlike the readers below: a caller has to test Has for the whole span first.
    const BYTE* At(size_t offset) const { return m_p + offset; }
    // A read past the end gives 0 instead of failing, so a record that is too short acts as if its
    // missing parameters were zero. Code for which that is not good enough tests Has itself and
    // sets damaged.
    int16_t S16At(size_t o) const { return Has(o, 2) ? S16(m_p + o) : 0; }
    uint16_t U16At(size_t o) const { return Has(o, 2) ? U16(m_p + o) : 0; }
    int32_t S32At(size_t o) const { return Has(o, 4) ? S32(m_p + o) : 0; }
    uint32_t U32At(size_t o) const { return Has(o, 4) ? U32(m_p + o) : 0; }
    float F32At(size_t o) const { return Has(o, 4) ? F32(m_p + o) : 0.0f; }

private:
    const BYTE* m_p;
    size_t m_n;
};

// A packed DIB inside a record, checked and turned into a top-down image.
QImage DibImage(const BYTE* p, size_t n, size_t bitsOffset, size_t bitsSize)
{
    // The header is copied out below, so 40 bytes must be there. bitsOffset is compared with n
    // first, which keeps n - bitsOffset from wrapping.
    if (n < 40 || bitsOffset > n || bitsSize > n - bitsOffset)
        return QImage();
    BITMAPINFOHEADER h;
    std::memcpy(&h, p, sizeof h);
    if (h.biSize < 40 || h.biSize > n || h.biCompression != BI_RGB || h.biBitCount == 0 || h.biBitCount > 32)
        return QImage();
    // Entries in a complete palette: 2 for 1 bit, 16 for 4 bits, 256 for 8 bits, and none above 8
    // bits.
    const size_t full = h.biBitCount <= 8 ? (size_t{1} << h.biBitCount) : 0;
    size_t colours = full;
    // A count of 0 or one above the full table means the full table. With 8 bits and biClrUsed 16,
    // 16 entries (64 bytes) are copied below and the other 240 stay zero, so a pixel value of 200
    // still finds an entry.
    if (full && h.biClrUsed && h.biClrUsed < full)
        colours = h.biClrUsed;
    if (colours * 4 > n - h.biSize)
        return QImage();
    std::vector<BYTE> info(40 + full * 4, 0);
    // The file's own size field is replaced by the byte count the caller has measured.
    h.biSizeImage = static_cast<DWORD>(bitsSize);
    std::memcpy(info.data(), &h, sizeof h);
    std::memcpy(info.data() + 40, p + h.biSize, colours * 4);
    // The copy gives the image its own pixels, so it may outlive info, which goes at the end of
    // this function, and the record's bytes.
    return CKxImageDIB::ToQImage(reinterpret_cast<const BITMAPINFOHEADER*>(info.data()), p + bitsOffset, false)
        .copy();
}

struct PenObj
{
    QPen pen;
};
struct BrushObj
{
    QBrush brush;
};
struct FontObj
{
    QFont font;
    int height = 12;   // logical units; the character height
    int escapement = 0; // tenths of a degree
};
// Stands for objects the player does not draw with. They still need an entry, since later records
// name objects by number; selecting one changes nothing.
struct OtherObj
{
};
using Obj = std::variant<PenObj, BrushObj, FontObj, OtherObj>;

QPen MakePen(uint32_t style, double width, COLORREF colour)
{
    QPen pen(KxColor(colour));
    pen.setWidthF(width > 0 ? width : 0); // 0: one pixel whatever the scale
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    // The low four bits hold the line style; the higher bits are ignored, so 0x0102 gives a dotted
    // line with the round caps and joins set above. Values without a case draw solid.
    switch (style & 0x0F)
    {
    case 1: pen.setStyle(Qt::DashLine); break;
    case 2: pen.setStyle(Qt::DotLine); break;
    case 3: pen.setStyle(Qt::DashDotLine); break;
    case 4: pen.setStyle(Qt::DashDotDotLine); break;
    case 5: pen.setStyle(Qt::NoPen); break;
    default: pen.setStyle(Qt::SolidLine); break;
    }
    return pen;
}

QBrush MakeBrush(uint32_t style, COLORREF colour, uint32_t hatch)
{
    switch (style)
    {
    case 0: return QBrush(KxColor(colour));
    case 1: return QBrush(Qt::NoBrush);
    case 2:
    {
        // Indexed by the hatch number of the file, so the order is fixed. A number past the table
        // falls back to a solid fill in the same colour.
        static const Qt::BrushStyle hatches[] = {Qt::HorPattern,   Qt::VerPattern,   Qt::FDiagPattern,
                                                 Qt::BDiagPattern, Qt::CrossPattern, Qt::DiagCrossPattern};
        return QBrush(KxColor(colour), hatch < 6 ? hatches[hatch] : Qt::SolidPattern);
    }
    default: return QBrush(Qt::gray); // patterns: a neutral fill
    }
}

FontObj MakeFont(int height, int escapement, int weight, bool italic, bool underline, bool strike, const QString& face)
{
    FontObj f;
    // Heights from the file are clamped to what a map could show.
    f.height = height == 0 ? 12 : static_cast<int>(std::min<int64_t>(std::llabs(height), 4096));
    // The sign of the height is gone by now: -16 and 16 both give 16. The absolute value is taken
    // in 64 bits, as the lowest int has no positive counterpart in 32.
    f.escapement = escapement;
    if (!face.isEmpty())
        f.font.setFamily(face);
    // Weights are reduced to three steps: up to 300 is light, 700 and more is bold, the rest is
    // normal. A weight of 0 or less leaves the font's default.
    if (weight > 0)
        f.font.setWeight(weight >= 700 ? QFont::Bold : weight <= 300 ? QFont::Light : QFont::Normal);
    f.font.setItalic(italic);
    f.font.setUnderline(underline);
    f.font.setStrikeOut(strike);
    return f;
}

// The device context state the records change; saved and restored as a whole.
struct DcState
{
    QPen pen{QColor(0, 0, 0), 0};
    QBrush brush{QColor(255, 255, 255)};
    FontObj font;
    COLORREF textColour = 0;
    COLORREF bkColour = 0xFFFFFF;
    int bkMode = 2; // opaque
    Qt::FillRule fill = Qt::OddEvenFill;
    QPointF position;
    uint32_t textAlign = 0;
    int mapMode = 1; // text
    QPointF windowOrg, windowExt{1, 1}, viewportOrg, viewportExt{1, 1};
    // Set by the window records of a WMF, origin or extent, whichever comes first. Until then the
    // file's frame serves as the window.
    bool windowExtSet = false;
    QTransform world;
};

class Player
{
public:
    // Keeps references to the painter and the file, so both must outlive the player. It is meant
    // for one Run, after which the caller reads the counters below.
    Player(QPainter& p, const CKxMetaFile& file, const QRectF& target) : m_p(p), m_file(file), m_target(target) {}

    void Run()
    {
        m_p.save();
        // Taken before the first Apply, which replaces the painter's whole transform and has to
        // put the caller's back underneath.
        m_base = m_p.transform();
        m_p.setRenderHint(QPainter::Antialiasing, false);
        // The target is in the caller's coordinates, so the clip has to be set while the caller's
        // transform is still in force. Later transforms do not move it, and intersecting keeps a
        // clip the caller already had.
        m_p.setClipRect(m_target, Qt::IntersectClip);
        if (m_file.kind == CKxMetaFile::WMF)
            RunWmf();
        else
            RunEmf();
        m_p.restore();
    }

    int skipped = 0;
    uint32_t firstSkipped = 0;
    // Set when a record claims more data than it holds. Both record loops stop on it, because the
    // position of anything that follows can no longer be relied on.
    bool damaged = false;
    int lostSaves = 0; // saves past the depth we keep, in the whole play
    // A record of a few bytes would otherwise copy the whole drawing state each time.
    static constexpr size_t kMaxSaveLevels = 1024;

private:
    // ---- mapping
    void Apply()
    {
        // Built anew from the state, with nothing carried over from the last call. A record that
        // changes a value used here must call this afterwards, or the next shape is drawn with the
        // old mapping.
        QTransform t;
        if (m_file.kind == CKxMetaFile::WMF)
        {
            // The window (set by the records, else the placeable bounds) fills the target.
            QRectF win = s.windowExtSet ? QRectF(s.windowOrg, QSizeF(s.windowExt.x(), s.windowExt.y())) : m_file.frame;
            // A window of 200 by 100 at (100, 50) on a 400 by 200 target at (0, 0) gives scales of
            // 2 and offsets of -200 and -100, so (100, 50) lands on (0, 0). A negative extent
            // flips the axis: origin 100 and extent -100 on a height of 200 give -2, which puts y
            // 100 at the top and y 0 at the bottom. A zero extent uses scale 1 instead of
            // dividing.
            const double sx = win.width() != 0 ? m_target.width() / win.width() : 1;
            const double sy = win.height() != 0 ? m_target.height() / win.height() : 1;
            t = QTransform(sx, 0, 0, sy, m_target.left() - win.left() * sx, m_target.top() - win.top() * sy);
        }
        else
        {
            QTransform page;
            if ((s.mapMode == 7 || s.mapMode == 8) && s.windowExt.x() != 0 && s.windowExt.y() != 0)
            {
                double sx = s.viewportExt.x() / s.windowExt.x();
                double sy = s.viewportExt.y() / s.windowExt.y();
                if (s.mapMode == 7) // isotropic: the smaller scale on both axes
                {
                    // The sign is kept apart from the size, so a flipped axis stays flipped:
                    // scales of 2 and -3 become 2 and -2.
                    double m = std::min(std::fabs(sx), std::fabs(sy));
                    sx = sx < 0 ? -m : m;
                    sy = sy < 0 ? -m : m;
                }
                page = QTransform(sx, 0, 0, sy, s.viewportOrg.x() - s.windowOrg.x() * sx,
                                  s.viewportOrg.y() - s.windowOrg.y() * sy);
            }
            // Second stage: the frame, in pixels of the reference device, is stretched over the
            // target. Width and height scale separately, so the target's proportions win.
            const QRectF& f = m_file.frame;
            const double dx = f.width() != 0 ? m_target.width() / f.width() : 1;
            const double dy = f.height() != 0 ? m_target.height() / f.height() : 1;
            QTransform device(dx, 0, 0, dy, m_target.left() - f.left() * dx, m_target.top() - f.top() * dy);
            // With Qt's matrices the left factor is applied first: a point goes through world,
            // page and device, and then through the caller's transform in m_base.
            t = s.world * page * device;
        }
        m_p.setTransform(t * m_base);
    }

    void Select(const Obj& o)
    {
        // The state takes a copy of the object, so deleting or replacing the table entry later
        // does not affect what is selected.
        if (auto* pen = std::get_if<PenObj>(&o))
            s.pen = pen->pen;
        else if (auto* brush = std::get_if<BrushObj>(&o))
            s.brush = brush->brush;
        else if (auto* font = std::get_if<FontObj>(&o))
            s.font = *font;
    }

    void Stock(uint32_t index)
    {
        // The top bit marks the number as a stock object and is no part of it, so it is masked
        // off.
        switch (index & 0x7FFFFFFF)
        {
        case 0: s.brush = QBrush(Qt::white); break;
        case 1: s.brush = QBrush(QColor(192, 192, 192)); break;
        case 2: s.brush = QBrush(QColor(128, 128, 128)); break;
        case 3: s.brush = QBrush(QColor(64, 64, 64)); break;
        case 4: s.brush = QBrush(Qt::black); break;
        case 5: s.brush = QBrush(Qt::NoBrush); break;
        case 6: s.pen = QPen(Qt::white, 0); break;
        case 7: s.pen = QPen(Qt::black, 0); break;
        case 8: s.pen = QPen(Qt::NoPen); break;
        default: s.font = FontObj(); break;
        }
    }

    void Tools(bool fill)
    {
        // Records change only the state, so the painter gets its pen and brush here, just before a
        // shape or line is drawn. Without fill the brush is switched off for open figures.
        m_p.setPen(s.pen);
        m_p.setBrush(fill ? s.brush : QBrush(Qt::NoBrush));
        // The background colour shows through the gaps of a hatched brush. A solid brush has no
        // gaps and an empty one fills nothing, so both go the transparent way.
        if (s.bkMode == 2 && (s.brush.style() != Qt::SolidPattern && s.brush.style() != Qt::NoBrush))
        {
            m_p.setBackgroundMode(Qt::OpaqueMode);
            m_p.setBackground(KxColor(s.bkColour));
        }
        else
            m_p.setBackgroundMode(Qt::TransparentMode);
    }

    void Shape(int kind, const QRectF& r, double rx = 0, double ry = 0)
    {
        Tools(true);
        // Files may give the corners in either order, and the rectangle is put right before
        // drawing. The corner sizes are full widths and heights of the rounding ellipse while Qt
        // takes radii, hence the halves below: 20 becomes 10.
        QRectF n = r.normalized();
        if (kind == 0)
            m_p.drawRect(n);
        else if (kind == 1)
            m_p.drawEllipse(n);
        else
            m_p.drawRoundedRect(n, rx / 2, ry / 2);
    }

    void Poly(const QPolygonF& pts, bool closed)
    {
        if (pts.isEmpty())
            return;
        Tools(closed);
        if (closed)
            m_p.drawPolygon(pts, s.fill);
        else
            m_p.drawPolyline(pts);
    }

    void PolyPoly(const std::vector<QPolygonF>& polys)
    {
        // The polygons go into one path so that the fill rule sees them together. Under the
        // odd-even rule a polygon inside another leaves a hole; drawn one by one, it would be
        // painted over.
        QPainterPath path;
        path.setFillRule(s.fill);
        for (const auto& poly : polys)
            if (!poly.isEmpty())
                path.addPolygon(poly), path.closeSubpath();
        Tools(true);
        m_p.drawPath(path);
    }

    // n polygon point counts of countBytes each from offset o, then each polygon's
    // points (pointBytes each) in turn, read by points(offset, count).
    template <class Points>
    void PolyPolyRecord(const Params& r, size_t o, size_t n, size_t countBytes, size_t pointBytes, Points points)
    {
        // The division comes first so that n * countBytes cannot overflow with a count from the
        // file. A record of 20 bytes with 4-byte counts admits at most 5 polygons.
        if (n > r.Size() / countBytes || !r.Has(o, n * countBytes))
        {
            damaged = true;
            return;
        }
        std::vector<QPolygonF> polys;
        // The points start right after the last count. Two polygons of 3 and 4 points with 2-byte
        // counts at offset 2 and 4-byte points begin at 6 and at 6 + 3 * 4 = 18.
        size_t at = o + n * countBytes;
        for (size_t i = 0; i < n && !damaged; ++i)
        {
            const size_t c = countBytes == 2 ? r.U16At(o + i * 2) : r.U32At(o + i * 4);
            // When c runs past the record, the reader sets damaged and the loop ends before the
            // advanced offset is used. Nothing of such a record is drawn, not even its good
            // polygons.
            polys.push_back(points(at, c));
            at += c * pointBytes;
        }
        if (!damaged)
            PolyPoly(polys);
    }

    void LineTo(const QPointF& to)
    {
        // Draws from the current position and then moves it, so a chain of these records forms a
        // connected line. A move record changes the position alone.
        Tools(false);
        m_p.drawLine(s.position, to);
        s.position = to;
    }

    // Text stays upright and unmirrored whatever the mapping, as on a screen DC.
    void Text(QPointF at, const QString& text, const QRectF* opaque)
    {
        // With this bit set the text starts at the current position and the point in the record is
        // ignored.
        if (s.textAlign & 1)
            at = s.position;
        const QTransform t = m_p.transform();
        // The anchor is mapped by hand because the glyphs are drawn under an identity transform;
        // with the mapping in force, a flipped or uneven one would mirror or stretch them.
        const QPointF dp = t.map(at);
        // The root of the area factor serves as one scale for both axes. Factors of 2 and -8 give
        // 4, so a height of 12 becomes 48 pixels.
        double scale = std::sqrt(std::fabs(t.m11() * t.m22() - t.m12() * t.m21()));
        if (!std::isfinite(scale) || !std::isfinite(dp.x()) || !std::isfinite(dp.y()))
            return; // a mapping no screen could show
        m_p.save();
        if (opaque && s.bkMode == 2)
            m_p.fillRect(t.mapRect(*opaque), KxColor(s.bkColour));
        m_p.setTransform(QTransform());
        QFont f = s.font.font;
        // Rounded to the nearest pixel and held between 1 and 4096: a pixel size must be above
        // zero, and a huge mapping must not ask for huge glyphs.
        f.setPixelSize(static_cast<int>(std::clamp(s.font.height * scale + 0.5, 1.0, 4096.0)));
        m_p.setFont(f);
        QFontMetricsF fm(f);
        const double w = fm.horizontalAdvance(text);
        double x = dp.x(), y = dp.y();
        // Two fields of two bits, compared as a whole because their values share bits: 6 (centre)
        // contains 2 (right), and 24 (baseline) contains 8 (bottom).
        const uint32_t h = s.textAlign & 6, v = s.textAlign & 24;
        if (h == 6)
            x -= w / 2;
        else if (h == 2)
            x -= w;
        // Qt places text by its baseline. An anchor at the top therefore moves down by the ascent,
        // one at the bottom moves up by the descent, and a baseline anchor stays.
        if (v == 0)
            y += fm.ascent();
        else if (v == 8)
            y -= fm.descent();
        if (s.font.escapement)
        {
            // Turned about the anchor, not about the painter's origin. The file counts
            // counter-clockwise and Qt clockwise, hence the minus: 900 turns the text a quarter to
            // the left.
            m_p.translate(dp);
            m_p.rotate(-s.font.escapement / 10.0);
            m_p.translate(-dp);
        }
        // Text without its own rectangle gets its background from its measured cell. This comes
        // after the rotation, so the box turns with the text.
        if (s.bkMode == 2 && !opaque)
            m_p.fillRect(QRectF(x, y - fm.ascent(), w, fm.height()), KxColor(s.bkColour));
        m_p.setPen(KxColor(s.textColour));
        m_p.drawText(QPointF(x, y), text);
        m_p.restore();
        if (s.textAlign & 1)
            s.position = t.inverted().map(QPointF(dp.x() + w, dp.y()));
    }

    void Image(const QImage& img, const QRectF& dest, const QRectF& src)
    {
        // A bitmap that DibImage refused arrives as a null image. It is left out and the play goes
        // on, as the record's own length was in order.
        if (img.isNull())
            return;
        // A source without a positive width and height stands for the whole image.
        m_p.drawImage(dest.normalized(), img, src.isEmpty() ? QRectF(img.rect()) : src.normalized());
    }

    void Save()
    {
        if (m_stack.size() >= kMaxSaveLevels)
        {
            // Not kept, but counted, so the restores that match it still line up.
            ++m_nDeepSaves;
            ++lostSaves;
            return;
        }
        m_stack.push_back(s);
    }
    void Restore(int n)
    {
        // Levels that were counted but not kept are used up first. With 3 of them, -2 leaves 1 and
        // changes no state; -4 uses all 3 and goes on with -1, which brings back the last kept
        // level.
        if (n < 0 && m_nDeepSaves > 0)
        {
            const int k = std::min(-n, m_nDeepSaves);
            m_nDeepSaves -= k;
            n += k;
            if (n == 0)
                return; // back to the deepest level kept: the state of then is lost
        }
        else if (n > 0)
            m_nDeepSaves = 0;
        // n < 0 goes back relative to the top; n > 0 names an absolute level (1 = first save).
        int level = n < 0 ? static_cast<int>(m_stack.size()) + n : n - 1;
        // Levels that do not exist are ignored and leave the state alone. So is n = 0, which comes
        // out as level -1.
        if (level < 0 || level >= static_cast<int>(m_stack.size()))
            return;
        // The restored level is removed together with those above it. With three saves, -2 is
        // level 1: the second save's state comes back and one save remains.
        s = m_stack[static_cast<size_t>(level)];
        m_stack.resize(static_cast<size_t>(level));
        // The mapping is part of the restored state, but the painter still has the old transform.
        Apply();
    }

    void Skip(uint32_t type)
    {
        if (skipped++ == 0)
            firstSkipped = type;
    }

    // ---- WMF
    QPointF WPoint(const Params& r, size_t o) const { return QPointF(r.S16At(o), r.S16At(o + 2)); }
    QPolygonF WPoints(const Params& r, size_t o, size_t count)
    {
        QPolygonF pts;
        // The count comes from a 16-bit field, so the multiplication cannot overflow.
        if (!r.Has(o, count * 4))
        {
            damaged = true;
            return pts;
        }
        pts.reserve(static_cast<int>(count));
        for (size_t i = 0; i < count; ++i)
            pts.append(WPoint(r, o + i * 4));
        return pts;
    }
    static QRectF WRect(const Params& r, size_t o) // bottom, right, top, left
    {
        return QRectF(QPointF(r.S16At(o + 6), r.S16At(o + 4)), QPointF(r.S16At(o + 2), r.S16At(o)));
    }
    static COLORREF WColour(const Params& r, size_t o) { return r.U32At(o) & 0xFFFFFF; }

    void WmfCreate(Obj o)
    {
        // A create record does not say which number its object gets: it is the lowest free slot,
        // and later records count on that. With slots 0 to 2 in use and 1 deleted, the next object
        // becomes number 1. Leaving out one create record would shift the numbers after it.
        for (auto& slot : m_wmfObjects)
            if (!slot)
            {
                slot = std::move(o);
                return;
            }
        // A full table: the record is dropped, as GDI refuses it.
    }

    void RunWmf()
    {
        // The bytes begin with the metafile header, as the placeable one is cut off at load.
        // Loading has also made sure that the header is complete, so its fields are read without a
        // check.
        const auto& b = m_file.bytes;
        const size_t headerWords = U16(b.data() + 2);
        m_wmfObjects.assign(U16(b.data() + 10), std::nullopt); // the header's object count
        Apply();
        // The header length is in words; loading accepts only 9, so the first record is at byte
        // 18.
        size_t at = headerWords * 2;
        while (!damaged && at + 6 <= b.size())
        {
            // The size counts words and includes the 6 bytes of size and function number, so 3 is
            // the least. Smaller values are refused, as 0 would keep the loop on the same record
            // for ever. A size of 5 means 10 bytes, 4 of them parameters.
            const uint32_t words = U32(b.data() + at);
            const uint16_t fn = U16(b.data() + at + 4);
            if (words < 3 || words > (b.size() - at) / 2)
            {
                damaged = true;
                break;
            }
            Params r(b.data() + at + 6, static_cast<size_t>(words) * 2 - 6);
            at += static_cast<size_t>(words) * 2;
            if (fn == 0x0000)
                break;
            WmfRecord(fn, r);
        }
    }

    void WmfRecord(uint16_t fn, const Params& r)
    {
        // Offsets into r start behind the 6-byte record head. Colours, modes and alignment are
        // just stored and take effect with the next drawing record.
        switch (fn)
        {
        case 0x0102: s.bkMode = r.U16At(0); break;
        case 0x0201: s.bkColour = WColour(r, 0); break;
        case 0x0209: s.textColour = WColour(r, 0); break;
        case 0x0106: s.fill = r.U16At(0) == 2 ? Qt::WindingFill : Qt::OddEvenFill; break;
        case 0x012E: s.textAlign = r.U16At(0); break;
        // Needs no Apply: for this kind of file the window alone decides the mapping.
        case 0x0103: s.mapMode = r.U16At(0); break;
        case 0x0104: case 0x0107: case 0x0231: case 0x0037: // raster op, stretch mode, mapper flags, palette use
        case 0x020D: case 0x020E: case 0x0035: case 0x0234: // viewport: the target rect decides; palettes
            break;
        case 0x020B:
            // In these records y comes before x. Origin and extent may come in either order, so
            // the first to arrive takes the other half from the placeable bounds; otherwise the
            // window would keep the default extent of 1 by 1.
            s.windowOrg = QPointF(r.S16At(2), r.S16At(0));
            if (!s.windowExtSet)
                s.windowExt = QPointF(m_file.frame.width(), m_file.frame.height());
            s.windowExtSet = true;
            Apply();
            break;
        case 0x020C:
            if (!s.windowExtSet)
                s.windowOrg = m_file.frame.topLeft();
            s.windowExt = QPointF(r.S16At(2), r.S16At(0));
            s.windowExtSet = true;
            Apply();
            break;
        case 0x001E: Save(); break;
        case 0x0127: Restore(r.S16At(0)); break;
        // The width is stored as a point of which x counts; the y at offset 4 is passed over, and
        // the colour follows at 6.
        case 0x02FA: WmfCreate(PenObj{MakePen(r.U16At(0), r.S16At(2), WColour(r, 6))}); break;
        case 0x02FC: WmfCreate(BrushObj{MakeBrush(r.U16At(0), WColour(r, 2), r.U16At(6))}); break;
        case 0x02FB:
        {
            QString face;
            if (r.Has(18, 1))
            {
                const char* p = reinterpret_cast<const char*>(r.At(18));
                // The name ends at a zero byte, after 32 bytes or with the record. The test above
                // guarantees more than 18 bytes, so the subtraction cannot wrap.
                size_t n = std::min<size_t>(32, r.Size() - 18);
                face = QString::fromLatin1(p, static_cast<int>(strnlen(p, n)));
            }
            const BYTE* flags = r.Has(10, 3) ? r.At(10) : nullptr;
            WmfCreate(MakeFont(r.S16At(0), r.S16At(4), r.S16At(8), flags && flags[0], flags && flags[1],
                               flags && flags[2], face));
            break;
        }
        case 0x00F7: case 0x0142: case 0x06FF: case 0x01F9: // palette, pattern brush, region
            // Stored even though they are not drawn as such, to keep the object numbers right. The
            // pattern brush becomes plain grey.
            WmfCreate(fn == 0x0142 ? Obj(BrushObj{QBrush(Qt::gray)}) : Obj(OtherObj{}));
            break;
        case 0x012D:
        {
            const size_t i = r.U16At(0);
            // A number past the table or an empty slot is ignored, and the current tools stay
            // selected.
            if (i < m_wmfObjects.size() && m_wmfObjects[i])
                Select(*m_wmfObjects[i]);
            break;
        }
        case 0x01F0:
        {
            const size_t i = r.U16At(0);
            if (i < m_wmfObjects.size())
                m_wmfObjects[i].reset();
            break;
        }
        case 0x0214: s.position = QPointF(r.S16At(2), r.S16At(0)); break;
        case 0x0213: LineTo(QPointF(r.S16At(2), r.S16At(0))); break;
        case 0x041B: Shape(0, WRect(r, 0)); break;
        case 0x0418: Shape(1, WRect(r, 0)); break;
        // The corner ellipse comes before the rectangle, height first and then width, which is why
        // the two offsets are swapped in the call.
        case 0x061C: Shape(2, WRect(r, 4), r.S16At(2), r.S16At(0)); break;
        case 0x0324: Poly(WPoints(r, 2, r.U16At(0)), true); break;
        case 0x0325: Poly(WPoints(r, 2, r.U16At(0)), false); break;
        case 0x0538:
            PolyPolyRecord(r, 2, r.U16At(0), 2, 4, [&](size_t o, size_t c) { return WPoints(r, o, c); });
            break;
        case 0x0521:
        {
            const size_t n = r.U16At(0);
            // The text is filled up to an even length and the position follows it. With 5
            // characters it takes 6 bytes, so y is at offset 8 and x at 10.
            const size_t padded = (n + 1) & ~size_t{1};
            if (!r.Has(2, padded + 4))
            {
                damaged = true;
                break;
            }
            QString text = QString::fromLatin1(reinterpret_cast<const char*>(r.At(2)), static_cast<int>(n));
            Text(QPointF(r.S16At(2 + padded + 2), r.S16At(2 + padded)), text, nullptr);
            break;
        }
        case 0x0A32:
        {
            const size_t n = r.U16At(4);
            const uint16_t options = r.U16At(6);
            size_t o = 8;
            QRectF box;
            // Either option bit means that a rectangle lies between the options and the text,
            // which moves the text from offset 8 to 16. Just the bit 0x0002 makes it a background
            // box.
            const bool hasRect = options & 0x0006;
            if (hasRect)
            {
                box = QRectF(QPointF(r.S16At(8), r.S16At(10)), QPointF(r.S16At(12), r.S16At(14)));
                o += 8;
            }
            if (!r.Has(o, n))
            {
                damaged = true;
                break;
            }
            QString text = QString::fromLatin1(reinterpret_cast<const char*>(r.At(o)), static_cast<int>(n));
            Text(QPointF(r.S16At(2), r.S16At(0)), text, (options & 0x0002) ? &box : nullptr);
            break;
        }
        case 0x0F43: // stretch DIB: rop, usage, src h w y x, dest h w y x, DIB
        case 0x0B41: // DIB stretch blit: rop, src h w y x, dest h w y x, DIB
        {
            // The first form has a 2-byte usage field after the raster operation; from base on
            // both are laid out alike. The check covers the eight coordinates and the fixed part
            // of the bitmap header.
            const size_t base = fn == 0x0F43 ? 6 : 4;
            if (!r.Has(base, 16 + 40))
            {
                damaged = true;
                break;
            }
            const QRectF src(r.S16At(base + 6), r.S16At(base + 4), r.S16At(base + 2), r.S16At(base));
            const QRectF dest(r.S16At(base + 14), r.S16At(base + 12), r.S16At(base + 10), r.S16At(base + 8));
            const BYTE* dib = r.At(base + 16);
            const size_t dibSize = r.Size() - base - 16;
            BITMAPINFOHEADER h;
            std::memcpy(&h, dib, sizeof h);
            // No offset to the pixels is stored; they follow the header and the palette, so the
            // palette's length is worked out by the same rule as in DibImage. A 40-byte header
            // with 8 bits and 16 colours puts them at 40 + 64 = 104.
            size_t colours = h.biBitCount <= 8 ? (h.biClrUsed ? h.biClrUsed : (size_t{1} << h.biBitCount)) : 0;
            if (h.biBitCount <= 8 && colours > (size_t{1} << h.biBitCount))
                colours = size_t{1} << h.biBitCount;
            const size_t bitsAt = static_cast<size_t>(h.biSize) + colours * 4;
            // If the pixels would start past the end, a size of 0 is passed and DibImage refuses
            // the offset.
            Image(DibImage(dib, dibSize, bitsAt, bitsAt <= dibSize ? dibSize - bitsAt : 0), dest, src);
            break;
        }
        default: Skip(fn); break;
        }
    }

    // ---- EMF
    static QRectF ERect(const Params& r, size_t o) // left, top, right, bottom
    {
        return QRectF(QPointF(r.S32At(o), r.S32At(o + 4)), QPointF(r.S32At(o + 8), r.S32At(o + 12)));
    }
    QPolygonF EPoints(const Params& r, size_t o, size_t count, bool small)
    {
        QPolygonF pts;
        // Points come as pairs of 16-bit or 32-bit values. The count is a 32-bit number from the
        // file, so it is held against the record's size before it is multiplied.
        const size_t each = small ? 4 : 8;
        if (count > r.Size() / each || !r.Has(o, count * each))
        {
            damaged = true;
            return pts;
        }
        pts.reserve(static_cast<int>(count));
        for (size_t i = 0; i < count; ++i)
            pts.append(small ? QPointF(r.S16At(o + i * 4), r.S16At(o + i * 4 + 2))
                             : QPointF(r.S32At(o + i * 8), r.S32At(o + i * 8 + 4)));
        return pts;
    }
    QTransform XForm(const Params& r, size_t o) const
    {
        return QTransform(r.F32At(o), r.F32At(o + 4), r.F32At(o + 8), r.F32At(o + 12), r.F32At(o + 16),
                          r.F32At(o + 20));
    }

    void RunEmf()
    {
        const auto& b = m_file.bytes;
        // Drawing may start before any mapping record, so the frame has to be mapped to the target
        // first.
        Apply();
        size_t at = 0;
        bool first = true;
        while (!damaged && at + 8 <= b.size())
        {
            const uint32_t type = U32(b.data() + at);
            const uint32_t size = U32(b.data() + at + 4);
            // The size includes the 8 bytes of type and size, so a valid record moves the loop
            // forward, and it has to be a multiple of 4.
            if (size < 8 || size % 4 != 0 || size > b.size() - at)
            {
                damaged = true;
                break;
            }
            Params r(b.data() + at + 8, size - 8);
            at += size;
            if (first)
            {
                first = false;
                continue; // the header, read at load
            }
            // The end record; bytes after it are not looked at.
            if (type == 14)
                break;
            EmfRecord(type, r);
        }
    }

    void EmfRecord(uint32_t type, const Params& r)
    {
        // Offsets into r are 8 less than offsets from the record's start, since type and size are
        // cut off. Offsets stored in the records themselves count from the start and need 8 taken
        // off.
        switch (type)
        {
        case 9: s.windowExt = QPointF(r.S32At(0), r.S32At(4)); Apply(); break;
        case 10: s.windowOrg = QPointF(r.S32At(0), r.S32At(4)); Apply(); break;
        case 11: s.viewportExt = QPointF(r.S32At(0), r.S32At(4)); Apply(); break;
        case 12: s.viewportOrg = QPointF(r.S32At(0), r.S32At(4)); Apply(); break;
        case 17: s.mapMode = static_cast<int>(r.U32At(0)); Apply(); break;
        case 18: s.bkMode = static_cast<int>(r.U32At(0)); break;
        case 19: s.fill = r.U32At(0) == 2 ? Qt::WindingFill : Qt::OddEvenFill; break;
        case 20: case 21: case 70: case 98: case 16: // raster op, stretch mode, comment, layout, mapper flags
            break;
        case 22: s.textAlign = r.U32At(0); break;
        case 24: s.textColour = r.U32At(0) & 0xFFFFFF; break;
        case 25: s.bkColour = r.U32At(0) & 0xFFFFFF; break;
        case 27: s.position = QPointF(r.S32At(0), r.S32At(4)); break;
        case 54: LineTo(QPointF(r.S32At(0), r.S32At(4))); break;
        case 33: Save(); break;
        case 34: Restore(r.S32At(0)); break;
        case 35: s.world = XForm(r, 0); Apply(); break;
        case 36:
            switch (r.U32At(24))
            {
            case 1: s.world = QTransform(); break;
            // Mode 2 applies the new transform before the current one, mode 3 after it. With a
            // shift of 10 in force and a scale of 2 in the record, x = 3 goes to 16 in mode 2 and
            // to 26 in mode 3.
            case 2: s.world = XForm(r, 0) * s.world; break;
            case 3: s.world = s.world * XForm(r, 0); break;
            case 4: s.world = XForm(r, 0); break;
            default: break;
            }
            Apply();
            break;
        case 37:
        {
            // A set top bit means a built-in object, which needs no create record. Other numbers
            // are looked up, and an unknown one leaves the selection as it is.
            const uint32_t i = r.U32At(0);
            if (i & 0x80000000u)
                Stock(i);
            else if (auto it = m_emfObjects.find(i); it != m_emfObjects.end())
                Select(it->second);
            break;
        }
        // Here the record names its object's number, so a create under a number in use replaces
        // the old object.
        case 38: m_emfObjects[r.U32At(0)] = PenObj{MakePen(r.U32At(4), r.S32At(8), r.U32At(16) & 0xFFFFFF)}; break;
        case 95: // extended pen: ih, offBmi, cbBmi, offBits, cbBits, style, width, brush style, colour
            m_emfObjects[r.U32At(0)] = PenObj{MakePen(r.U32At(20), r.U32At(24), r.U32At(32) & 0xFFFFFF)};
            break;
        case 39:
            m_emfObjects[r.U32At(0)] = BrushObj{MakeBrush(r.U32At(4), r.U32At(8) & 0xFFFFFF, r.U32At(12))};
            break;
        case 93: case 94: case 49: // pattern brushes, palette
            m_emfObjects[r.U32At(0)] = type == 49 ? Obj(OtherObj{}) : Obj(BrushObj{QBrush(Qt::gray)});
            break;
        case 82:
        {
            QString face;
            if (r.Has(4 + 28, 2))
            {
                // The name starts behind the object number (4 bytes) and 28 bytes of font data. It
                // ends at a zero, after 32 characters or with the record.
                const size_t chars = std::min<size_t>(32, (r.Size() - 32) / 2);
                std::u16string w;
                for (size_t i = 0; i < chars; ++i)
                {
                    char16_t c = static_cast<char16_t>(r.U16At(32 + i * 2));
                    if (!c)
                        break;
                    w.push_back(c);
                }
                face = QString::fromStdU16String(w);
            }
            const BYTE* flags = r.Has(24, 3) ? r.At(24) : nullptr;
            m_emfObjects[r.U32At(0)] = MakeFont(r.S32At(4), r.S32At(12), r.S32At(20), flags && flags[0],
                                                flags && flags[1], flags && flags[2], face);
            break;
        }
        case 40: m_emfObjects.erase(r.U32At(0)); break;
        case 42: Shape(1, ERect(r, 0)); break;
        case 43: Shape(0, ERect(r, 0)); break;
        case 44: Shape(2, ERect(r, 0), r.S32At(16), r.S32At(20)); break;
        case 3: Poly(EPoints(r, 20, r.U32At(16), false), true); break;
        case 4: Poly(EPoints(r, 20, r.U32At(16), false), false); break;
        case 86: Poly(EPoints(r, 20, r.U32At(16), true), true); break;
        case 87: Poly(EPoints(r, 20, r.U32At(16), true), false); break;
        case 8: case 91: // poly-polygon: bounds, polygons, points, counts, points
        {
            const bool small = type == 91;
            // The point counts are 4 bytes wide in both forms; only the points differ. The total
            // number of points at offset 20 is not used, as the reader checks each polygon against
            // the record.
            PolyPolyRecord(r, 24, r.U32At(16), 4, small ? 4 : 8,
                           [&](size_t o, size_t c) { return EPoints(r, o, c, small); });
            break;
        }
        case 84: // text: bounds, mode, scales, then the text record
        {
            const size_t t = 28; // EMRTEXT within the parameters
            const QPointF ref(r.S32At(t), r.S32At(t + 4));
            const size_t chars = r.U32At(t + 8);
            const size_t off = r.U32At(t + 12); // from the record's start
            const uint32_t options = r.U32At(t + 16);
            const QRectF box = ERect(r, t + 20);
            // off is tested first, so off - 8 cannot wrap, and chars is held against the record's
            // size before it is doubled. Text right behind the 40-byte text record has off 76,
            // which is offset 68 in r.
            if (off < 8 || chars > r.Size() || !r.Has(off - 8, chars * 2))
            {
                damaged = true;
                break;
            }
            std::u16string w;
            for (size_t i = 0; i < chars; ++i)
                w.push_back(static_cast<char16_t>(r.U16At(off - 8 + i * 2)));
            Text(ref, QString::fromStdU16String(w), (options & 0x0002) ? &box : nullptr);
            break;
        }
        case 81: // stretch DIB: bounds, dest x y, src x y w h, offBmi, cbBmi, offBits, cbBits, usage, rop, dest w h
        {
            const QRectF dest(r.S32At(16), r.S32At(20), r.S32At(64), r.S32At(68));
            const QRectF src(r.S32At(24), r.S32At(28), r.S32At(32), r.S32At(36));
            const size_t offBmi = r.U32At(40), cbBmi = r.U32At(44), offBits = r.U32At(48), cbBits = r.U32At(52);
            // Both blocks must lie inside the record, with the info in front of the bits, or the
            // distance between them would wrap below.
            if (offBmi < 8 || offBits < 8 || !r.Has(offBmi - 8, cbBmi) || !r.Has(offBits - 8, cbBits) ||
                offBits < offBmi)
            {
                damaged = true;
                break;
            }
            // The bitmap info and its bits as one piece from the info on.
            const BYTE* dib = r.At(offBmi - 8);
            // A gap between info and bits is included, so the bits keep their distance. Offsets 80
            // and 120 with 300 bytes of bits give a span of 340, with the bits 40 bytes in.
            const size_t span = offBits - offBmi + cbBits;
            if (!r.Has(offBmi - 8, span))
            {
                damaged = true;
                break;
            }
            Image(DibImage(dib, span, offBits - offBmi, cbBits), dest, src);
            break;
        }
        default: Skip(type); break;
        }
    }

    QPainter& m_p;
    const CKxMetaFile& m_file;
    QRectF m_target;
    QTransform m_base; // the caller's own transform, kept under ours
    DcState s;
    std::vector<DcState> m_stack;
    int m_nDeepSaves = 0; // saves above the kept levels not yet restored
    // The index is the object's number and an empty slot is free. The length comes from the file
    // header and stays the same during a play.
    std::vector<std::optional<Obj>> m_wmfObjects;
    std::map<uint32_t, Obj> m_emfObjects;
};

} // namespace

CKxMetaPicture::CKxMetaPicture() : m_hMeta(nullptr), m_nWidth(0), m_nHeight(0)
{
    CKxLogger::Log(8, KX_INFO, this, "CKxMetaPicture::CKxMetaPicture", "%s", "");
}

CKxMetaPicture::~CKxMetaPicture()
{
    CKxLogger::Log(8, KX_INFO, this, "CKxMetaPicture::~CKxMetaPicture", "%s", "");
    Delete();
}

void CKxMetaPicture::Delete()
{
    // m_hMeta points at the object that m_file owns, so the two are cleared together.
    m_file.reset();
    m_hMeta = nullptr;
}

BOOL CKxMetaPicture::Load(const char* path)
{
    // One read for both tries.
    Delete();
    // The old picture is dropped before reading, so a missing or unreadable file leaves nothing
    // loaded.
    std::vector<uint8_t> bytes;
    if (!path || !plat::ReadFile(path, bytes))
        return FALSE;
    return Load(bytes.data(), bytes.size());
}

BOOL CKxMetaPicture::Load(const void* data, size_t size)
{
    // Each loader recognises its own format by its first bytes. The second runs only after the
    // first has failed, which matters because both begin by deleting the current picture.
    return LoadPlaceable(data, size) || LoadEnhanced(data, size);
}

BOOL CKxMetaPicture::LoadPlaceable(const char* path)
{
    Delete();
    std::vector<uint8_t> bytes;
    if (!path || !plat::ReadFile(path, bytes))
        return FALSE;
    return LoadPlaceable(bytes.data(), bytes.size());
}

BOOL CKxMetaPicture::LoadEnhanced(const char* path)
{
    Delete();
    std::vector<uint8_t> bytes;
    if (!path || !plat::ReadFile(path, bytes))
        return FALSE;
    return LoadEnhanced(bytes.data(), bytes.size());
}

BOOL CKxMetaPicture::LoadPlaceable(const void* data, size_t size)
{
    Delete();
    const auto* p = static_cast<const BYTE*>(data);
    if (!p || size < 22 || U32(p) != kPlaceableKey)
        return FALSE;
    // The header's first ten words, combined by exclusive or, must give the eleventh at offset 20.
    WORD sum = 0;
    for (int i = 0; i < 10; ++i)
        sum ^= U16(p + 2 * i);
    if (sum != U16(p + 20))
        return FALSE;
    // The metafile header after it: type 1 or 2, 9 words long, and a size that fits.
    const BYTE* m = p + 22;
    const size_t n = size - 22;
    if (n < 18 || (U16(m) != 1 && U16(m) != 2) || U16(m + 2) != 9)
    {
        CKxLogger::Log(0, KX_ERROR, this, "CKxMetaPicture::LoadPlaceable", "%s", "Bad metafile header");
        return FALSE;
    }
    const int left = S16(p + 6), top = S16(p + 8), right = S16(p + 10), bottom = S16(p + 12);
    auto file = std::make_unique<CKxMetaFile>();
    file->kind = CKxMetaFile::WMF;
    // Only the part from the metafile header on is kept, because the record walk counts its
    // offsets from there.
    file->bytes.assign(m, m + n);
    file->frame = QRectF(QPointF(left, top), QPointF(right, bottom));
    // Both edges belong to the picture: 0 to 99 is 100 wide.
    m_nWidth = right - left + 1;
    m_nHeight = bottom - top + 1;
    m_file = std::move(file);
    m_hMeta = m_file.get();
    return TRUE;
}

BOOL CKxMetaPicture::LoadEnhanced(const void* data, size_t size)
{
    Delete();
    const auto* p = static_cast<const BYTE*>(data);
    // 88 bytes are the fields read below, the last of them at offset 84. The file must begin with
    // a header record, type 1, that carries the signature.
    if (!p || size < 88 || U32(p) != 1 || U32(p + 40) != kEmfSignature)
        return FALSE;
    const uint32_t headerSize = U32(p + 4);
    if (headerSize < 88 || headerSize > size || headerSize % 4 != 0)
    {
        CKxLogger::Log(0, KX_ERROR, this, "CKxMetaPicture::LoadEnhanced", "%s", "Bad enhanced metafile header");
        return FALSE;
    }
    const int32_t bl = S32(p + 8), bt = S32(p + 12), br = S32(p + 16), bb = S32(p + 20);
    const int32_t fl = S32(p + 24), ft = S32(p + 28), fr = S32(p + 32), fb = S32(p + 36);
    const int32_t devX = S32(p + 72), devY = S32(p + 76), mmX = S32(p + 80), mmY = S32(p + 84);
    auto file = std::make_unique<CKxMetaFile>();
    file->kind = CKxMetaFile::EMF;
    // The whole file is kept, header included, so the record walk starts at 0 and passes over the
    // first record.
    file->bytes.assign(p, p + size);
    file->handles = U16(p + 52);
    // The frame (0.01 mm) in reference-device pixels, as a player maps it; the bounds
    // when the header gives no device size.
    if (devX > 0 && devY > 0 && mmX > 0 && mmY > 0 && fr > fl && fb > ft)
    {
        // A device of 1920 pixels and 480 mm has 1920 / 48000 = 0.04 pixels per hundredth of a
        // millimetre, so a frame from 0 to 9999 is 400 pixels wide. The differences are taken as
        // doubles, since 32-bit ones could overflow.
        const double kx = devX / (mmX * 100.0), ky = devY / (mmY * 100.0);
        file->frame = QRectF(fl * kx, ft * ky, (static_cast<double>(fr) - fl + 1) * kx,
                             (static_cast<double>(fb) - ft + 1) * ky);
    }
    else
        file->frame = QRectF(bl, bt, static_cast<double>(br) - bl + 1, static_cast<double>(bb) - bt + 1);
    // The picture's size comes from the bounds, not from the frame, which serves the mapping. The
    // sum is done in 64 bits because the edges may lie far apart.
    m_nWidth = static_cast<int>(static_cast<int64_t>(br) - bl + 1);
    m_nHeight = static_cast<int>(static_cast<int64_t>(bb) - bt + 1);
    m_file = std::move(file);
    m_hMeta = m_file.get();
    return TRUE;
}

BOOL CKxMetaPicture::Play(QPainter* dc, const RECT* rect) const
{
    // Reset before the checks, so a play that is refused or breaks off reports no skipped records
    // from an earlier one.
    m_nSkipped = 0;
    if (!m_file || !dc || !dc->isActive())
        return FALSE;
    // The right and bottom edges of rect lie outside the target, so no 1 is added. Without a rect
    // the picture is drawn at its own size from the origin.
    QRectF target = rect ? QRectF(rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top)
                         : QRectF(0, 0, m_nWidth, m_nHeight);
    Player player(*dc, *m_file, target);
    try
    {
        // A record can still make a call throw, for instance when memory runs out. That ends the
        // play with FALSE instead of passing through the caller's paint code.
        player.Run();
    }
    catch (...)
    {
        CKxLogger::Log(0, KX_ERROR, this, "CKxMetaPicture::Play", "C++ Exception");
        return FALSE;
    }
    m_nSkipped = player.skipped;
    if (player.skipped)
        CKxLogger::Log(0, KX_WARNING, this, "CKxMetaPicture::Play", "Skipped %d records (first of type 0x%X)",
                       player.skipped, static_cast<unsigned>(player.firstSkipped));
    if (player.lostSaves)
        CKxLogger::Log(0, KX_WARNING, this, "CKxMetaPicture::Play", "Saved states beyond %d levels not kept (%d)",
                       static_cast<int>(Player::kMaxSaveLevels), player.lostSaves);
    // The result is still TRUE: the records before the damaged one are on the target, and the log
    // is where the caller's user learns of the rest.
    if (player.damaged)
        CKxLogger::Log(0, KX_ERROR, this, "CKxMetaPicture::Play", "%s", "Damaged record: the rest is not drawn");
    return TRUE;
}
