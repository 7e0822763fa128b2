// Link up/down and IPv4 address changes, watched over rtnetlink and delivered to a GLib main context.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <thread>

#include <glib.h>
#include <netinet/in.h>

#include "net/adapters.h"

namespace tessaly::net {

namespace detail {
class Netlink;
}

struct LinkEvent {
    int index = 0;
    std::string name;
    std::string mac;
    MediaState media = MediaState::Disconnected;
};

struct AddressEvent {
    int index = 0;
    in_addr address{};
    int prefixLength = 0;
    bool added = true; // false when the address was removed
};

class LinkEvents {
public:
    virtual ~LinkEvents() = default;
    virtual void onLinkChange(const LinkEvent& event) = 0;
    virtual void onAddressChange(const AddressEvent& event) = 0;
};

// Watches the network namespace of the thread that creates it. Each event is handed to the main context
// given (nullptr: the global default context) and runs on the thread that iterates that context, one at
// a time, in the order of the kernel's notifications. A link event is delivered when an interface's media
// state changes (and for an interface that appears); loopback is left out.
class LinkWatcher {
public:
    // Throws std::system_error when rtnetlink cannot be used.
    LinkWatcher(LinkEvents& sink, GMainContext* context);
    // No event reaches the sink after the destructor returns (inside an event: after that event).
    ~LinkWatcher();
    LinkWatcher(const LinkWatcher&) = delete;
    LinkWatcher& operator=(const LinkWatcher&) = delete;

    struct Delivery;

private:
    void watch();

    std::shared_ptr<Delivery> delivery_;
    GMainContext* context_;
    std::unique_ptr<detail::Netlink> netlink_;
    int wake_ = -1;
    std::map<int, MediaState> media_;
    std::thread reader_;
};

} // namespace tessaly::net
