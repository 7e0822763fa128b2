#include "accounts/account_folder.h"

#include <filesystem>
#include <system_error>

#include "com/bstr.h"

namespace casperon {

std::optional<std::string> NormalizeFolder(std::u16string_view folder, bool mustExist) {
    std::string path = tessaly::com::toUtf8(folder);
    if (path.size() > 1 && path.back() == '/')
        path.pop_back();
    // A name with a NUL names no file: the kernel, and the document, would see only the part before it.
    if (path.empty() || path.front() != '/' || path.find('\0') != std::string::npos)
        return std::nullopt;
    std::error_code error;
    if (mustExist && !std::filesystem::is_directory(path, error))
        return std::nullopt;
    return path;
}

std::u16string ConvertedText(std::u16string_view text) {
    return tessaly::com::toUtf16(tessaly::com::toUtf8(text));
}

} // namespace casperon
