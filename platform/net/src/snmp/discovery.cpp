/*
 * Finds SNMP agents by sending one GetRequest over UDP to a list of IPv4 targets, and to the local
 * broadcast addresses if asked, then collecting the addresses that answer. Target strings are
 * expanded to numbers first, so a malformed one throws before a socket is opened. The same request
 * id goes to every target, and replies are read between sends and then in a poll loop until the
 * wait is over. The C-style entry point runs this with the process-wide options, which a mutex
 * guards, and turns exceptions into error codes and the result into CoTaskMem blocks.
 */
#include "net/snmp_discovery.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <random>
#include <set>
#include <stdexcept>
#include <system_error>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "ber.h"
#include "com/taskmem.h"
#include "library.h"
#include "net/host_lookup.h"
#include "net/snmp.h"

namespace tessaly::net::snmp {

namespace {

// This is sysDescr.0 of the standard MIB-2 system group.
const std::vector<std::uint32_t> sysDescr{1, 3, 6, 1, 2, 1, 1, 1, 0};

// Host order lets ranges be counted and masks be applied as plain integer arithmetic.
std::uint32_t parseAddress(const std::string& text) {
    in_addr address{};
    if (inet_pton(AF_INET, text.c_str(), &address) != 1)
        throw std::invalid_argument("not an IPv4 address: " + text);
    return ntohl(address.s_addr);
}

// Targets in host order, in the order given.
std::vector<std::uint32_t> expand(const std::vector<std::string>& targets) {
    std::vector<std::uint32_t> out;
    // The limit covers all targets together and is tested before anything is added. Testing last <
    // first first keeps the subtraction from wrapping. The 64-bit counter lets a range that ends
    // at the highest IPv4 address finish, where a 32-bit one would wrap to zero.
    auto add = [&out](std::uint64_t first, std::uint64_t last) {
        if (last < first || out.size() + (last - first + 1) > maxDiscoveryTargets)
            throw std::invalid_argument("more than " + std::to_string(maxDiscoveryTargets) +
                                        " discovery targets");
        for (std::uint64_t a = first; a <= last; ++a)
            out.push_back(static_cast<std::uint32_t>(a));
    };
    for (const auto& target : targets) {
        if (const auto dash = target.find('-'); dash != std::string::npos) {
            add(parseAddress(target.substr(0, dash)), parseAddress(target.substr(dash + 1)));
        } else if (const auto slash = target.find('/'); slash != std::string::npos) {
            const std::string bits = target.substr(slash + 1);
            // With at most two digits let through, std::stoi can neither fail nor overflow.
            if (bits.empty() || bits.size() > 2 ||
                bits.find_first_not_of("0123456789") != std::string::npos || std::stoi(bits) > 32)
                throw std::invalid_argument("not a prefix length: " + target);
            const int prefix = std::stoi(bits);
            // Shifting a 32-bit value by 32 is undefined, so prefix 0 gets its mask separately.
            // Prefix 24 gives FFFFFF00.
            const std::uint32_t mask = prefix == 0 ? 0 : ~std::uint32_t{0} << (32 - prefix);
            const std::uint64_t network = parseAddress(target.substr(0, slash)) & mask;
            const std::uint64_t broadcast = network | ~mask;
            // The network and broadcast addresses are left out: a /30 spans four addresses and
            // adds the middle two. A /31 or /32 has none to spare and keeps all of them.
            if (prefix >= 31)
                add(network, broadcast);
            else
                add(network + 1, broadcast - 1);
        } else {
            const std::uint32_t address = parseAddress(target);
            add(address, address);
        }
    }
    return out;
}

// When the interfaces cannot be listed the result is empty, and discovery goes on with the given
// targets alone.
std::vector<std::uint32_t> directedBroadcasts() {
    std::vector<std::uint32_t> out;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        return out;
    for (const ifaddrs* i = list; i != nullptr; i = i->ifa_next) {
        // IFF_BROADCAST has to be checked because on Linux ifa_broadaddr shares its storage with
        // the peer address of a point-to-point link.
        if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != AF_INET || !(i->ifa_flags & IFF_UP) ||
            (i->ifa_flags & IFF_LOOPBACK) || !(i->ifa_flags & IFF_BROADCAST) || i->ifa_broadaddr == nullptr)
            continue;
        out.push_back(ntohl(reinterpret_cast<const sockaddr_in*>(i->ifa_broadaddr)->sin_addr.s_addr));
    }
    freeifaddrs(list);
    return out;
}

// Owns the descriptor for one discovery run. Copying is disabled because two owners would close
// the same descriptor twice.
class Socket {
public:
    // Non-blocking mode is required by the drain loop in discover, which reads until recvfrom
    // fails.
    Socket() : fd_(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0)) {
        if (fd_ < 0)
            throw std::system_error(errno, std::generic_category(), "discovery socket");
        const int on = 1, buffer = 1 << 20;
        // Without SO_BROADCAST the system refuses to send to a broadcast address.
        setsockopt(fd_, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
        setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
    }
    ~Socket() { close(fd_); }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    int fd() const { return fd_; }

private:
    int fd_;
};

std::mutex optionsMutex;
DiscoveryOptions processOptions;

} // namespace

