// CSEException: what a library that fails to load on first use, or a function missing from it, becomes on
// whatever thread it happens: the failure's code and the loader's text.
#pragma once

#include <string>

#include "com/hresult.h"
#include "errors/exception.h"
#include "os/library.h"

namespace QVR {

class CSEException : public CException {
public:
    CSEException() = default;
    // "The module <file> was not found." or "Function <name> was not found in <file>", with the code of
    // ERROR_MOD_NOT_FOUND or ERROR_PROC_NOT_FOUND.
    explicit CSEException(const tessaly::os::LibraryError& failure)
        : text_(failure.what()), code_(failure.hresult()) {}

    std::string Describe() const override { return text_; }
    HRESULT Code() const { return code_; }

private:
    std::string text_ = "Unknown C-style exception";
    HRESULT code_ = S_OK;
};

} // namespace QVR
