/*
 * Waits through the calling thread's own message queue; any result other than a time-out is
 * reported as true.
 */
#include "application/message_pump.h"

#include "os/message_queue.h"

namespace quarrine {

bool WaitWithMessagePump(tessaly::os::Event& event, tessaly::os::Timeout timeout) {
    return tessaly::os::MessageQueue::current().waitServing(event, timeout) !=
           tessaly::os::WaitResult::TimedOut;
}

} // namespace quarrine