// Expands the target and throws the result away; a malformed or too large one shows up as
// std::invalid_argument.
void checkDiscoveryTarget(const std::string& target) {
    expand({target});
}

std::vector<std::string> discover(const DiscoveryOptions& options) {
    // Broadcast addresses are added after expand, so they do not count towards
    // maxDiscoveryTargets.
    std::vector<std::uint32_t> targets = expand(options.targets);
    if (options.broadcast)
        for (std::uint32_t address : directedBroadcasts())
            targets.push_back(address);

    std::random_device random;
    // Clearing the top bit keeps the id non-negative.
    const auto requestId = static_cast<std::int32_t>(random() & 0x7FFFFFFF);
    const auto packet = encodeGetRequest(options.community, requestId, sysDescr);
    Socket socket;

    std::vector<std::string> responders;
    std::set<std::uint32_t> seen;
    // Larger than any UDP payload, so a reply is not cut short.
    std::vector<std::uint8_t> datagram(65536);
    auto drain = [&] {
        for (;;) {
            sockaddr_in from{};
            socklen_t length = sizeof from;
            const ssize_t n = recvfrom(socket.fd(), datagram.data(), datagram.size(), 0,
                                       reinterpret_cast<sockaddr*>(&from), &length);
            if (n < 0)
                return;
            const std::uint32_t address = ntohl(from.sin_addr.s_addr);
            // The address is recorded only for a matching reply, so a stray datagram does not hide
            // a later real answer. The set also drops the second reply of an agent asked both
            // directly and by broadcast.
            if (isResponseTo(datagram.data(), static_cast<std::size_t>(n), options.community, requestId) &&
                seen.insert(address).second) {
                responders.push_back(formatIPv4(from.sin_addr));
            }
        }
    };

    // Set before the first send, so time spent sending counts against the wait.
    const auto deadline = std::chrono::steady_clock::now() + options.wait;
    for (std::uint32_t target : targets) {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(options.port);
        to.sin_addr.s_addr = htonl(target);
        // A target that cannot be reached (no route, no buffer) is skipped; the others are still asked.
        sendto(socket.fd(), packet.data(), packet.size(), 0, reinterpret_cast<const sockaddr*>(&to),
               sizeof to);
        // Reading between sends keeps early replies from filling the receive buffer while a long
        // list is still going out.
        drain();
    }
    for (;;) {
        // The time left is worked out anew on each turn, so replies or an interrupted poll do not
        // extend the wait. Less than a millisecond truncates to zero and ends the loop.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            break;
        pollfd readable{socket.fd(), POLLIN, 0};
        if (poll(&readable, 1, static_cast<int>(left.count())) > 0)
            drain();
    }
    return responders;
}

void setDiscoveryOptions(const DiscoveryOptions& options) {
    std::lock_guard lock(optionsMutex);
    processOptions = options;
}

// Returns a copy, so a run in progress is not affected by a later setDiscoveryOptions.
DiscoveryOptions discoveryOptions() {
    std::lock_guard lock(optionsMutex);
    return processOptions;
}

} // namespace tessaly::net::snmp

int DiscoverIPs(unsigned* count, char*** addresses) {
    using tessaly::net::snmp::setLastError;
    constexpr std::size_t addressBlock = 16; // a dotted IPv4 address and its terminator
    if (count == nullptr || addresses == nullptr) {
        setLastError(SNMP_LIB_BAD_ARGUMENT);
        return 0;
    }
    *count = 0;
    *addresses = nullptr;
    std::vector<std::string> found;
    try {
        // std::invalid_argument is itself a std::exception, so its handler has to come first to
        // keep its own error code.
        found = tessaly::net::snmp::discover(tessaly::net::snmp::discoveryOptions());
    } catch (const std::invalid_argument&) {
        setLastError(SNMP_LIB_BAD_ARGUMENT);
        return 0;
    } catch (const std::exception&) {
        setLastError(SNMP_LIB_SEND_FAILED);
        return 0;
    }
    // No responders is a success, with a count of zero and a null array.
    if (found.empty())
        return 1;
    auto** array = static_cast<char**>(CoTaskMemAlloc(found.size() * sizeof(char*)));
    if (array == nullptr) {
        setLastError(SNMP_LIB_NO_MEMORY);
        return 0;
    }
    for (std::size_t i = 0; i < found.size(); ++i) {
        array[i] = static_cast<char*>(CoTaskMemAlloc(addressBlock));
        if (array[i] == nullptr) {
            // Only the entries below i have been allocated. The outputs are not yet set, so the
            // caller still sees zero and null.
            for (std::size_t k = 0; k < i; ++k)
                CoTaskMemFree(array[k]);
            CoTaskMemFree(array);
            setLastError(SNMP_LIB_NO_MEMORY);
            return 0;
        }
        // The longest dotted address has 15 characters, so zeroing 16 bytes and copying at most 15
        // leaves a terminator.
        std::memset(array[i], 0, addressBlock);
        std::memcpy(array[i], found[i].data(), std::min(found[i].size(), addressBlock - 1));
    }
    *count = static_cast<unsigned>(found.size());
    *addresses = array;
    return 1;
}
