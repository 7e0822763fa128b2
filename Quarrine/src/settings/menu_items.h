// The extra menu items of the program's settings file (menu/menuitem): their command identifiers, and
// running an item's exec (file, verb, folder) through the desktop's shell.
#pragma once

#include <cstddef>

#include "com/hresult.h"
#include "xml/node.h"

namespace quarrine {

// The item's command identifier: its id read as a 32-bit integer, else 100 + its position among the items.
int MenuItemId(const tessaly::xml::Node& item, std::size_t position);

// Runs the first item with that identifier. handled: an item has it and its exec names a file and a verb.
// S_OK when it ran or nothing was handled; the platform's failure when the shell refused it (a verb with no
// handler, a file that cannot be started); E_INVALIDARG for a file or folder longer than 259 bytes or a verb
// longer than 15 (refused, never cut). The show-window value has no meaning here.
HRESULT ExecMenuItem(int id, bool& handled);
// Runs the first item whose default is exactly "true": S_OK when it ran, S_FALSE when there is none, else
// the failure as for ExecMenuItem.
HRESULT ExecDefaultMenuItem();

} // namespace quarrine
