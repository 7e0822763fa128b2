// A stand-in desktop session manager (org.gnome.SessionManager) on a connection and thread of its own: it
// takes one client, sends it the session signals and records its answers.
#pragma once

#include <gio/gio.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "os/event.h"

namespace tessaly::testing {

class SessionManager {
public:
    SessionManager();
    ~SessionManager();
    SessionManager(const SessionManager&) = delete;
    SessionManager& operator=(const SessionManager&) = delete;

    // "QueryEndSession", "EndSession" or "Stop" to the client.
    void emit(const char* signal);
    // The next EndSessionResponse of the client: (is_ok, reason); (false, "no answer") when none comes.
    std::pair<bool, std::string> response();
    // Whether an answer came that response() has not taken yet.
    bool answered();
    // The application id of the client that registered; empty while none did.
    std::string registeredApp();

private:
    static void call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                     GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data);
    void serve(tessaly::os::Event& ready);

    std::thread thread_;
    GMainContext* context_ = nullptr;
    GMainLoop* loop_ = nullptr;
    GDBusConnection* bus_ = nullptr;
    std::mutex mutex_;
    std::string app_;
    std::pair<bool, std::string> answer_;
    tessaly::os::Event answered_;
};

} // namespace tessaly::testing
