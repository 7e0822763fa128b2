/*
 * Reads a resource identifier from text as a number from 1 to 65535, with or without a leading
 * '#', or else as a name folded to ASCII upper case.
 */
#include "os/resource_id.h"

#include <algorithm>
#include <charconv>

namespace tessaly::os {

ResourceId::ResourceId(std::string_view text) {
    std::string_view digits = text.starts_with('#') ? text.substr(1) : text;
    unsigned value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // The whole text must be digits: "#23" is number 23, but "0", "70000" and "12a" become names.
    if (!digits.empty() && error == std::errc() && end == digits.data() + digits.size() && value > 0 &&
        value <= 0xFFFF) {
        number_ = static_cast<WORD>(value);
        return;
    }
    name_.assign(text);
    std::ranges::transform(name_, name_.begin(),
                           [](char c) { return c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c; });
}

std::string ResourceId::text() const {
    return isNumber() ? std::to_string(number_) : name_;
}

} // namespace tessaly::os
