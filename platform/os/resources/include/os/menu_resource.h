// Menu templates: resources of type MENU, written in the template source of tools/tessaly_rc.py.
//
// Compiled form (little-endian; a text is a u32 length and its UTF-8 bytes):
//   magic "TMNU", u32 format version 1, then a list: u32 item count and per item
//   u8 type (0 command, 1 separator, 2 popup), u8 0, u16 0, u32 command id, text, and for a popup its list.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "os/language_module.h"

namespace tessaly::os {

struct MenuItem {
    enum class Type : std::uint8_t { Command = 0, Separator = 1, Popup = 2 };
    Type type = Type::Command;
    UINT id = 0;
    std::string text;            // "&" marks the mnemonic, a tab the accelerator text
    std::vector<MenuItem> items; // of a popup
};

struct MenuResource {
    std::vector<MenuItem> items;

    // Reads the compiled form; throws ResourceError when the bytes are damaged.
    static MenuResource parse(std::string_view compiled);
};

// The menu of that id from the module's resources (its language module's first); nullopt when there is none.
// Throws ResourceError when the menu is damaged.
std::optional<MenuResource> findMenu(const ModuleResources& resources, const ResourceId& id);

} // namespace tessaly::os
