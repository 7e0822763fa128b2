/*
 * Speaks rtnetlink for the rest of the adapter code, in two ways over the same parsers. A dump
 * sends one request and blocks until the kernel's end marker, while a subscribed socket is read
 * one datagram at a time without blocking. Both walk the headers in a buffer and turn link and
 * IPv4 address messages into plain records. Replies are not matched by sequence number, so a dump
 * must be read to its end before the next request on the same socket.
 */
#include "netlink.h"

#include <cerrno>
#include <cstring>
#include <system_error>

#include <linux/if.h>
#include <linux/if_link.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tessaly::net::detail {

namespace {

LinkRecord parseLink(const nlmsghdr* header) {
    const auto* info = static_cast<const ifinfomsg*>(NLMSG_DATA(header));
    LinkRecord link;
    link.index = info->ifi_index;
    link.type = info->ifi_type;
    link.flags = info->ifi_flags;
    // The attributes follow the fixed header. RTA_OK checks each one against the bytes left, and
    // RTA_NEXT lowers that count as it advances.
    int length = static_cast<int>(IFLA_PAYLOAD(header));
    for (const rtattr* a = IFLA_RTA(info); RTA_OK(a, length); a = RTA_NEXT(a, length)) {
        const auto* data = static_cast<const unsigned char*>(RTA_DATA(a));
        const std::size_t size = RTA_PAYLOAD(a);
        switch (a->rta_type) {
        case IFLA_IFNAME:
            // The length is bounded by the payload, so a name without a terminating zero is not
            // read past its attribute.
            link.name.assign(reinterpret_cast<const char*>(data),
                             strnlen(reinterpret_cast<const char*>(data), size));
            break;
        case IFLA_ADDRESS:
            link.mac = formatMac(data, size);
            break;
        case IFLA_PARENT_DEV_NAME:
            link.hasParentDevice = true;
            break;
        // This attribute is itself a list of attributes, so it is walked with its own byte count,
        // leaving the outer one untouched.
        case IFLA_LINKINFO: {
            int nested = static_cast<int>(size);
            for (const rtattr* n = static_cast<const rtattr*>(RTA_DATA(a)); RTA_OK(n, nested);
                 n = RTA_NEXT(n, nested))
                if (n->rta_type == IFLA_INFO_KIND) {
                    const char* kind = static_cast<const char*>(RTA_DATA(n));
                    link.kind.assign(kind, strnlen(kind, RTA_PAYLOAD(n)));
                }
            break;
        }
        default:
            break;
        }
    }
    return link;
}

std::optional<AddressRecord> parseAddress(const nlmsghdr* header) {
    const auto* info = static_cast<const ifaddrmsg*>(NLMSG_DATA(header));
    if (info->ifa_family != AF_INET)
        return std::nullopt;
    AddressRecord record;
    record.index = static_cast<int>(info->ifa_index);
    record.prefixLength = info->ifa_prefixlen;
    // The header field has only 8 bits; the 32-bit flags attribute, when present, replaces it.
    std::uint32_t flags = info->ifa_flags;
    bool haveLocal = false;
    int length = static_cast<int>(IFA_PAYLOAD(header));
    for (const rtattr* a = IFA_RTA(info); RTA_OK(a, length); a = RTA_NEXT(a, length)) {
        if ((a->rta_type == IFA_LOCAL || (a->rta_type == IFA_ADDRESS && !haveLocal)) &&
            RTA_PAYLOAD(a) == sizeof(in_addr)) {
            std::memcpy(&record.address, RTA_DATA(a), sizeof(in_addr));
            haveLocal = haveLocal || a->rta_type == IFA_LOCAL;
        } else if (a->rta_type == IFA_FLAGS && RTA_PAYLOAD(a) == sizeof(std::uint32_t)) {
            std::memcpy(&flags, RTA_DATA(a), sizeof flags);
        }
    }
    // The kernel clears this flag on addresses with a limited lifetime, such as those from a DHCP
    // lease.
    record.permanent = (flags & IFA_F_PERMANENT) != 0;
    return record;
}

} // namespace

// Bytes 00 1a 2b become "00:1A:2B"; a length of 0 gives an empty text.
std::string formatMac(const unsigned char* bytes, std::size_t length) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string text;
    for (std::size_t i = 0; i < length; ++i) {
        if (i > 0)
            text.push_back(':');
        text.push_back(hex[bytes[i] >> 4]);
        text.push_back(hex[bytes[i] & 0xF]);
    }
    return text;
}

bool hasCarrier(unsigned flags) {
    // IFF_UP says that the interface is enabled, IFF_LOWER_UP that the layer below has a signal.
    // An enabled port without a cable has only the first.
    return (flags & IFF_UP) && (flags & IFF_LOWER_UP);
}

