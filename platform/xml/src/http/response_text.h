// The text of a reply body: decoded by its byte order mark, else by the charset its Content-Type names,
// else as UTF-8.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tessaly::xml::http {

// The body as UTF-8; bytes that do not decode become U+FFFD.
std::string responseText(std::string_view body, const std::optional<std::string>& contentType);

} // namespace tessaly::xml::http
