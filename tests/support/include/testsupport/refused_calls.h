// What the kernel refuses a thread, as a sandbox or a limit would: netlink sockets (a service sandbox that
// allows none), or new threads (the limit of the processes it may run).
#pragma once

#include <string>

namespace tessaly::testing {

enum class Refusal { NetlinkSockets, NewThreads };

// Has the kernel refuse that to the calling thread and the threads it starts from now on (EAFNOSUPPORT,
// EAGAIN). False, with the reason, when it cannot here.
bool refuse(Refusal what, std::string& reason);

} // namespace tessaly::testing
