/*
 * Checks the plane geometry against tables of cases worked out by hand and against random polygons
 * compared with point sampling. Poly and Square build the shapes, each table row carries input and
 * expected result, and ExpectItems compares a crossing list with the wanted items in list order.
 * CrossProduct of a polygon adds to the list it is given, so every table row starts with a fresh
 * list, while the merge tests pass one list through several polygons on purpose. The log captures
 * are created before the call whose messages they check.
 */
#include "core/geometry/KxGeometry.h"

#include "core/base/KxLogCapture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace {

CKxDPolygon Poly(std::initializer_list<CKxDPoint> pts)
{
    CKxDPolygon p;
    for (CKxDPoint q : pts)
        p.Add(q);
    return p;
}

CKxDPolygon Square(double x0, double y0, double x1, double y1)
{
    return Poly({{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}});
}

struct LineCase
{
    const char* name;
    CKxDPoint p1, p2, q1, q2;
    BOOL segments;
    int result;
    // Compared only when result is 0 or more; the rows expecting -1 or -3 hold {0, 0} as a filler.
    CKxDPoint out;
};

} // namespace

TEST(GeometryTest, LineIntersectionTable)
{
    // Rows two and three use the same points: the second segment stops at y = -0.5, short of the
    // line y = 0, so it gives -3 as a segment but meets at (1, 0) as a line. End flags add up, so
    // a meeting at both p2 and q2 gives 2 | 8 = 10.
    const LineCase cases[] = {
        {"cross in the middle", {0, 0}, {2, 0}, {1, -1}, {1, 1}, TRUE, 0, {1, 0}},
        {"outside the second segment", {0, 0}, {2, 0}, {1, -1}, {1, -0.5}, TRUE, -3, {0, 0}},
        {"lines, not segments", {0, 0}, {2, 0}, {1, -1}, {1, -0.5}, FALSE, 0, {1, 0}},
        {"parallel", {0, 0}, {1, 0}, {0, 1}, {1, 1}, TRUE, -1, {0, 0}},
        {"same line", {0, 0}, {1, 0}, {2, 0}, {3, 0}, FALSE, -1, {0, 0}},
        {"at p1", {0, 0}, {2, 0}, {0, -1}, {0, 1}, TRUE, 1, {0, 0}},
        {"at p2 and q2", {0, 0}, {2, 0}, {2, -1}, {2, 0}, TRUE, 2 | 8, {2, 0}},
        {"at q1 within the tolerance", {0, 0}, {2, 0}, {1, 1e-12}, {1, 1}, TRUE, 4, {1, 0}},
    };
    for (const auto& c : cases) {
        // No row expects (-7, -7), so a call that reports a crossing without writing the point
        // fails the checks below.
        CKxDPoint out{-7, -7};
        EXPECT_EQ(CKxGeometry::CrossProduct(c.p1, c.p2, c.q1, c.q2, &out, c.segments), c.result) << c.name;
        if (c.result >= 0) {
            EXPECT_NEAR(out.x, c.out.x, 1e-12) << c.name;
            EXPECT_NEAR(out.y, c.out.y, 1e-12) << c.name;
        }
    }
    EXPECT_EQ(CKxGeometry::CrossProduct({0, 0}, {2, 0}, {1, -1}, {1, 1}, nullptr, TRUE), -4);
}

TEST(GeometryTest, Comparisons)
{
    // The tolerance is 1e-10: a difference of 5e-11 counts as equal, and so is not less either,
    // while 2e-10 is already a difference.
    EXPECT_TRUE(CKxGeometry::IsEqual(1.0, 1.0 + 5e-11));
    EXPECT_FALSE(CKxGeometry::IsEqual(1.0, 1.0 + 2e-10));
    EXPECT_FALSE(CKxGeometry::IsLess(1.0, 1.0 + 5e-11));
    EXPECT_TRUE(CKxGeometry::IsLess(1.0, 1.1));
    EXPECT_TRUE(CKxGeometry::IsGreater(1.1, 1.0));
    EXPECT_FALSE(CKxGeometry::IsGreater(1.0, 1.0));
}

namespace {

struct PolyCase
{
    const char* name;
    CKxDPoint a, b;
    int result;
    std::vector<CKxDCrossItem> items;
};

std::vector<CKxDCrossItem> Items(const CKxDCrossList& l)
{
    std::vector<CKxDCrossItem> v;
    for (const auto* n = l.Head(); n; n = n->next)
        v.push_back(n->item);
    return v;
}

void ExpectItems(const CKxDCrossList& got, const std::vector<CKxDCrossItem>& want, const char* name)
{
    auto g = Items(got);
    // A failed ASSERT leaves this helper only, which keeps the indexing below in range; the
    // calling test goes on with its next case.
    ASSERT_EQ(g.size(), want.size()) << name;
    for (size_t i = 0; i < g.size(); ++i) {
        EXPECT_NEAR(g[i].pt.x, want[i].pt.x, 1e-12) << name << " item " << i;
        EXPECT_NEAR(g[i].pt.y, want[i].pt.y, 1e-12) << name << " item " << i;
        EXPECT_EQ(g[i].enter, want[i].enter) << name << " item " << i;
    }
}

} // namespace

