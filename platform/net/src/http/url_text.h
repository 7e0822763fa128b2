// The texts a request is built from, checked so that outside input never changes what the URL or the
// request line means.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tessaly::net::http::detail {

// A host name (letters, digits, '.', '-', '_') or an IPv4 or IPv6 address literal.
bool isHostText(std::string_view host);
// An HTTP token: a verb or a header name.
bool isToken(std::string_view text);
std::string lowerCase(std::string_view text);
// scheme://host:port/path, the path percent-encoding bytes that cannot stand in a request line.
std::string buildUrl(bool secure, const std::string& host, std::uint16_t port, const std::string& path);

} // namespace tessaly::net::http::detail
