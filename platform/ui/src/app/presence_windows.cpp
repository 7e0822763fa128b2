/*
 * Keeps a named event and a session bus name for each declared title that a visible top-level
 * window carries. An application-wide event filter notices windows being shown, hidden, retitled
 * or destroyed, and update() then compares the titles on screen with those held. Raise requests
 * arriving over the bus go to raise(), which looks through the windows itself. Without a session
 * bus the events are still held.
 */
#include "app/presence_windows.h"

#include <gio/gio.h>

#include <QApplication>
#include <QEvent>
#include <QWidget>

#include "ui/log.h"
#include "ui/presence.h"

namespace tessaly::ui {
namespace {

constexpr const char* introspection = R"(<node>
  <interface name="org.tessaly.Presence">
    <method name="Raise"><arg type="s" name="title" direction="in"/><arg type="b" direction="out"/></method>
  </interface>
</node>)";

// Answers Raise with whether a window was raised. The title is borrowed from parameters ("&s"), so
// it is not freed here.
void onMethod(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
              GDBusMethodInvocation* invocation, gpointer data) {
    const gchar* title = nullptr;
    g_variant_get(parameters, "(&s)", &title);
    const bool raised = static_cast<PresenceWindows*>(data)->raise(QString::fromUtf8(title));
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", raised));
}

const GDBusInterfaceVTable vtable{onMethod, nullptr, nullptr, {}};

} // namespace

PresenceWindows::PresenceWindows() {
    qApp->installEventFilter(this);
    bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus_)
        return;
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(introspection, nullptr);
    // The registration keeps this as a bare pointer, so the destructor must unregister the object.
    // It holds its own reference to the interface description, which is why node can be released
    // right after.
    registration_ = g_dbus_connection_register_object(bus_, presenceObjectPath, node->interfaces[0], &vtable,
                                                      this, nullptr, nullptr);
    g_dbus_node_info_unref(node);
}

PresenceWindows::~PresenceWindows() {
    // The filter goes first, so that no window event calls update() while the held titles are
    // being given up.
    qApp->removeEventFilter(this);
    for (auto& [title, held] : held_)
        if (held.nameId)
            g_bus_unown_name(held.nameId);
    held_.clear();
    if (bus_) {
        if (registration_)
            g_dbus_connection_unregister_object(bus_, registration_);
        g_object_unref(bus_);
    }
}

void PresenceWindows::declare(const QString& title) {
    declared_.insert(title);
    update();
}

bool PresenceWindows::raise(const QString& title) const {
    bool raised = false;
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (!window->isVisible() || window->windowTitle() != title)
            continue;
        // Clears only the minimized flag, so a maximized window comes back maximized.
        window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
        window->raise();
        window->activateWindow();
        raised = true;
    }
    return raised;
}

bool PresenceWindows::eventFilter(QObject* watched, QEvent* event) {
    const auto type = event->type();
    if (type == QEvent::Show || type == QEvent::Hide || type == QEvent::WindowTitleChange) {
        auto* widget = qobject_cast<QWidget*>(watched);
        if (widget && widget->isWindow()) {
            // Connects once per window, however often it is shown. Erasing the pointer on
            // destruction lets a later window at the same address be connected too.
            if (watched_.insert(watched).second)
                connect(watched, &QObject::destroyed, this, [this](QObject* gone) {
                    watched_.erase(gone);
                    update();
                });
            update();
        }
    }
    return false;
}

// Releases titles no longer shown, then takes the new ones. With A and B declared and A held,
// retitling the only window from A to B gives shown = {B}: A is dropped, then B is taken.
void PresenceWindows::update() {
    if (declared_.empty())
        return;
    // Being a set, it counts two windows of one title once, and the title stays held until the
    // last of them is gone.
    std::set<QString> shown;
    for (QWidget* window : QApplication::topLevelWidgets())
        if (window->isVisible() && declared_.count(window->windowTitle()))
            shown.insert(window->windowTitle());
    for (auto it = held_.begin(); it != held_.end();) {
        if (shown.count(it->first)) {
            ++it;
            continue;
        }
        if (it->second.nameId)
            g_bus_unown_name(it->second.nameId);
        it = held_.erase(it);
    }
    for (const QString& title : shown) {
        if (held_.count(title))
            continue;
        const std::string text = title.toStdString();
        Held held;
        try {
            held.event = std::make_unique<os::NamedEvent>(presenceEventName(text));
        } catch (const std::exception& e) {
            logLine("presence of the window \"" + text + "\" not announced: " + e.what());
            // The title stays out of held_, so the next update() tries it again.
            continue;
        }
        if (bus_)
            held.nameId =
                g_bus_own_name_on_connection(bus_, presenceBusName(text).c_str(), G_BUS_NAME_OWNER_FLAGS_NONE,
                                             nullptr, nullptr, nullptr, nullptr);
        held_.emplace(title, std::move(held));
    }
}

} // namespace tessaly::ui
