// A locked queue for level reports: when it is full the newest queued item is replaced
// by the new one, so the latest level always survives a burst. Drops are counted and
// logged like any full queue's.
#pragma once

#include "core/base/KxQueue.h"

template <class T, int N>
class CLatestQueueP : public CKxQueueP<T, N>
{
    using Base = CKxQueueP<T, N>;

public:
    // 1: queued, or stored over the newest item of a full queue.
    int Push(T item) override
    {
        CKxLock lock(this);
        if (this->m_nCount < N)
            return Base::Push(std::move(item));
        this->m_overflow.NoteDrop(this, "CKxQueue::Push", N);
        this->m_pTail->item = std::move(item);
        this->GetEvent()->Set();
        return 1;
    }
};
