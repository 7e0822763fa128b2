// The reachability test the page validators run before any HTTP traffic.
#pragma once

#include <string>

#include "com/hresult.h"

namespace pellwick {

// 0x8215110A for a text that is no dotted IPv4 address (the limited broadcast address and host names
// included), nothing sent; else the ping's answer within protocols/ping/timeout (S_OK: the copier
// answered).
HRESULT PingCopier(const std::string& address);

} // namespace pellwick
