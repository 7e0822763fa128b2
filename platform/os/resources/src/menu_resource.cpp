/*
 * Turns a compiled menu template into a tree of items. The reader's position is the shared state:
 * each popup's own list follows its text directly, so fields must be read in stored order,
 * including those that are not kept. A menu that is absent gives no value, while damaged data goes
 * to fail(), which the code after each check counts on not returning.
 */
#include "os/menu_resource.h"

#include "compiled_reader.h"

namespace tessaly::os {
namespace {

// Popups nest no deeper than this; a deeper list is damage (and would exhaust the stack).
constexpr int maxDepth = 16;

std::vector<MenuItem> readItems(detail::CompiledReader& in, int depth) {
    if (depth > maxDepth)
        in.fail();
    const auto count = in.number<std::uint32_t>();
    // Each item takes at least 12 bytes.
    if (count > in.left() / 12)
        in.fail();
    std::vector<MenuItem> items(count);
    for (auto& item : items) {
        const auto type = in.number<std::uint8_t>();
        if (type > std::uint8_t(MenuItem::Type::Popup))
            in.fail();
        item.type = static_cast<MenuItem::Type>(type);
        // These three bytes are read just to move the reader on to the id.
        in.number<std::uint8_t>();
        in.number<std::uint16_t>();
        item.id = in.number<std::uint32_t>();
        item.text = in.text();
        if (item.type == MenuItem::Type::Popup)
            item.items = readItems(in, depth + 1);
    }
    return items;
}

} // namespace

MenuResource MenuResource::parse(std::string_view compiled) {
    detail::CompiledReader in(compiled, "menu template");
    if (in.raw(4) != "TMNU" || in.number<std::uint32_t>() != 1)
        in.fail();
    MenuResource menu{readItems(in, 0)};
    // Bytes left over after the outermost list mean that some count was wrong, so they count as
    // damage.
    if (!in.atEnd())
        in.fail();
    return menu;
}

std::optional<MenuResource> findMenu(const ModuleResources& resources, const ResourceId& id) {
    const auto resource = resources.find(RT_MENU, id);
    if (!resource)
        return std::nullopt;
    return MenuResource::parse(resource->data);
}

} // namespace tessaly::os
