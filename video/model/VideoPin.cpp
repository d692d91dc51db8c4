/*
 * Joins pins by cable and by route partner, and finds, follows and frees a camera's route through
 * them. FindRoute searches over free pins, then marks the chosen ones and pairs each matrix input
 * with its output. GetRouteEnd, IsRouteConfirmed and ReleaseRoute follow that same path: from an
 * output over its cable, from an input to its partner, until an input without a partner ends it.
 * Search labels stay behind in the pins and devices; a fresh stamp for each search makes old ones
 * invalid without a reset.
 */
#include "video/model/VideoPin.h"

#include "core/base/KxLogger.h"
#include "video/model/VideoDevice.h"

#include <atomic>
#include <vector>

KX_BUILD_STAMP();

namespace {

// A route never holds more pins than this; a walk that goes on longer follows a broken
// partnership and stops instead of spinning.
constexpr int kMaxRouteSteps = 1 << 16;

std::atomic<uint64_t> s_nextStamp{0};

// Begins at 1, so the 0 in a new pin or device never matches a search.
uint64_t NextStamp()
{
    return s_nextStamp.fetch_add(1, std::memory_order_relaxed) + 1;
}

} // namespace

CVideoPin::~CVideoPin()
{
    Unplug();
}

// Clears the links at both ends, so no neighbour keeps a pointer to a pin being destroyed.
void CVideoPin::Unplug()
{
    if (m_pRoute) {
        m_pRoute->m_pRoute = nullptr;
        m_pRoute = nullptr;
    }
    if (m_pPeer) {
        if (m_pPeer->m_pPeer == this)
            m_pPeer->m_pPeer = nullptr;
        m_pPeer = nullptr;
    }
}

BOOL CVideoPin::Connect(CVideoPin* other)
{
    if (!other || other == this || other->m_nDirection == m_nDirection)
        return FALSE;
    if (m_pPeer == other)
        return TRUE;
    // A pin takes one cable: plugging it elsewhere leaves no half cable behind.
    for (CVideoPin* p : {this, other}) {
        // With a-x and b-y cabled, joining a to b leaves x and y both without a cable.
        if (p->m_pPeer) {
            if (p->m_pPeer->m_pPeer == p)
                p->m_pPeer->m_pPeer = nullptr;
            p->m_pPeer = nullptr;
        }
    }
    m_pPeer = other;
    other->m_pPeer = this;
    return TRUE;
}

BOOL CVideoPin::SetRoute(CVideoPin* other)
{
    if (!other) {
        if (m_pRoute) {
            if (m_pRoute->m_pRoute == this)
                m_pRoute->m_pRoute = nullptr;
            m_pRoute = nullptr;
        }
        return TRUE;
    }
    // Also refuses a pair that is already joined; the old partnership has to be cleared first.
    if (other == this || m_pRoute || other->m_pRoute)
        return FALSE;
    m_pRoute = other;
    other->m_pRoute = this;
    return TRUE;
}

CVideoPin* CVideoPin::GetRouteEnd() const
{
    if (!m_bInUse)
        return nullptr;
    const CVideoPin* p = this;
    for (int step = 0; p && p->m_bInUse && step < kMaxRouteSteps; ++step) {
        if (p->IsOutput()) {
            p = p->m_pPeer;
            continue;
        }
        if (!p->m_pRoute)
            return const_cast<CVideoPin*>(p);
        p = p->m_pRoute;
    }
    // A missing cable, an unmarked pin or too many steps counts as no end, which makes FindRoute
    // release the route and search again.
    return nullptr;
}

