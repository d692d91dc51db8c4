#pragma once
// How long a test waits. A wait for something that must happen is an upper bound a
// passing run never reaches, so it is sized for a machine running the whole suite at
// -j nproc under a sanitizer beside other builds, never for a quiet desk. A wait for
// something that must not happen stays short: it is the test's own duration.

namespace kit {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr int kSanitizerSlowdown = 3;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
inline constexpr int kSanitizerSlowdown = 3;
#else
inline constexpr int kSanitizerSlowdown = 1;
#endif
#else
inline constexpr int kSanitizerSlowdown = 1;
#endif

// "Eventually": a line answers, a thread finishes, an event arrives.
inline constexpr int kEventuallyMs = 30000 * kSanitizerSlowdown;

} // namespace kit
