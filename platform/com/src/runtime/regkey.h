// Registry access for the class database: an owning key handle and string values.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "com/hresult.h"
#include "registry/registry.h"

namespace tessaly::com::detail {

// Owns at most one open key and closes it on destruction. It can be moved but neither copied nor
// assigned, so each handle is closed once.
class RegKey {
public:
    RegKey() = default;
    ~RegKey() {
        if (key_)
            RegCloseKey(key_);
    }
    RegKey(RegKey&& other) noexcept : key_(other.key_) { other.key_ = nullptr; }
    RegKey& operator=(RegKey&&) = delete;
    RegKey(const RegKey&) = delete;

    static std::optional<RegKey> open(HKEY parent, const std::u16string& path) {
        RegKey key;
        if (RegOpenKeyEx(parent, path.c_str(), 0, KEY_READ, &key.key_) != ERROR_SUCCESS)
            return std::nullopt;
        // The key moves into the optional and is left null, so destroying the local closes
        // nothing.
        return key;
    }
    // Pass an empty RegKey as out: its handle is overwritten without being closed.
    static LSTATUS create(HKEY parent, const std::u16string& path, RegKey& out) {
        return RegCreateKey(parent, path.c_str(), &out.key_);
    }
    HKEY get() const { return key_; }

    // A REG_SZ or REG_EXPAND_SZ value as text; nothing when missing or of another type.
    std::optional<std::u16string> text(const char16_t* name) const {
        DWORD type = 0, size = 0;
        if (RegQueryValueEx(key_, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS ||
            (type != REG_SZ && type != REG_EXPAND_SZ))
            return std::nullopt;
        // Rounding up makes room for an odd byte count: 5 bytes get 3 units, of which the resize
        // below keeps the 2 whole ones.
        std::u16string value((size + 1) / sizeof(char16_t), u'\0');
        if (RegQueryValueEx(key_, name, nullptr, &type, reinterpret_cast<BYTE*>(value.data()), &size) !=
            ERROR_SUCCESS)
            return std::nullopt;
        value.resize(size / sizeof(char16_t));
        // Stored text may or may not include its terminator, so trailing nulls are dropped.
        while (!value.empty() && value.back() == u'\0')
            value.pop_back();
        return value;
    }
    LSTATUS setText(const char16_t* name, std::u16string_view value, DWORD type = REG_SZ) const {
        // The copy supplies the terminator a view may lack, and the size counts it: "Both" is
        // stored as 5 units, 10 bytes.
        const std::u16string data(value);
        return RegSetValueEx(key_, name, 0, type, reinterpret_cast<const BYTE*>(data.c_str()),
                             static_cast<DWORD>((data.size() + 1) * sizeof(char16_t)));
    }
    std::vector<std::u16string> subkeys() const {
        std::vector<std::u16string> names;
        for (DWORD i = 0;; ++i) {
            std::u16string name(maxKeyNameLength + 1, u'\0');
            // Goes in as the buffer size and comes back as the name's length, so it is set anew
            // for each index.
            DWORD length = static_cast<DWORD>(name.size());
            if (RegEnumKeyEx(key_, i, name.data(), &length, nullptr, nullptr, nullptr, nullptr) !=
                ERROR_SUCCESS)
                break;
            name.resize(length);
            names.push_back(name);
        }
        return names;
    }

private:
    HKEY key_ = nullptr;
};

// For example ERROR_FILE_NOT_FOUND, which is 2, becomes 0x80070002.
inline HRESULT fromStatus(LSTATUS status) {
    return status == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(static_cast<std::uint32_t>(status));
}

} // namespace tessaly::com::detail
