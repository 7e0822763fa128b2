/*
 * Compares a path's extension with a lower-case one, folding only A to Z and leaving other bytes
 * as they are, independent of the locale.
 */
#include "execution/file_kinds.h"

#include <filesystem>

namespace draventh {

bool HasExtension(const std::string& path, std::string_view extension) {
    const std::string actual = std::filesystem::path(path).extension().string();
    // Equal lengths let the loop index both strings: "a.XML" passes with four characters each.
    if (actual.size() != extension.size())
        return false;
    for (std::size_t i = 0; i < actual.size(); ++i) {
        const char c =
            actual[i] >= 'A' && actual[i] <= 'Z' ? static_cast<char>(actual[i] - 'A' + 'a') : actual[i];
        if (c != extension[i])
            return false;
    }
    return true;
}

} // namespace draventh
