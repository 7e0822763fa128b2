// Menus from menu templates (resources of type MENU, os/menu_resource.h): the items become actions carrying
// their command ids; a chosen item is reported by its id.
#pragma once

#include <functional>
#include <vector>

#include <QMenu>
#include <QMenuBar>

#include "os/language_module.h"
#include "os/menu_resource.h"

namespace tessaly::ui {

// The menu template of that id; nullopt, with a log line, when there is none or it is damaged.
std::optional<os::MenuResource> loadMenu(const os::ModuleResources& resources, const os::ResourceId& id);

// Appends the items (popups as submenus); a text's tab separates the accelerator text.
void appendMenuItems(QMenu& menu, const std::vector<os::MenuItem>& items);
void appendMenuItems(QMenuBar& bar, const std::vector<os::MenuItem>& items);

// The action of the command id in the menu or its submenus; null when there is none.
QAction* findMenuCommand(const QWidget& menu, UINT id);
// The command id of an action of such a menu; 0 for other actions.
UINT menuCommandId(const QAction* action);

// How an item is shown; what the Parts set before a menu opens.
struct MenuItemState {
    bool checked = false;
    bool grey = false;
    bool isDefault = false; // drawn in bold
};
// Sets the state of the command id's item; false when the menu has no such item.
bool setMenuItemState(QMenu& menu, UINT id, const MenuItemState& state);

// Calls the handler with the command id of every item chosen in the menu (a QMenu or QMenuBar) or its
// submenus.
void onMenuCommand(QWidget& menu, std::function<void(UINT id)> handler);

} // namespace tessaly::ui
