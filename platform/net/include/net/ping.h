// The ping helper of the copier drivers: whether an address text answers an ICMP echo, as the result
// codes the drivers report.
#pragma once

#include <chrono>
#include <string_view>

#include "com/hresult.h"

namespace tessaly::net {

constexpr HRESULT PING_E_INVALID_ADDRESS = hr(0x82150734);
constexpr HRESULT PING_E_NO_SERVICE = hr(0x82150735);
constexpr HRESULT PING_E_TIMEOUT = hr(0x82150737);

// S_OK when the address answered with data; PING_E_INVALID_ADDRESS for a text that is not a dotted
// IPv4 address (nothing is sent); PING_E_NO_SERVICE when no ICMP socket can be opened; PING_E_TIMEOUT
// when no reply came. The request carries 64 bytes of 0xAA.
HRESULT ping(std::string_view address, std::chrono::milliseconds timeout);

} // namespace tessaly::net
