#include "messaging/charset.h"
#include "os/code_page.h"

namespace QVR {
namespace {

// What the conversion may produce: 2048 bytes with the terminating zero, from fewer than 4095 UTF-16 units.
constexpr std::size_t maxUnits = 4094;
constexpr std::size_t maxBytes = 2047;

} // namespace

std::optional<std::string> ConvertAnsiToCodePage(std::string_view value, UINT codePage) {
    try {
        const std::u16string wide = tessaly::os::toUtf16(value, CP_ACP);
        if (wide.size() > maxUnits)
            return std::nullopt;
        std::string converted = tessaly::os::fromUtf16(wide, codePage);
        if (converted.size() > maxBytes)
            return std::nullopt;
        return converted;
    } catch (const tessaly::os::CodePageError&) {
        return std::nullopt;
    }
}

} // namespace QVR
