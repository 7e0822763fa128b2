// Dialog templates: resources of type DIALOG, written in the template source of tools/tessaly_rc.py.
//
// Compiled form (little-endian; a text is a u32 length and its UTF-8 bytes):
//   magic "TDLG", u32 format version 1, u16 font size in points, u16 width, u16 height (dialog units), u16 0,
//   text caption, u32 control count, then per control:
//   i32 id (-1: none), u16 kind, u16 0, i16 x, i16 y, u16 width, u16 height, u32 styles, u32 length limit
//   (0: none), text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "os/language_module.h"

namespace tessaly::os {

enum class ControlKind : std::uint16_t {
    Label = 1,
    GroupBox,
    Button,
    CheckBox,
    Radio,
    Edit,
    ComboBox, // a drop-down list
    ListBox,
    ListView, // a report list
    TreeView,
    Progress,
    Trackbar,
    IpAddress,
    Icon,   // text: the id of the icon
    Bitmap, // text: the id of the bitmap
    Separator,
};

enum ControlStyle : std::uint32_t {
    CS_HIDDEN = 0x1,
    CS_DISABLED = 0x2,
    CS_DEFAULT = 0x4, // the default push button
    CS_TABSTOP = 0x8,
    CS_NUMBER = 0x10, // digits only
    CS_PASSWORD = 0x20,
    CS_READONLY = 0x40,
    CS_RIGHT = 0x80,  // right-aligned text
    CS_GROUP = 0x100, // starts a group of radio buttons
};

struct DialogControl {
    int id = -1;
    ControlKind kind = ControlKind::Label;
    std::string text; // "&" marks the mnemonic
    int x = 0, y = 0, width = 0, height = 0;
    std::uint32_t styles = 0;
    unsigned limit = 0; // most characters an edit takes, 0 for no limit

    bool has(ControlStyle style) const { return (styles & style) != 0; }
};

struct DialogResource {
    std::string caption;
    unsigned fontPoints = 8;
    unsigned width = 0, height = 0;
    std::vector<DialogControl> controls;

    // Reads the compiled form; throws ResourceError when the bytes are damaged.
    static DialogResource parse(std::string_view compiled);
};

// The template of that id from the module's resources (its language module's first); nullopt when there is
// none. Throws ResourceError when the template is damaged.
std::optional<DialogResource> findDialog(const ModuleResources& resources, const ResourceId& id);

} // namespace tessaly::os
