// A node of the device-object tree: requests travel down to the node that owns the
// destination ID, replies and events travel up. Each node has a bounded queue with
// an event for its consumer.
#pragma once

#include "core/base/KxQueue.h"
#include "core/base/KxSync.h"
#include "core/net/KxNetMessage.h"
#include "platform/Event.h"

#include <vector>

inline constexpr int KX_NET_QUEUE_SIZE = 1000;

class CKxNetObject
{
public:
    CKxNetObject();
    virtual ~CKxNetObject();
    CKxNetObject(const CKxNetObject&) = delete;
    CKxNetObject& operator=(const CKxNetObject&) = delete;

    int GetID() const { return m_nID; }

    // Called on the parent with a child: 1 when the child is (now or already) a child
    // of this node, 0 when it is null or has another parent.
    virtual int LinkChild(CKxNetObject* child);
    // Null unlinks every child, the last linked first.
    virtual int UnlinkChild(CKxNetObject* child);
    // Called on the child with its parent; device classes override it to record the
    // parent's ID as their reply destination (call the base first, act on 1).
    virtual int LinkParent(CKxNetObject* parent);
    // Null unlinks the current parent.
    virtual int UnlinkParent(CKxNetObject* parent);

    // 1 when some node on the way up (this one included) queued the message.
    virtual int SendMessageToParent(CKxNetMessage& msg);
    // 1 when some node below (this one included) queued the message; depth first.
    virtual int SendMessageToChild(CKxNetMessage& msg);
    // Auto-reset, set after every stored push.
    virtual plat::Event* GetMessageEvent();
    // 1 when the queue stored a copy, 0 when it was full (dropped and counted).
    virtual int PushMessage(const CKxNetMessage& msg);
    // 1 and the oldest message; 0 when empty (msg untouched).
    virtual int PopMessage(CKxNetMessage& msg);

    CKxNetObject* GetParent() const;
    int GetChildCount() const;
    CKxNetObject* GetChild(int index) const;
    int GetQueuedCount() const { return m_queue.GetCount(); }
    int64_t GetLostCount() const { return m_queue.GetLost(); }

    const CKxCriticalSection& GetParentLock() const { return m_csParent; }
    const CKxCriticalSection& GetChildLock() const { return m_csChildren; }

private:
    // The one-sided halves; the public operations keep both sides consistent.
    bool HasChild(const CKxNetObject* child) const;
    int SetParentEntry(CKxNetObject* parent);
    void ClearParentEntry(CKxNetObject* parent);
    void RemoveChildEntry(CKxNetObject* child);

    int m_nID;
    CKxNetObject* m_pParent = nullptr;       // under m_csParent
    std::vector<CKxNetObject*> m_children;  // under m_csChildren, in link order
    CKxCriticalSection m_csParent;
    CKxCriticalSection m_csChildren;
    CKxQueueP<CKxNetMessage, KX_NET_QUEUE_SIZE> m_queue;
    plat::Event m_event{false, false};
};
