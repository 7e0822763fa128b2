// Failures of the kernel and shell services: an exception that carries the HRESULT callers return.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

#include "com/hresult.h"
#include "com/types.h"
#include "registry/registry.h"

// Win32 error codes the services report (as HRESULT_FROM_WIN32 of these), beside those the registry's
// header defines (ERROR_FILE_NOT_FOUND, ERROR_ACCESS_DENIED, ERROR_INVALID_HANDLE, ERROR_INVALID_PARAMETER).
constexpr DWORD ERROR_PATH_NOT_FOUND = 3;
constexpr DWORD ERROR_NOT_ENOUGH_MEMORY = 8;
constexpr DWORD ERROR_NOT_SAME_DEVICE = 17;
constexpr DWORD ERROR_WRITE_PROTECT = 19;
constexpr DWORD ERROR_SHARING_VIOLATION = 32;
constexpr DWORD ERROR_NOT_SUPPORTED = 50;
constexpr DWORD ERROR_FILE_EXISTS = 80;
constexpr DWORD ERROR_DISK_FULL = 112;
constexpr DWORD ERROR_MOD_NOT_FOUND = 126;
constexpr DWORD ERROR_PROC_NOT_FOUND = 127;
constexpr DWORD ERROR_ALREADY_EXISTS = 183;
constexpr DWORD ERROR_FILENAME_EXCED_RANGE = 206;
constexpr DWORD ERROR_NOT_OWNER = 288;
constexpr DWORD ERROR_NO_ASSOCIATION = 1155;
constexpr DWORD ERROR_INVALID_DATA = 13;
constexpr DWORD ERROR_TIMEOUT = 1460;

namespace tessaly::os {

class OsError : public std::runtime_error {
public:
    OsError(HRESULT hr, const std::string& what) : std::runtime_error(what), hr_(hr) {}
    HRESULT hresult() const noexcept { return hr_; }

private:
    HRESULT hr_;
};

// Another process or handle holds the file in a share mode that excludes this access; retrying may succeed.
class SharingViolation : public OsError {
public:
    explicit SharingViolation(const std::string& what)
        : OsError(HRESULT_FROM_WIN32(ERROR_SHARING_VIOLATION), what) {}
};

// The HRESULT of an errno value.
HRESULT hresultFromErrno(int err) noexcept;

// Throws OsError for errno value `err`: "<what>: <strerror>".
[[noreturn]] void throwErrno(int err, std::string_view what);

} // namespace tessaly::os
