// Bounded FIFO queues; a push into a full queue drops the new item and counts it.
// CKxQueueP is the hand-over point between threads.
#pragma once

#include "core/base/KxArray.h"
#include "core/base/KxOverflow.h"

#include <cstdint>
#include <utility>

template <class T, int N>
class CKxQueue : public CKxArray<T, const T&>
{
    using Base = CKxArray<T, const T&>;

public:
    CKxQueue() = default;
    CKxQueue(const CKxQueue&) = delete;
    CKxQueue& operator=(const CKxQueue&) = delete;
    ~CKxQueue() override { m_overflow.Report(this, "CKxQueue::~CKxQueue"); }

    virtual int Push(T item)
    {
        if (this->m_nCount < N) {
            m_overflow.NoteStore(this, "CKxQueue::Push");
            return AppendMoved(std::move(item));
        }
        m_overflow.NoteDrop(this, "CKxQueue::Push", N);
        return 0;
    }

    virtual int Pop(T& out)
    {
        if (this->m_nCount == 0)
            return 0;
        out = std::move(this->m_pHead->item);
        this->m_pCursor = this->m_pHead;
        return Base::RemoveAt(0);
    }

    virtual int Clear() { return Base::RemoveAll(); }

    int64_t GetLost() const { return m_overflow.GetLost(); }
    static constexpr int Capacity() { return N; }

protected:
    int AppendMoved(T&& item)
    {
        auto* n = new (std::nothrow) typename Base::Node();
        if (!n)
            return 0;
        n->item = std::move(item);
        this->Append(n);
        return 1;
    }

    CKxOverflow m_overflow;
};

template <class T, int N>
class CKxQueueP : public CKxQueue<T, N>, public CKxCriticalSection
{
    using Base = CKxQueue<T, N>;

public:
    CKxQueueP() : m_event(false, false) {}
    ~CKxQueueP() override
    {
        // Drop the items under the lock; the base destructor reports the losses.
        CKxLock lock(this);
        this->FreeNodes();
    }

    // 1 when the item was stored (the consumer's event is set), 0 when it was dropped.
    int Push(T item) override
    {
        CKxLock lock(this);
        const int stored = Base::Push(std::move(item));
        if (stored)
            m_event.Set();
        return stored;
    }

    int Pop(T& out) override
    {
        CKxLock lock(this);
        return Base::Pop(out);
    }

    int Clear() override
    {
        CKxLock lock(this);
        return Base::Clear();
    }

    // Count read under the lock, for callers on other threads.
    int GetCount() const
    {
        CKxLock lock(this);
        return this->m_nCount;
    }
    int64_t GetLost() const
    {
        CKxLock lock(this);
        return Base::GetLost();
    }

    // Auto-reset, set once per accepted push: a consumer pops until Pop returns 0.
    plat::Event* GetEvent() { return &m_event; }

private:
    plat::Event m_event;
};
