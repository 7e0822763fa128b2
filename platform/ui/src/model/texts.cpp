/*
 * Fetches strings from a module's resources, as they are or filled with arguments in message or
 * printf style. A missing id gives nullopt from loadString but an empty string from the other two.
 */
#include "ui/texts.h"

namespace tessaly::ui {

std::optional<std::string> loadString(const os::ModuleResources& resources, UINT id) {
    const auto text = resources.string(id);
    if (!text)
        return std::nullopt;
    return std::string(*text);
}

std::string formatString(const os::ModuleResources& resources, UINT id, std::span<const os::FormatArg> args) {
    const auto text = resources.string(id);
    return text ? os::formatMessage(*text, os::FormatOptions{}, args) : std::string();
}

std::string printfString(const os::ModuleResources& resources, UINT id, std::span<const os::FormatArg> args) {
    const auto text = resources.string(id);
    return text ? os::formatPrintf(*text, args) : std::string();
}

} // namespace tessaly::ui
