/*
 * Writes percent signs and apostrophes as %25 and %27 first, then URL-escapes the result as a
 * segment; decoding is a single URL unescape pass.
 */
#include "framework/stored_text.h"

#include "os/url_escape.h"

namespace QVR {

std::string EncodeStoredText(std::string_view text) {
    std::string doubled;
    doubled.reserve(text.size());
    for (const char c : text) {
        if (c == '%')
            doubled += "%25";
        else if (c == '\'')
            doubled += "%27";
        else
            doubled += c;
    }
    return tessaly::os::urlEscapeSegment(doubled);
}

std::string DecodeStoredText(std::string_view stored) {
    return tessaly::os::urlUnescape(stored);
}

} // namespace QVR
