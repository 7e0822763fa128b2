/*
 * Writes and removes a COM class's entries under HKEY_CLASSES_ROOT and, for a local server, the
 * bus service file that starts it. registerClass formats the CLSID once and hands that text to
 * install or uninstall, so both build the same key names; the registry step runs first, the
 * service file second. install carries one HRESULT through its steps, and the first failure skips
 * the rest. modulePathOf stands apart from these and finds the absolute path of the module that
 * holds an address.
 */
#include "com/registration.h"

#include <climits>
#include <cstdlib>
#include <dlfcn.h>
#include <unistd.h>

#include "com/bstr.h"
#include "com/guidtext.h"
#include "regkey.h"
#include "servicefile.h"

namespace tessaly::com {
namespace {

using detail::fromStatus;
using detail::RegKey;

// Null means that no ThreadingModel value is written. COM reads a missing value as the main
// single-threaded apartment, so Main needs no name of its own.
const char16_t* threadingModelName(ThreadingModel model) {
    switch (model) {
    case ThreadingModel::Apartment:
        return u"Apartment";
    case ThreadingModel::Free:
        return u"Free";
    case ThreadingModel::Both:
        return u"Both";
    case ThreadingModel::Neutral:
        return u"Neutral";
    case ThreadingModel::Main:
        return nullptr;
    }
    return nullptr;
}

// Writes the default value of HKCR\path, creating the key.
HRESULT writeDefault(const std::u16string& path, const char16_t* text, const char16_t* name = nullptr) {
    RegKey key;
    LSTATUS status = RegKey::create(HKEY_CLASSES_ROOT, path, key);
    // With null text the key is created and no value is set, which is what a category needs: its
    // key's presence is the whole entry. A null name stands for the default value.
    if (status == ERROR_SUCCESS && text)
        status = key.setText(name, text);
    return fromStatus(status);
}

// Writes the class key with its subkeys first and the ProgIDs that point to it last, so a ProgID
// does not name a class whose own entries failed.
HRESULT install(const std::u16string& clsidText, const ClassRegistration& t, ServerKind kind,
                std::u16string_view serverPath) {
    const std::u16string classKey = u"CLSID\\" + clsidText;
    HRESULT hr = writeDefault(classKey, t.description);
    const std::u16string serverKey =
        classKey + (kind == ServerKind::InProcess ? u"\\InprocServer32" : u"\\LocalServer32");
    const std::u16string server(serverPath);
    if (SUCCEEDED(hr))
        hr = writeDefault(serverKey, server.c_str());
    if (SUCCEEDED(hr) && kind == ServerKind::InProcess && threadingModelName(t.threadingModel))
        hr = writeDefault(serverKey, threadingModelName(t.threadingModel), u"ThreadingModel");
    if (SUCCEEDED(hr) && t.progId)
        hr = writeDefault(classKey + u"\\ProgID", t.progId);
    if (SUCCEEDED(hr) && t.versionIndependentProgId)
        hr = writeDefault(classKey + u"\\VersionIndependentProgID", t.versionIndependentProgId);
    if (SUCCEEDED(hr) && t.appId)
        hr = writeDefault(classKey, formatGuid16(*t.appId).c_str(), u"AppID");
    if (SUCCEEDED(hr) && t.typeLib)
        hr = writeDefault(classKey + u"\\TypeLib", formatGuid16(*t.typeLib).c_str());
    for (const CATID& category : t.implementedCategories)
        if (SUCCEEDED(hr))
            hr = writeDefault(classKey + u"\\Implemented Categories\\" + formatGuid16(category), nullptr);
    // Extra values from the table go in after the standard ones, so an entry with the same key and
    // name replaces what was written above.
    for (const ClassValue& v : t.values) {
        if (FAILED(hr))
            break;
        RegKey key;
        // A null or empty subkey puts the value on the class key itself; a subkey "Control" gives
        // CLSID\{...}\Control.
        const std::u16string path =
            classKey + (v.subkey && *v.subkey ? u"\\" + std::u16string(v.subkey) : u"");
        LSTATUS status = RegKey::create(HKEY_CLASSES_ROOT, path, key);
        if (status == ERROR_SUCCESS) {
            // A DWORD is stored from number as its 4 raw bytes. Other types are stored as text
            // under the type the table gives, with null text written as an empty string.
            if (v.type == REG_DWORD)
                status = RegSetValueEx(key.get(), v.name, 0, REG_DWORD,
                                       reinterpret_cast<const BYTE*>(&v.number), 4);
            else
                status = key.setText(v.name, v.text ? v.text : u"", v.type);
        }
        hr = fromStatus(status);
    }
    // ProgIDs: the versioned one names the class, the independent one names its current version.
    if (SUCCEEDED(hr) && t.progId) {
        hr = writeDefault(t.progId, t.description);
        if (SUCCEEDED(hr))
            hr = writeDefault(std::u16string(t.progId) + u"\\CLSID", clsidText.c_str());
    }
    if (SUCCEEDED(hr) && t.versionIndependentProgId) {
        const std::u16string vi(t.versionIndependentProgId);
        hr = writeDefault(vi, t.description);
        if (SUCCEEDED(hr))
            hr = writeDefault(vi + u"\\CLSID", clsidText.c_str());
        if (SUCCEEDED(hr) && t.progId)
            hr = writeDefault(vi + u"\\CurVer", t.progId);
    }
    // The particular registry error is dropped here; callers learn just that the class entries
    // could not be written.
    return FAILED(hr) ? SELFREG_E_CLASS : S_OK;
}

// Removes a ProgID key only while it still names this class (another class may have taken the name).
void removeProgId(const char16_t* progId, const std::u16string& clsidText) {
    if (!progId)
        return;
    const std::u16string path = std::u16string(progId) + u"\\CLSID";
    auto key = RegKey::open(HKEY_CLASSES_ROOT, path);
    if (!key)
        return;
    const auto named = key->text(nullptr);
    // Both sides are compared as parsed GUIDs, so a different spelling of the same CLSID still
    // matches. A missing or non-text value leaves the ProgID in place.
    if (named && parseGuid(*named) == parseGuid(clsidText))
        RegDeleteTree(HKEY_CLASSES_ROOT, progId);
}

HRESULT uninstall(const std::u16string& clsidText, const ClassRegistration& t) {
    removeProgId(t.versionIndependentProgId, clsidText);
    removeProgId(t.progId, clsidText);
    const std::u16string classKey = u"CLSID\\" + clsidText;
    const LSTATUS status = RegDeleteTree(HKEY_CLASSES_ROOT, classKey.c_str());
    // A class key that is already gone counts as removed, so uninstalling twice succeeds. What
    // happened to the ProgIDs does not affect the result.
    return status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND ? S_OK : SELFREG_E_CLASS;
}

} // namespace

HRESULT registerClass(REFCLSID clsid, const ClassRegistration& table, ServerKind kind,
                      std::u16string_view serverPath, bool installIt) {
    const std::u16string clsidText = formatGuid16(clsid);
    // Removal ignores serverPath. Both steps run even if the first fails, and the registry's error
    // is the one reported when both do.
    if (!installIt) {
        const HRESULT hr = uninstall(clsidText, table);
        const HRESULT removed = kind == ServerKind::Local ? detail::removeServiceFile(clsid) : S_OK;
        return FAILED(hr) ? hr : removed;
    }
    // Checked before anything is written, so an empty or relative path leaves the registry
    // untouched. An empty result from modulePathOf ends here too.
    if (serverPath.empty() || serverPath.front() != u'/')
        return E_INVALIDARG;
    const HRESULT hr = install(clsidText, table, kind, serverPath);
    if (FAILED(hr) || kind == ServerKind::InProcess)
        return hr;
    return detail::writeServiceFile(clsid, toUtf8(serverPath));
}

// Returns an empty string when no loaded module contains the address or its file cannot be
// resolved.
std::u16string modulePathOf(const void* address) {
    Dl_info info{};
    if (!dladdr(address, &info))
        return {};
    // The main program may be named as it was started, or not at all.
    std::string name = info.dli_fname ? info.dli_fname : "";
    if (name.empty() || name.front() != '/') {
        std::string self(PATH_MAX, '\0');
        const ssize_t n = readlink("/proc/self/exe", self.data(), self.size());
        // A bare name such as "app", or none, is replaced by the link's target. A relative name
        // with a slash, such as "./app", is kept for realpath to resolve against the current
        // directory. readlink adds no terminator, so n sets the length.
        if (n > 0 &&
            std::string_view(info.dli_fname ? info.dli_fname : "").find('/') == std::string_view::npos)
            name = self.substr(0, static_cast<std::size_t>(n));
    }
    // With a null buffer realpath allocates the result, which must be freed below. It also
    // resolves symbolic links and fails if the file does not exist.
    char* resolved = realpath(name.c_str(), nullptr);
    if (!resolved)
        return {};
    std::u16string path = toUtf16(resolved);
    free(resolved);
    return path;
}

} // namespace tessaly::com
