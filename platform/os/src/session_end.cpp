/*
 * Lets a process end in order on SIGTERM or when the GNOME session closes. The signal handler only
 * arms an alarm and writes to an eventfd; a source on the default main context then runs the
 * clean-up outside the handler. The session manager's signals arrive over D-Bus and lead to the
 * same end function, which exits the process. The default main context must therefore be running,
 * and as the handler reads its descriptor and grace time from globals, one SessionEnd at a time is
 * served.
 */
#include "os/session_end.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>

#include <sys/eventfd.h>
#include <unistd.h>

#include "os/error.h"
#include "os/unique_fd.h"

#include <gio/gio.h>
#include <glib-unix.h>

namespace tessaly::os {

namespace {

constexpr const char* kManager = "org.gnome.SessionManager";
constexpr const char* kClientInterface = "org.gnome.SessionManager.ClientPrivate";
constexpr const char* kNotNow = "not now";

// Read inside the signal handler, hence atomic; -1 means that there is no descriptor to wake.
std::atomic<int> g_termFd{-1};
std::atomic<unsigned> g_graceSeconds{10};

// Arms the bound at once, so that a main loop that never comes back still ends, then wakes the main context.
void onTerm(int) {
    // write may change errno, and the interrupted code may be about to read it.
    const int saved = errno;
    ::alarm(g_graceSeconds.load());
    const std::uint64_t one = 1;
    const int fd = g_termFd.load();
    if (fd >= 0 && ::write(fd, &one, sizeof one) < 0) {
    }
    errno = saved;
}

} // namespace

// The GLib source and the D-Bus subscription hold raw pointers to this object, so it lives on the
// heap at a fixed address.
struct SessionEnd::State {
    Handlers handlers;
    std::chrono::seconds grace;
    UniqueFd termFd;
    GSource* termSource = nullptr;
    GDBusConnection* bus = nullptr;
    std::string clientPath;
    guint subscription = 0;

    // Runs the clean-up and ends the process; the session manager hears that this client is done only
    // once the clean-up has finished.
    [[noreturn]] void end(bool answerManager = false) {
        ::alarm(static_cast<unsigned>(grace.count()));
        // The alarm set above replaces the one from onTerm. With a grace of 10 seconds and a main
        // loop that reacts after 4, the clean-up still has 10 seconds from here; then SIGALRM,
        // unless handled, kills the process.
        if (handlers.ending)
            handlers.ending();
        if (answerManager)
            respond(true);
        std::exit(EXIT_SUCCESS);
    }

    // Waits for the manager's reply with D-Bus's default timeout. A failed call is ignored, as
    // ending doesn't depend on the answer.
    void respond(bool ok) {
        GVariant* reply =
            g_dbus_connection_call_sync(bus, kManager, clientPath.c_str(), kClientInterface,
                                        "EndSessionResponse", g_variant_new("(bs)", ok, ok ? "" : kNotNow),
                                        nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
        if (reply)
            g_variant_unref(reply);
    }

    void registerClient(const std::string& appId) {
        bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        if (!bus)
            return;
        // Asks the bus itself whether the manager is there. On a desktop without it, registration
        // stops here and SIGTERM remains the way to end.
        GVariant* owner = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                      "org.freedesktop.DBus", "NameHasOwner",
                                                      g_variant_new("(s)", kManager), G_VARIANT_TYPE("(b)"),
                                                      G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
        gboolean present = FALSE;
        if (owner) {
            g_variant_get(owner, "(b)", &present);
            g_variant_unref(owner);
        }
        if (!present)
            return;
        // Subscribed before registering, so that no signal to the new client can come before the match rule.
        subscription =
            g_dbus_connection_signal_subscribe(bus, kManager, kClientInterface, nullptr, nullptr, nullptr,
                                               G_DBUS_SIGNAL_FLAGS_NONE, onClientSignal, this, nullptr);
        const char* startupId = std::getenv("DESKTOP_AUTOSTART_ID");
        GVariant* client = g_dbus_connection_call_sync(
            bus, kManager, "/org/gnome/SessionManager", kManager, "RegisterClient",
            g_variant_new("(ss)", appId.c_str(), startupId ? startupId : ""), G_VARIANT_TYPE("(o)"),
            G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
        if (!client)
            return;
        const gchar* path = nullptr;
        // "&o" lends a pointer into the reply, so the path is copied before the reply is released.
        g_variant_get(client, "(&o)", &path);
        clientPath = path;
        g_variant_unref(client);
    }

    static void onClientSignal(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                               const gchar* signal, GVariant*, gpointer data) {
        auto* self = static_cast<State*>(data);
        const std::string name = signal;
        if (name == "QueryEndSession") {
            // Without a mayEnd handler the answer is yes. This only answers the question; the
            // clean-up waits for EndSession.
            self->respond(!self->handlers.mayEnd || self->handlers.mayEnd());
        } else if (name == "EndSession") {
            self->end(true);
        } else if (name == "Stop") {
            self->end();
        }
    }

    static gboolean onTermReadable(gint, GIOCondition, gpointer data) { static_cast<State*>(data)->end(); }
};

SessionEnd::SessionEnd(const std::string& appId, Handlers handlers, std::chrono::seconds grace)
    : state_(std::make_unique<State>()) {
    state_->handlers = std::move(handlers);
    state_->grace = grace;
    // Non-blocking, so that the write in the signal handler can't hang.
    state_->termFd.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!state_->termFd)
        throwErrno(errno, "eventfd");
    // Both globals are set before the handler is installed, so even the first SIGTERM finds its
    // grace time and descriptor.
    g_graceSeconds = static_cast<unsigned>(grace.count());
    g_termFd = state_->termFd.get();
    state_->termSource = g_unix_fd_source_new(state_->termFd.get(), G_IO_IN);
    g_source_set_callback(state_->termSource,
                          reinterpret_cast<GSourceFunc>(reinterpret_cast<void (*)()>(State::onTermReadable)),
                          state_.get(), nullptr);
    g_source_attach(state_->termSource, g_main_context_default());
    struct sigaction action {};
    action.sa_handler = onTerm;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    if (::sigaction(SIGTERM, &action, nullptr) != 0)
        throwErrno(errno, "sigaction");
    state_->registerClient(appId);
}

// The default action comes back and the global descriptor is cleared before state_ closes the
// eventfd. In the other order a late SIGTERM could write to a closed or reused descriptor.
SessionEnd::~SessionEnd() {
    signal(SIGTERM, SIG_DFL);
    g_termFd = -1;
    g_source_destroy(state_->termSource);
    g_source_unref(state_->termSource);
    if (state_->bus) {
        if (state_->subscription)
            g_dbus_connection_signal_unsubscribe(state_->bus, state_->subscription);
        g_object_unref(state_->bus);
    }
}

bool SessionEnd::registered() const noexcept {
    return !state_->clientPath.empty();
}

} // namespace tessaly::os
