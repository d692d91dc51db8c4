/*
 * Forms a tree of nodes, each with one parent at most, and carries messages through it by node ID.
 * A link is stored on both sides, so linking or unlinking from either end runs through the
 * parent's child list first and then calls the child back to set or clear its own entry. Messages
 * climb through the parents or search down the children until a node's ID matches the destination;
 * there they are queued and the node's event is set. Nodes point at each other without owning each
 * other.
 */
#include "core/net/KxNetObject.h"

#include "core/base/KxException.h"
#include "core/base/KxLogger.h"

#include <algorithm>
#include <atomic>

KX_BUILD_STAMP();

namespace {

// fetch_add hands out 0, 1, 2 and so on, so nodes constructed on several threads at once still get
// different IDs.
std::atomic<int> g_nextId{0};

// Runs a link or unlink body and turns an exception into a log entry and result 0, the same result
// as a refused link.
template <class F>
int Guarded(const void* self, const char* function, F&& body)
{
    try {
        return body();
    } catch (...) {
        KxLogException(0, KX_ERROR, self, function);
    }
    return 0;
}

} // namespace

CKxNetObject::CKxNetObject() : m_nID(g_nextId.fetch_add(1))
{
    CKxLogger::Log(4, KX_INFO, this, "CKxNetObject::CKxNetObject", "ID=%08X", static_cast<unsigned>(m_nID));
}

CKxNetObject::~CKxNetObject()
{
    // Only the base operations run here: a derived class is already gone.
    CKxNetObject::UnlinkParent(nullptr);
    // Null means every child: they are detached, not deleted, so none keeps a pointer to this
    // node.
    CKxNetObject::UnlinkChild(nullptr);
    CKxLogger::Log(4, KX_INFO, this, "CKxNetObject::~CKxNetObject", "ID=%08X", static_cast<unsigned>(m_nID));
}

bool CKxNetObject::HasChild(const CKxNetObject* child) const
{
    CKxLock lock(m_csChildren);
    return std::find(m_children.begin(), m_children.end(), child) != m_children.end();
}

int CKxNetObject::SetParentEntry(CKxNetObject* parent)
{
    CKxLock lock(m_csParent);
    // Setting the same parent again counts as success, which keeps repeated links harmless.
    if (m_pParent == parent)
        return 1;
    if (m_pParent)
        return 0; // one parent only
    m_pParent = parent;
    return 1;
}

// Takes no lock itself: the caller must already hold m_csChildren, as LinkChild does.
void CKxNetObject::RemoveChildEntry(CKxNetObject* child)
{
    auto it = std::find(m_children.begin(), m_children.end(), child);
    if (it != m_children.end())
        m_children.erase(it);
}

void CKxNetObject::ClearParentEntry(CKxNetObject* parent)
{
    CKxLock lock(m_csParent);
    // Clears only a matching entry, so a link made to another parent in the meantime survives.
    if (m_pParent == parent)
        m_pParent = nullptr;
}

// Lock order, whichever side starts: the parent's child-list lock, then the child's
// parent-list lock; a child never holds its own lock while it calls its parent.

int CKxNetObject::LinkChild(CKxNetObject* child)
{
    return Guarded(this, "CKxNetObject::Link(Parent)", [&]() -> int {
        CKxLogger::Log(8, KX_INFO, this, "CKxNetObject::Link",
                       "CKxLink<CKxNetObject,CKxNetObject,CKxNetObjectParent> %016llX to %016llX",
                       KxPtr(this), KxPtr(child));
        if (!child || child == this)
            return 0;
        // A node never goes below itself: routing round a loop would never end.
        for (CKxNetObject* up = GetParent(); up; up = up->GetParent())
            if (up == child)
                return 0;
        CKxLock lock(m_csChildren);
        if (std::find(m_children.begin(), m_children.end(), child) != m_children.end())
            return 1;
        // The entry goes in before the child is called: LinkParent looks for it with HasChild and
        // would otherwise call back into LinkChild. HasChild takes m_csChildren again on this
        // thread, so that lock has to be re-entrant.
        m_children.push_back(child);
        int ok = 0;
        try {
            ok = child->LinkParent(this);
        } catch (...) {
            RemoveChildEntry(child);
            throw;
        }
        // A child that already has another parent refuses, and the entry is taken out again so
        // that both sides agree.
        if (!ok)
            RemoveChildEntry(child);
        return ok;
    });
}

