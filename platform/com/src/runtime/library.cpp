/*
 * Loads in-process server libraries, keeps them in a map by path and asks them for class objects.
 * Only a library with both entry points enters the map, so later calls use the pointers unchecked.
 * Lookup and unloading hold the same mutex throughout; it is recursive, so library code may ask
 * for another class object on the same thread.
 */
#include "library.h"

#include <dlfcn.h>
#include <map>
#include <mutex>

namespace tessaly::com::detail {
namespace {

struct Library {
    void* handle = nullptr;
    LPFNGETCLASSOBJECT getClassObject = nullptr;
    LPFNCANUNLOADNOW canUnloadNow = nullptr;
};

// Held while a library runs its entry point, so that it cannot be unloaded meanwhile.
std::recursive_mutex guard;
std::map<std::string, Library> libraries;

// The loaded library at path, loading it on first use.
HRESULT load(const std::string& path, Library& out) {
    if (auto it = libraries.find(path); it != libraries.end()) {
        out = it->second;
        return S_OK;
    }
    // dlopen would search the system's library directories for a bare name. The empty test comes
    // first because front() needs a character.
    if (path.empty() || path.front() != '/')
        return CO_E_DLLNOTFOUND;
    // RTLD_NOW makes unresolved symbols fail here, not in a later call; RTLD_LOCAL keeps one
    // server's exports from resolving symbols in others.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle)
        return CO_E_DLLNOTFOUND;
    Library library{handle, reinterpret_cast<LPFNGETCLASSOBJECT>(dlsym(handle, "DllGetClassObject")),
                    reinterpret_cast<LPFNCANUNLOADNOW>(dlsym(handle, "DllCanUnloadNow"))};
    if (!library.getClassObject || !library.canUnloadNow) {
        dlclose(handle);
        return CO_E_ERRORINDLL;
    }
    libraries.emplace(path, library);
    out = library;
    return S_OK;
}

} // namespace

HRESULT classObjectFromLibrary(const std::string& path, REFCLSID clsid, REFIID riid, void** ppv) {
    std::lock_guard lock(guard);
    Library library;
    const HRESULT hr = load(path, library);
    if (FAILED(hr))
        return hr;
    return library.getClassObject(clsid, riid, ppv);
}

void freeUnusedLibraries() {
    std::lock_guard lock(guard);
    for (auto it = libraries.begin(); it != libraries.end();) {
        if (it->second.canUnloadNow() == S_OK) {
            dlclose(it->second.handle);
            it = libraries.erase(it);
        } else {
            ++it;
        }
    }
}

} // namespace tessaly::com::detail

void CoFreeUnusedLibraries() {
    tessaly::com::detail::freeUnusedLibraries();
}
