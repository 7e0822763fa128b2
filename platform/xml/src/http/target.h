// Where an absolute http or https URL sends its request.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tessaly::xml::http {

struct Target {
    bool secure = false;
    std::string host; // an IPv6 literal without its brackets
    std::uint16_t port = 0;
    std::string path; // with its query, without the fragment; "/" at least
};

// Throws net::http::HttpError: InvalidUrl for a URL that is not absolute or names credentials or a bad
// port, UnrecognizedScheme for a scheme other than http and https.
Target parseTarget(std::string_view url);

} // namespace tessaly::xml::http
