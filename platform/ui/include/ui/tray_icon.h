// The icon in the desktop's notification area: an icon by resource id, a tooltip of at most 127 characters, a
// context menu that a callback builds before each showing, and a double-click (the primary activation where
// the area has no double click). Adding the icon fails where the desktop has no notification area; show()
// reports it.
#pragma once

#include <functional>
#include <memory>

#include <QObject>
#include <QString>

#include "os/language_module.h"

class QMenu;
class QSystemTrayIcon;

namespace tessaly::ui {

class TrayIcon : public QObject {
public:
    static constexpr int maxToolTip = 127;

    explicit TrayIcon(const os::ModuleResources& resources);
    ~TrayIcon() override;

    // The icon of that resource id; false when the resources have none.
    bool setIcon(UINT iconId);
    // Cut to 127 characters.
    void setToolTip(const QString& tip);
    QString toolTip() const;

    // Called with an empty menu each time the menu is about to show.
    void setMenuBuilder(std::function<void(QMenu&)> build);
    // The command id of a chosen menu item (ui/menus.h).
    void setCommandHandler(std::function<void(UINT id)> onCommand);
    void setDoubleClickHandler(std::function<void()> onDoubleClick);

    // Adds the icon to the notification area; false, with a log line, when that fails (no area, no display).
    bool show();
    void hide();
    bool isVisible() const;
    QMenu* menu() const { return menu_.get(); }

private:
    const os::ModuleResources* resources_;
    std::unique_ptr<QMenu> menu_;
    QSystemTrayIcon* icon_;
    std::function<void(QMenu&)> build_;
    std::function<void()> onDoubleClick_;
};

} // namespace tessaly::ui
