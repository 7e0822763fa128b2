/*
 * Asks the bus daemon about names and their owners, and checks in /proc whether a process has
 * ended.
 */
#include "testsupport/bus_daemon.h"

#include <fstream>
#include <iterator>

namespace tessaly::testing {

// The caller owns the returned value and must release it; it is null when the call fails.
GVariant* callBusDaemon(const char* method, GVariant* arguments, const GVariantType* reply) {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    GVariant* answer = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                   "org.freedesktop.DBus", method, arguments, reply,
                                                   G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    g_object_unref(bus);
    return answer;
}

// Gives 0 when the name has no owner or the call fails.
pid_t busNameOwner(const std::string& name) {
    GVariant* answer = callBusDaemon("GetConnectionUnixProcessID", g_variant_new("(s)", name.c_str()),
                                     G_VARIANT_TYPE("(u)"));
    guint32 pid = 0;
    if (answer) {
        g_variant_get(answer, "(u)", &pid);
        g_variant_unref(answer);
    }
    return static_cast<pid_t>(pid);
}

// A zombie counts as gone. The command name may itself contain ")", so the search starts from the
// end: in "12 (a) b) Z 1" the state stands two characters after the last one.
bool processGone(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const auto state = text.rfind(')');
    return text.empty() || (state != std::string::npos && text.substr(state + 2, 1) == "Z");
}

} // namespace tessaly::testing
