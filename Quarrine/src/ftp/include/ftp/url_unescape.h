// Decoding of the URL-encoded account names and passwords of the application document.
#pragma once

#include <string>
#include <string_view>

namespace tessaly::ftp {

// Every "%" followed by two hexadecimal digits becomes the byte they encode; everything else, a "%" without
// two digits after it included, is kept as it stands.
std::string UrlUnescape(std::string_view text);

} // namespace tessaly::ftp
