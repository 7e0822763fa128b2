#include "messaging/url_encode.h"

#include "framework/stored_text.h"

namespace QVR {

std::string UrlEncodeString(std::string_view text) {
    // The stored form's escaping is exactly this encoding.
    return EncodeStoredText(text);
}

} // namespace QVR