TEST(GeometryTest, SegmentThroughUnitSquareTable)
{
    const CKxDPolygon sq = Square(0, 0, 1, 1);
    // Items come in rising x, or rising y for the vertical segment, whatever way the segment runs,
    // and enter follows that order too. Touching the corner (1, 1) without going inside gives no
    // item. With one end inside and no merge, a single item is left: an entry or an exit without
    // its partner.
    const PolyCase cases[] = {
        {"across", {-1, 0.5}, {2, 0.5}, 1, {{{0, 0.5}, 1}, {{1, 0.5}, 0}}},
        {"across reversed", {2, 0.5}, {-1, 0.5}, 1, {{{0, 0.5}, 1}, {{1, 0.5}, 0}}},
        {"along the lower edge", {-1, 0}, {2, 0}, 1, {{{0, 0}, 1}, {{1, 0}, 0}}},
        {"touching a vertex", {0.5, 1.5}, {1.5, 0.5}, 1, {}},
        {"through two vertices", {-1, -1}, {2, 2}, 1, {{{0, 0}, 1}, {{1, 1}, 0}}},
        {"vertical", {0.25, 3}, {0.25, -3}, 1, {{{0.25, 0}, 1}, {{0.25, 1}, 0}}},
        {"missing", {-1, 3}, {2, 3}, 1, {}},
        {"starting inside", {0.5, 0.5}, {2, 0.5}, 1, {{{1, 0.5}, 0}}},
        {"ending inside", {-1, 0.5}, {0.5, 0.5}, 1, {{{0, 0.5}, 1}}},
        {"starting inside, reversed", {2, 0.5}, {0.5, 0.5}, 1, {{{1, 0.5}, 0}}},
    };
    for (const auto& c : cases) {
        CKxLogCapture log;
        CKxDCrossList out;
        EXPECT_EQ(sq.CrossProduct(c.a, c.b, &out, FALSE), c.result) << c.name;
        ExpectItems(out, c.items, c.name);
        EXPECT_EQ(log.Count("INFO", "CKxDPolygon::CrossProduct: Processing time is "), 1) << c.name;
        EXPECT_EQ(log.Count(" for 4 points\r\n"), 1) << c.name;
    }
}

TEST(GeometryTest, ErrorsLeaveTheListAlone)
{
    const CKxDPolygon sq = Square(0, 0, 1, 1);
    CKxDCrossList out;
    // An item that no call here could produce; it shows that a refused call neither adds to the
    // list nor clears it.
    CKxDCrossItem keep{{9, 9}, 1};
    out.Add(keep);
    {
        CKxLogCapture log;
        // The start lies exactly on the left edge. That is refused even without merge, although a
        // start strictly inside is accepted in the table above.
        EXPECT_EQ(sq.CrossProduct({0, 0.5}, {2, 0.5}, &out, FALSE), 0);
        EXPECT_TRUE(log.Has("ERROR", "CKxDPolygon::CrossProduct: End points of cross line should outside of region"));
    }
    {
        CKxLogCapture log(4);
        EXPECT_EQ(sq.CrossProduct({0.3, 0.3}, {0.3, 0.3}, &out, FALSE), 0);
        EXPECT_TRUE(log.Has("WARNING", "CKxDPolygon::CrossProduct: Line segment represented by two equal point"));
    }
    const CKxDPolygon tri = Poly({{0, 0}, {1, 0}, {0.5, 1}});
    {
        CKxLogCapture log;
        // At y = 0.5 the triangle spans x 0.25 to 0.75, so the start is inside. Merging works on
        // whole enter and leave pairs, and such a segment would supply only half of one.
        EXPECT_EQ(tri.CrossProduct({0.5, 0.5}, {2, 0.5}, &out, TRUE), 0) << "merge from inside";
        EXPECT_TRUE(log.Has("End points of cross line should outside of region"));
    }
    ExpectItems(out, {keep}, "untouched");
    CKxDPolygon empty;
    EXPECT_EQ(empty.CrossProduct({0, 0}, {1, 1}, &out, FALSE), 1);
    ExpectItems(out, {keep}, "empty polygon");
}

