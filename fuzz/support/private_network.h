// A network namespace of the process's own, with only its loopback interface up: what a target connects to
// or listens on there reaches no other program of the machine.
#pragma once

#include <string>

namespace tessaly::fuzz {

// Moves the calling process (before it starts any thread) into a new network namespace, inside a new user
// namespace when it is not root. False, with the reason in why, when the machine does not allow it.
bool enterPrivateNetwork(std::string& why);

} // namespace tessaly::fuzz
