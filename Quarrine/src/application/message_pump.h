// Waiting on the main thread while its messages and incoming calls are served.
#pragma once

#include "os/event.h"
#include "os/wait.h"

namespace quarrine {

// Waits for the event while the calling thread's queue is served; true when it was set, false when the
// time-out passed.
bool WaitWithMessagePump(tessaly::os::Event& event, tessaly::os::Timeout timeout);

} // namespace quarrine
