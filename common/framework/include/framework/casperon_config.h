// casperon.config: the settings file beside the running program, one value per element path below its root.
#pragma once

#include <string>
#include <string_view>

#include "com/types.h"

namespace QVR {

inline constexpr std::string_view casperonConfigName = "casperon.config";

// value := defaultValue; when the file loads and the key (an XPath below the root element) selects a node,
// value := its text (also an empty one) and the answer is true. An invalid key throws tessaly::xml::Error.
bool ReadCasperonConfigValue(std::string_view key, std::string& value, std::string_view defaultValue);
// The same, the text read as atol reads it (leading blanks, a sign, digits up to the first other character;
// no digits give 0, values beyond 32 bits are clamped).
bool ReadCasperonConfigInt(std::string_view key, LONG& value, LONG defaultValue);

// The time-out keys, in milliseconds.
enum class CasperonTimeOut {
    Http,          // protocols/http/timeout, default 5000
    Winsock,       // protocols/winsock/timeout, default 5000
    Ping,          // protocols/ping/timeout, default 2000
    ValQuery,      // protocols/snmp/valquerytimeout, default 5000
    DiscoveryWait, // protocols/discoverywait/timeout, default 1000
};
// The key's value read as ReadCasperonConfigInt reads it; a missing key, an empty text, one that is not a
// number and a value not above 0 give the key's default. Bounds of a caller are the caller's to check.
LONG ReadCasperonTimeOut(CasperonTimeOut key);

} // namespace QVR
