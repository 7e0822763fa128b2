/*
 * Wraps a system tray icon whose picture comes from module resources and whose context menu is
 * built afresh each time it opens. The menu builder fills the menu, and chosen commands reach the
 * command handler by their numeric ids. A primary activation calls the double click handler, and
 * what counts as primary depends on the kind of notification area found on the session bus.
 */
#include "ui/tray_icon.h"

#include <gio/gio.h>

#include <QMenu>
#include <QSystemTrayIcon>

#include "ui/application.h"
#include "ui/images.h"
#include "ui/log.h"
#include "ui/menus.h"

namespace tessaly::ui {
namespace {

// Whether the notification area is one of status notifier items (on the session bus), where a click is the
// primary activation and no double click exists.
bool statusNotifierArea() {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus)
        return false;
    // Blocks the caller for up to 2000 ms. A missing bus or a failed call counts as an ordinary
    // notification area.
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
        g_variant_new("(s)", "org.kde.StatusNotifierWatcher"), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE,
        2000, nullptr, nullptr);
    g_object_unref(bus);
    gboolean owned = FALSE;
    if (reply) {
        g_variant_get(reply, "(b)", &owned);
        g_variant_unref(reply);
    }
    return owned;
}

} // namespace

// Keeps only a pointer to the resources, so they must outlive the icon wherever setIcon() is used.
TrayIcon::TrayIcon(const os::ModuleResources& resources)
    : resources_(&resources), menu_(std::make_unique<QMenu>()), icon_(new QSystemTrayIcon(this)) {
    icon_->setContextMenu(menu_.get());
    connect(menu_.get(), &QMenu::aboutToShow, this, [this] {
        // Clearing first keeps items from piling up over several openings. The command handler is
        // connected to the menu itself, not to its items, and so survives this.
        menu_->clear();
        if (build_)
            build_(*menu_);
    });
    connect(icon_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        // A single click counts only in a status notifier area, and the bus is asked only for a
        // Trigger; elsewhere a single click does nothing and the double click is awaited.
        const bool primary = reason == QSystemTrayIcon::DoubleClick ||
                             (reason == QSystemTrayIcon::Trigger && statusNotifierArea());
        if (primary && onDoubleClick_)
            onDoubleClick_();
    });
}

TrayIcon::~TrayIcon() {
    icon_->hide();
}

bool TrayIcon::setIcon(UINT iconId) {
    const QIcon icon = loadIcon(*resources_, iconId);
    // On failure the icon set before stays in place.
    if (icon.isNull())
        return false;
    icon_->setIcon(icon);
    return true;
}

void TrayIcon::setToolTip(const QString& tip) {
    icon_->setToolTip(tip.left(maxToolTip));
}

QString TrayIcon::toolTip() const {
    return icon_->toolTip();
}

void TrayIcon::setMenuBuilder(std::function<void(QMenu&)> build) {
    build_ = std::move(build);
}

void TrayIcon::setCommandHandler(std::function<void(UINT)> onCommand) {
    // Connects one more handler each time, unlike the other setters here, which replace theirs;
    // call it once.
    onMenuCommand(*menu_, std::move(onCommand));
}

void TrayIcon::setDoubleClickHandler(std::function<void()> onDoubleClick) {
    onDoubleClick_ = std::move(onDoubleClick);
}

bool TrayIcon::show() {
    // Returns false, with a log line, if there is nowhere to show the icon; the object stays
    // usable and show() may be tried again.
    if (!displayAvailable() || !QSystemTrayIcon::isSystemTrayAvailable()) {
        logLine("the tray icon \"" + icon_->toolTip().toStdString() +
                "\" was not added: no notification area");
        return false;
    }
    icon_->show();
    return true;
}

void TrayIcon::hide() {
    icon_->hide();
}

bool TrayIcon::isVisible() const {
    return icon_->isVisible();
}

} // namespace tessaly::ui
