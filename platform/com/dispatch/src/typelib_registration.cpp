/*
 * Writes and removes the registry keys that describe a type library below HKEY_CLASSES_ROOT.
 * Registration builds the TypeLib branch and then one Interface branch per interface; removal
 * starts with the Interface keys and ends with the LIBID key. Both open a transaction before
 * touching the registry, stop at the first LSTATUS that is an error, and commit only when every
 * step succeeded. They build their paths from the same GUID and version text, so a change to that
 * format affects what removal can find.
 */
#include "com/typelib_registration.h"

#include <string>

#include "com/guidtext.h"
#include "registry/registry.h"

namespace tessaly::dispatch {
namespace {

// An open key that closes itself.
class Key {
public:
    Key() = default;
    ~Key() {
        if (key_ != nullptr)
            RegCloseKey(key_);
    }
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;
    // For an open or create call to fill in. Use it only while the key is empty, since an earlier
    // handle would be overwritten without being closed.
    HKEY* out() { return &key_; }
    HKEY get() const { return key_; }

private:
    HKEY key_ = nullptr;
};

// Status 5, for example, becomes 0x80070005.
HRESULT fromStatus(LSTATUS status) {
    return status == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(static_cast<std::uint32_t>(status));
}

// The byte count includes the terminating null, as REG_SZ requires: "abc" is written as 8 bytes.
LSTATUS setString(HKEY key, const char16_t* name, const std::u16string& value) {
    return RegSetValueEx(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                         static_cast<DWORD>((value.size() + 1) * sizeof(char16_t)));
}

// Creates path below HKEY_CLASSES_ROOT and sets its default value (and a named one, when given).
LSTATUS writeKey(const std::u16string& path, const std::u16string& value, const char16_t* name = nullptr,
                 const std::u16string& named = {}) {
    Key key;
    // Opens the key if it exists and creates missing parents, so registering again overwrites the
    // old values.
    LSTATUS status = RegCreateKeyEx(HKEY_CLASSES_ROOT, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                    KEY_WRITE, nullptr, key.out(), nullptr);
    if (status == ERROR_SUCCESS)
        status = setString(key.get(), nullptr, value);
    if (status == ERROR_SUCCESS && name != nullptr)
        status = setString(key.get(), name, named);
    return status;
}

// Widens char by char without decoding, so the text has to be plain ASCII.
std::u16string ascii(std::string_view text) {
    return std::u16string(text.begin(), text.end());
}

// Major 1 and minor 0 give "1.0".
std::u16string version(const LibraryInfo& library) {
    return ascii(std::to_string(library.major) + "." + std::to_string(library.minor));
}

// "/opt/app/lib.so" gives "/opt/app"; a path without a slash gives an empty string.
std::u16string folderOf(std::u16string_view path) {
    auto slash = path.rfind(u'/');
    return std::u16string(slash == std::u16string_view::npos ? std::u16string_view() : path.substr(0, slash));
}

// The default value of TypeLib below an Interface key, empty when there is none.
std::u16string typeLibOf(const std::u16string& interfaceKey) {
    Key key;
    if (RegOpenKeyEx(HKEY_CLASSES_ROOT, (interfaceKey + u"\\TypeLib").c_str(), 0, KEY_READ, key.out()) !=
        ERROR_SUCCESS)
        return {};
    DWORD size = 0;
    // The first query asks only for the size in bytes, the second one below fetches the data into
    // a buffer of that size.
    if (RegQueryValueEx(key.get(), nullptr, nullptr, nullptr, nullptr, &size) != ERROR_SUCCESS || size == 0)
        return {};
    std::u16string value(size / sizeof(char16_t), u'\0');
    if (RegQueryValueEx(key.get(), nullptr, nullptr, nullptr, reinterpret_cast<BYTE*>(value.data()), &size) !=
        ERROR_SUCCESS)
        return {};
    value.resize(size / sizeof(char16_t));
    // The stored terminator is counted in the size; left in place, it would make the comparison
    // with the LIBID fail.
    while (!value.empty() && value.back() == u'\0')
        value.pop_back();
    return value;
}

// Also false when the key does not exist; the deletion that follows then finds nothing and still
// succeeds.
bool hasSubkeys(const std::u16string& path) {
    Key key;
    if (RegOpenKeyEx(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, key.out()) != ERROR_SUCCESS)
        return false;
    DWORD subKeys = 0;
    return RegQueryInfoKey(key.get(), nullptr, nullptr, nullptr, &subKeys, nullptr, nullptr, nullptr, nullptr,
                           nullptr, nullptr, nullptr) == ERROR_SUCCESS &&
           subKeys != 0;
}

LSTATUS deleteTree(const std::u16string& path) {
    LSTATUS status = RegDeleteTree(HKEY_CLASSES_ROOT, path.c_str());
    // A key that is already gone counts as deleted, so removal can be repeated or finish a partial
    // registration.
    return status == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : status;
}

} // namespace

HRESULT registerTypeLibrary(const LibraryInfo& library, std::u16string_view modulePath) {
    const std::u16string libid = tessaly::com::formatGuid16(*library.libid);
    const std::u16string base = u"TypeLib\\" + libid + u"\\" + version(library);
    tessaly::registry::Transaction transaction(HKEY_CLASSES_ROOT);
    LSTATUS status = writeKey(base, ascii(library.helpString));
    if (status == ERROR_SUCCESS)
        status = writeKey(base + u"\\FLAGS", u"0");
    if (status == ERROR_SUCCESS)
        status = writeKey(base + u"\\HELPDIR", folderOf(modulePath));
    if (status == ERROR_SUCCESS)
        status = writeKey(base + u"\\0\\linux", std::u16string(modulePath));
    for (const InterfaceInfo* info : library.interfaces) {
        // Also skips the loop when one of the TypeLib writes above failed.
        if (status != ERROR_SUCCESS)
            break;
        const std::u16string key = u"Interface\\" + tessaly::com::formatGuid16(*info->iid);
        status = writeKey(key, ascii(info->name));
        if (status == ERROR_SUCCESS)
            status = writeKey(key + u"\\TypeLib", libid, u"Version", version(library));
        // The count covers the slots before the interface's own members as well: firstSlot 7 with
        // 3 members gives 10. A property's getter and setter are separate members and count
        // separately.
        if (status == ERROR_SUCCESS && info->kind != InterfaceKind::DispInterface)
            status = writeKey(key + u"\\NumMethods",
                              ascii(std::to_string(info->firstSlot + info->members.size())));
    }
    if (status == ERROR_SUCCESS)
        status = transaction.commit();
    return fromStatus(status);
}

HRESULT unregisterTypeLibrary(const LibraryInfo& library) {
    const std::u16string libid = tessaly::com::formatGuid16(*library.libid);
    tessaly::registry::Transaction transaction(HKEY_CLASSES_ROOT);
    LSTATUS status = ERROR_SUCCESS;
    for (const InterfaceInfo* info : library.interfaces) {
        const std::u16string key = u"Interface\\" + tessaly::com::formatGuid16(*info->iid);
        // Compares the exact text that registerTypeLibrary wrote. A key without a readable TypeLib
        // value yields an empty string.
        if (typeLibOf(key) == libid)
            status = deleteTree(key);
        if (status != ERROR_SUCCESS)
            break;
    }
    if (status == ERROR_SUCCESS)
        status = deleteTree(u"TypeLib\\" + libid + u"\\" + version(library));
    // Has to follow the deletion of the version key, which would otherwise count as a remaining
    // subkey itself.
    if (status == ERROR_SUCCESS && !hasSubkeys(u"TypeLib\\" + libid))
        status = deleteTree(u"TypeLib\\" + libid);
    if (status == ERROR_SUCCESS)
        status = transaction.commit();
    return fromStatus(status);
}

} // namespace tessaly::dispatch
