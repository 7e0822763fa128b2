/*
 * Runs a D-Bus service on its own thread for as long as the object lives. The constructor fills
 * the shared State, starts serve() and blocks until that has reported whether the name was taken.
 * serve() connects, registers the object, requests the name and then runs a main loop, from which
 * method calls and property reads reach the test's callbacks. The destructor quits the loop and
 * joins the thread before it frees the State.
 */
#include "support/bus_peer.h"

#include <gio/gio.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>

namespace tessaly::ui::testing {

// The mutex guards started and owned. serve() sets bus and interface before finish() locks it, so
// the constructing thread sees both once its wait is over.
struct BusPeer::State {
    std::string name, path, introspection;
    Handler handler;
    Property property;
    std::string interface;
    GMainContext* context = nullptr;
    GMainLoop* loop = nullptr;
    GDBusConnection* bus = nullptr;
    std::mutex mutex;
    std::condition_variable ready;
    bool started = false;
    bool owned = false;
};

namespace {

// Runs on the peer's thread, so what the handler shares with the test needs its own locking.
void onMethod(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
              GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    static_cast<BusPeer::State*>(data)->handler(method, parameters, invocation);
}

GVariant* onGetProperty(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
                        GError** error, gpointer data) {
    auto* state = static_cast<BusPeer::State*>(data);
    // The property callback is optional, and calling an empty std::function would throw. GDBus
    // requires the error to be set whenever null is returned.
    GVariant* value = state->property ? state->property(name) : nullptr;
    if (!value)
        g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", name);
    return value;
}

const GDBusInterfaceVTable vtable{onMethod, onGetProperty, nullptr, {}};

void serve(BusPeer::State* state) {
    // Callbacks of objects registered later are dispatched in this context. The push also acquires
    // it, so a quit from the destructor is queued for this thread even if the loop has not started
    // yet.
    g_main_context_push_thread_default(state->context);
    // Has to be called on each way out, or the constructor waits forever.
    auto finish = [state](bool owned) {
        std::lock_guard lock(state->mutex);
        state->started = true;
        state->owned = owned;
        state->ready.notify_all();
    };
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    state->bus = address ? g_dbus_connection_new_for_address_sync(
                               address,
                               GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                    G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                               nullptr, nullptr, nullptr)
                         : nullptr;
    if (!state->bus) {
        finish(false);
        g_main_context_pop_thread_default(state->context);
        return;
    }
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(state->introspection.c_str(), nullptr);
    state->interface = node->interfaces[0]->name;
    // The object is registered before the name is requested, so a client that sees the name finds
    // the object there.
    g_dbus_connection_register_object(state->bus, state->path.c_str(), node->interfaces[0], &vtable, state,
                                      nullptr, nullptr);
    g_dbus_node_info_unref(node);
    GVariant* reply = g_dbus_connection_call_sync(
        state->bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", state->name.c_str(), 4u /* do not queue */), G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    // Stays 0 when the call fails. A reply of 1 means primary owner; a name held by another gives
    // 3, so owned becomes false.
    guint32 answer = 0;
    if (reply) {
        g_variant_get(reply, "(u)", &answer);
        g_variant_unref(reply);
    }
    finish(answer == 1);
    // Also runs when the name was refused, as the connection can still make calls.
    g_main_loop_run(state->loop);
    g_dbus_connection_close_sync(state->bus, nullptr, nullptr);
    g_object_unref(state->bus);
    g_main_context_pop_thread_default(state->context);
}

} // namespace

BusPeer::BusPeer(const std::string& name, const std::string& path, const std::string& introspection,
                 Handler handler, Property property)
    : state_(new State) {
    state_->name = name;
    state_->path = path;
    state_->introspection = introspection;
    state_->handler = std::move(handler);
    state_->property = std::move(property);
    state_->context = g_main_context_new();
    state_->loop = g_main_loop_new(state_->context, FALSE);
    thread_ = std::thread(serve, state_);
    std::unique_lock lock(state_->mutex);
    // The predicate covers a notification sent before the wait began.
    state_->ready.wait(lock, [this] { return state_->started; });
    owned_ = state_->owned;
}

BusPeer::~BusPeer() {
    g_main_context_invoke(
        state_->context,
        [](gpointer loop) -> gboolean {
            g_main_loop_quit(static_cast<GMainLoop*>(loop));
            return G_SOURCE_REMOVE;
        },
        state_->loop);
    thread_.join();
    g_main_loop_unref(state_->loop);
    g_main_context_unref(state_->context);
    delete state_;
}

void BusPeer::emitSignal(const std::string& signal, GVariant* parameters) {
    g_dbus_connection_emit_signal(state_->bus, nullptr, state_->path.c_str(), state_->interface.c_str(),
                                  signal.c_str(), parameters, nullptr);
    // Writes the signal out before returning.
    g_dbus_connection_flush_sync(state_->bus, nullptr, nullptr);
}

GVariant* BusPeer::call(const std::string& service, const std::string& path, const std::string& interface,
                        const std::string& method, GVariant* parameters) {
    return g_dbus_connection_call_sync(state_->bus, service.c_str(), path.c_str(), interface.c_str(),
                                       method.c_str(), parameters, nullptr, G_DBUS_CALL_FLAGS_NONE, 10000,
                                       nullptr, nullptr);
}

} // namespace tessaly::ui::testing
