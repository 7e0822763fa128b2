// The texts of the copier status values, as the copier's status element stores them.
#pragma once

#include <string>
#include <string_view>

#include "XBSDKLib.h"

namespace QVR {

// "ONLINE", "OFFLINE", "COMM_ERROR", "UNKNOWN"; empty for any other value.
std::string StatusToText(LONG status);
// The value of a text, compared exactly; any other text gives qvrCopierStatusUnknown.
QvrCopierStatus StatusFromText(std::string_view text);

} // namespace QVR
