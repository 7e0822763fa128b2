// Whether a TCP port of this PC is free for a listener.
#pragma once

#include <cstdint>

namespace tessaly::net {

// Binds an IPv4 stream socket to every local address and the port, with SO_REUSEADDR (so a port that only
// connections in TIME_WAIT hold is free, and only a listener makes it taken), and closes it again. False
// when the bind fails. Throws std::system_error when no socket can be made.
bool canListenOnTcpPort(std::uint16_t port);

} // namespace tessaly::net
