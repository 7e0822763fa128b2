/*
 * Drives a running program's windows from a test through D-Bus calls on the session bus. The
 * constructor derives the bus name from the process id, and requests go through call(), which
 * blocks until an answer, an error or the timeout. Requests that return data unpack the reply into
 * plain structs; the others report only success. A failed request leaves its reason in error_, and
 * the next successful one clears it.
 */
#include "testsupport/ui_driver.h"

#include <gio/gio.h>

#include <thread>

namespace tessaly::testing {
namespace {

constexpr const char* objectPath = "/org/tessaly/UiTestDriver";
constexpr const char* interface = "org.tessaly.UiTestDriver";
constexpr int callTimeoutMs = 20000;

} // namespace

// Pid 1234 gives "org.tessaly.UiTestDriver.p1234"; the "p" is needed because an element of a
// well-known bus name may not begin with a digit.
UiDriver::UiDriver(pid_t pid) : name_("org.tessaly.UiTestDriver.p" + std::to_string(pid)) {
    bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
}

UiDriver::~UiDriver() {
    if (bus_)
        g_object_unref(bus_);
}

// Consumes floating `parameters`, as g_variant_new returns them. On success a caller that passed
// `reply` owns the answer and must unref it; on failure `*reply` is left untouched.
bool UiDriver::call(const char* method, GVariant* parameters, GVariant** reply) {
    if (!bus_) {
        error_ = "no session bus";
        // No call takes the floating reference here, so it is sunk and dropped to free the value.
        if (parameters)
            g_variant_unref(g_variant_ref_sink(parameters));
        return false;
    }
    GError* error = nullptr;
    // The null reply type accepts any answer, so the callers' format strings must match what the
    // program sends.
    GVariant* answer =
        g_dbus_connection_call_sync(bus_, name_.c_str(), objectPath, interface, method, parameters, nullptr,
                                    G_DBUS_CALL_FLAGS_NO_AUTO_START, callTimeoutMs, nullptr, &error);
    if (!answer) {
        error_ = error->message;
        g_error_free(error);
        return false;
    }
    error_.clear();
    if (reply)
        *reply = answer;
    else
        g_variant_unref(answer);
    return true;
}

std::optional<std::vector<UiWindow>> UiDriver::windows() {
    GVariant* reply = nullptr;
    if (!call("ListWindows", nullptr, &reply))
        return std::nullopt;
    std::vector<UiWindow> found;
    GVariantIter* iter = nullptr;
    g_variant_get(reply, "(a(sssbbx))", &iter);
    const gchar *id, *title, *kind;
    gboolean visible, enabled;
    gint64 handle;
    // "&s" yields pointers into the reply's own data, so they are valid only until the unref
    // below.
    while (g_variant_iter_next(iter, "(&s&s&sbbx)", &id, &title, &kind, &visible, &enabled, &handle))
        found.push_back({id, title, kind, bool(visible), bool(enabled), static_cast<long>(handle)});
    g_variant_iter_free(iter);
    g_variant_unref(reply);
    return found;
}

std::optional<std::vector<UiControl>> UiDriver::controls(const std::string& window) {
    GVariant* reply = nullptr;
    if (!call("ListControls", g_variant_new("(s)", window.c_str()), &reply))
        return std::nullopt;
    std::vector<UiControl> found;
    GVariantIter* iter = nullptr;
    g_variant_get(reply, "(a(sssbbbas))", &iter);
    const gchar *id, *kind, *text;
    gboolean enabled, visible, checked;
    GVariantIter* items = nullptr;
    // g_variant_iter_next frees nothing between rounds, unlike g_variant_iter_loop, so the body
    // must free each `items` iterator itself.
    while (
        g_variant_iter_next(iter, "(&s&s&sbbbas)", &id, &kind, &text, &enabled, &visible, &checked, &items)) {
        UiControl control{id, kind, text, bool(enabled), bool(visible), bool(checked), {}};
        const gchar* item = nullptr;
        while (g_variant_iter_next(items, "&s", &item))
            control.items.emplace_back(item);
        g_variant_iter_free(items);
        found.push_back(std::move(control));
    }
    g_variant_iter_free(iter);
    g_variant_unref(reply);
    return found;
}

bool UiDriver::setText(const std::string& window, const std::string& control, const std::string& text) {
    return call("SetText", g_variant_new("(sss)", window.c_str(), control.c_str(), text.c_str()));
}

bool UiDriver::click(const std::string& window, const std::string& control) {
    return call("Click", g_variant_new("(ss)", window.c_str(), control.c_str()));
}

bool UiDriver::check(const std::string& window, const std::string& control, bool checked) {
    // The variadic call promotes the bool to int, which is what "b" reads.
    return call("Check", g_variant_new("(ssb)", window.c_str(), control.c_str(), checked));
}

bool UiDriver::choose(const std::string& window, const std::string& control, const std::string& item) {
    return call("Choose", g_variant_new("(sss)", window.c_str(), control.c_str(), item.c_str()));
}

bool UiDriver::keys(const std::string& window, const std::string& control, const std::string& keys) {
    return call("Keys", g_variant_new("(sss)", window.c_str(), control.c_str(), keys.c_str()));
}

bool UiDriver::answerNextBox(int answer) {
    return call("AnswerNextBox", g_variant_new("(i)", answer));
}

bool UiDriver::closeWindow(const std::string& window) {
    return call("CloseWindow", g_variant_new("(s)", window.c_str()));
}

std::optional<std::pair<int, int>> UiDriver::grab(const std::string& window, const std::string& pngPath) {
    GVariant* reply = nullptr;
    if (!call("Grab", g_variant_new("(ss)", window.c_str(), pngPath.c_str()), &reply))
        return std::nullopt;
    gint32 width = 0, height = 0;
    g_variant_get(reply, "(ii)", &width, &height);
    g_variant_unref(reply);
    return std::make_pair(int(width), int(height));
}

// Looks at least once, even with a zero timeout, and treats a failed listing as no match, so the
// program may still be starting. If listings took no time, 120 ms would give looks at 0, 50 and
// 100 ms. The deadline is tested only between rounds, so a slow call can overrun it.
std::optional<UiWindow> UiDriver::waitForWindow(const std::function<bool(const UiWindow&)>& match,
                                                std::chrono::milliseconds timeout) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    do {
        if (const auto all = windows())
            for (const auto& window : *all)
                if (match(window))
                    return window;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    } while (std::chrono::steady_clock::now() < until);
    return std::nullopt;
}

} // namespace tessaly::testing
