// The view transform of a map window as plain arithmetic: map coordinates (the unit
// square of the background picture, y downwards) to client pixels and back. Kept apart
// from the window so that it is checked without any widget.
#pragma once

#include "core/geometry/KxGeometry.h"
#include "core/gui/KxGdi.h"

// A map rectangle; note the order left, right, top, bottom (not RECT's).
struct CKxDRect
{
    double left = 0.0;
    double right = 0.0;
    double top = 0.0;
    double bottom = 0.0;

    CKxDRect() = default;
    CKxDRect(double l, double r, double t, double b) : left(l), right(r), top(t), bottom(b) {}
    bool Contains(const CKxDPoint& p) const { return p.x >= left && p.x <= right && p.y >= top && p.y <= bottom; }
};

struct SIZE
{
    LONG cx = 0;
    LONG cy = 0;
};

class CKxUIMapView
{
public:
    // Pixel results are kept within +-2^29, so that the difference of two still fits an
    // int however far the operator zooms in.
    static constexpr double kPixelLimit = 536870912.0;

    double originX = 0.0; // map point at the left-top corner of the view rectangle
    double originY = 0.0;
    double zoom = 1.0;       // 1: the whole unit square fits the view rectangle
    double worldWidth = 1.0; // real-world width of the whole map
    RECT client;             // the window's client rectangle
    int backgroundWidth = 0; // pixel size of the background; 0 x 0: no background
    int backgroundHeight = 0;

    // The part of the client that shows the map: the picture's aspect fitted and
    // centred. Empty without a background.
    RECT GetViewRect() const;

    POINT MapToPixel(const CKxDPoint& p) const;
    // The origin when the view is empty (no division by zero).
    CKxDPoint PixelToMap(const POINT& p) const;
    RECT MapRectToPixel(const CKxDRect& r) const;
    CKxDRect PixelRectToMap(const RECT& r) const;
    SIZE MapSizeToPixel(double width, double height) const;
    // Real-world units to map units; zero for an empty view or a zero world width.
    void WorldToMapSize(double width, double height, double& mapWidth, double& mapHeight) const;
    // Client pixels per real-world unit along x at the current zoom.
    double GetPixelsPerUnit() const;

    // The view changes; each returns false when it changed nothing (the window then
    // requests no new rendering).
    bool CenterOn(const CKxDPoint& p);
    // Ignores a zoom that is not positive (or not finite). anchor null: the centre of
    // the view rectangle; the anchor keeps its pixel.
    bool SetZoom(double z, const CKxDPoint* anchor);

    // +0.5 and truncation toward zero (so -0.7 gives 0), saturated at kPixelLimit.
    static LONG Round(double v);
    // A whole number of pixels, saturated at kPixelLimit; NaN gives 0.
    static LONG Saturate(double t);
};
