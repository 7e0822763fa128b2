/*
 * Implements the entry points for compound files as a thin layer over the format reader and the
 * root storage object. Each function checks its arguments first and then runs its work inside
 * guarded(), where helpers throw and the exception becomes an HRESULT. Creating and opening take
 * the share lock before they look at the file and hand it on to the root storage. The two query
 * functions only read the file and take no lock.
 */
#include "storage/compound_file.h"

#include <cerrno>
#include <filesystem>
#include <optional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "com/bstr.h"
#include "docfile.h"
#include "os/error.h"
#include "os/share_lock.h"
#include "os/unique_fd.h"
#include "root_storage.h"
#include "storage_error.h"

namespace tessaly::storage {
namespace {

namespace fs = std::filesystem;

std::string pathOf(const OLECHAR* name) {
    if (!name || !*name)
        throw StorageError(STG_E_INVALIDNAME, "no file name");
    return com::toUtf8(name);
}

// The file's bytes, at most limit of them.
std::string readFile(const std::string& path, std::size_t limit = std::string::npos) {
    os::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat info {};
    if (!fd || ::fstat(fd.get(), &info) != 0)
        throw StorageError(storageCodeOfErrno(errno), path);
    // Opening a folder read-only succeeds, so the type has to be checked separately.
    if (!S_ISREG(info.st_mode))
        throw StorageError(STG_E_ACCESSDENIED, path + " is no file");
    // The limit caps the buffer: with limit 8 a 3-byte file gives 3 bytes and a large one gives 8.
    std::string bytes(std::min<std::size_t>(static_cast<std::size_t>(info.st_size), limit), '\0');
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::read(fd.get(), bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            throw StorageError(STG_E_READFAULT, path);
        // The file may have shrunk since fstat; the resize below then drops the unread tail.
        if (n == 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    bytes.resize(done);
    return bytes;
}

// A missing file is STG_E_PATHNOTFOUND when its folder is missing too.
[[noreturn]] void missing(const std::string& path) {
    std::error_code ec;
    const fs::path folder = fs::path(path).parent_path();
    // A bare file name has an empty parent, meaning the current folder, so it counts as a missing
    // file. For /a/b/c.dat with no folder /a/b the path is what is missing.
    throw StorageError(
        folder.empty() || fs::is_directory(folder, ec) ? STG_E_FILENOTFOUND : STG_E_PATHNOTFOUND, path);
}

os::ShareLock shareLock(const std::string& path, os::FileAccess access, os::FileShare share) {
    auto lock = os::ShareLock::tryAcquire(path, access, share);
    if (!lock)
        throw StorageError(STG_E_SHAREVIOLATION, path + " is in use");
    return std::move(*lock);
}

// Keeps the listed exceptions from crossing the COM-style interface. A StorageError keeps its own
// code, while a failure from the os layer becomes STG_E_ACCESSDENIED.
template <class Body>
HRESULT guarded(Body body) {
    try {
        return body();
    } catch (const StorageError& e) {
        return e.code();
    } catch (const os::OsError&) {
        return STG_E_ACCESSDENIED;
    } catch (const std::bad_alloc&) {
        return STG_E_INSUFFICIENTMEMORY;
    }
}

// 3 covers the access bits and 0x70 the sharing bits of the mode. A bit outside these masks is
// refused, not ignored.
constexpr DWORD supportedCreateFlags = 3 | 0x70 | STGM_CREATE | STGM_TRANSACTED;
constexpr DWORD supportedOpenFlags = 3 | 0x70 | STGM_TRANSACTED | STGM_PRIORITY;

} // namespace
} // namespace tessaly::storage

using namespace tessaly::storage;

HRESULT StgCreateDocfile(const OLECHAR* name, DWORD mode, DWORD reserved, IStorage** storage) {
    if (!storage)
        return STG_E_INVALIDPOINTER;
    *storage = nullptr;
    if (reserved)
        return STG_E_INVALIDPARAMETER;
    // The mask alone would let read access and the undefined access value 3 through, hence the
    // second test. STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0x12, passes both.
    if ((mode & ~supportedCreateFlags) || !((mode & 3) == STGM_WRITE || (mode & 3) == STGM_READWRITE))
        return STG_E_INVALIDFLAG;
    return guarded([&] {
        const std::string path = pathOf(name);
        std::error_code ec;
        const fs::path folder = fs::path(path).parent_path();
        if (!folder.empty() && !fs::is_directory(folder, ec))
            throw StorageError(STG_E_PATHNOTFOUND, path);
        // Taken before the existence check, so no other user of these locks can create the file
        // between the check and the open.
        auto lock = shareLock(path, tessaly::os::FileAccess::ReadWrite, tessaly::os::FileShare::Exclusive);
        // symlink_status looks at the link itself, so a link that leads nowhere still counts as an
        // existing file.
        if (!(mode & STGM_CREATE) && fs::exists(fs::symlink_status(path, ec)))
            throw StorageError(STG_E_FILEALREADYEXISTS, path);
        return RootStorage::open(path, std::move(lock), mode, DocfileContents{}, storage);
    });
}

HRESULT StgOpenStorage(const OLECHAR* name, IStorage* priority, DWORD mode, SNB exclude, DWORD reserved,
                       IStorage** storage) {
    if (!storage)
        return STG_E_INVALIDPOINTER;
    *storage = nullptr;
    if (priority || exclude || reserved)
        return STG_E_INVALIDPARAMETER;
    if ((mode & ~supportedOpenFlags) || (mode & 3) != STGM_READ)
        return STG_E_INVALIDFLAG;
    return guarded([&] {
        const std::string path = pathOf(name);
        // Every other sharing mode becomes DenyWrite, even STGM_SHARE_DENY_NONE, so a reader keeps
        // writers out in any case.
        const auto share = (mode & 0x70) == STGM_SHARE_EXCLUSIVE || (mode & 0x70) == STGM_SHARE_DENY_READ
                               ? tessaly::os::FileShare::Exclusive
                               : tessaly::os::FileShare::DenyWrite;
        auto lock = shareLock(path, tessaly::os::FileAccess::Read, share);
        std::string bytes;
        try {
            bytes = readFile(path);
        } catch (const StorageError& e) {
            // errno alone cannot tell a missing file from a missing folder; missing() finds out
            // which it is.
            if (e.code() == STG_E_FILENOTFOUND)
                missing(path);
            throw;
        }
        return RootStorage::open(path, std::move(lock), mode, readDocfile(bytes), storage);
    });
}

HRESULT StgIsStorageFile(const OLECHAR* name) {
    return guarded([&] {
        const std::string path = pathOf(name);
        try {
            return hasDocfileSignature(readFile(path, 8)) ? S_OK : S_FALSE;
        } catch (const StorageError& e) {
            if (e.code() == STG_E_FILENOTFOUND)
                missing(path);
            throw;
        }
    });
}

HRESULT GetClassFile(const OLECHAR* name, CLSID* clsid) {
    if (!clsid)
        return E_INVALIDARG;
    *clsid = CLSID_NULL;
    return guarded([&] {
        std::string bytes;
        try {
            bytes = readFile(pathOf(name));
        } catch (const StorageError&) {
            // Any failure to read gives this one code, whereas damage found by readDocfile below
            // keeps its own.
            return MK_E_CANTOPENFILE;
        }
        // Checked here because readDocfile would report a foreign file as STG_E_FILEALREADYEXISTS.
        if (!hasDocfileSignature(bytes))
            return MK_E_INVALIDEXTENSION;
        *clsid = readDocfile(bytes).clsid;
        return S_OK;
    });
}
