// A peer on the session bus: owns net.tessaly.Test.Peer and answers Echo(s) after calling the caller's
// Greet(s) back, so that each of the two processes calls the other.
#include <cstdio>

#include <gio/gio.h>

namespace {

const char* const kXml =
    "<node><interface name='net.tessaly.Test.Peer'>"
    "<method name='Echo'><arg type='s' direction='in'/><arg type='s' direction='out'/></method>"
    "</interface></node>";

void onCall(GDBusConnection* connection, const gchar* sender, const gchar*, const gchar*, const gchar*,
            GVariant* parameters, GDBusMethodInvocation* invocation, gpointer) {
    const gchar* text = nullptr;
    g_variant_get(parameters, "(&s)", &text);
    g_autoptr(GError) error = nullptr;
    g_autoptr(GVariant) greeting = g_dbus_connection_call_sync(
        connection, sender, "/client", "net.tessaly.Test.Client", "Greet", g_variant_new("(s)", "peer"),
        G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    if (!greeting) {
        g_dbus_method_invocation_return_gerror(invocation, error);
        return;
    }
    const gchar* greet = nullptr;
    g_variant_get(greeting, "(&s)", &greet);
    g_autofree gchar* reply = g_strdup_printf("echo:%s|%s", text, greet);
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(s)", reply));
}

} // namespace

int main() {
    g_autoptr(GError) error = nullptr;
    g_autoptr(GDBusConnection) bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
        std::fprintf(stderr, "bus-peer: %s\n", error->message);
        return 1;
    }
    g_autoptr(GDBusNodeInfo) info = g_dbus_node_info_new_for_xml(kXml, nullptr);
    static const GDBusInterfaceVTable vtable = {onCall, nullptr, nullptr, {}};
    g_dbus_connection_register_object(bus, "/peer", info->interfaces[0], &vtable, nullptr, nullptr, nullptr);
    g_autoptr(GMainLoop) loop = g_main_loop_new(nullptr, FALSE);
    g_bus_own_name_on_connection(
        bus, "net.tessaly.Test.Peer", G_BUS_NAME_OWNER_FLAGS_NONE, nullptr,
        [](GDBusConnection*, const gchar*, gpointer l) { g_main_loop_quit(static_cast<GMainLoop*>(l)); },
        loop, nullptr);
    // Ends when the name is lost or the bus goes away (the connection exits the process on close).
    g_main_loop_run(loop);
    return 0;
}
