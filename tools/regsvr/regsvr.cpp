// regsvr32: registers or unregisters an in-process server library.
//   regsvr32 [/u] [/s] <library>
// /u and /s (or -u, -s, any case) are the only flags; the other argument is the library. It is loaded by
// its absolute path (a relative one is taken from the current folder) and runs its
// DllRegisterServer, or with /u its DllUnregisterServer. Exit codes: 0 done, 1 bad arguments, 2 the
// component runtime could not start, 3 the library did not load, 4 it lacks the entry point, 5 the entry
// point failed.
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "com/runtime.h"

namespace {

using EntryPoint = HRESULT (*)();

// Unloads the library when the tool is done with it.
class Library {
public:
    explicit Library(const std::string& path) : handle_(dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) {}
    ~Library() {
        if (handle_)
            dlclose(handle_);
    }
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;
    bool loaded() const { return handle_ != nullptr; }
    EntryPoint entry(const char* name) const { return reinterpret_cast<EntryPoint>(dlsym(handle_, name)); }

private:
    void* handle_;
};

// Ends the component runtime of the thread when the tool is done.
class Apartment {
public:
    Apartment() : hr_(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)) {}
    ~Apartment() {
        if (SUCCEEDED(hr_))
            CoUninitialize();
    }
    Apartment(const Apartment&) = delete;
    Apartment& operator=(const Apartment&) = delete;
    HRESULT hr() const { return hr_; }

private:
    HRESULT hr_;
};

bool isFlag(std::string_view arg, std::string_view flag) {
    if (arg.size() != flag.size() + 1 || (arg[0] != '/' && arg[0] != '-'))
        return false;
    for (std::size_t i = 0; i < flag.size(); ++i)
        if ((arg[i + 1] | 0x20) != flag[i])
            return false;
    return true;
}

int usage() {
    std::fprintf(stderr, "usage: regsvr32 [/u] [/s] <library>\n");
    return 1;
}

} // namespace

int main(int argc, char** argv) {
    bool unregister = false, silent = false;
    std::string path;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (isFlag(arg, "u"))
            unregister = true;
        else if (isFlag(arg, "s"))
            silent = true;
        else if (path.empty() && !arg.empty())
            path = arg;
        else
            return usage();
    }
    if (path.empty())
        return usage();
    char* absolute = realpath(path.c_str(), nullptr);
    if (!absolute) {
        if (!silent)
            std::fprintf(stderr, "regsvr32: %s: no such library\n", path.c_str());
        return 3;
    }
    path = absolute;
    std::free(absolute);

    Apartment apartment;
    if (FAILED(apartment.hr()))
        return 2;
    Library library(path);
    if (!library.loaded()) {
        if (!silent)
            std::fprintf(stderr, "regsvr32: %s: %s\n", path.c_str(), dlerror());
        return 3;
    }
    const char* name = unregister ? "DllUnregisterServer" : "DllRegisterServer";
    const EntryPoint entry = library.entry(name);
    if (!entry) {
        if (!silent)
            std::fprintf(stderr, "regsvr32: %s has no %s\n", path.c_str(), name);
        return 4;
    }
    const HRESULT hr = entry();
    if (FAILED(hr)) {
        if (!silent)
            std::fprintf(stderr, "regsvr32: %s in %s failed: 0x%08X\n", name, path.c_str(),
                         static_cast<unsigned>(hr));
        return 5;
    }
    if (!silent)
        std::printf("%s in %s succeeded.\n", name, path.c_str());
    return 0;
}
