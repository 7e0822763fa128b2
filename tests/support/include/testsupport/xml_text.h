// Text that tests write into XML documents of their own.
#pragma once

#include <string>
#include <string_view>

namespace tessaly::testing {

// The text as an attribute value or character data: "&", "<" and '"' as entities.
inline std::string xmlEscaped(std::string_view text) {
    std::string out;
    for (const char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '"':
            out += "&quot;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

} // namespace tessaly::testing
