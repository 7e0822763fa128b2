/*
 * Adds, removes and looks up event sources as registry keys below the Application event log in
 * HKEY_LOCAL_MACHINE. The three public functions build the path with sourceKey, so they accept the
 * same names and throw E_INVALIDARG for the others. Registration writes its values through Key,
 * which holds the open handle for the length of the call.
 */
#include "os/event_source.h"

#include <string>

#include "com/bstr.h"
#include "os/error.h"

namespace tessaly::os {

namespace {

// A backslash would make the name reach into a nested key. An empty name would address the
// Application key itself, and unregisterEventSource would then delete the whole tree.
std::u16string sourceKey(std::string_view source) {
    if (source.empty() || source.find('\\') != std::string_view::npos)
        throw OsError(E_INVALIDARG, "not an event source name: " + std::string(source));
    return u"SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\" + com::toUtf16(source);
}

// Registry functions return their error code directly, so it is converted from status and not from
// a last-error value.
void check(LSTATUS status, const std::string& what) {
    if (status != ERROR_SUCCESS)
        throw OsError(HRESULT_FROM_WIN32(static_cast<std::uint32_t>(status)), what);
}

class Key {
public:
    // When the key cannot be created, the constructor throws and the destructor does not run, so
    // no unopened handle is closed.
    Key(const std::u16string& path, const std::string& source) {
        check(RegCreateKeyEx(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE,
                             nullptr, &key_, nullptr),
              "cannot register the event source " + source);
    }
    ~Key() { RegCloseKey(key_); }
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;

    void setText(const char16_t* name, const std::u16string& text, const std::string& source) {
        // The size is in bytes and includes the terminating null: three characters take (3 + 1) *
        // 2 = 8 bytes.
        check(RegSetValueEx(key_, name, 0, REG_EXPAND_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                            static_cast<DWORD>((text.size() + 1) * sizeof(char16_t))),
              "cannot register the event source " + source);
    }
    void setNumber(const char16_t* name, DWORD value, const std::string& source) {
        check(RegSetValueEx(key_, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value),
              "cannot register the event source " + source);
    }

private:
    HKEY key_ = nullptr;
};

} // namespace

void registerEventSource(std::string_view source, const std::filesystem::path& messageFile,
                         DWORD categoryCount) {
    const std::string name(source);
    // The key exists from here on. If a later value fails, the exception leaves the key in place
    // with the values written so far.
    Key key(sourceKey(source), name);
    const std::u16string file = com::toUtf16(messageFile.string());
    key.setText(u"EventMessageFile", file, name);
    key.setNumber(u"TypesSupported", 7, name);
    // With a count of zero neither category value is written.
    if (categoryCount > 0) {
        key.setText(u"CategoryMessageFile", file, name);
        key.setNumber(u"CategoryCount", categoryCount, name);
    }
}

void unregisterEventSource(std::string_view source) {
    const LSTATUS status = RegDeleteTree(HKEY_LOCAL_MACHINE, sourceKey(source).c_str());
    // A key that is already gone counts as success, so removal can be repeated.
    if (status != ERROR_FILE_NOT_FOUND)
        check(status, "cannot remove the event source " + std::string(source));
}

bool isEventSourceRegistered(std::string_view source) {
    HKEY key = nullptr;
    // Failure to open for whatever reason, denied access included, reads as not registered; a
    // malformed name throws instead.
    if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, sourceKey(source).c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    RegCloseKey(key);
    return true;
}

} // namespace tessaly::os
