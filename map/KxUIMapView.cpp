/*
 * Converts between map coordinates and client pixels for one view of the map. GetViewRect fits the
 * picture into the client, and the conversions apply origin and zoom to that rectangle. CenterOn
 * and SetZoom change only origin and zoom, so a caller can work on a copy and take over just
 * those.
 */
#include "map/KxUIMapView.h"

#include "core/base/KxLogger.h"

#include <cmath>

KX_BUILD_STAMP();

LONG CKxUIMapView::Round(double v)
{
    // Values above -1.5 and below 0.5 all give 0, while 2.5 gives 3 and -1.7 gives -1.
    return Saturate(std::trunc(v + 0.5));
}

LONG CKxUIMapView::Saturate(double t)
{
    // NaN fails both limit tests below and would reach the cast, whose result is undefined for it.
    if (std::isnan(t))
        return 0;
    if (t >= kPixelLimit)
        return static_cast<LONG>(kPixelLimit);
    if (t <= -kPixelLimit)
        return static_cast<LONG>(-kPixelLimit);
    return static_cast<LONG>(t);
}

RECT CKxUIMapView::GetViewRect() const
{
    RECT v;
    if (backgroundWidth <= 0 || backgroundHeight <= 0)
        return v;
    const long long w = static_cast<long long>(client.right) - client.left;
    const long long h = static_cast<long long>(client.bottom) - client.top;
    const double a = static_cast<double>(backgroundWidth) / backgroundHeight;
    long long e = Round(static_cast<double>(w) / a);
    long long f = w;
    // The full width would need more height than there is, so the height decides. With a 2:1
    // picture, an 800 x 300 client wants 400 rows, so the view becomes 600 x 300 with 100 pixels
    // free on each side.
    if (h < e) {
        e = h;
        f = Round(a * static_cast<double>(h));
    }
    // Arithmetic shifts: an odd margin leaves the view one pixel larger.
    const long long mx = (w - f) >> 1;
    const long long my = (h - e) >> 1;
    v.left = static_cast<LONG>(client.left + mx);
    v.top = static_cast<LONG>(client.top + my);
    v.right = static_cast<LONG>(client.right - mx);
    v.bottom = static_cast<LONG>(client.bottom - my);
    return v;
}

POINT CKxUIMapView::MapToPixel(const CKxDPoint& p) const
{
    const RECT v = GetViewRect();
    const double W = static_cast<double>(v.right) - v.left;
    const double H = static_cast<double>(v.bottom) - v.top;
    POINT out;
    out.x = Saturate(v.left + static_cast<double>(Round(zoom * (p.x - originX) * W)));
    out.y = Saturate(v.top + static_cast<double>(Round((p.y - originY) * H * zoom)));
    return out;
}

CKxDPoint CKxUIMapView::PixelToMap(const POINT& p) const
{
    const RECT v = GetViewRect();
    const double W = static_cast<double>(v.right) - v.left;
    const double H = static_cast<double>(v.bottom) - v.top;
    CKxDPoint out(originX, originY);
    if (W * zoom != 0.0)
        out.x = (static_cast<double>(p.x) - v.left) / (W * zoom) + originX;
    if (H * zoom != 0.0)
        out.y = (static_cast<double>(p.y) - v.top) / (H * zoom) + originY;
    return out;
}

RECT CKxUIMapView::MapRectToPixel(const CKxDRect& r) const
{
    const POINT a = MapToPixel(CKxDPoint(r.left, r.top));
    const POINT b = MapToPixel(CKxDPoint(r.right, r.bottom));
    RECT out;
    out.left = a.x;
    out.top = a.y;
    out.right = b.x;
    out.bottom = b.y;
    return out;
}

CKxDRect CKxUIMapView::PixelRectToMap(const RECT& r) const
{
    POINT lt;
    lt.x = r.left;
    lt.y = r.top;
    POINT rb;
    rb.x = r.right;
    rb.y = r.bottom;
    const CKxDPoint a = PixelToMap(lt);
    const CKxDPoint b = PixelToMap(rb);
    return CKxDRect(a.x, b.x, a.y, b.y);
}

SIZE CKxUIMapView::MapSizeToPixel(double width, double height) const
{
    const RECT v = GetViewRect();
    const double W = static_cast<double>(v.right) - v.left;
    const double H = static_cast<double>(v.bottom) - v.top;
    SIZE s;
    s.cx = Round(W * zoom * width);
    s.cy = Round(zoom * (H * height));
    return s;
}

void CKxUIMapView::WorldToMapSize(double width, double height, double& mapWidth, double& mapHeight) const
{
    mapWidth = 0.0;
    mapHeight = 0.0;
    if (worldWidth == 0.0 || !std::isfinite(worldWidth))
        return;
    const RECT v = GetViewRect();
    const double W = static_cast<double>(v.right) - v.left;
    const double H = static_cast<double>(v.bottom) - v.top;
    mapWidth = width / worldWidth;
    // Map units span each axis separately, so W / H keeps world proportions. In an 800 x 400 view
    // of a world 1000 wide, 100 x 100 gives 0.1 x 0.2, which is 80 x 80 pixels at zoom 1.
    if (H != 0.0)
        mapHeight = (W / H) * height / worldWidth;
}

double CKxUIMapView::GetPixelsPerUnit() const
{
    double w = 0.0;
    double h = 0.0;
    // Measured over a million units, so that rounding to whole pixels costs about a millionth of a
    // pixel per unit.
    WorldToMapSize(1000000.0, 1000000.0, w, h);
    return MapSizeToPixel(w, h).cx * 1e-6;
}

bool CKxUIMapView::CenterOn(const CKxDPoint& p)
{
    const RECT v = GetViewRect();
    const LONG W = v.right - v.left;
    const LONG H = v.bottom - v.top;
    if (W == 0 || H == 0)
        return false;
    originX = p.x - static_cast<double>(W / 2) / (W * zoom);
    originY = p.y - static_cast<double>(H / 2) / (H * zoom);
    return true;
}

bool CKxUIMapView::SetZoom(double z, const CKxDPoint* anchor)
{
    if (!(z > 0.0) || !std::isfinite(z))
        return false;
    CKxDPoint a;
    if (anchor) {
        a = *anchor;
    } else {
        const RECT v = GetViewRect();
        POINT c;
        c.x = v.left + (v.right - v.left) / 2;
        c.y = v.top + (v.bottom - v.top) / 2;
        a = PixelToMap(c);
    }
    // The anchor's pixel is taken before the zoom changes; the origin then makes up the shift.
    // Going from zoom 1 to 2 with origin 0 and anchor 0.5 in a view 800 wide, pixel 400 would read
    // 0.25, so the origin becomes 0.25.
    const POINT p = MapToPixel(a);
    zoom = z;
    const CKxDPoint q = PixelToMap(p);
    originX += a.x - q.x;
    originY += a.y - q.y;
    return true;
}
