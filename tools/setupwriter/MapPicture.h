// A small 24-bit canvas and its BMP file, enough to draw a site plan and a template
// picture without any image library.
#pragma once

#include "platform/WinTypes.h"

#include <cstdint>
#include <utility>
#include <vector>

namespace setupwriter {

class Canvas
{
public:
    Canvas(int width, int height, COLORREF fill);
    int Width() const { return m_w; }
    int Height() const { return m_h; }
    void Pixel(int x, int y, COLORREF c);
    COLORREF At(int x, int y) const;
    void FillRect(int x0, int y0, int x1, int y1, COLORREF c);
    // A line of the given width; dash 0 is solid, else on/off runs of that many pixels.
    void Line(double x0, double y0, double x1, double y1, double width, COLORREF c, int dash = 0);
    // Even-odd filling of a closed polygon.
    void FillPolygon(const std::vector<std::pair<double, double>>& points, COLORREF c);
    void Circle(double cx, double cy, double r, COLORREF c);
    // Bottom-up BITMAPINFOHEADER file.
    std::vector<uint8_t> ToBmp() const;

private:
    int m_w;
    int m_h;
    std::vector<COLORREF> m_pixels;
};

} // namespace setupwriter
