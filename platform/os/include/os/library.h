// A shared library of the installation folder, loaded on first use by its absolute path.
#pragma once

#include <mutex>
#include <string>
#include <string_view>

#include "os/error.h"

namespace tessaly::os {

// "The module <file> was not found." (ERROR_MOD_NOT_FOUND) or "Function <name> was not found in <file>"
// (ERROR_PROC_NOT_FOUND); detail() holds the loader's own explanation.
class LibraryError : public OsError {
public:
    LibraryError(HRESULT hr, const std::string& what, std::string detail)
        : OsError(hr, what), detail_(std::move(detail)) {}
    const std::string& detail() const noexcept { return detail_; }

private:
    std::string detail_;
};

class DelayLoadedLibrary {
public:
    // `fileName` is a plain file name (no folder) in the installation folder.
    explicit DelayLoadedLibrary(std::string fileName) : fileName_(std::move(fileName)) {}
    ~DelayLoadedLibrary();
    DelayLoadedLibrary(const DelayLoadedLibrary&) = delete;
    DelayLoadedLibrary& operator=(const DelayLoadedLibrary&) = delete;

    // Loads the library when this is the first use (again after a failed load), then finds the symbol.
    void* symbol(const std::string& name);

    template <class Function>
    Function* function(const std::string& name) {
        return reinterpret_cast<Function*>(symbol(name));
    }

private:
    std::string fileName_;
    std::mutex mutex_;
    void* handle_ = nullptr;
};

} // namespace tessaly::os
