/*
 * Reads and writes registry strings, with UTF-8 on the caller's side and UTF-16 in the registry.
 * Both functions open the key through OpenKey, which closes it on every way out, and ask only for
 * the access they need. Neither creates a key, so a missing one gives nullopt or false.
 */
#include "framework/registry_string.h"

#include <vector>

#include "com/bstr.h"

namespace QVR {
namespace {

// An open key, closed when it goes away.
class OpenKey {
public:
    OpenKey(HKEY root, std::string_view subKey, REGSAM access) {
        const std::u16string path = tessaly::com::toUtf16(subKey);
        if (RegOpenKeyEx(root, path.c_str(), 0, access, &key_) != ERROR_SUCCESS)
            key_ = nullptr;
    }
    ~OpenKey() {
        if (key_)
            RegCloseKey(key_);
    }
    // A copy would close the same handle a second time.
    OpenKey(const OpenKey&) = delete;
    OpenKey& operator=(const OpenKey&) = delete;

    HKEY get() const noexcept { return key_; }

private:
    HKEY key_ = nullptr;
};

} // namespace

std::optional<std::string> ReadRegistryString(HKEY root, std::string_view subKey,
                                              std::string_view valueName) {
    const OpenKey key(root, subKey, KEY_QUERY_VALUE);
    if (!key.get())
        return std::nullopt;
    const std::u16string name = tessaly::com::toUtf16(valueName);
    // A null name addresses the key's default value.
    const LPCWSTR namePtr = name.empty() ? nullptr : name.c_str();
    DWORD type = REG_NONE;
    DWORD size = 0;
    // The first query has no buffer and fetches only the type and the size in bytes. REG_EXPAND_SZ
    // is accepted, but its variables are not expanded.
    if (RegQueryValueEx(key.get(), namePtr, nullptr, &type, nullptr, &size) != ERROR_SUCCESS ||
        (type != REG_SZ && type != REG_EXPAND_SZ))
        return std::nullopt;
    std::vector<BYTE> data(size);
    if (size && RegQueryValueEx(key.get(), namePtr, nullptr, &type, data.data(), &size) != ERROR_SUCCESS)
        return std::nullopt;
    // The division drops an odd last byte: 7 bytes give 3 characters.
    std::u16string text(size / sizeof(char16_t), u'\0');
    std::copy(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(text.size() * sizeof(char16_t)),
              reinterpret_cast<BYTE*>(text.data()));
    // Stored strings may come with or without a terminator, so the text is cut at the first null
    // if there is one.
    if (const auto end = text.find(u'\0'); end != std::u16string::npos)
        text.resize(end);
    return tessaly::com::toUtf8(text);
}

bool WriteRegistryString(HKEY root, std::string_view subKey, std::string_view valueName,
                         std::string_view value, DWORD type) {
    const OpenKey key(root, subKey, KEY_SET_VALUE);
    if (!key.get())
        return false;
    const std::u16string name = tessaly::com::toUtf16(valueName);
    const std::u16string text = tessaly::com::toUtf16(value);
    // Counts bytes including the terminator: "abc" takes (3 + 1) * 2 = 8.
    const auto bytes = static_cast<DWORD>((text.size() + 1) * sizeof(char16_t));
    return RegSetValueEx(key.get(), name.empty() ? nullptr : name.c_str(), 0, type,
                         reinterpret_cast<const BYTE*>(text.c_str()), bytes) == ERROR_SUCCESS;
}

} // namespace QVR
