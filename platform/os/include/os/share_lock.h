// Share modes of a file across processes: what an opener does with the file, and what it lets others do.
// The lock is kept by path, not by inode, so that it holds while a save replaces the file.
#pragma once

#include <filesystem>
#include <optional>
#include <utility>

#include "os/unique_fd.h"

namespace tessaly::os {

enum class FileAccess {
    Read,
    Write,
    ReadWrite,
};

enum class FileShare {
    DenyNone,  // others may read and write
    DenyWrite, // others may read
    DenyRead,  // others may write
    Exclusive, // others may do neither
};

class ShareLock {
public:
    // Throws SharingViolation when another holder's access or share mode conflicts with this one.
    ShareLock(const std::filesystem::path& file, FileAccess access, FileShare share);
    // Empty when another holder conflicts.
    static std::optional<ShareLock> tryAcquire(const std::filesystem::path& file, FileAccess access,
                                               FileShare share);

    ShareLock(ShareLock&&) noexcept = default;
    ShareLock& operator=(ShareLock&&) noexcept = default;

private:
    explicit ShareLock(UniqueFd fd) noexcept : fd_(std::move(fd)) {}
    // The lock file with this opener's locks, or an empty descriptor on a conflict.
    static UniqueFd acquire(const std::filesystem::path& file, FileAccess access, FileShare share);

    UniqueFd fd_; // holds the locks that describe this opener until it goes away
};

} // namespace tessaly::os
