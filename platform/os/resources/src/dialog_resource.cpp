/*
 * Turns the compiled bytes of a dialog template into a DialogResource and looks such templates up
 * by id. The fields are read strictly in their stored order through a CompiledReader, which throws
 * ResourceError on a read past the end. A dialog that does not exist gives nullopt, while a
 * damaged one throws.
 */
#include "os/dialog_resource.h"

#include "compiled_reader.h"

namespace tessaly::os {

DialogResource DialogResource::parse(std::string_view compiled) {
    detail::CompiledReader in(compiled, "dialog template");
    if (in.raw(4) != "TDLG" || in.number<std::uint32_t>() != 1)
        in.fail();
    DialogResource dialog;
    dialog.fontPoints = in.number<std::uint16_t>();
    dialog.width = in.number<std::uint16_t>();
    dialog.height = in.number<std::uint16_t>();
    // Steps over two bytes whose value is not used, so that the caption is read from the right
    // place.
    in.number<std::uint16_t>();
    dialog.caption = in.text();
    const auto count = in.number<std::uint32_t>();
    // Each control takes at least 28 bytes: a count beyond what is left is damage, not a reason to reserve.
    if (count > in.left() / 28)
        in.fail();
    // The 28 bytes are id 4, kind 2, skipped 2, position and size 8, styles 4, limit 4 and the
    // text length 4.
    dialog.controls.reserve(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        DialogControl control;
        control.id = in.number<std::int32_t>();
        const auto kind = in.number<std::uint16_t>();
        // Checked before the cast, so that no control holds a kind outside the range Label to
        // Separator.
        if (kind < std::uint16_t(ControlKind::Label) || kind > std::uint16_t(ControlKind::Separator))
            in.fail();
        control.kind = static_cast<ControlKind>(kind);
        in.number<std::uint16_t>();
        control.x = in.number<std::int16_t>();
        control.y = in.number<std::int16_t>();
        control.width = in.number<std::uint16_t>();
        control.height = in.number<std::uint16_t>();
        control.styles = in.number<std::uint32_t>();
        control.limit = in.number<std::uint32_t>();
        control.text = in.text();
        dialog.controls.push_back(std::move(control));
    }
    // Bytes left over after the last control count as damage too.
    if (!in.atEnd())
        in.fail();
    return dialog;
}

std::optional<DialogResource> findDialog(const ModuleResources& resources, const ResourceId& id) {
    const auto resource = resources.find(RT_DIALOG, id);
    if (!resource)
        return std::nullopt;
    return DialogResource::parse(resource->data);
}

} // namespace tessaly::os
