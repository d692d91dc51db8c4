/*
 * Checks the arithmetic between map coordinates, client pixels and real-world units, without any
 * window. A view is a plain value: the tests set background size, client rectangle, origin, zoom
 * and world width, then compare the conversions with results worked out by hand. The map is 1.0
 * wide and 1.0 high whatever the picture's shape, so the two axes scale differently unless the
 * picture is square. Views without a background or a client area must give defined results too.
 */
#include "map/KxUIMapView.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

// Origin and zoom keep their defaults of 0 and 1, so the whole map just fits the client.
CKxUIMapView View(int bw, int bh, int cw, int ch)
{
    CKxUIMapView v;
    v.backgroundWidth = bw;
    v.backgroundHeight = bh;
    v.client.right = cw;
    v.client.bottom = ch;
    return v;
}

POINT Pt(int x, int y)
{
    POINT p;
    p.x = x;
    p.y = y;
    return p;
}

} // namespace

TEST(MapView, ViewRectFitsTheAspect)
{
    struct Case
    {
        int bw, bh, cw, ch;
        LONG l, t, r, b;
    };
    // First row: 400 wide gives 400 x 500 / 1000 = 200 high, and the spare 200 split evenly puts
    // the map at 100 to 300.
    const Case cases[] = {
        {1000, 500, 400, 400, 0, 100, 400, 300}, // wide picture: bands above and below
        {500, 1000, 400, 400, 100, 0, 300, 400}, // tall picture: bands left and right
        {1000, 1000, 401, 400, 0, 0, 401, 400},  // odd margin: one pixel wider than 400
        {1000, 1000, 400, 400, 0, 0, 400, 400},
        {1000, 0, 400, 400, 0, 0, 0, 0}, // no height: empty, not a division by zero
        {0, 0, 400, 400, 0, 0, 0, 0},    // no background
        {1000, 500, 0, 0, 0, 0, 0, 0},   // minimised
    };
    for (const Case& c : cases) {
        const RECT v = View(c.bw, c.bh, c.cw, c.ch).GetViewRect();
        EXPECT_EQ(v.left, c.l) << c.bw << "x" << c.bh << " in " << c.cw << "x" << c.ch;
        EXPECT_EQ(v.top, c.t) << c.bw << "x" << c.bh << " in " << c.cw << "x" << c.ch;
        EXPECT_EQ(v.right, c.r) << c.bw << "x" << c.bh << " in " << c.cw << "x" << c.ch;
        EXPECT_EQ(v.bottom, c.b) << c.bw << "x" << c.bh << " in " << c.cw << "x" << c.ch;
    }
}

TEST(MapView, ConversionsBothWays)
{
    CKxUIMapView v = View(1000, 500, 400, 400);
    // The view rectangle is (0,100)-(400,300), so y = 100 + 0.5 x 200 = 200.
    const POINT p = v.MapToPixel(CKxDPoint(0.5, 0.5));
    EXPECT_EQ(p.x, 200);
    EXPECT_EQ(p.y, 200);
    const CKxDPoint m = v.PixelToMap(Pt(100, 150));
    EXPECT_DOUBLE_EQ(m.x, 0.25);
    EXPECT_DOUBLE_EQ(m.y, 0.25);

    // The arguments are left, right, top, bottom, unlike the order of RECT.
    const RECT r = v.MapRectToPixel(CKxDRect(0.25, 0.75, 0.25, 0.75));
    EXPECT_EQ(r.left, 100);
    EXPECT_EQ(r.top, 150);
    EXPECT_EQ(r.right, 300);
    EXPECT_EQ(r.bottom, 250);
    const CKxDRect back = v.PixelRectToMap(r);
    EXPECT_DOUBLE_EQ(back.left, 0.25);
    EXPECT_DOUBLE_EQ(back.right, 0.75);
    EXPECT_DOUBLE_EQ(back.top, 0.25);
    EXPECT_DOUBLE_EQ(back.bottom, 0.75);

    const SIZE s = v.MapSizeToPixel(0.5, 0.5);
    EXPECT_EQ(s.cx, 200);
    EXPECT_EQ(s.cy, 100);

    // 600 real-world units across: a map height unit is twice a width unit here.
    v.worldWidth = 600.0;
    double w = 0;
    double h = 0;
    // The map is 600 units wide and, at half the height, 300 high; 300 units are therefore 0.5
    // across but 1.0 down.
    v.WorldToMapSize(300.0, 300.0, w, h);
    EXPECT_DOUBLE_EQ(w, 0.5);
    EXPECT_DOUBLE_EQ(h, 1.0);
    EXPECT_NEAR(v.GetPixelsPerUnit(), 400.0 / 600.0, 1e-6);
    v.zoom = 3.0;
    EXPECT_NEAR(v.GetPixelsPerUnit(), 2.0, 1e-6);
}

