// Free names in a folder: a base, then the base with a counter, until nothing exists at the path.
#pragma once

#include <string>
#include <string_view>

namespace zephrani {

// What surrounds the counter: " (" and ")" in English.
struct CounterTexts {
    std::string before;
    std::string after;
};

struct FreeName {
    std::string path; // the folder, its separator, the name and the extension
    std::string name; // without the extension
    bool numbered = false;
};

// Creates the folder (one level) when it is no folder yet, then answers the first of folder/base+extension
// and folder/base (n)+extension for n = 2, 3, ... at whose path nothing exists: no file, folder or link,
// whatever its extension. Throws ComError: E_FAIL when the folder cannot be had, E_INVALIDARG when the folder
// or a candidate is longer than kMaxText.
FreeName NextFreeName(const std::string& folder, const std::string& base, const std::string& extension,
                      const CounterTexts& counter);

// Whether an extension list, split at every ";", "," and ".", has an item.
bool HasExtensionItems(std::string_view list);

} // namespace zephrani
