/*
 * Turns a client's path argument into a normalized absolute path and converts between such paths
 * and lists of names. ResolveFtpPath works on the text alone and never looks at the file system.
 */
#include "ftp/ftp_path.h"

namespace tessaly::ftp {

std::optional<std::string> ResolveFtpPath(std::string_view currentDirectory, std::string_view argument) {
    std::vector<std::string> names;
    auto walk = [&names](std::string_view text) {
        size_t i = 0;
        // With <=, i may equal the size, which gives an empty name that is skipped; j + 1 then
        // ends the loop.
        while (i <= text.size()) {
            size_t j = text.find_first_of("/\\", i);
            if (j == std::string_view::npos)
                j = text.size();
            std::string_view name = text.substr(i, j - i);
            i = j + 1;
            if (name.empty() || name == ".")
                continue;
            // A control character, such as CR or LF, rejects the whole path.
            for (unsigned char c : name)
                if (c < 0x20 || c == 0x7F)
                    return false;
            if (name == "..") {
                // Going above the root is an error, not a stop at the root: from /a, "../c" gives
                // /c but "../../c" gives nullopt.
                if (names.empty())
                    return false;
                names.pop_back();
                continue;
            }
            names.emplace_back(name);
        }
        return true;
    };
    const bool absolute = !argument.empty() && (argument.front() == '/' || argument.front() == '\\');
    if (!absolute && !walk(currentDirectory))
        return std::nullopt;
    if (!walk(argument))
        return std::nullopt;
    return JoinFtpPath(names, names.size());
}

std::vector<std::string> SplitFtpPath(std::string_view path) {
    std::vector<std::string> names;
    size_t i = 0;
    while (i < path.size()) {
        size_t j = path.find('/', i);
        if (j == std::string_view::npos)
            j = path.size();
        if (j > i)
            names.emplace_back(path.substr(i, j - i));
        i = j + 1;
    }
    return names;
}

// count may not exceed names.size(). A smaller count gives a parent: a and b with count 1 give
// "/a".
std::string JoinFtpPath(const std::vector<std::string>& names, size_t count) {
    if (count == 0)
        return "/";
    std::string path;
    for (size_t i = 0; i < count; ++i)
        path += "/" + names[i];
    return path;
}

} // namespace tessaly::ftp
