/*
 * Builds Qt menus from parsed menu resources and links each command to its numeric id. The id is
 * stored as a dynamic property of the QAction while the menu is built; finding a command, changing
 * its state and reporting a choice all read it back from there. Popups are filled by recursion, so
 * a whole menu tree comes from one call.
 */
#include "ui/menus.h"

#include "os/resource_error.h"
#include "ui/log.h"

namespace tessaly::ui {
namespace {

constexpr const char* commandProperty = "tessalyCommandId";

template <class Menu>
void append(Menu& menu, const std::vector<os::MenuItem>& items) {
    for (const auto& item : items) {
        const QString text = QString::fromStdString(item.text);
        switch (item.type) {
        case os::MenuItem::Type::Separator:
            menu.addSeparator();
            break;
        case os::MenuItem::Type::Popup: {
            QMenu* popup = menu.addMenu(text);
            appendMenuItems(*popup, item.items);
            break;
        }
        case os::MenuItem::Type::Command: {
            // The text after the tab is the shortcut: "Open\tCtrl+O" gives the label "Open" and
            // the key sequence Ctrl+O.
            const auto tab = text.indexOf(QLatin1Char('\t'));
            QAction* action = menu.addAction(tab < 0 ? text : text.left(tab));
            if (tab >= 0)
                action->setShortcut(QKeySequence(text.mid(tab + 1)));
            action->setProperty(commandProperty, item.id);
            break;
        }
        }
    }
}

} // namespace

// A menu that is absent and one that raises ResourceError both end as nullopt; only the log line
// tells them apart.
std::optional<os::MenuResource> loadMenu(const os::ModuleResources& resources, const os::ResourceId& id) {
    try {
        if (auto menu = os::findMenu(resources, id))
            return menu;
        logLine("menu " + id.text() + " not found in " + resources.resourceModulePath());
    } catch (const os::ResourceError& e) {
        logLine("menu " + id.text() + " of " + resources.resourceModulePath() + ": " + e.what());
    }
    return std::nullopt;
}

void appendMenuItems(QMenu& menu, const std::vector<os::MenuItem>& items) {
    append(menu, items);
}

void appendMenuItems(QMenuBar& bar, const std::vector<os::MenuItem>& items) {
    append(bar, items);
}

// Returns 0 for a null action and for one without the property, such as a separator or a popup, so
// 0 cannot serve as a real command id.
UINT menuCommandId(const QAction* action) {
    const QVariant id = action ? action->property(commandProperty) : QVariant();
    return id.isValid() ? id.toUInt() : 0;
}

QAction* findMenuCommand(const QWidget& menu, UINT id) {
    for (QAction* action : menu.actions()) {
        // An action that opens a submenu is searched, depth first, and is never compared itself.
        if (action->menu()) {
            if (QAction* found = findMenuCommand(*action->menu(), id))
                return found;
        } else if (menuCommandId(action) == id) {
            return action;
        }
    }
    return nullptr;
}

bool setMenuItemState(QMenu& menu, UINT id, const MenuItemState& state) {
    QAction* action = findMenuCommand(menu, id);
    if (!action)
        return false;
    // Must come before setChecked, which has no effect on an action that is not checkable. An item
    // once checkable stays so when it is unchecked.
    action->setCheckable(state.checked || action->isCheckable());
    action->setChecked(state.checked);
    action->setEnabled(!state.grey);
    if (state.isDefault) {
        // The default action is a setting of the menu that directly holds the item, which may be a
        // submenu of the one passed in.
        auto* parent = qobject_cast<QMenu*>(action->parent());
        (parent ? parent : &menu)->setDefaultAction(action);
    }
    QFont font = action->font();
    font.setBold(state.isDefault);
    action->setFont(font);
    return true;
}

void onMenuCommand(QWidget& menu, std::function<void(UINT)> handler) {
    // A chosen item of a submenu is reported by every menu above it too, so the top one is enough.
    auto report = [handler = std::move(handler)](QAction* action) {
        // Id 0 means the action carries no command, so the handler is not called for it.
        if (const UINT id = menuCommandId(action))
            handler(id);
    };
    if (auto* bar = qobject_cast<QMenuBar*>(&menu))
        QObject::connect(bar, &QMenuBar::triggered, bar, report);
    else if (auto* popup = qobject_cast<QMenu*>(&menu))
        QObject::connect(popup, &QMenu::triggered, popup, report);
}

} // namespace tessaly::ui