TEST(MapView, RoundingTruncatesTowardZero)
{
    struct Case
    {
        double offset; // pixels left of the view's left edge when negative
        LONG x;
    };
    // The results are those of adding half a pixel and cutting toward zero: -1.7 + 0.5 = -1.2
    // gives -1, and -0.7 + 0.5 = -0.2 gives 0 where rounding down would give -1.
    const Case cases[] = {{-0.7, 0}, {-1.7, -1}, {-0.4, 0}, {0.4, 0}, {0.5, 1}, {1.49, 1}, {-2.5, -2}};
    CKxUIMapView v = View(1000, 1000, 400, 400);
    for (const Case& c : cases)
        EXPECT_EQ(v.MapToPixel(CKxDPoint(c.offset / 400.0, 0.0)).x, c.x) << c.offset;
}

TEST(MapView, ConversionsSaturateAndNeverDivideByZero)
{
    CKxUIMapView v = View(1000, 1000, 400, 400);
    v.zoom = 1e15;
    const POINT far = v.MapToPixel(CKxDPoint(1.0, 1.0));
    EXPECT_EQ(far.x, static_cast<LONG>(CKxUIMapView::kPixelLimit));
    EXPECT_EQ(far.y, static_cast<LONG>(CKxUIMapView::kPixelLimit));
    const POINT near = v.MapToPixel(CKxDPoint(-1.0, -1.0));
    EXPECT_EQ(near.x, -static_cast<LONG>(CKxUIMapView::kPixelLimit));
    // The width of a saturated rectangle still fits an int.
    const RECT r = v.MapRectToPixel(CKxDRect(-1.0, 1.0, -1.0, 1.0));
    // long long keeps the subtraction itself from overflowing before the check.
    EXPECT_GT(static_cast<long long>(r.right) - r.left, 0);
    EXPECT_LE(static_cast<long long>(r.right) - r.left, std::numeric_limits<int>::max());
    EXPECT_GT(v.GetPixelsPerUnit(), 0.0);

    CKxUIMapView empty; // no background, no client
    empty.originX = 0.125;
    empty.originY = 0.25;
    const CKxDPoint m = empty.PixelToMap(Pt(10, 10));
    EXPECT_DOUBLE_EQ(m.x, 0.125);
    EXPECT_DOUBLE_EQ(m.y, 0.25);
    // Start values other than 0, so a zero found below was written by the call.
    double w = 1;
    double h = 1;
    empty.WorldToMapSize(10.0, 10.0, w, h);
    EXPECT_TRUE(std::isfinite(w));
    EXPECT_EQ(h, 0.0);
    EXPECT_EQ(empty.GetPixelsPerUnit(), 0.0);
    empty.worldWidth = 0.0;
    empty.WorldToMapSize(10.0, 10.0, w, h);
    EXPECT_EQ(w, 0.0);
}

TEST(MapView, ZoomAndCentre)
{
    CKxUIMapView v = View(1000, 500, 400, 400);
    // NaN compares false with everything, so a plain test for z <= 0 would let it through.
    for (double bad : {0.0, -1.0, std::nan(""), std::numeric_limits<double>::infinity()}) {
        EXPECT_FALSE(v.SetZoom(bad, nullptr)) << bad;
        EXPECT_EQ(v.zoom, 1.0);
        EXPECT_EQ(v.originX, 0.0);
        EXPECT_EQ(v.originY, 0.0);
    }

    const CKxDPoint anchor(0.3, 0.7);
    const POINT before = v.MapToPixel(anchor);
    ASSERT_TRUE(v.SetZoom(2.0, &anchor));
    EXPECT_EQ(v.zoom, 2.0);
    const POINT after = v.MapToPixel(anchor);
    // One pixel of tolerance, as both positions are rounded to whole pixels.
    EXPECT_NEAR(after.x, before.x, 1);
    EXPECT_NEAR(after.y, before.y, 1);

    // No anchor: the centre of the view stays the centre.
    CKxUIMapView c = View(1000, 1000, 400, 400);
    ASSERT_TRUE(c.SetZoom(4.0, nullptr));
    // At zoom 4 a quarter of the map is visible: 0.5 - 0.25 / 2 = 0.375.
    EXPECT_DOUBLE_EQ(c.originX, 0.375);
    EXPECT_DOUBLE_EQ(c.originY, 0.375);

    ASSERT_TRUE(c.CenterOn(CKxDPoint(0.5, 0.25)));
    // 1600 is 400 pixels x zoom 4, and 200 is half the client.
    EXPECT_DOUBLE_EQ(c.originX, 0.5 - 200.0 / 1600.0);
    EXPECT_DOUBLE_EQ(c.originY, 0.25 - 200.0 / 1600.0);
    const POINT mid = c.MapToPixel(CKxDPoint(0.5, 0.25));
    EXPECT_EQ(mid.x, 200);
    EXPECT_EQ(mid.y, 200);

    CKxUIMapView empty;
    empty.originX = 0.5;
    EXPECT_FALSE(empty.CenterOn(CKxDPoint(0.1, 0.1)));
    EXPECT_EQ(empty.originX, 0.5);
}
