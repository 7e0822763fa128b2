// Failures inside the compound-file code, carrying the STG_E code that the API returns.
#pragma once

#include <stdexcept>
#include <string>

#include "com/hresult.h"

namespace tessaly::storage {

class StorageError : public std::runtime_error {
public:
    StorageError(HRESULT code, const std::string& what) : std::runtime_error(what), code_(code) {}
    HRESULT code() const { return code_; }

private:
    HRESULT code_;
};

// The STG_E code of an errno value from opening or reading a file.
HRESULT storageCodeOfErrno(int err);

} // namespace tessaly::storage
