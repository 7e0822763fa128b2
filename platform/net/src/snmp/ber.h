// The two messages of address discovery in BER: a version 1 GetRequest, and the test that a datagram is
// the GetResponse to it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tessaly::net::snmp {

std::vector<std::uint8_t> encodeGetRequest(const std::string& community, std::int32_t requestId,
                                           const std::vector<std::uint32_t>& oid);
bool isResponseTo(const std::uint8_t* data, std::size_t length, const std::string& community,
                  std::int32_t requestId);

} // namespace tessaly::net::snmp
