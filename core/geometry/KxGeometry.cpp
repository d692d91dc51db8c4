/*
 * Finds where two lines or segments cross and, built on that, where a segment passes through a
 * polygon. The polygon method tests the segment against each edge, settles hits on vertices, sorts
 * the points along the segment and marks them in turn as entering or leaving. With merge it puts
 * them into a list from earlier calls and reduces that to the union of the covered stretches. The
 * caller must then pass the same segment for each polygon, since the list is ordered along its
 * main axis.
 */
#include "core/geometry/KxGeometry.h"

#include "core/base/KxException.h"
#include "core/base/KxLocks.h"
#include "core/base/KxLogger.h"

#include <cmath>
#include <exception>

KX_BUILD_STAMP();

// Solves p1 + t * (p2 - p1) = q1 + u * (q2 - q1). For (0,0)-(4,0) and (1,-1)-(1,3) det is -16, t
// and u are both 0.25 and the point is (1,0). The result is a set of flags for end points hit, 0
// when there are none. Lines on top of each other also count as PARALLEL. Without segments t and u
// may have any value.
int CKxGeometry::CrossProduct(const CKxDPoint& p1, const CKxDPoint& p2, const CKxDPoint& q1, const CKxDPoint& q2,
                              CKxDPoint* out, BOOL segments)
{
    if (!out)
        return NO_OUTPUT;
    try {
        const double dx = p2.x - p1.x;
        const double dy = p2.y - p1.y;
        const double det = (q1.y - q2.y) * dx - (q1.x - q2.x) * dy;
        if (IsEqual(det, 0.0))
            return PARALLEL;
        const double t = ((q1.x - p1.x) * (q1.y - q2.y) - (q1.y - p1.y) * (q1.x - q2.x)) / det;
        const double u = ((q1.y - p1.y) * dx - (q1.x - p1.x) * dy) / det;
        if (segments && (IsLess(t, 0.0) || IsGreater(t, 1.0) || IsLess(u, 0.0) || IsGreater(u, 1.0)))
            return OUTSIDE;
        out->x = p1.x + t * dx;
        out->y = p1.y + t * dy;
        int flags = 0;
        if (IsEqual(t, 0.0))
            flags |= AT_P1;
        if (IsEqual(t, 1.0))
            flags |= AT_P2;
        if (IsEqual(u, 0.0))
            flags |= AT_Q1;
        if (IsEqual(u, 1.0))
            flags |= AT_Q2;
        return flags;
    } catch (...) {
        KxLogException(0, KX_ERROR, nullptr, "CKxGeometry::CrossProduct");
        return NO_OUTPUT;
    }
}

namespace {

struct CrossRecord
{
    CKxDPoint pt;
    int vertexKind = 0; // 0 inside an edge, 1 at its first point, 2 at its second
    int vertexIndex = -1;
    int dropped = 0;
};

inline double AxisOf(const CKxDPoint& p, bool onX) { return onX ? p.x : p.y; }

} // namespace

// Counts the edges crossed by a ray from p towards larger x; an odd number means inside. Comparing
// with > at both ends counts a vertex at the height of p once and skips horizontal edges, so b.y -
// a.y is not zero in the division. In the square from (0,0) to (4,4) the point (1,2) has only the
// edge at x = 4 on its right. An empty polygon contains nothing.
bool CKxDPolygon::Contains(const CKxDPoint& p) const
{
    bool inside = false;
    const Node* first = Head();
    for (const Node* n = first; n; n = n->next) {
        const CKxDPoint& a = n->item;
        const CKxDPoint& b = (n->next ? n->next : first)->item;
        if ((a.y > p.y) != (b.y > p.y)) {
            const double x = a.x + (p.y - a.y) * (b.x - a.x) / (b.y - a.y);
            if (p.x < x)
                inside = !inside;
        }
    }
    return inside;
}

