// Qt is not built for ThreadSanitizer, so the order its event queue sets between the
// thread that posts an event and the thread that takes it is invisible to the tool: an
// event made on a worker and read on the user-interface thread looks like a race. The
// two ends say so here; outside ThreadSanitizer builds both are nothing.
#pragma once

#if defined(__SANITIZE_THREAD__)
#define OVRA_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define OVRA_THREAD_SANITIZER 1
#endif
#endif

#ifdef OVRA_THREAD_SANITIZER
extern "C" void __tsan_acquire(void* addr);
extern "C" void __tsan_release(void* addr);
#endif

namespace plat {

// Before posting event to another thread.
inline void EventPosted([[maybe_unused]] const void* event)
{
#ifdef OVRA_THREAD_SANITIZER
    __tsan_release(const_cast<void*>(event));
#endif
}

// Before the receiving thread reads an event that may come from another thread.
inline void EventTaken([[maybe_unused]] const void* event)
{
#ifdef OVRA_THREAD_SANITIZER
    __tsan_acquire(const_cast<void*>(event));
#endif
}

} // namespace plat
