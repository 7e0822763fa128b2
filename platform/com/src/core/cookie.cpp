/*
 * Hands out positive cookies, distinct across threads until LONG_MAX wraps to 1, so 0 never comes
 * back as one.
 */
#include "com/cookie.h"

#include <atomic>
#include <climits>

namespace tessaly::com {

long nextCookie() noexcept {
    static std::atomic<long> last{0};
    long current = last.load(std::memory_order_relaxed);
    long next = 0;
    do {
        next = current == LONG_MAX ? 1 : current + 1;
    } while (!last.compare_exchange_weak(current, next, std::memory_order_relaxed));
    return next;
}

} // namespace tessaly::com
