// Writing one token of a scan directory instruction.
#pragma once

#include <string>
#include <string_view>

namespace ulvenic {

// Puts the token key "=" value into the instruction: in place of the first token whose first bytes are key,
// and of that token only, or behind an "@" at the end when there is none. False, leaving the text as it is,
// when its token part is longer than the instruction's limit.
bool SetDirectoryToken(std::string_view key, std::string_view value, std::string& text);

} // namespace ulvenic
