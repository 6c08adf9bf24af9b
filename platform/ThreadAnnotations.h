#pragma once

// Tells ThreadSanitizer about an ordering between threads that it cannot see
// because it comes from code built without it (Qt's event queue and its
// mutexes, inside the Qt libraries). ReleaseTo(p) on one thread, then
// AcquireFrom(p) on another: what the first did before is ordered before what
// the second does after. Nothing in builds without ThreadSanitizer.

#if defined(__SANITIZE_THREAD__)
#define NORVANE_TSAN_ANNOTATIONS 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define NORVANE_TSAN_ANNOTATIONS 1
#endif
#endif

#if defined(NORVANE_TSAN_ANNOTATIONS)
#include <sanitizer/tsan_interface.h>
#endif

namespace platform {

inline void ReleaseTo(const void* address)
{
#if defined(NORVANE_TSAN_ANNOTATIONS)
    __tsan_release(const_cast<void*>(address));
#else
    (void)address;
#endif
}

inline void AcquireFrom(const void* address)
{
#if defined(NORVANE_TSAN_ANNOTATIONS)
    __tsan_acquire(const_cast<void*>(address));
#else
    (void)address;
#endif
}

}  // namespace platform
