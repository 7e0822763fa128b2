/*
 * Answers ShowItems calls on a worker thread and collects their URIs for a test to read. The
 * constructor starts serve() and blocks until that thread has set loop_ and requested the bus
 * name. From then on the handler appends to shown_ under mutex_, while shown() copies it out under
 * the same lock.
 */
#include "testsupport/file_manager.h"

#include <gio/gio.h>

#include <cstdlib>

namespace tessaly::testing {

FileManager::FileManager() {
    std::promise<void> ready;
    std::future<void> owned = ready.get_future();
    thread_ = std::thread([this, &ready] { serve(ready); });
    owned.wait();
}

FileManager::~FileManager() {
    // Ends g_main_loop_run() in serve(), which then releases what it created. The join keeps the
    // members alive until the handler can no longer use them.
    g_main_loop_quit(loop_);
    thread_.join();
}

std::vector<std::string> FileManager::shown() {
    std::lock_guard lock(mutex_);
    return shown_;
}

void FileManager::serve(std::promise<void>& ready) {
    GMainContext* context = g_main_context_new();
    // GDBus delivers an object's calls to the context that is thread-default at registration, so
    // this must come before the register call.
    g_main_context_push_thread_default(context);
    loop_ = g_main_loop_new(context, FALSE);
    GError* error = nullptr;
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
        std::getenv("DBUS_SESSION_BUS_ADDRESS"),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(
        "<node><interface name='org.freedesktop.FileManager1'><method name='ShowItems'>"
        "<arg type='as' direction='in'/><arg type='s' direction='in'/></method></interface></node>",
        nullptr);
    static const GDBusInterfaceVTable vtable = {
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
           GDBusMethodInvocation* invocation, gpointer self) {
            auto* manager = static_cast<FileManager*>(self);
            GVariantIter* uris = nullptr;
            const gchar* startup = nullptr;
            // "as" allocates an iterator that must be freed below, while "&s" borrows its string
            // from parameters.
            g_variant_get(parameters, "(as&s)", &uris, &startup);
            const gchar* uri = nullptr;
            std::lock_guard lock(manager->mutex_);
            while (g_variant_iter_next(uris, "&s", &uri))
                manager->shown_.emplace_back(uri);
            g_variant_iter_free(uris);
            g_dbus_method_invocation_return_value(invocation, nullptr);
        },
        nullptr,
        nullptr,
        {}};
    // Registered before the name is requested, so a client that finds the name also finds the
    // object.
    g_dbus_connection_register_object(bus, "/org/freedesktop/FileManager1", info->interfaces[0], &vtable,
                                      this, nullptr, nullptr);
    GVariant* owned = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "RequestName",
                                                  g_variant_new("(su)", "org.freedesktop.FileManager1", 4u),
                                                  nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
    g_variant_unref(owned);
    // ready lives on the constructor's stack and may be gone after this, so it must not be used
    // again.
    ready.set_value();
    g_main_loop_run(loop_);
    g_dbus_node_info_unref(info);
    g_object_unref(bus);
    g_main_loop_unref(loop_);
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
}

} // namespace tessaly::testing
