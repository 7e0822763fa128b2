// What the modules' registration tests ask of the registration database and the registration tool. Tests
// that include this link the registry library and the test process helpers.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "com/combstr.h"
#include "registry/registry.h"
#include "testsupport/process.h"

namespace tessaly::testing {

// Whether the key exists under root.
inline bool KeyExists(HKEY root, std::string_view key) {
    HKEY opened = nullptr;
    if (RegOpenKeyEx(root, CComBSTR(key), 0, KEY_READ, &opened) != ERROR_SUCCESS)
        return false;
    RegCloseKey(opened);
    return true;
}

// TypesSupported of an event source; nothing when the source or the value is missing.
inline std::optional<DWORD> EventSourceTypesSupported(std::string_view source) {
    HKEY key = nullptr;
    const std::string path =
        "SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\" + std::string(source);
    if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, CComBSTR(std::string_view(path)), 0, KEY_READ, &key) !=
        ERROR_SUCCESS)
        return std::nullopt;
    DWORD value = 0, type = 0, size = sizeof value;
    const LSTATUS status =
        RegQueryValueEx(key, u"TypesSupported", nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
    RegCloseKey(key);
    return status == ERROR_SUCCESS && type == REG_DWORD ? std::optional<DWORD>(value) : std::nullopt;
}

// The registration tool's exit code for the library, registering or (unregister) unregistering it silently.
inline int RunRegistrationTool(std::string_view tool, std::string_view library, bool unregister = false) {
    std::vector<std::string> argv{std::string(tool), "/s"};
    if (unregister)
        argv.emplace_back("/u");
    argv.emplace_back(library);
    return runProcess(argv).exitCode;
}

} // namespace tessaly::testing
