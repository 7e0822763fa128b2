// The keywords of a profile element's profiletype and opcode attributes. Texts are compared exactly, from the
// last keyword to the first; an unknown or absent keyword reads as 0.
#pragma once

#include <string_view>

#include "XBSDKLib.h"

namespace ulvenic {

QvrProfileType ProfileTypeFromKeyword(std::string_view text);
// "UNKNOWN", "DESKTOP", "EMAIL" or "FTP"; empty for another value.
std::string_view ProfileTypeKeyword(QvrProfileType type);
QvrProfileOpcode OpcodeFromKeyword(std::string_view text);
// "NOOP", "ADD", "UPDATE" or "DELETE"; empty for another value.
std::string_view OpcodeKeyword(QvrProfileOpcode opcode);

} // namespace ulvenic