// Returns 1 when done, also for an empty polygon or no crossing, and 0 on a refusal. The refusals
// come before the first change to out. The list is not cleared, so without merge new items go
// behind those already there.
int CKxDPolygon::CrossProduct(CKxDPoint a, CKxDPoint b, CKxDCrossList* out, BOOL merge) const
{
    const int n = GetCount();
    if (n == 0)
        return 1;
    if (!out)
        return 0;
    try {
        CKxPerformanceTimer timer;
        timer.StartNow();
        if (a.x == b.x && a.y == b.y) {
            CKxLogger::Log(4, KX_WARNING, this, "CKxDPolygon::CrossProduct", "Line segment represented by two equal point");
            return 0;
        }
        // Takes the axis on which the segment is longer, so the coordinate really changes along
        // it. For (0,0)-(1,10) that is y.
        const bool onX = std::fabs(a.x - b.x) >= std::fabs(a.y - b.y);

        CKxArray<CrossRecord, CrossRecord&> records;
        int index = 0;
        for (const Node* node = Head(); node; node = node->next, ++index) {
            const bool last = node->next == nullptr;
            CKxDPoint p = node->item;
            CKxDPoint q = last ? Head()->item : node->next->item;
            int ip = index;
            int iq = last ? 0 : index + 1;
            // Turns each edge so that it runs from the right of a-b to its left. A vertex on the
            // line is then the edge's first point if the edge lies to the left and its second if
            // it lies to the right, which the pairing below relies on. The indices change places
            // too and keep naming the same vertices.
            if ((p.y - q.y) * (a.x - b.x) - (p.x - q.x) * (a.y - b.y) < 0) {
                std::swap(p, q);
                std::swap(ip, iq);
            }
            CrossRecord r;
            const int res = CKxGeometry::CrossProduct(a, b, p, q, &r.pt, TRUE);
            if (res < 0)
                continue;
            if (res & (CKxGeometry::AT_P1 | CKxGeometry::AT_P2)) {
                CKxLogger::Log(0, KX_ERROR, this, "CKxDPolygon::CrossProduct", "End points of cross line should outside of region");
                return 0;
            }
            if ((res & CKxGeometry::AT_Q1) && (res & CKxGeometry::AT_Q2)) {
                CKxLogger::Log(0, KX_ERROR, this, "CKxDPolygon::CrossProduct", "Line crossed by another line in two points");
                return 0;
            }
            if (res & CKxGeometry::AT_Q1) {
                r.vertexKind = 1;
                r.vertexIndex = ip;
            } else if (res & CKxGeometry::AT_Q2) {
                r.vertexKind = 2;
                r.vertexIndex = iq;
            }
            records.Add(r);
        }

        // A pass through a vertex counts once; a mere touch counts not at all.
        const int found = records.GetCount();
        // Both edges of a vertex report it. Different kinds mean that they lie on opposite sides,
        // so one record stays; equal kinds mean the same side, so both go. A vertex has just two
        // edges, hence the break after the first partner.
        for (int i = 0; i < found; ++i) {
            if (records.GetAt(i).dropped || records.GetAt(i).vertexKind == 0)
                continue;
            for (int j = i + 1; j < found; ++j) {
                CrossRecord& s = records.GetAt(j);
                if (s.vertexIndex == records.GetAt(i).vertexIndex) {
                    s.dropped = 1;
                    if (s.vertexKind == records.GetAt(i).vertexKind)
                        records.GetAt(i).dropped = 1;
                    break;
                }
            }
        }

        // Selection sort on the axis; equal coordinates keep their order found.
        CKxArray<CrossRecord, CrossRecord&> sorted;
        {
            CKxArray<CrossRecord, CrossRecord&> left(records);
            while (left.GetCount() > 0) {
                int best = 0;
                double bestV = AxisOf(left.GetAt(0).pt, onX);
                for (int i = 1; i < left.GetCount(); ++i) {
                    const double v = AxisOf(left.GetAt(i).pt, onX);
                    if (v < bestV) {
                        best = i;
                        bestV = v;
                    }
                }
                sorted.Add(left.GetAt(best));
                left.RemoveAt(best);
            }
        }

        // The flag starts from the state of the low end of the segment: a segment
        // that starts inside first leaves the region.
        int flag = 1;
        int kept = 0;
        for (const auto* r = sorted.Head(); r; r = r->next)
            kept += r->item.dropped ? 0 : 1;
        if (kept > 0) {
            // The points are sorted upwards, so the low end decides the first flag, whichever of a
            // and b it is. With merge an inside start is refused, since the sweep below begins at
            // depth 0.
            const bool aLow = AxisOf(a, onX) <= AxisOf(b, onX);
            if (Contains(aLow ? a : b)) {
                if (merge) {
                    CKxLogger::Log(0, KX_ERROR, this, "CKxDPolygon::CrossProduct",
                                   "End points of cross line should outside of region");
                    return 0;
                }
                flag = 0;
            }
        }

        for (const auto* r = sorted.Head(); r; r = r->next) {
            if (r->item.dropped)
                continue;
            CKxDCrossItem item;
            item.pt = r->item.pt;
            item.enter = flag;
            if (!merge) {
                out->Add(item);
            } else {
                const double v = AxisOf(item.pt, onX);
                int at = 0;
                const auto* o = out->Head();
                // Relies on out being sorted already. A new item goes behind older ones at the
                // same coordinate.
                while (o && !(AxisOf(o->item.pt, onX) > v)) {
                    o = o->next;
                    ++at;
                }
                out->InsertAt(at, item);
            }
            flag ^= 1;
        }

        // Sweeps the list with the number of open stretches and keeps only the changes from 0 to 1
        // and back. The stretches 1..5 and 3..8 give depths 1, 2, 1, 0, so the points at 3 and 5
        // go and 1..8 remains. After a removal the next item moves to i, so i must not advance.
        if (merge) {
            int depth = 0;
            bool inside = false;
            int i = 0;
            while (i < out->GetCount()) {
                CKxDCrossItem& it = out->GetAt(i);
                depth += it.enter ? 1 : -1;
                bool keep = false;
                if (!inside && depth == 1) {
                    keep = true;
                    inside = true;
                } else if (inside && depth == 0) {
                    keep = true;
                    inside = false;
                }
                if (keep)
                    ++i;
                else
                    out->RemoveAt(i);
            }
        }

        if (CKxLogger::IsEnabled(12)) {
            timer.StopNow();
            CKxLogger::Log(12, KX_INFO, this, "CKxDPolygon::CrossProduct", "Processing time is %0.6f for %d points",
                           timer.Elapsed(), n);
        }
        return 1;
    } catch (...) {
        KxLogException(0, KX_ERROR, this, "CKxDPolygon::CrossProduct");
        return 0;
    }
}
