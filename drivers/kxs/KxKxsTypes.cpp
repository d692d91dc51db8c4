/*
 * Copies, empties and measures hidden-zone sets, and derives from their polygons the stretches of
 * each one-degree ray that lie inside a zone. BuildRays lays 180 lines through the origin, each
 * serving two opposite rays, and sorts the crossings by zone before pairing them. Nothing here
 * refreshes the rays after a polygon changes, so BuildRays has to run again then.
 */
#include "drivers/kxs/KxKxsTypes.h"

#include "core/base/KxLogger.h"

#include <cmath>

KX_BUILD_STAMP();

KXS_HZ_RAYS& KXS_HZ_RAYS::operator=(const KXS_HZ_RAYS& other)
{
    if (this == &other)
        return *this;
    if (!other.m_block) {
        m_block.reset();
        return *this;
    }
    Block& mine = Stored();
    for (size_t i = 0; i < mine.size(); ++i)
        mine[i].Copy((*other.m_block)[i]);
    return *this;
}

const KXS_HZ_RAYS::Block& KXS_HZ_RAYS::Rays() const
{
    static const Block kNone; // read only: every set without rays shares it
    return m_block ? *m_block : kNone;
}

KXS_HZ_RAYS::Block& KXS_HZ_RAYS::Stored()
{
    if (!m_block)
        m_block = std::make_unique<Block>();
    return *m_block;
}

KXS_HZ_ARRAY::KXS_HZ_ARRAY() = default;

KXS_HZ_ARRAY::KXS_HZ_ARRAY(const KXS_HZ_ARRAY& other)
    : CKxDPolyPolygon<KXS_HZ_POLYGON>(other), rays(other.rays), nRaysValid(other.nRaysValid)
{
    for (int i = 0; i < KXS_ZONES; ++i)
        nZoneFlags[i] = other.nZoneFlags[i];
}

KXS_HZ_ARRAY& KXS_HZ_ARRAY::operator=(const KXS_HZ_ARRAY& other)
{
    if (this == &other)
        return *this;
    // Without the self test above, this would empty the source before it is copied.
    Empty();
    Copy(other);
    rays = other.rays;
    nRaysValid = other.nRaysValid;
    for (int i = 0; i < KXS_ZONES; ++i)
        nZoneFlags[i] = other.nZoneFlags[i];
    return *this;
}

KXS_HZ_ARRAY::~KXS_HZ_ARRAY()
{
    rays.Clear();
    RemoveAll();
}

void KXS_HZ_ARRAY::Empty()
{
    // nRaysValid and nZoneFlags keep their values here, so a caller that wants them reset must do
    // it itself.
    rays.Clear();
    RemoveAll();
}

int KXS_HZ_ARRAY::LineCount() const
{
    int n = 0;
    for (const auto& r : rays)
        n += r.GetCount();
    return n;
}

int KXS_HZ_ARRAY::PointCount() const
{
    int n = 0;
    for (const auto* p = Head(); p; p = p->next)
        n += p->item.GetCount();
    return n;
}

int KXS_HZ_ARRAY::BuildRays()
{
    rays.Clear();
    nRaysValid = 1;
    const double pi = 2.0 * std::asin(1.0);
    CKxDCrossList lists[KXS_ZONES];
    for (int i = 0; i < 180; ++i) {
        const double a = i * pi / 180.0;
        const CKxDPoint P(100.0 * std::cos(a), -100.0 * std::sin(a));
        // M is P mirrored through the origin, so the segment M to P covers ray i and ray i + 180
        // at once.
        const CKxDPoint M(-P.x, -P.y);
        for (auto& l : lists)
            l.RemoveAll();
        int index = 0;
        for (const auto* node = Head(); node; node = node->next, ++index) {
            // A zone number outside 0 to 31 is counted as zone 0, which keeps the index into lists
            // valid.
            const int z = (node->item.nZone >= 0 && node->item.nZone < KXS_ZONES) ? node->item.nZone : 0;
            if (!node->item.CrossProduct(M, P, &lists[z], TRUE))
                CKxLogger::Log(0, KX_ERROR, this, "KXS_HZ_ARRAY::BuildRays", "polygon %d skipped on ray %d", index, i);
        }
        for (int z = 0; z < KXS_ZONES; ++z) {
            CKxDCrossList& L = lists[z];
            const int n = L.GetCount();
            // Neighbouring crossings are taken as the two ends of one inside stretch; the modulo
            // keeps the partner's index in range when n is odd.
            for (int j = 0; j < n; j += 2) {
                const CKxDPoint p1 = L.GetAt(j).pt;
                const CKxDPoint p2 = L.GetAt((j + 1) % n).pt;
                const double d1 = std::hypot(p1.x, p1.y);
                const double d2 = std::hypot(p2.x, p2.y);
                // The origin is 100 away from P, so a crossing farther off lies on M's half, which
                // is ray i + 180.
                const int s1 = std::hypot(p1.x - P.x, p1.y - P.y) > 100.0 ? 1 : 0;
                const int s2 = std::hypot(p2.x - P.x, p2.y - P.y) > 100.0 ? 1 : 0;
                KXS_HZ_LINE line;
                line.bZone = static_cast<BYTE>(z);
                if (s1 == s2) {
                    line.dStart = std::fmin(d1, d2);
                    line.dEnd = std::fmax(d1, d2);
                    rays[s1 ? i + 180 : i].Add(line);
                } else {
                    // The stretch runs through the origin and is split there: with crossings 30
                    // out on P's side and 20 out on M's, ray i gets 0 to 30 and ray i + 180 gets 0
                    // to 20.
                    line.dStart = 0.0;
                    line.dEnd = s1 ? d1 : d2;
                    rays[i + 180].Add(line);
                    line.dEnd = s1 ? d2 : d1;
                    rays[i].Add(line);
                }
            }
        }
    }
    return 1;
}
