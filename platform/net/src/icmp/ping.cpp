/*
 * Sends one echo with a 64-byte payload and turns the outcome into an HRESULT. A malformed address
 * is rejected before a socket is opened, and an answer without data counts as a time-out.
 */
#include "net/ping.h"

#include <array>
#include <system_error>

#include "net/host_lookup.h"
#include "net/icmp_echo.h"

namespace tessaly::net {

HRESULT ping(std::string_view address, std::chrono::milliseconds timeout) {
    const auto parsed = parseIPv4(address);
    if (!parsed)
        return PING_E_INVALID_ADDRESS;
    std::array<std::uint8_t, 64> payload;
    payload.fill(0xAA);
    try {
        const EchoReply reply = sendEcho(*parsed, payload, timeout);
        return reply.answered && reply.dataSize != 0 ? S_OK : PING_E_TIMEOUT;
    } catch (const std::system_error&) {
        return PING_E_NO_SERVICE;
    }
}

} // namespace tessaly::net