BOOL CVideoPin::FindRoute(CVideoPin* target)
{
    if (m_bInUse) {
        // The marked route only counts when it reaches the input asked for.
        if (target && GetRouteEnd() == target)
            return TRUE;
        // Freed before the new search, so this route's own pins are available to it; if the search
        // then fails, the old route is gone.
        ReleaseRoute();
    }
    if (!target || target->IsOutput() || !IsOutput())
        return FALSE;

    // Breadth first from this output over free pins: each pin is labelled once with the
    // number of devices passed, so a cabling loop ends the walk and labels decrease
    // strictly along the way back.
    const uint64_t search = NextStamp();
    thread_local std::vector<CVideoPin*> queue;
    queue.clear();
    m_nSearch = search;
    m_nDistance = 0;
    queue.push_back(this);
    bool found = false;
    for (size_t head = 0; head < queue.size(); ++head) {
        CVideoPin* out = queue[head];
        CVideoPin* in = out->m_pPeer;
        if (!in)
            continue;
        if (in == target) {
            found = true;
            break;
        }
        if (in->m_bInUse || in->m_nSearch == search)
            continue;
        const int depth = out->m_nDistance;
        in->m_nSearch = search;
        in->m_nDistance = depth;
        CVideoDevice* dev = in->m_pOwner;
        if (!dev || depth >= INT_MAX - 1)
            continue;
        for (int i = 0; i < dev->m_nOutputs; ++i) {
            CVideoPin* next = &dev->m_pOutputs[i];
            if (next->m_bInUse || next->m_nSearch == search)
                continue;
            next->m_nSearch = search;
            // Passing a device costs one: camera output 0, first matrix input 0 and its outputs 1,
            // second matrix input 1 and its outputs 2.
            next->m_nDistance = depth + 1;
            queue.push_back(next);
        }
    }
    if (!found)
        return FALSE;

    // Mark back from the target along the smallest labels (ties to the lowest index).
    target->m_bInUse = TRUE;
    CVideoPin* out = target->m_pPeer;
    // Each pass marks one output, pairs it with the lowest-labelled input of its device and
    // crosses that input's cable. It ends at the camera, which has no inputs.
    while (out) {
        out->m_bInUse = TRUE;
        CVideoDevice* dev = out->m_pOwner;
        if (!dev || dev->m_nInputs == 0)
            break;
        CVideoPin* best = nullptr;
        int bestDistance = INT_MAX;
        for (int i = 0; i < dev->m_nInputs; ++i) {
            CVideoPin* in = &dev->m_pInputs[i];
            if (in->m_bInUse || in->m_nSearch != search)
                continue;
            if (in->m_nDistance < bestDistance) {
                bestDistance = in->m_nDistance;
                best = in;
            }
        }
        if (!best)
            break;
        if (!out->SetRoute(best))
            CKxLogger::Log(0, KX_ERROR, this, "CVideoPin::FindRoute", "%s",
                           "free matrix pin already has a route partner");
        best->m_bInUse = TRUE;
        out = best->m_pPeer;
    }
    return TRUE;
}

// Stops at the first crossing that is not confirmed. On a route through two matrices the second is
// therefore not asked to switch until the first has confirmed, so the caller has to keep calling.
BOOL CVideoPin::IsRouteConfirmed()
{
    CVideoPin* p = this;
    for (int step = 0; p && p->m_bInUse && step < kMaxRouteSteps; ++step) {
        if (p->IsOutput()) {
            p = p->m_pPeer;
            if (!p)
                return FALSE;
            continue;
        }
        CVideoPin* partner = p->m_pRoute;
        if (!partner)
            return TRUE; // the capture input
        if (!p->m_pOwner || !p->m_pOwner->IsSwitched(p->m_nIndex, partner->m_nIndex))
            return FALSE;
        p = partner;
    }
    return FALSE;
}

void CVideoPin::ReleaseRoute()
{
    CVideoPin* p = this;
    for (int step = 0; p && step < kMaxRouteSteps; ++step) {
        p->m_bInUse = FALSE;
        if (p->IsOutput()) {
            p = p->m_pPeer;
            continue;
        }
        // Read before SetRoute clears it, or the walk could not go on.
        CVideoPin* partner = p->m_pRoute;
        if (!partner)
            break;
        p->SetRoute(nullptr);
        p = partner;
    }
}

// Marks and route partners play no part here. A camera cabled to a matrix whose output feeds this
// input gives 1; one cabled to another input of the same board gives INT_MAX, since a device
// without outputs leads nowhere.
int CVideoPin::GetDistance(const CVideoPin* from) const
{
    if (!from || !from->m_pPeer)
        return INT_MAX;
    if (from->m_pPeer == this)
        return 0;
    // Breadth first over devices by cabling alone; each device is entered once, so a
    // loop cannot recurse and the count cannot overflow.
    const uint64_t visit = NextStamp();
    thread_local std::vector<const CVideoDevice*> level;
    thread_local std::vector<const CVideoDevice*> next;
    level.clear();
    const CVideoDevice* first = from->m_pPeer->m_pOwner;
    if (!first)
        return INT_MAX;
    first->m_nVisit = visit;
    level.push_back(first);
    for (int distance = 1; !level.empty(); ++distance) {
        next.clear();
        for (const CVideoDevice* dev : level) {
            for (int i = 0; i < dev->m_nOutputs; ++i) {
                const CVideoPin* peer = dev->m_pOutputs[i].m_pPeer;
                if (!peer)
                    continue;
                if (peer == this)
                    return distance;
                const CVideoDevice* d = peer->m_pOwner;
                if (d && d->m_nVisit != visit) {
                    d->m_nVisit = visit;
                    next.push_back(d);
                }
            }
        }
        level.swap(next);
        if (distance == INT_MAX - 1)
            break;
    }
    return INT_MAX;
}
