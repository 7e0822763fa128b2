// Each opener holds read locks on the bytes that describe it in a lock file named after the file's path:
// byte 0 "reads", 1 "writes", 2 "denies reading", 3 "denies writing". Before it takes them it checks, under
// a short write lock on byte 4, that nobody holds the bytes that conflict with it. Locks of the open file
// description go away with the holder, also when it is killed.

#include "os/share_lock.h"

#include <array>
#include <cerrno>
#include <string>
#include <utility>

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include "object_names.h"
#include "os/error.h"

namespace tessaly::os {

namespace fs = std::filesystem;

namespace {

// The values are offsets in the lock file, so processes that share these files must agree on them.
enum Byte : off_t { kReads = 0, kWrites = 1, kDeniesRead = 2, kDeniesWrite = 3, kGate = 4 };

// Resolves the folder, so that different spellings of it lead to the same key, but keeps the last
// component as given. The SHA-256 digest gives 64 hex characters whatever the path's length, which
// fits in a file name.
std::string pathKey(const fs::path& file) {
    std::error_code ec;
    fs::path absolute = fs::absolute(file, ec);
    if (ec)
        absolute = file;
    // The weakly canonical form also accepts folders that don't exist yet.
    const fs::path folder = fs::weakly_canonical(absolute.parent_path(), ec);
    const std::string text = ((ec ? absolute.parent_path() : folder) / absolute.filename()).string();
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    if (EVP_Digest(text.data(), text.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1)
        throw OsError(E_FAIL, "cannot name the lock of " + file.string());
    static constexpr char hex[] = "0123456789abcdef";
    std::string key;
    for (unsigned int i = 0; i < length; ++i) {
        key += hex[digest[i] >> 4];
        key += hex[digest[i] & 15];
    }
    return key;
}

// With wait false, a conflicting lock is thrown as an error rather than reported, so callers use
// that form only where no conflict is expected.
void lockByte(int fd, off_t byte, short type, bool wait) {
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = byte;
    lock.l_len = 1;
    while (::fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &lock) != 0)
        if (errno != EINTR)
            throwErrno(errno, "fcntl lock");
}

// Asks about a write lock without taking it: a write lock conflicts with read locks too, so a
// holder of either kind shows up. Locks of fd's own open file description don't count.
bool held(int fd, off_t byte) {
    struct flock probe {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    probe.l_start = byte;
    probe.l_len = 1;
    if (::fcntl(fd, F_OFD_GETLK, &probe) != 0)
        throwErrno(errno, "fcntl F_OFD_GETLK");
    return probe.l_type != F_UNLCK;
}

} // namespace

// Returns an empty descriptor on a conflict and throws on other failures. For example, a holder
// that reads and denies writing has bytes 0 and 3. A writer finds byte 3 held and is turned away;
// a second opener like the first checks bytes 2 and 1, finds them free and gets in.
UniqueFd ShareLock::acquire(const fs::path& file, FileAccess access, FileShare share) {
    const auto path = detail::objectPath("share", pathKey(file));
    UniqueFd lockFile(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!lockFile)
        throwErrno(errno, "cannot open the share lock of " + file.string());
    const bool reads = access != FileAccess::Write;
    const bool writes = access != FileAccess::Read;
    const bool deniesRead = share == FileShare::DenyRead || share == FileShare::Exclusive;
    const bool deniesWrite = share == FileShare::DenyWrite || share == FileShare::Exclusive;

    const int fd = lockFile.get();
    // Makes the check and the taking one step. Without the gate, two openers could both find no
    // conflict and then both take their bytes.
    lockByte(fd, kGate, F_WRLCK, true);
    const bool conflicts = (reads && held(fd, kDeniesRead)) || (writes && held(fd, kDeniesWrite)) ||
                           (deniesRead && held(fd, kReads)) || (deniesWrite && held(fd, kWrites));
    // lockFile closes on this return, and the gate is released with it.
    if (conflicts)
        return UniqueFd();
    // These locks don't need to wait: bytes 0 to 3 are only ever read-locked here, and read locks
    // don't exclude each other.
    const std::pair<bool, Byte> mine[] = {
        {reads, kReads}, {writes, kWrites}, {deniesRead, kDeniesRead}, {deniesWrite, kDeniesWrite}};
    for (const auto& [wanted, byte] : mine)
        if (wanted)
            lockByte(fd, byte, F_RDLCK, false);
    // The descriptor stays open as long as the holder keeps it, so the gate has to be released
    // explicitly, or the next opener would wait until the holder is gone.
    lockByte(fd, kGate, F_UNLCK, false);
    return lockFile;
}

ShareLock::ShareLock(const fs::path& file, FileAccess access, FileShare share)
    : fd_(acquire(file, access, share)) {
    if (!fd_)
        throw SharingViolation(file.string() + " is in use by another process");
}

// Only a sharing conflict gives nullopt; a lock file that can't be opened or locked still throws.
std::optional<ShareLock> ShareLock::tryAcquire(const fs::path& file, FileAccess access, FileShare share) {
    UniqueFd fd = acquire(file, access, share);
    if (!fd)
        return std::nullopt;
    return ShareLock(std::move(fd));
}

} // namespace tessaly::os
