// The text of the value a copier's agent answers a GetRequest with.
#pragma once

#include <string>

#include "net/snmp.h"

namespace pellwick {

// The value of the list's first binding as text: a MAC address as its printed octets; UTF-16 (after a byte
// order mark, or with zero bytes once a closing zero byte is dropped) decoded from all its bytes; anything
// else as its bytes without a closing zero byte.
std::string FormatValue(const SnmpVarBindList& list, bool macAddress);

} // namespace pellwick
