/*
 * Wraps the system's resolver and address conversion calls for IPv4, giving strings and optionals
 * instead of C buffers and error codes. The functions share no state and can be called in any
 * order. A failure comes back as an empty string or nullopt, so the cause of it is not passed on.
 */
#include "net/host_lookup.h"

#include <algorithm>
#include <climits>
#include <memory>

#include <arpa/inet.h>
#include <netdb.h>
#include <unistd.h>

namespace tessaly::net {

std::optional<in_addr> parseIPv4(std::string_view text) {
    // inet_pton takes exactly the dotted-quad form: four decimal parts, no leading zeros, nothing else.
    if (text.size() > 15)
        return std::nullopt;
    // inet_pton needs a terminated string, which a string_view does not promise.
    const std::string copy(text);
    in_addr address{};
    if (inet_pton(AF_INET, copy.c_str(), &address) != 1)
        return std::nullopt;
    return address;
}

std::string formatIPv4(in_addr address) {
    std::string text(INET_ADDRSTRLEN, '\0');
    if (inet_ntop(AF_INET, &address, text.data(), static_cast<socklen_t>(text.size())) == nullptr)
        return {};
    text.resize(text.find('\0'));
    return text;
}

std::string hostName() {
    std::string name(HOST_NAME_MAX + 1, '\0');
    if (gethostname(name.data(), name.size()) != 0)
        return {};
    name.resize(name.find('\0'));
    return name;
}

std::optional<HostEntry> lookupHost(const std::string& name) {
    if (name.empty())
        return std::nullopt;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    // With one socket type named, the resolver does not repeat an address for stream, datagram and
    // raw sockets.
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_CANONNAME;
    addrinfo* found = nullptr;
    if (getaddrinfo(name.c_str(), nullptr, &hints, &found) != 0)
        return std::nullopt;
    std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> list(found, &freeaddrinfo);
    HostEntry entry;
    if (found->ai_canonname != nullptr)
        entry.canonicalName = found->ai_canonname;
    // The hints allow only AF_INET, so the cast to sockaddr_in holds. The resolver's order is kept
    // and repeated addresses are dropped.
    for (const addrinfo* i = found; i != nullptr; i = i->ai_next) {
        const in_addr address = reinterpret_cast<const sockaddr_in*>(i->ai_addr)->sin_addr;
        if (std::none_of(entry.addresses.begin(), entry.addresses.end(),
                         [&](const in_addr& a) { return a.s_addr == address.s_addr; }))
            entry.addresses.push_back(address);
    }
    if (entry.canonicalName.empty())
        entry.canonicalName = name;
    return entry;
}

std::string reverseLookup(in_addr address) {
    sockaddr_in socketAddress{};
    socketAddress.sin_family = AF_INET;
    socketAddress.sin_addr = address;
    // NI_NAMEREQD makes an address without a name fail; otherwise its digits would come back as
    // the host.
    std::string host(NI_MAXHOST, '\0');
    if (getnameinfo(reinterpret_cast<const sockaddr*>(&socketAddress), sizeof socketAddress, host.data(),
                    host.size(), nullptr, 0, NI_NAMEREQD) != 0)
        return {};
    host.resize(host.find('\0'));
    return host;
}

} // namespace tessaly::net
