/*
 * Tells whether a window with a given title exists and asks it to come to the front. The title
 * leads to two names: a named event whose existence marks the window, and a session bus name that
 * takes the Raise call.
 */
#include "ui/presence.h"

#include <gio/gio.h>

#include "os/named_event.h"

namespace tessaly::ui {
namespace {

constexpr int raiseTimeoutMs = 5000;

} // namespace

std::string presenceEventName(std::string_view title) {
    return "WindowTitle:" + std::string(title);
}

// A title can hold characters a bus name can't, so its SHA-1 digest in hex is used; the t before
// it keeps the element from starting with a digit, which D-Bus forbids.
std::string presenceBusName(std::string_view title) {
    gchar* digest = g_compute_checksum_for_data(G_CHECKSUM_SHA1,
                                                reinterpret_cast<const guchar*>(title.data()), title.size());
    std::string name = "org.tessaly.Presence.t" + std::string(digest);
    g_free(digest);
    return name;
}

bool windowWithTitleExists(std::string_view title) {
    return os::NamedEvent::exists(presenceEventName(title));
}

bool activateWindowByTitle(std::string_view title) {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
        g_error_free(error);
        return false;
    }
    // Asked asynchronously while this thread's context is served, so that a window of this very process
    // (whose object answers on that context) is raised too.
    struct Call {
        bool done = false;
        gboolean raised = FALSE;
    } call;
    const std::string text(title);
    // NO_AUTO_START makes a name without an owner fail instead of starting a service, and the
    // timeout bounds the loop below.
    g_dbus_connection_call(
        bus, presenceBusName(title).c_str(), presenceObjectPath, presenceInterface, "Raise",
        g_variant_new("(s)", text.c_str()), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NO_AUTO_START,
        raiseTimeoutMs, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            auto* pending = static_cast<Call*>(data);
            // An error or a timeout gives no reply, and raised stays FALSE.
            GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
            if (reply) {
                g_variant_get(reply, "(b)", &pending->raised);
                g_variant_unref(reply);
            }
            pending->done = true;
        },
        &call);
    GMainContext* context = g_main_context_ref_thread_default();
    // call lives in this stack frame, so the function can't return before the callback has run.
    while (!call.done)
        g_main_context_iteration(context, TRUE);
    g_main_context_unref(context);
    g_object_unref(bus);
    return call.raised;
}

} // namespace tessaly::ui
