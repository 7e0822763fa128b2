// Text that cannot enter a document or an expression as it stands.
#pragma once

#include <string>
#include <string_view>

#include "xml/error.h"

namespace tessaly::xml::detail {

// A NUL would silently cut the text short wherever libxml2 reads it as a C string.
inline void refuseNul(std::string_view text, Errc code, const char* what) {
    if (text.find('\0') != text.npos) {
        throw Error(code, std::string(what) + " holds a NUL character");
    }
}

} // namespace tessaly::xml::detail
