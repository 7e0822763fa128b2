/*
 * Numbers are parsed with strtoll and clamped to the range of LONG, so 3000000000 reads as
 * 2147483647 instead of wrapping to a negative value.
 */
#include "service/service_text.h"

#include <cstdlib>
#include <limits>

#include "com/bstr.h"

namespace casperon {

LONG LeadingNumber(std::u16string_view text) {
    const std::string narrow = tessaly::com::toUtf8(text);
    const long long value = std::strtoll(narrow.c_str(), nullptr, 10);
    if (value > std::numeric_limits<LONG>::max())
        return std::numeric_limits<LONG>::max();
    if (value < std::numeric_limits<LONG>::min())
        return std::numeric_limits<LONG>::min();
    return static_cast<LONG>(value);
}

} // namespace casperon