TEST(GeometryTest, MergedSquaresGiveTheUnion)
{
    const CKxDPolygon s1 = Square(0, 0, 1, 1);
    const CKxDPolygon s2 = Square(0.5, 0, 1.5, 1);
    CKxDCrossList out;
    ASSERT_EQ(s1.CrossProduct({-1, 0.5}, {2, 0.5}, &out, TRUE), 1);
    ASSERT_EQ(s2.CrossProduct({-1, 0.5}, {2, 0.5}, &out, TRUE), 1);
    // The squares cover 0 to 1 and 0.5 to 1.5, so the inner ends at 0.5 and 1 vanish and one
    // interval remains.
    ExpectItems(out, {{{0, 0.5}, 1}, {{1.5, 0.5}, 0}}, "union");

    // Disjoint squares stay two intervals, whatever the order of the calls.
    const CKxDPolygon s3 = Square(3, 0, 4, 1);
    CKxDCrossList out2;
    // The right-hand square goes in first, so the second call has to place its interval ahead of
    // the one already listed.
    ASSERT_EQ(s3.CrossProduct({-1, 0.5}, {5, 0.5}, &out2, TRUE), 1);
    ASSERT_EQ(s1.CrossProduct({-1, 0.5}, {5, 0.5}, &out2, TRUE), 1);
    ExpectItems(out2, {{{0, 0.5}, 1}, {{1, 0.5}, 0}, {{3, 0.5}, 1}, {{4, 0.5}, 0}}, "disjoint");
}

// Random polygons: the merged intervals must agree with point-in-region sampling.
TEST(GeometryTest, MergedIntervalsMatchSampling)
{
    // The fixed seed repeats the same polygons on each run, so a failing round can be reproduced.
    std::mt19937 rng(1234);
    std::uniform_real_distribution<double> coord(-1.0, 1.0);
    for (int round = 0; round < 50; ++round) {
        std::vector<CKxDPolygon> polys;
        const int np = 1 + round % 4;
        for (int k = 0; k < np; ++k) {
            // Star-shaped around a centre, so the polygon is simple.
            const double cx = coord(rng) * 0.5, cy = coord(rng) * 0.5;
            const int pts = 3 + static_cast<int>(rng() % 6);
            CKxDPolygon p;
            for (int i = 0; i < pts; ++i) {
                // A corner moves by at most 0.3 of a step, so the angles keep rising. With 3
                // corners the widest gap is 1.3 / 3 of a turn, 156 degrees, which keeps the centre
                // inside.
                const double ang = 2 * 3.141592653589793 * (i + 0.3 * (coord(rng) + 1) / 2) / pts;
                const double r = 0.1 + 0.4 * (coord(rng) + 1) / 2;
                CKxDPoint q{cx + r * std::cos(ang), cy - r * std::sin(ang)};
                p.Add(q);
            }
            polys.push_back(p);
        }
        const double y = coord(rng) * 0.7 + 0.00123;
        // Centre and radius are each at most 0.5, so no polygon reaches beyond x = -1 or 1 and
        // both ends lie outside, as merge requires.
        CKxDPoint a{-5, y}, b{5, y + 0.0017};
        CKxDCrossList out;
        for (const auto& p : polys)
            ASSERT_EQ(p.CrossProduct(a, b, &out, TRUE), 1);
        auto items = Items(out);
        ASSERT_EQ(items.size() % 2, 0u) << "round " << round;
        for (int s = 0; s < 2000; ++s) {
            // Samples sit in the middle of 2000 equal steps, 0.005 apart in x.
            const double t = (s + 0.5) / 2000.0;
            CKxDPoint q{a.x + t * (b.x - a.x), a.y + t * (b.y - a.y)};
            bool inPoly = false;
            for (const auto& p : polys)
                inPoly = inPoly || p.Contains(q);
            bool inList = false;
            for (size_t i = 0; i + 1 < items.size(); i += 2) {
                EXPECT_EQ(items[i].enter, 1);
                EXPECT_EQ(items[i + 1].enter, 0);
                if (q.x > items[i].pt.x && q.x < items[i + 1].pt.x)
                    inList = true;
            }
            // Within 1e-6 of a crossing rounding may put the sample on either side, so it is not
            // compared.
            bool nearEdge = false;
            for (const auto& it : items)
                nearEdge = nearEdge || std::fabs(it.pt.x - q.x) < 1e-6;
            if (!nearEdge) {
                EXPECT_EQ(inList, inPoly) << "round " << round << " x " << q.x;
            }
        }
    }
}

TEST(GeometryTest, PolygonCopies)
{
    CKxDPolygon a = Square(0, 0, 1, 2);
    CKxDPolygon b;
    b = a;
    // Emptying the source shows that the assigned polygon holds points of its own.
    a.RemoveAll();
    ASSERT_EQ(b.GetCount(), 4);
    EXPECT_EQ(b.GetAt(2).y, 2.0);
    CKxDPolyPolygon<CKxDPolygon> list;
    list.Add(b);
    CKxDPolyPolygon<CKxDPolygon> copy(list);
    EXPECT_EQ(copy.GetAt(0).GetCount(), 4);
}
