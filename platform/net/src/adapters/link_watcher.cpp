/*
 * Turns rtnetlink notifications into events for a sink. A reader thread polls the netlink socket
 * and an eventfd, drops link messages that leave the media state unchanged, and posts the rest to
 * the GLib context as heap-allocated events. Each event shares ownership of the delivery block,
 * whose mutex and sink pointer decide whether it may still reach the sink. Once the reader has
 * started, only that thread touches the table of media states.
 */
#include "net/link_watcher.h"

#include <cerrno>
#include <mutex>
#include <system_error>
#include <variant>

#include <linux/rtnetlink.h>
#include <net/if_arp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include "com/handoff.h"
#include "netlink.h"

namespace tessaly::net {

// Shared by the watcher and the events in flight: an event runs only while the watcher lives.
struct LinkWatcher::Delivery {
    // Recursive because a sink may destroy the watcher from inside an event: the destructor then
    // locks again on the thread that already holds it.
    std::recursive_mutex mutex;
    LinkEvents* sink;
};

namespace {

struct PendingEvent {
    std::shared_ptr<LinkWatcher::Delivery> delivery;
    std::variant<LinkEvent, AddressEvent> event;
};

gboolean runEvent(gpointer data) {
    auto* pending = static_cast<PendingEvent*>(data);
    tessaly::com::takeOver(pending);
    // Held during the callback, so a destructor on another thread waits for the running event to
    // end. An event still queued after that finds a null sink and does nothing.
    std::lock_guard lock(pending->delivery->mutex);
    if (LinkEvents* sink = pending->delivery->sink) {
        if (const auto* link = std::get_if<LinkEvent>(&pending->event))
            sink->onLinkChange(*link);
        else
            sink->onAddressChange(std::get<AddressEvent>(pending->event));
    }
    return G_SOURCE_REMOVE;
}

// GLib calls this after the event has run, or when its source is destroyed without running, so
// this is the one place that frees the event.
void dropEvent(gpointer data) {
    tessaly::com::takeOver(data);
    delete static_cast<PendingEvent*>(data);
}

MediaState mediaOf(unsigned flags) {
    return detail::hasCarrier(flags) ? MediaState::Connected : MediaState::Disconnected;
}

} // namespace

LinkWatcher::LinkWatcher(LinkEvents& sink, GMainContext* context)
    : delivery_(std::make_shared<Delivery>()), context_(context),
      netlink_(std::make_unique<detail::Netlink>(RTMGRP_LINK | RTMGRP_IPV4_IFADDR)) {
    delivery_->sink = &sink;
    if (context_ != nullptr)
        g_main_context_ref(context_);
    // The states known now, so that only changes are reported.
    detail::Netlink dump;
    // The subscribed socket is already open, so a change during this dump waits there and is not
    // lost. The dump has its own socket to keep its replies apart from notifications.
    for (const auto& link : dump.dumpLinks())
        media_[link.index] = mediaOf(link.flags);
    wake_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake_ < 0) {
        if (context_ != nullptr)
            g_main_context_unref(context_);
        throw std::system_error(errno, std::generic_category(), "eventfd");
    }
    // Started last, because the reader uses the eventfd and the table without a lock.
    reader_ = std::thread([this] { watch(); });
}

LinkWatcher::~LinkWatcher() {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = write(wake_, &one, sizeof one);
    // Joining first ensures that no further event is posted and that the eventfd is no longer
    // polled when it is closed.
    reader_.join();
    close(wake_);
    {
        std::lock_guard lock(delivery_->mutex);
        delivery_->sink = nullptr;
    }
    if (context_ != nullptr)
        g_main_context_unref(context_);
}

void LinkWatcher::watch() {
    for (;;) {
        pollfd fds[2] = {{netlink_->fd(), POLLIN, 0}, {wake_, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        // Checked before the netlink socket, so a stop request wins over notifications that are
        // still waiting.
        if (fds[1].revents & POLLIN)
            return;
        for (auto& message : netlink_->readMessages()) {
            std::variant<LinkEvent, AddressEvent> event;
            if (message.link) {
                const auto& link = *message.link;
                if (link.type == ARPHRD_LOOPBACK)
                    continue;
                const MediaState media =
                    message.type == RTM_DELLINK ? MediaState::Disconnected : mediaOf(link.flags);
                const auto known = media_.find(link.index);
                // The kernel also sends link messages for changes that do not affect the carrier.
                // If a cable is pulled and the interface is then removed, the removal is
                // Disconnected again and adds no second event.
                if (known != media_.end() && known->second == media)
                    continue;
                if (message.type == RTM_DELLINK)
                    media_.erase(link.index);
                else
                    media_[link.index] = media;
                event = LinkEvent{link.index, link.name, link.mac, media};
            } else {
                const auto& address = *message.address;
                event = AddressEvent{address.index, address.address, address.prefixLength,
                                     message.type == RTM_NEWADDR};
            }
            auto* pending = new PendingEvent{delivery_, std::move(event)};
            tessaly::com::handOff(pending);
            g_main_context_invoke_full(context_, G_PRIORITY_DEFAULT, &runEvent, pending, &dropEvent);
        }
    }
}

} // namespace tessaly::net
