/*
 * Splits a URL into host, port and path, and strips user information from one for display. Both
 * functions search for the authority between "://" and the first slash, question mark or hash.
 */
#include "messaging/http_request.h"

namespace QVR {

namespace {

// 1 to 65535 written in decimal digits, else 0.
int portNumber(std::string_view text) {
    // Five digits reach at most 99999, so the sum cannot overflow; "70000" is then rejected by the
    // range check.
    if (text.empty() || text.size() > 5)
        return 0;
    int value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return 0;
        value = value * 10 + (c - '0');
    }
    return value <= 65535 ? value : 0;
}

} // namespace

std::optional<CHttpRequest::UrlParts> CHttpRequest::SplitUrl(std::string_view url) {
    const auto scheme = url.find("://");
    if (scheme == std::string_view::npos)
        return std::nullopt;
    const std::string_view rest = url.substr(scheme + 3);
    const auto authorityEnd = rest.find_first_of("/?#");
    std::string_view authority = rest.substr(0, authorityEnd);
    // The last at sign counts, so "a@b@host" names host.
    if (const auto at = authority.rfind('@'); at != std::string_view::npos)
        authority.remove_prefix(at + 1); // user information names no host

    std::string_view host = authority;
    std::optional<std::string_view> port;
    if (authority.starts_with('[')) {
        const auto close = authority.find(']');
        if (close == std::string_view::npos)
            return std::nullopt;
        // An IPv6 host loses its brackets: "[::1]:81" gives "::1" and port 81.
        host = authority.substr(1, close - 1);
        const std::string_view after = authority.substr(close + 1);
        if (!after.empty()) {
            if (!after.starts_with(':'))
                return std::nullopt;
            port = after.substr(1);
        }
    } else if (const auto colon = authority.find(':'); colon != std::string_view::npos) {
        host = authority.substr(0, colon);
        port = authority.substr(colon + 1);
    }
    UrlParts parts;
    // A port that is written but invalid fails the whole URL, so "h:" and "h:0" are both rejected.
    if (host.empty() || (port && (parts.port = portNumber(*port)) == 0))
        return std::nullopt;
    parts.host = std::string(host);
    std::string_view path =
        authorityEnd == std::string_view::npos ? std::string_view() : rest.substr(authorityEnd);
    path = path.substr(0, path.find('#'));
    parts.path = path.starts_with('/') ? std::string(path) : "/" + std::string(path);
    return parts;
}

std::string CHttpRequest::WithoutUserInfo(std::string_view url) {
    const auto scheme = url.find("://");
    if (scheme == std::string_view::npos)
        return std::string(url);
    const std::size_t begin = scheme + 3;
    // If no delimiter follows, the count wraps to a huge value and substr takes the rest.
    const std::string_view authority = url.substr(begin, url.find_first_of("/?#", begin) - begin);
    const auto at = authority.rfind('@');
    return at == std::string_view::npos
               ? std::string(url)
               : std::string(url.substr(0, begin)) + std::string(url.substr(begin + at + 1));
}

} // namespace QVR
