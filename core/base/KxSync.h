// Critical section, scoped lock and event: thin wrappers over the platform primitives.
#pragma once

#include "platform/Event.h"

#include <atomic>
#include <memory>
#include <mutex>

// Recursive, like the sections the locked links and queues re-enter.
class CKxCriticalSection
{
public:
    CKxCriticalSection() = default;
    virtual ~CKxCriticalSection() = default;
    CKxCriticalSection(const CKxCriticalSection&) = delete;
    CKxCriticalSection& operator=(const CKxCriticalSection&) = delete;

    void Enter() const
    {
        if (m_cs.try_lock())
            return;
        m_waiting.fetch_add(1, std::memory_order_relaxed);
        m_cs.lock();
        m_waiting.fetch_sub(1, std::memory_order_relaxed);
    }
    void Leave() const { m_cs.unlock(); }
    bool TryEnter() const { return m_cs.try_lock(); }
    std::recursive_mutex& Native() const { return m_cs; }
    // Threads blocked in Enter now. A thread that holds the section for long turns and
    // takes it again at once lets them in first: the mutex is not fair, and a woken
    // waiter would find it taken again every time.
    int Waiting() const { return m_waiting.load(std::memory_order_relaxed); }

private:
    mutable std::recursive_mutex m_cs;
    mutable std::atomic<int> m_waiting{0};
};

// A null section locks nothing (the plain links have none).
class CKxLock
{
public:
    explicit CKxLock(const CKxCriticalSection* cs) : m_cs(cs)
    {
        if (m_cs)
            m_cs->Enter();
    }
    explicit CKxLock(const CKxCriticalSection& cs) : m_cs(&cs) { m_cs->Enter(); }
    ~CKxLock()
    {
        if (m_cs)
            m_cs->Leave();
    }
    CKxLock(const CKxLock&) = delete;
    CKxLock& operator=(const CKxLock&) = delete;

private:
    const CKxCriticalSection* m_cs;
};

// Auto-reset and unsignalled unless created otherwise.
class CKxEvent
{
public:
    CKxEvent() { Create(0, 0, nullptr); }
    ~CKxEvent() = default;
    CKxEvent(const CKxEvent&) = delete;
    CKxEvent& operator=(const CKxEvent&) = delete;

    // The name is accepted for the callers' sake; events are never shared between processes.
    int Create(int manualReset, int initialState, const char* name);
    int Set() const { return m_event && m_event->Set() ? 1 : 0; }
    int Reset() const { return m_event && m_event->Reset() ? 1 : 0; }
    // 1 when signalled within timeoutMs (negative waits for ever), else 0.
    int Wait(long long timeoutMs) const { return m_event && m_event->Wait(timeoutMs) ? 1 : 0; }
    plat::Event* Get() const { return m_event.get(); }
    operator plat::Event*() const { return m_event.get(); }

private:
    std::unique_ptr<plat::Event> m_event;
};
