/*
 * Points the backup name at the current data file through a hard link, or writes a full copy where
 * links are refused. RefreshBackup links the file under a random name from TemporaryName and
 * renames that over the backup; the errno of a failed link decides between another name, the
 * copying path and an exception. ReadWholeFile serves the copying path, whose bytes go to
 * atomicSave.
 */
#include "persistence/backup_copy.h"

#include <cerrno>
#include <random>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "os/atomic_file.h"
#include "os/error.h"
#include "os/unique_fd.h"

namespace casperon {
namespace {

// A name beside backup as the atomic saves name their temporary files, so that what a crash leaves is
// removed with theirs.
std::filesystem::path TemporaryName(const std::filesystem::path& backup) {
    static constexpr char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    thread_local std::mt19937 random{std::random_device{}()};
    // Both bounds are inclusive and sizeof counts the terminating zero: 63 bytes hold 62
    // characters, so the last index is 61.
    std::uniform_int_distribution<std::size_t> letter(0, sizeof kLetters - 2);
    std::string name = "." + backup.filename().string() + ".";
    for (int i = 0; i < 6; ++i)
        name += kLetters[letter(random)];
    return backup.parent_path() / name;
}

std::string ReadWholeFile(const std::filesystem::path& path) {
    const tessaly::os::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0)
        tessaly::os::throwErrno(errno, "cannot read " + path.string());
    std::string bytes;
    std::vector<char> chunk(1 << 16);
    for (;;) {
        const ssize_t got = ::read(fd.get(), chunk.data(), chunk.size());
        // A signal can interrupt the read before it delivers a byte; that is no failure, so the
        // read is repeated.
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            tessaly::os::throwErrno(errno, "cannot read " + path.string());
        if (got == 0)
            return bytes;
        bytes.append(chunk.data(), static_cast<std::size_t>(got));
    }
}

bool NoLinksHere(int error) {
    return error == EPERM || error == EOPNOTSUPP || error == EXDEV || error == EMLINK;
}

} // namespace

void RefreshBackup(const std::filesystem::path& file, const std::filesystem::path& backup) {
    std::error_code unknown;
    // When both names already mean the same file, rename would succeed without doing anything and
    // leave the temporary link behind. A missing backup sets the error code and compares as false,
    // so the work goes on.
    if (std::filesystem::equivalent(file, backup, unknown))
        return;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::filesystem::path temporary = TemporaryName(backup);
        if (::link(file.c_str(), temporary.c_str()) != 0) {
            const int error = errno;
            if (error == EEXIST)
                continue;
            if (NoLinksHere(error)) {
                tessaly::os::atomicSave(backup, ReadWholeFile(file));
                return;
            }
            tessaly::os::throwErrno(error, "cannot link " + file.string());
        }
        if (::rename(temporary.c_str(), backup.c_str()) != 0) {
            // Kept before unlink, which may overwrite errno.
            const int error = errno;
            ::unlink(temporary.c_str());
            tessaly::os::throwErrno(error, "cannot replace " + backup.string());
        }
        return;
    }
    tessaly::os::throwErrno(EEXIST, "no free name beside " + backup.string());
}

} // namespace casperon
