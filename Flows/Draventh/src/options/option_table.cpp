/*
 * Looks up option keys and maps a key or category name to the object that holds it. CategoryNamed
 * builds on CategoryOf, and PrefixOf gives the part that callers cut off a key.
 */
#include "options/option_table.h"

namespace draventh {

std::optional<std::size_t> FindOption(std::u16string_view key) {
    for (std::size_t i = 0; i < kOptionTable.size(); ++i)
        if (kOptionTable[i].key == key)
            return i;
    return std::nullopt;
}

bool IsReserved(std::u16string_view key) {
    return key == kOptionTable[kFlowId].key || key == kOptionTable[kFlowTimeLastUsed].key;
}

// The result points into the key's own characters and is valid only as long as they are.
std::u16string_view CategoryOf(std::u16string_view key) {
    const auto slash = key.rfind(u'/');
    return slash == std::u16string_view::npos ? std::u16string_view() : key.substr(0, slash + 1);
}

// Image/Metadata/EmbedMetadata is cut to Image/Metadata/, loses its slash and gives Image. A name
// without a slash is taken whole, so the flag key Image gives Image as well.
Category CategoryNamed(std::u16string_view name) {
    std::u16string_view category = CategoryOf(name);
    if (category.empty())
        category = name;
    if (category.ends_with(u'/'))
        category.remove_suffix(1);
    if (category == u"Ocr")
        return Category::Ocr;
    if (category == u"MoveToFolder")
        return Category::MoveToFolder;
    if (category == u"Image" || category == u"Image/Metadata")
        return Category::Image;
    if (category == u"LaunchPgm")
        return Category::LaunchPgm;
    if (category == u"OverrdScanfileName")
        return Category::OverrdScanfileName;
    return Category::None;
}

// Keys under Image/Metadata/ share the shorter prefix Image/, so Metadata/ stays in the option's
// name.
std::u16string_view PrefixOf(Category category) {
    switch (category) {
    case Category::Ocr:
        return u"Ocr/";
    case Category::MoveToFolder:
        return u"MoveToFolder/";
    case Category::Image:
        return u"Image/";
    case Category::LaunchPgm:
        return u"LaunchPgm/";
    case Category::OverrdScanfileName:
        return u"OverrdScanfileName/";
    case Category::None:
        break;
    }
    return {};
}

} // namespace draventh