// With groups 0 the socket joins no multicast group and receives only answers to its own requests,
// which is what a dump needs.
Netlink::Netlink(unsigned groups) : fd_(socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE)) {
    if (fd_ < 0)
        throw std::system_error(errno, std::generic_category(), "rtnetlink socket");
    sockaddr_nl local{};
    local.nl_family = AF_NETLINK;
    local.nl_groups = groups;
    if (bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
        // Saved first because close may overwrite errno. The descriptor is closed here since the
        // destructor does not run when a constructor throws.
        const int error = errno;
        close(fd_);
        throw std::system_error(error, std::generic_category(), "rtnetlink bind");
    }
}

Netlink::~Netlink() {
    close(fd_);
}

void Netlink::request(std::uint16_t type, unsigned char family) {
    struct {
        nlmsghdr header;
        rtgenmsg body;
    } message{};
    message.header.nlmsg_len = NLMSG_LENGTH(sizeof(rtgenmsg));
    message.header.nlmsg_type = type;
    message.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    message.header.nlmsg_seq = sequence_++;
    message.body.rtgen_family = family;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (sendto(fd_, &message, message.header.nlmsg_len, 0, reinterpret_cast<sockaddr*>(&kernel),
               sizeof kernel) < 0)
        throw std::system_error(errno, std::generic_category(), "rtnetlink request");
}

// A dump may span several datagrams, each holding several messages, so reading goes on until
// NLMSG_DONE. An error message from the kernel ends it with an exception, and the records gathered
// so far are discarded.
std::vector<Netlink::Message> Netlink::readUntilDone() {
    std::vector<Message> all;
    std::vector<char> buffer(1 << 16);
    for (;;) {
        const ssize_t n = recv(fd_, buffer.data(), buffer.size(), 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throw std::system_error(errno, std::generic_category(), "rtnetlink read");
        }
        int length = static_cast<int>(n);
        for (auto* h = reinterpret_cast<nlmsghdr*>(buffer.data()); NLMSG_OK(h, length);
             h = NLMSG_NEXT(h, length)) {
            if (h->nlmsg_type == NLMSG_DONE)
                return all;
            if (h->nlmsg_type == NLMSG_ERROR)
                throw std::system_error(EIO, std::generic_category(), "rtnetlink dump");
            // Other message types are skipped. An address that is not IPv4 leaves an entry with
            // neither record set, which the dump methods filter out.
            if (h->nlmsg_type == RTM_NEWLINK)
                all.push_back({h->nlmsg_type, parseLink(h), std::nullopt});
            else if (h->nlmsg_type == RTM_NEWADDR)
                all.push_back({h->nlmsg_type, std::nullopt, parseAddress(h)});
        }
    }
}

std::vector<LinkRecord> Netlink::dumpLinks() {
    request(RTM_GETLINK, AF_UNSPEC);
    std::vector<LinkRecord> links;
    for (auto& message : readUntilDone())
        if (message.link)
            links.push_back(std::move(*message.link));
    return links;
}

std::vector<AddressRecord> Netlink::dumpAddresses() {
    request(RTM_GETADDR, AF_INET);
    std::vector<AddressRecord> addresses;
    for (auto& message : readUntilDone())
        if (message.address)
            addresses.push_back(*message.address);
    return addresses;
}

// Takes at most one datagram. An empty result covers both nothing waiting and a failed read, so
// the caller can simply go back to polling.
std::vector<Netlink::Message> Netlink::readMessages() {
    std::vector<Message> messages;
    std::vector<char> buffer(1 << 16);
    const ssize_t n = recv(fd_, buffer.data(), buffer.size(), MSG_DONTWAIT);
    if (n <= 0)
        return messages;
    int length = static_cast<int>(n);
    for (auto* h = reinterpret_cast<nlmsghdr*>(buffer.data()); NLMSG_OK(h, length);
         h = NLMSG_NEXT(h, length)) {
        switch (h->nlmsg_type) {
        case RTM_NEWLINK:
        case RTM_DELLINK:
            messages.push_back({h->nlmsg_type, parseLink(h), std::nullopt});
            break;
        case RTM_NEWADDR:
        case RTM_DELADDR:
            // Only IPv4 addresses are kept, so each message returned has either a link or an
            // address. The watcher relies on this when it reads the address without a check.
            if (auto address = parseAddress(h))
                messages.push_back({h->nlmsg_type, std::nullopt, address});
            break;
        default:
            break;
        }
    }
    return messages;
}

} // namespace tessaly::net::detail
