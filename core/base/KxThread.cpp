#include "core/base/KxThread.h"

#include "core/base/KxException.h"
#include "core/base/KxLogger.h"
#include "platform/Clock.h"
#include "platform/Descriptors.h"

#include <cerrno>
#include <cstring>
#include <exception>

KX_BUILD_STAMP();

namespace {
std::atomic<int64_t> g_stopTimeoutMs{10000};
}

void CKxThread::SetStopTimeoutForTest(int64_t ms)
{
    g_stopTimeoutMs.store(ms > 0 ? ms : 10000);
}

CKxThread::CKxThread()
{
    CKxLogger::Log(4, KX_INFO, this, "CThread::CThread", "%s", "");
}

CKxThread::~CKxThread()
{
    if (!m_autoDelete.load()) {
        if (!CKxThread::Stop(1) && m_thread) {
            // The body still runs on this object; freeing it now would pull memory from
            // under a live thread, so wait for it whatever it costs.
            CKxLogger::Log(0, KX_ERROR, this, "CThread::~CThread", "thread id %08X still running, waiting", m_threadId.load());
            if (m_finished)
                m_finished->Wait(plat::kInfinite);
            if (m_thread->joinable())
                m_thread->join();
            CloseHandles();
        }
    } else if (m_thread && m_thread->joinable()) {
        // Deleted by its own thread: nothing to join.
        m_thread->detach();
    }
    CKxLogger::Log(4, KX_INFO, this, "CThread::~CThread", "%s", "");
}

int CKxThread::Start(int autoDelete)
{
    if (!Stop(1)) {
        CKxLogger::Log(0, KX_ERROR, this, "CKxThread::Start", "Stop failed");
        return 0;
    }
    m_autoDelete.store(autoDelete);
    auto stop = std::make_unique<plat::Event>(true, false);
    auto finished = std::make_unique<plat::Event>(true, false);
    // The new thread waits for "go" until Start is done with this object: an
    // auto-deleting body may free it as soon as it runs.
    struct Handshake
    {
        plat::Event started{true, false};
        plat::Event go{true, false};
        std::atomic<uint32_t> id{0};
        std::atomic<int> wakeErrno{0}; // the body's waits with a descriptor need one
    };
    auto hs = std::make_shared<Handshake>();
    if (!stop->IsValid() || !finished->IsValid() || !hs->started.IsValid() || !hs->go.IsValid())
        return 0;
    m_stopEvent = std::move(stop);
    m_finished = std::move(finished);
    m_threadId.store(0);
    try {
        m_thread = std::make_unique<std::thread>([this, hs] {
            const uint32_t id = plat::CurrentThreadId();
            m_threadId.store(id);
            hs->id.store(id);
            if (!plat::PrepareWakeFd())
                hs->wakeErrno.store(errno ? errno : EMFILE);
            hs->started.Set();
            hs->go.Wait(plat::kInfinite);
            if (hs->wakeErrno.load() == 0)
                ThreadProc_(this);
        });
    } catch (...) {
        m_thread.reset();
        m_stopEvent.reset();
        m_finished.reset();
        return 0;
    }
    hs->started.Wait(plat::kInfinite);
    if (const int e = hs->wakeErrno.load()) {
        // A body whose serial waits could never be woken by its stop must not run.
        CKxLogger::Log(0, KX_ERROR, this, "CKxThread::Start", "Can't make the thread's wake-up descriptor: %s (open files limit %lld)",
                       std::strerror(e), static_cast<long long>(plat::OpenFileLimit()));
        hs->go.Set();
        if (m_thread->joinable())
            m_thread->join();
        CloseHandles();
        return 0;
    }
    CKxLogger::Log(4, KX_INFO, this, "CThread::Create", "thread id %08X", hs->id.load());
    hs->go.Set();
    return 1;
}

int CKxThread::Stop(int wait)
{
    if (m_stopEvent)
        m_stopEvent->Set();
    if (!wait) {
        CKxLogger::Log(4, KX_INFO, this, "CThread::Stop", "thread id %08X", m_threadId.load());
        return 1;
    }
    if (m_thread && m_threadId.load() == plat::CurrentThreadId()) {
        CKxLogger::Log(0, KX_WARNING, this, "CThread::Stop", "thread stop with wait from itself (deadlock)");
        return 0;
    }
    if (m_thread) {
        CKxLogger::Log(4, KX_INFO, this, "CThread::Stop", "thread id %08X", m_threadId.load());
        if (!m_finished || !m_finished->Wait(g_stopTimeoutMs.load())) {
            // Never killed: the caller must keep this object alive while the body runs.
            CKxLogger::Log(0, KX_ERROR, this, "CKxThread::Stop", "WaitForSingleObject failed");
            return 0;
        }
        if (m_thread->joinable())
            m_thread->join();
    }
    CloseHandles();
    return 1;
}

void CKxThread::CloseHandles()
{
    m_thread.reset();
    m_stopEvent.reset();
    m_finished.reset();
}

int CKxThread::IsStopRequested() const
{
    return m_stopEvent && m_stopEvent->IsSet() ? 1 : 0;
}

int CKxThread::IsStopped() const { return m_thread ? 0 : 1; }
uint32_t CKxThread::GetThreadId() const { return m_threadId.load(); }

plat::Event* CKxThread::GetStopEvent() const { return m_stopEvent.get(); }

void CKxThread::ThreadProc_(CKxThread* self)
{
    const bool autoDelete = self->m_autoDelete.load() != 0;
    plat::Event* finished = self->m_finished.get();
    try {
        self->ThreadProc();
    } catch (...) {
        KxLogException(0, KX_ERROR, self, "CThread::ThreadProc_");
    }
    const void* address = self;
    if (autoDelete) {
        // The thread owns the object; a body that threw is deleted all the same.
        delete self;
        CKxLogger::Log(4, KX_INFO, address, "CThread::ThreadProc_", "%s", "");
        return;
    }
    CKxLogger::Log(4, KX_INFO, address, "CThread::ThreadProc_", "%s", "");
    finished->Set();
}
