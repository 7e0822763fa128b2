/*
 * Drives a LinkWatcher with real link and address changes on a veth pair in a network namespace.
 * The watcher reports through a GMainContext that the test iterates itself, and Recorder keeps
 * each event for the checks. After each change runUntil turns the context until the expected event
 * is there or the time is up.
 */
#include <algorithm>
#include <vector>

#include <gtest/gtest.h>

#include "net/host_lookup.h"
#include "net/link_watcher.h"
#include "testsupport/netns.h"

namespace {

using namespace tessaly::net;
using tessaly::net::testing::NetworkNamespace;

class Recorder : public LinkEvents {
public:
    void onLinkChange(const LinkEvent& event) override { links.push_back(event); }
    void onAddressChange(const AddressEvent& event) override { addresses.push_back(event); }
    std::vector<LinkEvent> links;
    std::vector<AddressEvent> addresses;
};

class MainContext {
public:
    MainContext() : context_(g_main_context_new()) {}
    ~MainContext() { g_main_context_unref(context_); }
    GMainContext* get() const { return context_; }
    // Iterates the context until the condition holds; false after 20 s without it.
    template <class F>
    bool runUntil(F condition) {
        bool expired = false;
        GSource* timer = g_timeout_source_new_seconds(20);
        g_source_set_callback(
            timer, [](gpointer flag) { return *static_cast<bool*>(flag) = true, G_SOURCE_REMOVE; }, &expired,
            nullptr);
        g_source_attach(timer, context_);
        // TRUE blocks until a source is ready. The timer is such a source, so the loop ends even
        // when no event comes.
        while (!condition() && !expired)
            g_main_context_iteration(context_, TRUE);
        // Needed when the condition came first: the source holds a pointer to the local flag and
        // must not fire after the return. The unref then drops the reference that creating the
        // timer gave.
        g_source_destroy(timer);
        g_source_unref(timer);
        // Asked again, so that an event which came in the same iteration as the timer still
        // counts.
        return condition();
    }

private:
    GMainContext* context_;
};

bool sawLink(const Recorder& r, const std::string& name, MediaState media) {
    return std::any_of(r.links.begin(), r.links.end(),
                       [&](const LinkEvent& e) { return e.name == name && e.media == media; });
}

TEST(LinkWatcher, VethGoesDownAndUp) {
    std::unique_ptr<NetworkNamespace> ns;
    try {
        ns = std::make_unique<NetworkNamespace>();
    } catch (const std::exception& e) {
        GTEST_SKIP() << "network namespaces cannot be made here: " << e.what();
    }
    ns->ip({"link", "add", "v0", "type", "veth", "peer", "name", "v1"});
    ns->ip({"link", "set", "v0", "up"});
    // A veth end has a carrier only while both ends are up. With v1 up, the state of v0 depends on
    // v0 alone.
    ns->ip({"link", "set", "v1", "up"});

    MainContext context;
    Recorder recorder;
    // Declared after the context and the recorder, so that it is destroyed before them on an early
    // return as well.
    auto watcher = ns->inside([&] { return std::make_unique<LinkWatcher>(recorder, context.get()); });

    ns->ip({"link", "set", "v0", "down"});
    EXPECT_TRUE(context.runUntil([&] { return sawLink(recorder, "v0", MediaState::Disconnected); }));
    ns->ip({"link", "set", "v0", "up"});
    EXPECT_TRUE(context.runUntil([&] { return sawLink(recorder, "v0", MediaState::Connected); }));

    ns->ip({"addr", "add", "10.214.0.1/24", "dev", "v0"});
    EXPECT_TRUE(context.runUntil([&] {
        return std::any_of(recorder.addresses.begin(), recorder.addresses.end(), [](const AddressEvent& e) {
            return e.added && formatIPv4(e.address) == "10.214.0.1" && e.prefixLength == 24;
        });
    }));

    // Nothing is delivered once the watcher is gone.
    watcher.reset();
    const std::size_t seen = recorder.links.size();
    ns->ip({"link", "set", "v0", "down"});
    // FALSE does not wait: the loop handles what is ready and stops, and an event still delivered
    // would raise the count.
    while (g_main_context_iteration(context.get(), FALSE)) {
    }
    EXPECT_EQ(recorder.links.size(), seen);
}

} // namespace
