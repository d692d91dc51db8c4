// Double-precision plane geometry for hidden zones: points, polygons, line and
// segment intersection, and the crossings of a segment with a polygon.
#pragma once

#include "core/base/KxArray.h"
#include "platform/WinTypes.h"

struct CKxDPoint
{
    double x = 0.0;
    double y = 0.0;

    CKxDPoint() = default;
    CKxDPoint(double px, double py) : x(px), y(py) {}
};

// One crossing of a segment with a region boundary: enter 1 where the segment
// enters the region (in sort order), 0 where it leaves.
struct CKxDCrossItem
{
    CKxDPoint pt;
    int enter = 0;
};

using CKxDCrossList = CKxArray<CKxDCrossItem, CKxDCrossItem&>;

class CKxGeometry
{
public:
    CKxGeometry() = delete;

    static constexpr double kTolerance = 1e-10;

    static bool IsEqual(double a, double b) { return (a - b < kTolerance) && (b - a < kTolerance); }
    static bool IsLess(double a, double b) { return !IsEqual(a, b) && a < b; }
    static bool IsGreater(double a, double b) { return !IsEqual(a, b) && a > b; }

    // Result bits of CrossProduct when an intersection was found.
    enum : int { AT_P1 = 1, AT_P2 = 2, AT_Q1 = 4, AT_Q2 = 8 };
    enum : int { PARALLEL = -1, OUTSIDE = -3, NO_OUTPUT = -4 };

    // Intersection of line p1-p2 with line q1-q2 (segments when asked):
    // -1 parallel, -3 outside a segment, -4 no output point, else the end flags.
    static int CrossProduct(const CKxDPoint& p1, const CKxDPoint& p2, const CKxDPoint& q1, const CKxDPoint& q2,
                            CKxDPoint* out, BOOL segments);
};

// The points in order; the last is joined back to the first.
class CKxDPolygon : public CKxArray<CKxDPoint, CKxDPoint&>
{
public:
    CKxDPolygon() = default;
    CKxDPolygon(const CKxDPolygon& other) : CKxArray<CKxDPoint, CKxDPoint&>(other) {}
    CKxDPolygon& operator=(const CKxDPolygon& other)
    {
        if (this != &other)
            Copy(other);
        return *this;
    }
    ~CKxDPolygon() override = default;

    // Adds the crossings of segment a-b with the boundary to out, sorted along the
    // dominant axis; with merge, folds them into out as the boundary of the union.
    // 1 when computed (also with no crossing), 0 on an error (out unchanged).
    int CrossProduct(CKxDPoint a, CKxDPoint b, CKxDCrossList* out, BOOL merge) const;

    // Strictly inside by the even-odd rule (points on the boundary may go either way).
    bool Contains(const CKxDPoint& p) const;
};

template <class T>
class CKxDPolyPolygon : public CKxArray<T, T&>
{
public:
    CKxDPolyPolygon() = default;
    CKxDPolyPolygon(const CKxDPolyPolygon& other) : CKxArray<T, T&>(other) {}
    CKxDPolyPolygon& operator=(const CKxDPolyPolygon& other)
    {
        if (this != &other)
            this->Copy(other);
        return *this;
    }
    ~CKxDPolyPolygon() override = default;
};
