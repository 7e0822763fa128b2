/*
 * Shows one notification through the desktop's notification service, or in a small window of its
 * own when the service cannot be reached. show() stores the content and sends an asynchronous
 * Notify call; the reply either records the server's id or opens the fallback window. Later bus
 * signals are matched against that id, while the window's buttons and timer report to the same two
 * handlers. show() and close() both raise generation_, which makes replies to earlier calls stale.
 * Replies and signals arrive only while the main loop runs.
 */
#include "ui/notification.h"

#include <gio/gio.h>

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

#include "ui/application.h"
#include "ui/dialog_template.h"
#include "ui/log.h"

namespace tessaly::ui {
namespace {

constexpr const char* service = "org.freedesktop.Notifications";
constexpr const char* path = "/org/freedesktop/Notifications";
constexpr const char* interface = "org.freedesktop.Notifications";
constexpr int callTimeoutMs = 3000;
constexpr int fallbackDefaultExpireMs = 5000;

} // namespace

struct Notification::Bus {
    // Owned reference, released in the destructor. Null means the session bus was not reached, and
    // show() then goes straight to the fallback window.
    GDBusConnection* connection = nullptr;
    unsigned invokedSubscription = 0;
    unsigned closedSubscription = 0;
    // Shared with the calls in flight: cleared when the object goes, so that a late reply finds nobody.
    std::shared_ptr<Notification*> self;
};

namespace {

// Travels with one Notify call as its user data. It holds the shared cell rather than the object,
// so the cell can still be read after the Notification is destroyed, and the generation current
// when the call was sent.
struct Call {
    std::shared_ptr<Notification*> self;
    unsigned generation;
};

} // namespace

Notification::Notification(QString applicationName)
    : application_(std::move(applicationName)), bus_(std::make_unique<Bus>()) {
    bus_->self = std::make_shared<Notification*>(this);
    bus_->connection = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus_->connection)
        return;
    bus_->invokedSubscription = g_dbus_connection_signal_subscribe(
        bus_->connection, nullptr, interface, "ActionInvoked", path, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
           gpointer data) {
            guint32 id = 0;
            const gchar* action = nullptr;
            g_variant_get(parameters, "(u&s)", &id, &action);
            auto* self = static_cast<Notification*>(data);
            // The signal is broadcast for other applications' notifications too, so only the id
            // held here counts. An id of 0 means that none is held.
            if (id && id == self->id_)
                self->invoked(action);
        },
        this, nullptr);
    bus_->closedSubscription = g_dbus_connection_signal_subscribe(
        bus_->connection, nullptr, interface, "NotificationClosed", path, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
           gpointer data) {
            guint32 id = 0, reason = 0;
            g_variant_get(parameters, "(uu)", &id, &reason);
            static_cast<Notification*>(data)->closed(id, reason);
        },
        this, nullptr);
}

// The shared cell is cleared first, so a reply still under way sees null and only frees its data.
// The subscriptions carry a raw this pointer and therefore have to end here as well.
Notification::~Notification() {
    *bus_->self = nullptr;
    if (bus_->connection) {
        g_dbus_connection_signal_unsubscribe(bus_->connection, bus_->invokedSubscription);
        g_dbus_connection_signal_unsubscribe(bus_->connection, bus_->closedSubscription);
        g_object_unref(bus_->connection);
    }
    delete window_;
}

void Notification::setInvokedHandler(std::function<void(const std::string&)> onInvoked) {
    onInvoked_ = std::move(onInvoked);
}

void Notification::setClosedHandler(std::function<void(unsigned)> onClosed) {
    onClosed_ = std::move(onClosed);
}

void Notification::show(const QString& summary, const QString& body,
                        const std::vector<NotificationAction>& actions, int expireMs) {
    summary_ = summary;
    body_ = body;
    actions_ = actions;
    expireMs_ = expireMs;
    // Raised before anything is sent, so that a reply to the previous show() no longer matches.
    ++generation_;
    if (!bus_->connection) {
        showFallback();
        return;
    }
    // The actions form one flat list of id and label in turn, so two actions make four strings.
    GVariantBuilder list;
    g_variant_builder_init(&list, G_VARIANT_TYPE("as"));
    for (const auto& action : actions) {
        g_variant_builder_add(&list, "s", action.id.c_str());
        g_variant_builder_add(&list, "s", action.label.toUtf8().constData());
    }
    // Passing id_ asks the server to replace the notification already shown, and 0 asks for a new
    // one. The list builder is used up here, the null stands for an empty set of hints, and the
    // strings are copied, so the temporary byte arrays may go afterwards.
    GVariant* parameters =
        g_variant_new("(susssasa{sv}i)", application_.toUtf8().constData(), id_, "",
                      summary.toUtf8().constData(), body.toUtf8().constData(), &list, nullptr, expireMs);
    g_dbus_connection_call(
        bus_->connection, service, path, interface, "Notify", parameters, G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, callTimeoutMs, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            // Takes ownership of the Call, which frees it on each of the return paths below.
            const std::unique_ptr<Call> call(static_cast<Call*>(data));
            GError* error = nullptr;
            GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
            Notification* self = *call->self;
            // The object is gone, or show() or close() has run since. The reply or the error must
            // still be freed, but neither may change the state.
            if (!self || call->generation != self->generation_) {
                if (reply)
                    g_variant_unref(reply);
                if (error)
                    g_error_free(error);
                return;
            }
            if (!reply) {
                logLine(std::string("no notification server answered: ") + error->message);
                g_error_free(error);
                // With the id reset, the next show() asks for a new notification instead of
                // replacing one the server may no longer know.
                self->id_ = 0;
                self->showFallback();
                return;
            }
            guint32 id = 0;
            g_variant_get(reply, "(u)", &id);
            g_variant_unref(reply);
            self->id_ = id;
            // The server shows it now in place of the window shown before.
            if (self->window_)
                self->window_->deleteLater();
            self->window_ = nullptr;
        },
        new Call{bus_->self, generation_});
}

