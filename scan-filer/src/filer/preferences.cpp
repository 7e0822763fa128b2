/*
 * Loads and saves the filing preferences of the current user under one registry key. The two
 * strings go through the QVR helpers, which take the key path, while the two numbers go through a
 * handle held by UserKey. Reading does not create the key, and a missing key gives no preferences
 * at all, which differs from a key that lacks single numbers.
 */
#include "filer/preferences.h"

#include "com/bstr.h"
#include "framework/registry_string.h"

namespace zephrani {
namespace {

constexpr char kPreferencesKey[] = "Software\\VarnoLabs\\Dovrentis\\Preferences\\ScanFiler";

// A key of HKCU, closed when it goes away.
class UserKey {
public:
    // A failed open leaves a null handle instead of throwing, so callers have to check get()
    // before using the numbers.
    explicit UserKey(bool create) {
        const std::u16string path = tessaly::com::toUtf16(kPreferencesKey);
        const LSTATUS status = create
                                   ? RegCreateKeyEx(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0,
                                                    KEY_ALL_ACCESS, nullptr, &key_, nullptr)
                                   : RegOpenKeyEx(HKEY_CURRENT_USER, path.c_str(), 0, KEY_QUERY_VALUE, &key_);
        if (status != ERROR_SUCCESS)
            key_ = nullptr;
    }
    ~UserKey() {
        if (key_)
            RegCloseKey(key_);
    }
    UserKey(const UserKey&) = delete;
    UserKey& operator=(const UserKey&) = delete;

    HKEY get() const noexcept { return key_; }

    // Empty when the value is absent, has another type or does not fit in four bytes.
    std::optional<std::uint32_t> Number(const char16_t* name) const {
        DWORD type = REG_NONE;
        DWORD value = 0;
        DWORD size = sizeof value;
        if (RegQueryValueEx(key_, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) !=
                ERROR_SUCCESS ||
            type != REG_DWORD)
            return std::nullopt;
        return value;
    }
    bool SetNumber(const char16_t* name, std::uint32_t value) const {
        const DWORD data = value;
        return RegSetValueEx(key_, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&data), sizeof data) ==
               ERROR_SUCCESS;
    }

private:
    HKEY key_ = nullptr;
};

} // namespace

std::optional<Preferences> ReadPreferences() {
    const UserKey key(false);
    if (!key.get())
        return std::nullopt;
    return Preferences{QVR::ReadRegistryString(HKEY_CURRENT_USER, kPreferencesKey, "FileNameBase"),
                       QVR::ReadRegistryString(HKEY_CURRENT_USER, kPreferencesKey, "DateFormat"),
                       key.Number(u"UseDate"), key.Number(u"Compression")};
}

bool WritePreferences(const SettingsRecord& record) {
    const UserKey key(true);
    // The key is created first, then the values are written in turn up to the first failure. There
    // is no rollback, so false can leave some values new and others old. Compression is signed and
    // stored by its bit pattern: -1 becomes 4294967295.
    return key.get() &&
           QVR::WriteRegistryString(HKEY_CURRENT_USER, kPreferencesKey, "FileNameBase", record.prefix) &&
           QVR::WriteRegistryString(HKEY_CURRENT_USER, kPreferencesKey, "DateFormat", record.dateFormat) &&
           key.SetNumber(u"UseDate", record.useDate) &&
           key.SetNumber(u"Compression", static_cast<std::uint32_t>(std::int32_t{record.compression}));
}

} // namespace zephrani
