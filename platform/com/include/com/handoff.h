// Hand-offs between threads through GLib (a source attached to another thread's context, a job invoked
// there) and through other processes: GLib's locks are futexes the thread sanitizer does not see, so under it
// the side that hands data over marks a stable address of the hand-off (the job, the source) and the side
// that takes it marks the same address, which orders what the one did before with what the other does
// after. Also a lock the sanitizer does not see taken. Without the thread sanitizer these are nothing.
#pragma once

#include <cstdint>

#include "com/sanitizers.h"

#ifdef TESSALY_THREAD_SANITIZER
#include <sanitizer/tsan_interface.h>
#endif

namespace tessaly::com {

// Before handing what at names to another thread.
inline void handOff([[maybe_unused]] const void* at) {
#ifdef TESSALY_THREAD_SANITIZER
    __tsan_release(const_cast<void*>(at));
#endif
}

// On the thread that takes what at names, before it uses it.
inline void takeOver([[maybe_unused]] const void* at) {
#ifdef TESSALY_THREAD_SANITIZER
    __tsan_acquire(const_cast<void*>(at));
#endif
}

// Around a timed lock of mutex that the sanitizer does not see (pthread_mutex_clocklock, which it does not
// intercept): before it, and after it with whether it was taken, so that the unlock it sees is of a held
// mutex.
inline void lockingUnseen([[maybe_unused]] void* mutex) {
#ifdef TESSALY_THREAD_SANITIZER
    __tsan_mutex_pre_lock(mutex, __tsan_mutex_try_lock);
#endif
}
inline void lockedUnseen([[maybe_unused]] void* mutex, [[maybe_unused]] bool taken) {
#ifdef TESSALY_THREAD_SANITIZER
    __tsan_mutex_post_lock(mutex, taken ? __tsan_mutex_try_lock : __tsan_mutex_try_lock_failed, 0);
#endif
}

// The address that stands for a chain of calls (their causality) as it goes through other processes: a call
// served for the chain hands over to the thread whose call of the chain is answered next. Chains may share an
// address, which only orders more than is needed.
inline const void* chainPoint([[maybe_unused]] std::uint64_t causality) {
#ifdef TESSALY_THREAD_SANITIZER
    static std::uint64_t points[1024];
    return &points[(causality >> 1) % 1024];
#else
    return nullptr;
#endif
}

} // namespace tessaly::com