void Notification::close() {
    // Makes the reply to a pending Notify stale, so that a failure arriving after this cannot open
    // the fallback window.
    ++generation_;
    // id_ is kept here: the server's NotificationClosed signal clears it and calls the closed
    // handler through closed().
    if (id_ && bus_->connection)
        g_dbus_connection_call(bus_->connection, service, path, interface, "CloseNotification",
                               g_variant_new("(u)", id_), nullptr, G_DBUS_CALL_FLAGS_NONE, callTimeoutMs,
                               nullptr, nullptr, nullptr);
    if (window_)
        closeFallback(notificationClosedByCall);
}

void Notification::invoked(const std::string& actionId) {
    if (onInvoked_)
        onInvoked_(actionId);
}

void Notification::closed(unsigned id, unsigned reason) {
    if (!id || id != id_)
        return;
    // Cleared before the handler runs, so a show() made from inside the handler starts a new
    // notification.
    id_ = 0;
    if (onClosed_)
        onClosed_(reason);
}

// With neither a server nor a display the text goes to the log, and no handler is called.
void Notification::showFallback() {
    if (!displayAvailable()) {
        logLine("notification not shown (no server, no display): " + summary_.toStdString() + ": " +
                body_.toStdString());
        return;
    }
    // A window from an earlier show() is replaced without a call to the closed handler.
    delete window_;
    auto* window = new QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    window_ = window;
    window->setAttribute(Qt::WA_ShowWithoutActivating);
    window->setWindowTitle(summary_);
    auto* layout = new QVBoxLayout(window);
    auto* summary = new QLabel(summary_, window);
    QFont bold = summary->font();
    bold.setBold(true);
    summary->setFont(bold);
    summary->setTextFormat(Qt::PlainText);
    auto* body = new QLabel(body_, window);
    body->setTextFormat(Qt::PlainText);
    body->setWordWrap(true);
    layout->addWidget(summary);
    layout->addWidget(body);
    if (!actions_.empty()) {
        auto* row = new QHBoxLayout;
        row->addStretch(1);
        for (const auto& action : actions_) {
            auto* button = new QPushButton(action.label, window);
            button->setObjectName(QString::fromStdString(action.id));
            markControl(button, -1, os::ControlKind::Button);
            // The window is the connection's context, so the connection ends with it. The action
            // is reported first and the closing after it; the id is captured by value, as actions_
            // may change meanwhile.
            connect(button, &QPushButton::clicked, window, [this, id = action.id] {
                invoked(id);
                closeFallback(notificationDismissed);
            });
            row->addWidget(button);
        }
        layout->addLayout(row);
    }
    window->adjustSize();
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        // Bottom right corner with a gap of 8 pixels: if the area's right edge is 1919 and the
        // window is 300 wide, x becomes 1611. It relies on adjustSize() having settled the size.
        window->move(area.right() - window->width() - 8, area.bottom() - window->height() - 8);
    }
    // A negative time takes the default of 5000 ms, and 0 starts no timer, so the window stays
    // until something closes it.
    const int expire = expireMs_ < 0 ? fallbackDefaultExpireMs : expireMs_;
    // Bound to the window, so the timer of a deleted window cannot close its successor.
    if (expire > 0)
        QTimer::singleShot(expire, window, [this] { closeFallback(notificationExpired); });
    window->show();
}

void Notification::closeFallback(unsigned reason) {
    if (!window_)
        return;
    // Deletion is deferred because this can run inside a click on one of the window's own buttons.
    // The pointer is cleared before the handler is called, so the handler may call show() again
    // and a second close reports nothing.
    window_->deleteLater();
    window_ = nullptr;
    if (onClosed_)
        onClosed_(reason);
}

} // namespace tessaly::ui
