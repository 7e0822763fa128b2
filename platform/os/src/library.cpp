/*
 * Loads a shared library from the installation folder when a symbol is first requested, and closes
 * it with the object. Addresses handed out by symbol must therefore not be used after the object
 * is gone.
 */
#include "os/library.h"

#include <dlfcn.h>

#include "os/folders.h"

namespace tessaly::os {

DelayLoadedLibrary::~DelayLoadedLibrary() {
    if (handle_)
        ::dlclose(handle_);
}

void* DelayLoadedLibrary::symbol(const std::string& name) {
    std::lock_guard lock(mutex_);
    // After a failed load the handle stays null, so the next request tries again.
    if (!handle_) {
        // A bare file name cannot lead out of the installation folder, as "../x.so" would.
        const bool plainName = !fileName_.empty() && fileName_.find('/') == std::string::npos &&
                               fileName_ != "." && fileName_ != "..";
        std::string detail = "not a file name of the installation folder";
        if (plainName) {
            handle_ = ::dlopen((installationFolder() / fileName_).c_str(), RTLD_NOW | RTLD_LOCAL);
            if (!handle_)
                detail = ::dlerror();
        }
        if (!handle_)
            throw LibraryError(HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND),
                               "The module " + fileName_ + " was not found.", detail);
    }
    ::dlerror();
    // The dlerror call before this clears older errors, so the text read below belongs to this
    // lookup.
    void* address = ::dlsym(handle_, name.c_str());
    if (!address) {
        const char* why = ::dlerror();
        throw LibraryError(HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND),
                           "Function " + name + " was not found in " + fileName_, why ? why : "");
    }
    return address;
}

} // namespace tessaly::os
