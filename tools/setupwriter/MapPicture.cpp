/*
 * Draws flat-coloured shapes into one array of pixels, stored row by row from the top, and turns
 * that array into the bytes of a BMP file. Lines are built from overlapping discs; discs and
 * polygons set their pixels through one bounds-checked method, so shapes may reach over the edge.
 * A later shape overwrites an earlier one, so backgrounds must be drawn first.
 */
#include "tools/setupwriter/MapPicture.h"

#include "site/config/Archive.h"
#include "core/base/KxLogger.h"

#include <algorithm>
#include <cmath>

KX_BUILD_STAMP();

namespace setupwriter {

// Sizes below 1 become 1. The pixel count uses m_w and m_h, so these must stay declared before
// m_pixels.
Canvas::Canvas(int width, int height, COLORREF fill)
    : m_w(std::max(width, 1)), m_h(std::max(height, 1)), m_pixels(static_cast<size_t>(m_w) * m_h, fill)
{
}

void Canvas::Pixel(int x, int y, COLORREF c)
{
    if (x >= 0 && y >= 0 && x < m_w && y < m_h)
        m_pixels[static_cast<size_t>(y) * m_w + x] = c;
}

COLORREF Canvas::At(int x, int y) const
{
    // Outside the canvas the answer is 0, the same value as black.
    if (x < 0 || y < 0 || x >= m_w || y >= m_h)
        return 0;
    return m_pixels[static_cast<size_t>(y) * m_w + x];
}

void Canvas::FillRect(int x0, int y0, int x1, int y1, COLORREF c)
{
    if (x0 > x1)
        std::swap(x0, x1);
    if (y0 > y1)
        std::swap(y0, y1);
    // The right and bottom edges are excluded: x from 2 to 5 fills columns 2, 3 and 4.
    for (int y = std::max(y0, 0); y < std::min(y1, m_h); ++y)
        for (int x = std::max(x0, 0); x < std::min(x1, m_w); ++x)
            m_pixels[static_cast<size_t>(y) * m_w + x] = c;
}

void Canvas::Line(double x0, double y0, double x1, double y1, double width, COLORREF c, int dash)
{
    const double length = std::hypot(x1 - x0, y1 - y0);
    // One disc every half pixel leaves no gaps; a length of 10 gives 20 steps. The minimum of 1
    // avoids dividing by zero for a line without length.
    const int steps = std::max(1, static_cast<int>(length * 2));
    const double r = std::max(width / 2.0, 0.5);
    for (int i = 0; i <= steps; ++i) {
        const double t = static_cast<double>(i) / steps;
        // Odd runs are left out: with dash 4 and length 10, 0 to 4 is drawn, 4 to 8 skipped and 8
        // to 10 drawn.
        if (dash > 0 && static_cast<int>(t * length / dash) % 2 == 1)
            continue;
        Circle(x0 + (x1 - x0) * t, y0 + (y1 - y0) * t, r, c);
    }
}

void Canvas::Circle(double cx, double cy, double r, COLORREF c)
{
    const int y0 = static_cast<int>(std::floor(cy - r));
    const int y1 = static_cast<int>(std::ceil(cy + r));
    const int x0 = static_cast<int>(std::floor(cx - r));
    const int x1 = static_cast<int>(std::ceil(cx + r));
    for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x)
            if ((x + 0.5 - cx) * (x + 0.5 - cx) + (y + 0.5 - cy) * (y + 0.5 - cy) <= r * r)
                Pixel(x, y, c);
}

void Canvas::FillPolygon(const std::vector<std::pair<double, double>>& points, COLORREF c)
{
    if (points.size() < 3)
        return;
    std::vector<double> xs;
    for (int y = 0; y < m_h; ++y) {
        const double sy = y + 0.5;
        xs.clear();
        for (size_t i = 0; i < points.size(); ++i) {
            const auto& a = points[i];
            const auto& b = points[(i + 1) % points.size()];
            // The half-open test counts a corner lying on the scan line once and skips horizontal
            // edges, so the division is never by zero.
            if ((a.second <= sy) != (b.second <= sy))
                xs.push_back(a.first + (sy - a.second) * (b.first - a.first) / (b.second - a.second));
        }
        std::sort(xs.begin(), xs.end());
        // Fills between pairs of crossings where the pixel centre lies inside: 1.2 to 3.7 gives
        // pixels 1, 2 and 3.
        for (size_t i = 0; i + 1 < xs.size(); i += 2)
            for (int x = static_cast<int>(std::ceil(xs[i] - 0.5)); x < static_cast<int>(std::ceil(xs[i + 1] - 0.5)); ++x)
                Pixel(x, y, c);
    }
}

std::vector<uint8_t> Canvas::ToBmp() const
{
    // BMP rows are padded to a multiple of four bytes: width 5 needs 15 and takes 16.
    const uint32_t row = static_cast<uint32_t>((m_w * 3 + 3) & ~3);
    const uint32_t image = row * static_cast<uint32_t>(m_h);
    const uint32_t fileSize = 54 + image;
    std::vector<uint8_t> out;
    out.reserve(fileSize);
    CKxArchive ar(out);
    ar.WriteByte('B');
    ar.WriteByte('M');
    for (DWORD v : {fileSize, 0u, 54u, 40u, static_cast<DWORD>(m_w), static_cast<DWORD>(m_h)})
        ar.WriteDword(v);
    ar.WriteWord(1);
    ar.WriteWord(24);
    for (DWORD v : {0u, image, 2835u, 2835u, 0u, 0u}) // 2835 pixels a metre: 72 dpi
        ar.WriteDword(v);
    for (int y = m_h - 1; y >= 0; --y) {
        for (int x = 0; x < m_w; ++x) {
            const COLORREF c = m_pixels[static_cast<size_t>(y) * m_w + x];
            out.push_back(BlueOf(c));
            out.push_back(GreenOf(c));
            out.push_back(RedOf(c));
        }
        for (uint32_t pad = static_cast<uint32_t>(m_w) * 3; pad < row; ++pad)
            out.push_back(0);
    }
    return out;
}

} // namespace setupwriter
