// CIcmpPing: whether an address answers an ICMP echo, as the result codes the drivers report.
#pragma once

#include <string>

#include "com/hresult.h"
#include "com/types.h"

namespace QVR {

class CIcmpPing {
public:
    // Prepares the ping service: always S_OK here, the echo needs nothing loaded (so 0x82150731 to
    // 0x82150733 never occur).
    HRESULT PingHost();
    // S_OK when the address answered one echo of 64 bytes within the time-out; 0x82150734 for a text that is
    // no dotted IPv4 address (nothing is sent), 0x82150735 when no ICMP socket can be opened, 0x82150737
    // when no reply came. 0x82150736 (no reply buffer) never occurs.
    HRESULT Ping(const std::string& address, DWORD timeout);
};

} // namespace QVR
