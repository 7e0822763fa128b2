// Outcomes of waiting on a kernel object, and the time-outs of such waits.
#pragma once

#include <chrono>

namespace tessaly::os {

using Timeout = std::chrono::milliseconds;
inline constexpr Timeout kInfinite{-1};

enum class WaitResult {
    Signaled,  // the object was set, or the mutex is now owned
    Abandoned, // the mutex is now owned, but its previous owner ended without releasing it
    TimedOut,
};

} // namespace tessaly::os
