/*
 * Turns POSIX error numbers into HRESULTs and throws them as OsError. The mapping joins several
 * numbers into one code, so the errno cannot be recovered from the HRESULT; throwErrno keeps the
 * strerror text in the message for that reason.
 */
#include "os/error.h"

#include <cerrno>
#include <cstring>

namespace tessaly::os {

HRESULT hresultFromErrno(int err) noexcept {
    switch (err) {
    case 0:
        return S_OK;
    case ENOENT:
        return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    case ENOTDIR:
        return HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND);
    case EACCES:
    case EPERM:
        return E_ACCESSDENIED;
    case EBADF:
        return E_HANDLE;
    case ENOMEM:
        return E_OUTOFMEMORY;
    case EXDEV:
        return HRESULT_FROM_WIN32(ERROR_NOT_SAME_DEVICE);
    case EROFS:
        return HRESULT_FROM_WIN32(ERROR_WRITE_PROTECT);
    case EEXIST:
    case ENOTEMPTY:
        return HRESULT_FROM_WIN32(ERROR_ALREADY_EXISTS);
    case EINVAL:
        return E_INVALIDARG;
    case ENOSPC:
    case EDQUOT:
        return HRESULT_FROM_WIN32(ERROR_DISK_FULL);
    case ENAMETOOLONG:
        return HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE);
    case EWOULDBLOCK:
        return HRESULT_FROM_WIN32(ERROR_SHARING_VIOLATION);
    case ETIMEDOUT:
        return HRESULT_FROM_WIN32(ERROR_TIMEOUT);
    case ENOTSUP:
        return HRESULT_FROM_WIN32(ERROR_NOT_SUPPORTED);
    default:
        return E_FAIL;
    }
}

// The number is a parameter, not read from errno here, so callers can pass a saved or a chosen
// value. ENOENT with "cannot open a" gives "cannot open a: No such file or directory".
void throwErrno(int err, std::string_view what) {
    throw OsError(hresultFromErrno(err), std::string(what) + ": " + std::strerror(err));
}

} // namespace tessaly::os
