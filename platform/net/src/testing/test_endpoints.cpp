/*
 * Turns the text of an environment variable into a list of checked endpoint redirections. The
 * parser cuts the text at ';', splits each entry at '=', then splits both halves at their last
 * ':'. The small checkers decide on the pieces, and an entry failing one of them is skipped while
 * the rest still count.
 */
#include "testing/test_endpoints.h"

#include <cctype>
#include <cstdlib>
#include <optional>
#include <string_view>

#include <arpa/inet.h>

namespace tessaly::net::detail {

namespace {

std::optional<std::uint16_t> port(std::string_view text) {
    // Five digits at most keep the value at or below 99999, so the sum below cannot overflow.
    if (text.empty() || text.size() > 5)
        return std::nullopt;
    unsigned value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value == 0 || value > 65535)
        return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

bool isLoopback(const std::string& address) {
    in_addr v4{};
    return inet_pton(AF_INET, address.c_str(), &v4) == 1 && (ntohl(v4.s_addr) >> 24) == 127;
}

bool isHostName(std::string_view text) {
    if (text.empty())
        return false;
    for (char c : text)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_'))
            return false;
    return true;
}

} // namespace

std::vector<TestEndpoint> testEndpoints(const char* variable) {
    std::vector<TestEndpoint> entries;
    const char* value = std::getenv(variable);
    if (value == nullptr)
        return entries;
    std::string_view rest(value);
    while (!rest.empty()) {
        const auto end = rest.find(';');
        const std::string_view entry = rest.substr(0, end);
        // The rest moves on before any check, so a skipped entry cannot stall the loop.
        rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
        const auto eq = entry.find('=');
        if (eq == std::string_view::npos)
            continue;
        const std::string_view from = entry.substr(0, eq), to = entry.substr(eq + 1);
        const auto fromColon = from.rfind(':'), toColon = to.rfind(':');
        if (fromColon == std::string_view::npos || toColon == std::string_view::npos)
            continue;
        const std::string host(from.substr(0, fromColon)), target(to.substr(0, toColon));
        const auto fromPort = port(from.substr(fromColon + 1)), toPort = port(to.substr(toColon + 1));
        // A colon left in the host, as in "a:b:80", is refused here.
        if (!isHostName(host) || !fromPort || !isLoopback(target) || !toPort)
            continue;
        entries.push_back({host, *fromPort, target, *toPort});
    }
    return entries;
}

} // namespace tessaly::net::detail
