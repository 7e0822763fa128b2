// The test's private session bus as the tests of local servers ask it about its clients.
#pragma once

#include <gio/gio.h>
#include <sys/types.h>

#include <string>

namespace tessaly::testing {

// Calls a method of the bus daemon itself; the reply, null when the call failed, is the caller's to unref.
GVariant* callBusDaemon(const char* method, GVariant* arguments, const GVariantType* reply);
// The process that owns the bus name; 0 when none does.
pid_t busNameOwner(const std::string& name);
// Whether the process has ended: gone, or a zombie its parent has not reaped yet.
bool processGone(pid_t pid);

} // namespace tessaly::testing
