// URL escaping of one path segment: the one set of characters that every reader and writer of stored texts
// and form values uses.
#pragma once

#include <string>
#include <string_view>

namespace tessaly::os {

// Every byte except the letters, the digits, "-", ".", "_", "~" and "%" becomes "%" and two upper-case hex
// digits. "%" is left alone: callers that need it kept write "%25" first.
std::string urlEscapeSegment(std::string_view text);

// Every "%" followed by two hex digits becomes that byte; anything else, "+" included, stays as it is.
std::string urlUnescape(std::string_view text);

} // namespace tessaly::os
