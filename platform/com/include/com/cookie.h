// The cookies of asynchronous operations: one counter for the whole process, whichever module asks.
#pragma once

namespace tessaly::com {

// A new cookie: positive, never 0, and unique in this process until the counter has gone round once.
long nextCookie() noexcept;

} // namespace tessaly::com
