// The body a page request hands to a page check: a VT_UNKNOWN VARIANT holding the response stream.
#pragma once

#include <optional>
#include <string>

#include "com/variant.h"

namespace pellwick {

// The whole stream from its start; none when the VARIANT holds no readable stream.
std::optional<std::string> ReadPageStream(const VARIANT& body);

} // namespace pellwick
