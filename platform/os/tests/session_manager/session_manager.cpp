/*
 * Runs a small D-Bus service on a thread of its own, so that a test can play the desktop's side of
 * a session while it drives a client. The constructor returns once the objects are registered and
 * the bus name has been requested. From then on the GLib loop passes client calls to one handler,
 * which stores the application id and the last answer under a mutex, and the test reads them from
 * its own thread. The destructor stops the loop, and the thread then releases what it created.
 */
#include "session_manager.h"

#include <cstdlib>

namespace tessaly::testing {
namespace {

constexpr const char* kClient = "/org/gnome/SessionManager/Client1";

} // namespace

SessionManager::SessionManager() {
    // The thread borrows this event from the stack frame, so the constructor has to wait for it.
    // The wait also orders the writes to context_, loop_ and bus_ before the other methods read
    // them without the mutex.
    tessaly::os::Event ready(tessaly::os::Event::Reset::Manual);
    thread_ = std::thread([this, &ready] { serve(ready); });
    ready.wait();
}

SessionManager::~SessionManager() {
    // The quit is queued on the server's context, not called from here. Called between ready.set()
    // and g_main_loop_run() it would be lost, because run marks the loop as running again, and
    // join() would wait forever.
    g_main_context_invoke(
        context_,
        [](gpointer loop) {
            g_main_loop_quit(static_cast<GMainLoop*>(loop));
            return G_SOURCE_REMOVE;
        },
        loop_);
    thread_.join();
}

void SessionManager::emit(const char* signal) {
    g_dbus_connection_emit_signal(bus_, nullptr, kClient, "org.gnome.SessionManager.ClientPrivate", signal,
                                  g_variant_new("(u)", 0u), nullptr);
    g_dbus_connection_flush_sync(bus_, nullptr, nullptr);
}

std::pair<bool, std::string> SessionManager::response() {
    if (answered_.wait(std::chrono::seconds(60)) != tessaly::os::WaitResult::Signaled)
        return {false, "no answer"};
    // Locked only after the wait: the handler needs this mutex to store the answer, so waiting
    // with it held would block the very call that is awaited.
    std::lock_guard lock(mutex_);
    return answer_;
}

bool SessionManager::answered() {
    return answered_.wait(std::chrono::seconds(0)) == tessaly::os::WaitResult::Signaled;
}

std::string SessionManager::registeredApp() {
    std::lock_guard lock(mutex_);
    return app_;
}

void SessionManager::call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                          GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<SessionManager*>(data);
    std::lock_guard lock(self->mutex_);
    // One handler serves both interfaces. GDBus checks the method name and argument types against
    // the registered XML first, so what is not RegisterClient is an EndSessionResponse with (bs).
    if (std::string(method) == "RegisterClient") {
        const gchar* app = nullptr;
        const gchar* startup = nullptr;
        g_variant_get(parameters, "(&s&s)", &app, &startup);
        // The & in the format lends pointers into parameters, so the id is copied here. A second
        // registration replaces it.
        self->app_ = app;
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", kClient));
        return;
    }
    gboolean ok = FALSE;
    const gchar* reason = nullptr;
    g_variant_get(parameters, "(b&s)", &ok, &reason);
    // Stored before the event is set, so a woken reader finds the new pair; an unread earlier
    // answer is overwritten.
    self->answer_ = {ok != FALSE, reason};
    self->answered_.set();
    g_dbus_method_invocation_return_value(invocation, nullptr);
}

void SessionManager::serve(tessaly::os::Event& ready) {
    context_ = g_main_context_new();
    // GDBus delivers method calls in the context that is the thread's default at registration, so
    // this must precede both register calls.
    g_main_context_push_thread_default(context_);
    loop_ = g_main_loop_new(context_, FALSE);
    bus_ = g_dbus_connection_new_for_address_sync(
        std::getenv("DBUS_SESSION_BUS_ADDRESS"),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(
        "<node><interface name='org.gnome.SessionManager'><method name='RegisterClient'>"
        "<arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='o' direction='out'/>"
        "</method></interface><interface name='org.gnome.SessionManager.ClientPrivate'>"
        "<method name='EndSessionResponse'><arg type='b' direction='in'/><arg type='s' direction='in'/>"
        "</method></interface></node>",
        nullptr);
    static const GDBusInterfaceVTable vtable = {call, nullptr, nullptr, {}};
    g_dbus_connection_register_object(bus_, "/org/gnome/SessionManager", info->interfaces[0], &vtable, this,
                                      nullptr, nullptr);
    g_dbus_connection_register_object(bus_, kClient, info->interfaces[1], &vtable, this, nullptr, nullptr);
    // The name is requested after both objects are registered, so a client that sees the name can
    // already call them.
    GVariant* owned = g_dbus_connection_call_sync(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "RequestName",
                                                  g_variant_new("(su)", "org.gnome.SessionManager", 4u),
                                                  nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    g_variant_unref(owned);
    ready.set();
    g_main_loop_run(loop_);
    g_dbus_node_info_unref(info);
    g_object_unref(bus_);
    g_main_loop_unref(loop_);
    g_main_context_pop_thread_default(context_);
    g_main_context_unref(context_);
}

} // namespace tessaly::testing