// Started from the child, this runs twice: the first pass finds no entry in the parent and calls
// LinkChild, which adds one and calls back; the second pass then finds it and stores the parent.
int CKxNetObject::LinkParent(CKxNetObject* parent)
{
    return Guarded(this, "CKxNetObject::Link(Child)", [&]() -> int {
        CKxLogger::Log(8, KX_INFO, this, "CKxNetObject::Link",
                       "CKxLink<CKxNetObject,CKxNetObject,CKxNetObjectChild> %016llX to %016llX",
                       KxPtr(this), KxPtr(parent));
        if (!parent || parent == this)
            return 0;
        if (parent->HasChild(this))
            return SetParentEntry(parent); // the parent's side is done (or under way)
        {
            CKxLock lock(m_csParent);
            if (m_pParent == parent)
                return 1;
            if (m_pParent)
                return 0;
        }
        // Called after the block above has released m_csParent, since LinkChild takes the parent's
        // list lock first.
        return parent->LinkChild(this);
    });
}

int CKxNetObject::UnlinkChild(CKxNetObject* child)
{
    return Guarded(this, "CKxNetObject::Unlink(Parent)", [&]() -> int {
        CKxLogger::Log(8, KX_INFO, this, "CKxNetObject::Unlink",
                       "CKxLink<CKxNetObject,CKxNetObject,CKxNetObjectParent> %016llX from %016llX",
                       KxPtr(this), KxPtr(child));
        CKxLock lock(m_csChildren);
        if (child) {
            auto it = std::find(m_children.begin(), m_children.end(), child);
            if (it == m_children.end())
                return 1;
            // Erased before the call, so UnlinkParent no longer finds itself in the list and
            // clears its own side instead of coming back here.
            m_children.erase(it);
            return child->UnlinkParent(this);
        }
        int ok = 1;
        // Each child leaves the list before it is called, so the loop ends even if one fails; the
        // result is then 0, but the list is empty.
        while (!m_children.empty()) {
            CKxNetObject* last = m_children.back();
            m_children.pop_back();
            if (!last->UnlinkParent(this))
                ok = 0;
        }
        return ok;
    });
}

int CKxNetObject::UnlinkParent(CKxNetObject* parent)
{
    return Guarded(this, "CKxNetObject::Unlink(Child)", [&]() -> int {
        CKxLogger::Log(8, KX_INFO, this, "CKxNetObject::Unlink",
                       "CKxLink<CKxNetObject,CKxNetObject,CKxNetObjectChild> %016llX from %016llX",
                       KxPtr(this), KxPtr(parent));
        CKxNetObject* current = GetParent();
        // A null parent stands for whichever one is linked now.
        if (!current || (parent && parent != current))
            return 1; // not linked to that one
        if (current->HasChild(this))
            return current->UnlinkChild(this); // which comes back here to clear our side
        ClearParentEntry(current);
        return 1;
    });
}

int CKxNetObject::SendMessageToParent(CKxNetMessage& msg)
{
    if (msg.GetDestination() == m_nID)
        return PushMessage(msg);
    // Goes straight up: siblings and other branches are not searched, and a message that passes
    // the root unmatched returns 0.
    CKxLock lock(m_csParent);
    if (!m_pParent)
        return 0;
    return m_pParent->SendMessageToParent(msg);
}

int CKxNetObject::SendMessageToChild(CKxNetMessage& msg)
{
    if (msg.GetDestination() == m_nID)
        return PushMessage(msg);
    CKxLock lock(m_csChildren);
    for (size_t i = 0; i < m_children.size(); ++i) {
        // Depth first, in link order, stopping at the first branch that stores the message. A
        // matching node whose queue refuses it also gives 0, so the search goes on through the
        // rest.
        if (m_children[i]->SendMessageToChild(msg))
            return 1;
    }
    return 0;
}

plat::Event* CKxNetObject::GetMessageEvent() { return &m_event; }

int CKxNetObject::PushMessage(const CKxNetMessage& msg)
{
    if (!m_queue.Push(msg))
        return 0;
    // The message is stored whatever the event does: report it as stored.
    m_event.Set();
    return 1;
}

// Leaves the event alone, so the event's state does not tell how many messages are still queued.
int CKxNetObject::PopMessage(CKxNetMessage& msg) { return m_queue.Pop(msg); }

CKxNetObject* CKxNetObject::GetParent() const
{
    CKxLock lock(m_csParent);
    return m_pParent;
}

int CKxNetObject::GetChildCount() const
{
    CKxLock lock(m_csChildren);
    return static_cast<int>(m_children.size());
}

CKxNetObject* CKxNetObject::GetChild(int index) const
{
    // The lock covers the lookup only: an index can name another child after an unlink, and the
    // pointer is valid only while that node lives.
    CKxLock lock(m_csChildren);
    if (index < 0 || index >= static_cast<int>(m_children.size()))
        return nullptr;
    return m_children[static_cast<size_t>(index)];
}
