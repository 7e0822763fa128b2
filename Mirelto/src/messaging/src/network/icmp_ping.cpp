/*
 * Passes a ping on to the network library, with the timeout taken as milliseconds.
 */
#include "messaging/icmp_ping.h"

#include <chrono>

#include "net/ping.h"

namespace QVR {

HRESULT CIcmpPing::PingHost() {
    return S_OK;
}

HRESULT CIcmpPing::Ping(const std::string& address, DWORD timeout) {
    return tessaly::net::ping(address, std::chrono::milliseconds(timeout));
}

} // namespace QVR
