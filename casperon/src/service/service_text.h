// Numbers in the texts of the service element.
#pragma once

#include <string_view>

#include "com/types.h"

namespace casperon {

// The leading decimal number of the text after white space, with an optional sign; 0 without digits.
LONG LeadingNumber(std::u16string_view text);

} // namespace casperon
