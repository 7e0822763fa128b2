// POSIX socket helpers of the engine: IPv4 addresses, listening, bounded waits.
#pragma once

#include <string>

#include "ftp/fd.h"

namespace tessaly::ftp {

std::string PeerAddress(int fd);
std::string LocalAddress(int fd);
int LocalPort(int fd);
void SetNonBlocking(int fd);

// A TCP listener on a dotted IPv4 address; errnoOut receives the failure.
Fd ListenTcp(const std::string& address, int port, int backlog, int& errnoOut);
// A listener on the first free port of [minPort, maxPort], tried from a random start.
Fd ListenTcpInRange(const std::string& address, int minPort, int maxPort, int backlog, int& errnoOut);
// Starts a non-blocking connection; errnoOut is 0 or EINPROGRESS on success.
Fd ConnectTcp(const std::string& address, int port, int& errnoOut);

enum class WaitResult { Ready, TimedOut, Woken, Failed };
// Waits until fd reports one of events, the time-out passes or wakeFd (when valid) becomes readable.
WaitResult WaitFd(int fd, short events, int timeoutMs, int wakeFd);

} // namespace tessaly::ftp
