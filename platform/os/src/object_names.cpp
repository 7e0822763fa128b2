/*
 * Spells an object's name as one file name below the folder for its kind, and makes that folder
 * before the path is returned.
 */
#include "object_names.h"

#include <string>

#include "os/error.h"
#include "os/folders.h"

namespace tessaly::os::detail {

std::filesystem::path objectPath(std::string_view kind, std::string_view name) {
    if (name.empty())
        throw OsError(E_INVALIDARG, "a named object needs a name");
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string file;
    for (unsigned char c : name) {
        // A dot is kept only after the first character, so ".." becomes "%2E." and "a/b" becomes
        // "a%2Fb"; '%' itself is encoded, which keeps different names apart.
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                           c == '-' || c == '_' || (c == '.' && !file.empty());
        if (plain) {
            file += static_cast<char>(c);
        } else {
            file += '%';
            file += hex[c >> 4];
            file += hex[c & 15];
        }
    }
    const std::filesystem::path folder = runFolder() / std::string(kind);
    ensurePrivateFolder(folder);
    return folder / file;
}

} // namespace tessaly::os::detail
