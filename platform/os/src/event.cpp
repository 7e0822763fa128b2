/*
 * Implements a waitable flag that is held twice: set_, guarded by mutex_, is the truth, and the
 * counter of an eventfd mirrors it so that poll can sleep on it. Waiting alternates between trying
 * to take the flag and polling the descriptor.
 */
#include "os/event.h"

#include <cerrno>
#include <chrono>
#include <cstdint>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include "os/error.h"

namespace tessaly::os {

Event::Event(Reset reset, bool initiallySet) : mode_(reset), fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (!fd_)
        throwErrno(errno, "eventfd");
    if (initiallySet)
        set();
}

void Event::set() {
    std::lock_guard lock(mutex_);
    if (set_)
        return;
    // The early return above keeps the counter at 0 or 1, so one read in clearLocked empties it.
    set_ = true;
    const std::uint64_t one = 1;
    while (::write(fd_.get(), &one, sizeof one) < 0 && errno == EINTR) {
    }
}

// The caller must hold mutex_, or set_ and the counter could drift apart.
void Event::clearLocked() {
    set_ = false;
    std::uint64_t value = 0;
    while (::read(fd_.get(), &value, sizeof value) < 0 && errno == EINTR) {
    }
}

void Event::reset() {
    std::lock_guard lock(mutex_);
    if (set_)
        clearLocked();
}

bool Event::tryAcquire() {
    std::lock_guard lock(mutex_);
    if (!set_)
        return false;
    if (mode_ == Reset::Auto)
        clearLocked();
    return true;
}

WaitResult Event::wait(Timeout timeout) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + timeout;
    while (true) {
        if (tryAcquire())
            return WaitResult::Signaled;
        int ms = -1;
        if (timeout != kInfinite) {
            // Rounding up turns 0.3 ms left into 1 ms; rounding down would give poll 0 and make
            // this loop spin.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0)
                return WaitResult::TimedOut;
            ms = static_cast<int>(left.count());
        }
        pollfd pfd{fd_.get(), POLLIN, 0};
        // A wake-up proves nothing by itself: another thread may take an auto-reset event first,
        // so the loop tries again.
        if (::poll(&pfd, 1, ms) < 0 && errno != EINTR)
            throwErrno(errno, "poll");
    }
}

} // namespace tessaly::os
