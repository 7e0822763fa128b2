// Notifications against a notification server of the test's own on the private bus: the text, actions,
// expire time and replacement it is sent, invoked actions and closing reported on the GUI thread; and the
// window shown in its place when no server answers.
#include <gtest/gtest.h>

#include <gio/gio.h>

#include <mutex>
#include <thread>

#include <QLabel>
#include <QPushButton>

#include "support/bus_peer.h"
#include "support/ui_app.h"
#include "ui/notification.h"

namespace tessaly::ui {
namespace {

using testing::BusPeer;
using testing::serveUntil;

// GDBus type strings for the calls and signals used here. The Notify arguments must agree in order
// and type with the format string in handle, and the signal arguments with invoke and close, so
// change them together.
constexpr const char* introspection = R"xml(<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
    <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
  </interface>
</node>)xml";

// What the server was sent.
struct Sent {
    std::string application;
    // Zero asks for a new notification; any other value is the id of the one to replace, which
    // handle gives back as the reply.
    unsigned replaces = 0;
    std::string summary, body;
    // Keys and labels alternate in one flat list, so two buttons arrive as "open", "Open Folder",
    // "no", "No".
    std::vector<std::string> actions;
    int expire = 0;
};

// Plays the desktop's notification server. handle records each call under the mutex and the test
// polls the records through getters that lock it too; signals go the other way, from the test to
// the notification.
class NotificationServer {
public:
    NotificationServer()
        : peer_("org.freedesktop.Notifications", "/org/freedesktop/Notifications", introspection,
                [this](const std::string& method, GVariant* parameters, GDBusMethodInvocation* invocation) {
                    handle(method, parameters, invocation);
                }) {}

    bool running() const { return peer_.running(); }
    // Returns a copy made under the lock, so the caller can index it while further calls come in.
    std::vector<Sent> sent() const {
        std::lock_guard lock(mutex_);
        return sent_;
    }
    std::vector<unsigned> closedByCall() const {
        std::lock_guard lock(mutex_);
        return closed_;
    }
    // The id is not checked against those handed out, which lets a test signal for a notification
    // that this server never issued.
    void invoke(unsigned id, const char* action) {
        peer_.emitSignal("ActionInvoked", g_variant_new("(us)", id, action));
    }
    // Emits the signal alone. closed_ is left as it is, because it records only CloseNotification
    // calls made by the program.
    void close(unsigned id, unsigned reason) {
        peer_.emitSignal("NotificationClosed", g_variant_new("(uu)", id, reason));
    }

private:
    // Any method other than CloseNotification is unpacked as Notify, which holds while the
    // introspection declares just these two. Each path must answer the invocation exactly once, as
    // the reply uses it up.
    void handle(const std::string& method, GVariant* parameters, GDBusMethodInvocation* invocation) {
        std::lock_guard lock(mutex_);
        if (method == "CloseNotification") {
            guint32 id = 0;
            g_variant_get(parameters, "(u)", &id);
            closed_.push_back(id);
            // A null value replies with an empty tuple, matching a method that declares no out
            // argument. Without a reply the caller would wait until its call timed out.
            g_dbus_method_invocation_return_value(invocation, nullptr);
            return;
        }
        Sent one;
        const gchar *application, *icon, *summary, *body;
        GVariantIter* actions = nullptr;
        GVariant* hints = nullptr;
        // "&s" lends pointers into parameters, so the strings are copied below before the call's
        // data can go. "as" allocates an iterator and "@a{sv}" returns a new reference; both are
        // released further down.
        g_variant_get(parameters, "(&su&s&s&sas@a{sv}i)", &application, &one.replaces, &icon, &summary, &body,
                      &actions, &hints, &one.expire);
        one.application = application;
        one.summary = summary;
        one.body = body;
        const gchar* action = nullptr;
        while (g_variant_iter_next(actions, "&s", &action))
            one.actions.emplace_back(action);
        g_variant_iter_free(actions);
        g_variant_unref(hints);
        sent_.push_back(one);
        // A replacement keeps its id: the first call, with replaces 0, gets 1, and a second with
        // replaces 1 gets 1 again while lastId_ stays 1. Counting starts at 1 because 0 stands for
        // no notification.
        const guint32 id = one.replaces ? one.replaces : ++lastId_;
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", id));
    }

