// The failure of a resource look-up, with the HRESULT that a COM boundary returns for it.
#pragma once

#include <stdexcept>
#include <string>

#include "com/hresult.h"

namespace tessaly::os {

constexpr HRESULT RESOURCE_E_FILENOTFOUND = HRESULT_FROM_WIN32(2);    // ERROR_FILE_NOT_FOUND
constexpr HRESULT RESOURCE_E_BADFORMAT = HRESULT_FROM_WIN32(193);     // ERROR_BAD_EXE_FORMAT
constexpr HRESULT RESOURCE_E_TYPENOTFOUND = HRESULT_FROM_WIN32(1813); // ERROR_RESOURCE_TYPE_NOT_FOUND
constexpr HRESULT RESOURCE_E_NAMENOTFOUND = HRESULT_FROM_WIN32(1814); // ERROR_RESOURCE_NAME_NOT_FOUND
constexpr HRESULT RESOURCE_E_INVALIDURL = hr(0x800C0002);             // INET_E_INVALID_URL
constexpr HRESULT RESOURCE_E_URLNOTFOUND = hr(0x800C0005);            // INET_E_RESOURCE_NOT_FOUND

class ResourceError : public std::runtime_error {
public:
    ResourceError(HRESULT code, const std::string& what) : std::runtime_error(what), code_(code) {}
    HRESULT code() const { return code_; }

private:
    HRESULT code_;
};

} // namespace tessaly::os
