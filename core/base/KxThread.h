// Worker-thread base with a cooperative stop. A thread is never killed: a stop that
// times out logs and reports failure, and the object must then be kept alive.
#pragma once

#include "platform/Event.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>

class CKxThread
{
public:
    CKxThread();
    virtual ~CKxThread();
    CKxThread(const CKxThread&) = delete;
    CKxThread& operator=(const CKxThread&) = delete;

    virtual int Start(int autoDelete = 0);
    virtual int Stop(int wait = 1);
    virtual int IsStopRequested() const;
    virtual int IsStopped() const;
    virtual uint32_t GetThreadId() const;
    // The manual-reset stop event; null while no thread runs. Bodies wait on it with their own events.
    virtual plat::Event* GetStopEvent() const;

    // How long Stop(1) waits for the body; 10000 ms unless a test shortens it.
    static void SetStopTimeoutForTest(int64_t ms);

protected:
    virtual unsigned ThreadProc() = 0;

private:
    static void ThreadProc_(CKxThread* self);
    void CloseHandles();

    std::unique_ptr<std::thread> m_thread;
    std::atomic<uint32_t> m_threadId{0};
    std::unique_ptr<plat::Event> m_stopEvent;
    std::unique_ptr<plat::Event> m_finished; // set by the body's thread as its last act
    std::atomic<int> m_autoDelete{0};
};
