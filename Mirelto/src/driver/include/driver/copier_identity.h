// The identity text of a copier: what a copier element's id holds and what validation compares it with.
#pragma once

#include <string>
#include <string_view>

#include "XBSDKDiscovery.h"

namespace QVR {

// Whether a serial number tells copiers apart: not empty, and not made of one of "0123456789XY" alone
// (compared without regard to case), so 0000000 and yyyy are refused while 00000001 and AAAA are taken.
bool IsSerialUsable(std::string_view serial);

// The identity of the device a record describes at an address, for the identity kind: "IP" the address,
// "MAC" the record's MAC address, any other kind the serial number followed by the model when the serial
// is usable, else the MAC address (kinds compared without regard to case). Spaces, tabs and line feeds are
// removed and the rest is form-encoded.
std::string MakeCopierId(const ValidationRecord& record, std::string_view address, std::string_view kind);
// The same for the kind of this process: casperon.config's copier/id, "SN" without one, read once.
std::string MakeCopierId(const ValidationRecord& record, std::string_view address);

} // namespace QVR
