/*
 * Splits an absolute URL into what a connection and a request line need. parseTarget goes from
 * left to right: the scheme sets secure and the default port, the authority gives the host and
 * perhaps a port that replaces the default, and what follows becomes the path. A part that does
 * not fit throws HttpError, so a Target that is returned has a host, a port and a path.
 */
#include "target.h"

#include <cctype>

#include "net/http_errors.h"

namespace tessaly::xml::http {

namespace {

using tessaly::net::http::HttpError;
namespace error = tessaly::net::http::error;

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

std::uint16_t portOf(std::string_view text) {
    unsigned value = 0;
    for (char c : text) {
        // The limit is tested after each digit, so value stays far below overflow: 65536 throws at
        // its last digit, however many follow.
        if (c < '0' || c > '9' || (value = value * 10 + static_cast<unsigned>(c - '0')) > 65535) {
            throw HttpError(error::InvalidUrl, "the URL's port is not a number from 1 to 65535");
        }
    }
    if (text.empty() || value == 0) {
        throw HttpError(error::InvalidUrl, "the URL's port is not a number from 1 to 65535");
    }
    return static_cast<std::uint16_t>(value);
}

} // namespace

Target parseTarget(std::string_view url) {
    const auto schemeEnd = url.find("://");
    if (schemeEnd == std::string_view::npos) {
        throw HttpError(error::InvalidUrl, "the URL is not an absolute http or https URL");
    }
    Target target;
    const std::string_view scheme = url.substr(0, schemeEnd);
    if (equalsIgnoringCase(scheme, "https")) {
        target.secure = true;
        target.port = 443;
    } else if (equalsIgnoringCase(scheme, "http")) {
        target.port = 80;
    } else {
        throw HttpError(error::UnrecognizedScheme, "the URL's scheme is neither http nor https");
    }
    const std::string_view rest = url.substr(schemeEnd + 3);
    const auto authorityEnd = rest.find_first_of("/?#");
    const std::string_view authority = rest.substr(0, authorityEnd);
    if (authority.find('@') != std::string_view::npos) {
        throw HttpError(error::InvalidUrl, "the URL names credentials; give them to open");
    }
    std::string_view host = authority;
    // An IPv6 address has colons of its own, so the port is sought after the bracket. For
    // [::1]:8080 close is 4, the host is ::1 and the port text starts at 6.
    if (authority.starts_with('[')) {
        const auto close = authority.find(']');
        if (close == std::string_view::npos ||
            (close + 1 < authority.size() && authority[close + 1] != ':')) {
            throw HttpError(error::InvalidUrl, "the URL's bracketed address is malformed");
        }
        host = authority.substr(1, close - 1);
        if (close + 1 < authority.size()) {
            target.port = portOf(authority.substr(close + 2));
        }
    } else if (const auto colon = authority.rfind(':'); colon != std::string_view::npos) {
        host = authority.substr(0, colon);
        target.port = portOf(authority.substr(colon + 1));
    }
    if (host.empty()) {
        throw HttpError(error::InvalidUrl, "the URL names no host");
    }
    target.host = std::string(host);
    std::string_view path =
        authorityEnd == std::string_view::npos ? std::string_view() : rest.substr(authorityEnd);
    // Without a fragment find gives npos and substr keeps the whole path.
    path = path.substr(0, path.find('#'));
    target.path = path.starts_with('/') ? std::string(path) : "/" + std::string(path);
    return target;
}

} // namespace tessaly::xml::http