    mutable std::mutex mutex_;
    std::vector<Sent> sent_;
    std::vector<unsigned> closed_;
    unsigned lastId_ = 0;
    // Declared last, so the mutex and the records exist before a call can reach handle, and
    // outlive the peer on destruction.
    BusPeer peer_;
};

class Notifications : public testing::WithApplication, public ::testing::Test {};

TEST_F(Notifications, TheServerIsSentTextActionsExpiryAndTheReplacement) {
    NotificationServer server;
    ASSERT_TRUE(server.running());
    Notification notification("Quarrine");
    notification.show("Tessaly", "Received a scan job from Copier 1", {{"open", "Open Folder"}}, 30000);
    // The id arrives with the server's reply. The second show needs it, or it would have nothing
    // to send as the one replaced.
    ASSERT_TRUE(serveUntil([&] { return notification.serverId() != 0; }));
    EXPECT_EQ(notification.fallbackWindow(), nullptr);
    notification.show("Tessaly", "Received a scan job from Copier 2", {{"open", "Open Folder"}, {"no", "No"}},
                      -1);
    ASSERT_TRUE(serveUntil([&] { return server.sent().size() == 2; }));
    const auto sent = server.sent();
    EXPECT_EQ(sent[0].application, "Quarrine");
    EXPECT_EQ(sent[0].replaces, 0u);
    EXPECT_EQ(sent[0].summary, "Tessaly");
    EXPECT_EQ(sent[0].body, "Received a scan job from Copier 1");
    EXPECT_EQ(sent[0].actions, std::vector<std::string>({"open", "Open Folder"}));
    EXPECT_EQ(sent[0].expire, 30000);
    // The server answers a replacement with the same id, so this holds whether or not the second
    // reply has been processed yet.
    EXPECT_EQ(sent[1].replaces, notification.serverId()); // in place of the first
    EXPECT_EQ(sent[1].actions, std::vector<std::string>({"open", "Open Folder", "no", "No"}));
    EXPECT_EQ(sent[1].expire, -1);
    notification.close();
    ASSERT_TRUE(serveUntil([&] { return !server.closedByCall().empty(); }));
    EXPECT_EQ(server.closedByCall().front(), sent[1].replaces);
}

TEST_F(Notifications, InvokedActionsAndClosingAreReportedOnTheGuiThread) {
    NotificationServer server;
    ASSERT_TRUE(server.running());
    Notification notification("Quarrine");
    const auto gui = std::this_thread::get_id();
    std::vector<std::string> invoked;
    std::vector<unsigned> closed;
    // Starts true and stays false after a single call on another thread, so one check at the end
    // covers both handlers.
    bool onGui = true;
    notification.setInvokedHandler([&](const std::string& action) {
        invoked.push_back(action);
        onGui = onGui && std::this_thread::get_id() == gui;
    });
    notification.setClosedHandler([&](unsigned reason) {
        closed.push_back(reason);
        onGui = onGui && std::this_thread::get_id() == gui;
    });
    notification.show("Tessaly", "IP address of PC is changed.", {{"1", "Yes"}, {"2", "No"}}, 30000);
    ASSERT_TRUE(serveUntil([&] { return notification.serverId() != 0; }));
    const unsigned id = notification.serverId();
    // With id 1 this signals for 101. If the notification did not compare ids, invoked would hold
    // "1" twice.
    server.invoke(id + 100, "1"); // another program's notification
    server.invoke(id, "1");
    // Emitted last, so once closed has an entry the two invocations before it have been delivered
    // and invoked can be checked without a wait of its own.
    server.close(id, notificationDismissed);
    ASSERT_TRUE(serveUntil([&] { return !closed.empty(); }));
    EXPECT_EQ(invoked, std::vector<std::string>({"1"}));
    EXPECT_EQ(closed, std::vector<unsigned>({notificationDismissed}));
    EXPECT_TRUE(onGui);
    EXPECT_EQ(notification.serverId(), 0u);
}

TEST_F(Notifications, WhereNoServerAnswersAWindowOnTopShowsTheTextAndButtons) {
    Notification notification("Quarrine");
    std::vector<std::string> invoked;
    std::vector<unsigned> closed;
    notification.setInvokedHandler([&](const std::string& action) { invoked.push_back(action); });
    notification.setClosedHandler([&](unsigned reason) { closed.push_back(reason); });
    notification.show("Tessaly", "Received a scan job from Copier 1", {{"open", "Open Folder"}}, 0);
    // The window comes up only after the attempt to reach a server has failed, hence the wait.
    // This test creates no NotificationServer, so nobody on the private bus answers.
    ASSERT_TRUE(serveUntil([&] { return notification.fallbackWindow() != nullptr; }));
    QWidget* window = notification.fallbackWindow();
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(window->windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_TRUE(window->windowFlags() & Qt::FramelessWindowHint);
    QStringList texts;
    for (const QLabel* label : window->findChildren<QLabel*>())
        texts << label->text();
    EXPECT_EQ(texts, QStringList({"Tessaly", "Received a scan job from Copier 1"}));
    window->move(40, 30); // its owner places it
    EXPECT_EQ(window->pos(), QPoint(40, 30));
    testing::saveScreenshot(*window, "notification-fallback");
    // The button's object name is the action's key, not its label.
    auto* open = window->findChild<QPushButton*>("open");
    ASSERT_NE(open, nullptr);
    EXPECT_EQ(open->text(), "Open Folder");
    // click runs the handlers before it returns, so no wait follows. One click reports the action,
    // then closes the notification as dismissed; window and open must not be used after it.
    open->click();
    EXPECT_EQ(invoked, std::vector<std::string>({"open"}));
    EXPECT_EQ(closed, std::vector<unsigned>({notificationDismissed}));
    EXPECT_EQ(notification.fallbackWindow(), nullptr);

    // An expire time closes it by itself.
    notification.show("Tessaly", "Again", {}, 200);
    ASSERT_TRUE(serveUntil([&] { return notification.fallbackWindow() != nullptr; }));
    // The click above left one entry in closed, so the second can only come from the 200 ms
    // running out.
    ASSERT_TRUE(serveUntil([&] { return closed.size() == 2; }));
    EXPECT_EQ(closed.back(), notificationExpired);
}

} // namespace
} // namespace tessaly::ui
