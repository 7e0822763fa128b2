/*
 * Checks that two processes can call each other over the session bus. The test registers an object
 * with Greet, starts the peer process and calls its Echo, and the peer calls Greet back before it
 * answers. For that the test thread must keep running its main context while its own call is
 * pending. At the end the peer is killed and its name must vanish from the bus.
 */
#include <csignal>
#include <string>

#include <gio/gio.h>
#include <gtest/gtest.h>

#include "testsupport/process.h"

using namespace std::chrono_literals;

namespace {

const char* const kClientXml =
    "<node><interface name='net.tessaly.Test.Client'>"
    "<method name='Greet'><arg type='s' direction='in'/><arg type='s' direction='out'/>"
    "</method></interface></node>";

// A failed call leaves owned at FALSE, so an unreachable bus looks the same as a name without an
// owner.
bool nameHasOwner(GDBusConnection* bus, const char* name) {
    g_autoptr(GVariant) r = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
        g_variant_new("(s)", name), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
    gboolean owned = FALSE;
    if (r)
        g_variant_get(r, "(b)", &owned);
    return owned;
}

// Polls up to 250 times with 20 ms between tries, so it waits about 5 seconds plus the time of the
// calls themselves.
bool waitFor(GDBusConnection* bus, const char* name, bool owned) {
    for (int i = 0; i < 250; ++i) {
        if (nameHasOwner(bus, name) == owned)
            return true;
        g_usleep(20000);
    }
    return false;
}

class BusRoundTrip : public ::testing::Test {
protected:
    void SetUp() override {
        g_autoptr(GError) error = nullptr;
        bus_ = g_dbus_connection_new_for_address_sync(
            g_getenv("DBUS_SESSION_BUS_ADDRESS"),
            GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                 G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);
        // The message is evaluated only when the assertion fails, and only then is error set.
        ASSERT_NE(bus_, nullptr) << error->message;
        g_dbus_connection_set_exit_on_close(bus_, FALSE);
    }
    void TearDown() override {
        if (bus_)
            g_object_unref(bus_);
    }
    GDBusConnection* bus_ = nullptr;
};

} // namespace

TEST_F(BusRoundTrip, EachProcessCallsTheOtherOverThePrivateBus) {
    ASSERT_NE(g_getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr);
    int greetings = 0;
    g_autoptr(GDBusNodeInfo) info = g_dbus_node_info_new_for_xml(kClientXml, nullptr);
    static const GDBusInterfaceVTable vtable = {
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* params,
           GDBusMethodInvocation* invocation, gpointer data) {
            // The handler runs on the test's own thread, from the main context loop below, so the
            // counter needs no lock.
            ++*static_cast<int*>(data);
            const gchar* who = nullptr;
            g_variant_get(params, "(&s)", &who);
            g_autofree gchar* reply = g_strdup_printf("hello %s", who);
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(s)", reply));
        },
        nullptr,
        nullptr,
        {}};
    guint id = g_dbus_connection_register_object(bus_, "/client", info->interfaces[0], &vtable, &greetings,
                                                 nullptr, nullptr);
    ASSERT_GT(id, 0u);

    tessaly::testing::Subprocess peer({TESSALY_BUS_PEER});
    ASSERT_TRUE(waitFor(bus_, "net.tessaly.Test.Peer", true));

    // The call is asynchronous and this thread keeps serving its own object while it waits.
    GVariant* reply = nullptr;
    GError* error = nullptr;
    // The callback receives a single data pointer, so the two result places are bundled here.
    struct Pending {
        GVariant** reply;
        GError** error;
    } pending{&reply, &error};
    g_dbus_connection_call(
        bus_, "net.tessaly.Test.Peer", "/peer", "net.tessaly.Test.Peer", "Echo", g_variant_new("(s)", "ping"),
        G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, 10000, nullptr,
        [](GObject* src, GAsyncResult* res, gpointer data) {
            auto* p = static_cast<Pending*>(data);
            *p->reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(src), res, p->error);
        },
        &pending);
    // Each pass blocks until something happens and dispatches it, the incoming Greet included. A
    // synchronous Echo would leave Greet unserved while the peer waits for it. The loop ends in
    // any case, since the 10 second limit on the call sets error.
    while (!reply && !error)
        g_main_context_iteration(nullptr, TRUE);
    ASSERT_EQ(error, nullptr) << error->message;
    const gchar* text = nullptr;
    g_variant_get(reply, "(&s)", &text);
    // "ping" goes out, the peer calls Greet with "peer" and gets "hello peer", then joins both
    // with a bar.
    EXPECT_STREQ(text, "echo:ping|hello peer");
    EXPECT_EQ(greetings, 1);
    g_variant_unref(reply);

    // SIGKILL leaves the peer no chance to release its name, so the bus itself must drop it when
    // the connection closes.
    peer.signal(SIGKILL);
    EXPECT_TRUE(waitFor(bus_, "net.tessaly.Test.Peer", false));
    // The registered object holds a pointer to the local counter, so it is removed before the
    // function returns.
    g_dbus_connection_unregister_object(bus_, id);
}
