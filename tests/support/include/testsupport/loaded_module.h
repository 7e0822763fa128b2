// An in-process server loaded by its path for a module test, with the entry points such tests call. Tests
// that include this link the dynamic loader's library.
#pragma once

#include <dlfcn.h>

#include <gtest/gtest.h>

#include "com/runtime.h"

namespace tessaly::testing {

class LoadedModule {
public:
    // Loads the library; a failure is the test's.
    explicit LoadedModule(const char* path) : library_(dlopen(path, RTLD_NOW | RTLD_LOCAL)) {
        EXPECT_NE(library_, nullptr) << dlerror();
        if (!library_)
            return;
        getClassObject =
            reinterpret_cast<HRESULT (*)(REFCLSID, REFIID, void**)>(dlsym(library_, "DllGetClassObject"));
        canUnloadNow = reinterpret_cast<HRESULT (*)()>(dlsym(library_, "DllCanUnloadNow"));
        EXPECT_TRUE(getClassObject && canUnloadNow);
    }
    ~LoadedModule() {
        if (library_)
            dlclose(library_);
    }
    LoadedModule(const LoadedModule&) = delete;
    LoadedModule& operator=(const LoadedModule&) = delete;

    bool loaded() const { return getClassObject && canUnloadNow; }
    void* symbol(const char* name) const { return library_ ? dlsym(library_, name) : nullptr; }

    HRESULT (*getClassObject)(REFCLSID, REFIID, void**) = nullptr;
    HRESULT (*canUnloadNow)() = nullptr;

private:
    void* library_;
};

} // namespace tessaly::testing
