/*
 * Checks hosts and tokens character by character and assembles the URL from its parts. The
 * character tests are plain ASCII comparisons, so the process locale has no influence. buildUrl
 * does not check the host itself and relies on one that isHostText has accepted.
 */
#include "url_text.h"

#include <arpa/inet.h>

namespace tessaly::net::http::detail {

namespace {

bool isIPv6Literal(std::string_view host) {
    // inet_pton needs a terminated string, which a string_view does not promise.
    const std::string text(host);
    in6_addr address{};
    return inet_pton(AF_INET6, text.c_str(), &address) == 1;
}

bool isAlnum(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

} // namespace

bool isHostText(std::string_view host) {
    if (host.empty() || host.size() > 253)
        return false;
    // Tested before the loop, which would reject the colons of an address such as "::1".
    if (isIPv6Literal(host))
        return true;
    for (char c : host)
        if (!(isAlnum(c) || c == '.' || c == '-' || c == '_'))
            return false;
    return true;
}

bool isToken(std::string_view text) {
    if (text.empty())
        return false;
    for (char c : text)
        if (!(isAlnum(c) || std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos))
            return false;
    return true;
}

std::string lowerCase(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::string buildUrl(bool secure, const std::string& host, std::uint16_t port, const std::string& path) {
    std::string url = secure ? "https://" : "http://";
    url += isIPv6Literal(host) ? "[" + host + "]" : host;
    url += ":" + std::to_string(port);
    if (path.empty() || path.front() != '/')
        url.push_back('/');
    static constexpr char hex[] = "0123456789ABCDEF";
    // Unsigned, so a byte such as 0xE9 compares as above 0x7F and its shifted value is a valid
    // index into hex, giving "%E9".
    for (unsigned char c : path) {
        if (c <= 0x20 || c >= 0x7F || c == '#' || c == '"' || c == '<' || c == '>' || c == '\\' || c == '^' ||
            c == '`' || c == '{' || c == '|' || c == '}') {
            url.push_back('%');
            url.push_back(hex[c >> 4]);
            url.push_back(hex[c & 0xF]);
        } else {
            url.push_back(static_cast<char>(c));
        }
    }
    return url;
}

} // namespace tessaly::net::http::detail
