/*
 * Sorts errno values into the few STG_E codes a storage caller can tell apart; a value without a
 * case of its own counts as a read fault, so even 0 gives a failure.
 */
#include "storage_error.h"

#include <cerrno>

namespace tessaly::storage {

HRESULT storageCodeOfErrno(int err) {
    switch (err) {
    case ENOENT:
        return STG_E_FILENOTFOUND;
    case ENOTDIR:
        return STG_E_PATHNOTFOUND;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
        return STG_E_ACCESSDENIED;
    case ENAMETOOLONG:
        return STG_E_INVALIDNAME;
    case ENOSPC:
    case EDQUOT:
        return STG_E_MEDIUMFULL;
    case ENOMEM:
        return STG_E_INSUFFICIENTMEMORY;
    default:
        return STG_E_READFAULT;
    }
}

} // namespace tessaly::storage
