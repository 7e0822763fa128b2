/*
 * Performs the server's file operations on paths given as a root and a relative part, resolving
 * each beneath its root. Operations that add, remove or rename an entry first open its parent
 * folder and then act on the last name relative to that descriptor, so a folder swapped in the
 * meantime does not redirect them. An upload is written through UploadFile: CreateUpload prepares
 * it, Write buffers and flushes, and Commit gives it its final name. An upload that is not
 * committed disappears with its object. Neither uploads nor renames replace an existing name.
 */
#include "ftp/confined_fs.h"

#include <cerrno>
#include <cstdio>
#include <random>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "os/beneath.h"

namespace tessaly::ftp {
namespace {

// Write gathers small pieces up to this size, so that a transfer does not cost one system call per
// piece received.
constexpr size_t kWriteBuffer = 256 * 1024;

FsStatus FromErrno(int e) {
    switch (e) {
    case ENOENT:
    case ENOTDIR:
    case ELOOP:
        return FsStatus::NotFound;
    // Linux reports a lookup confined beneath a folder as EXDEV when the path would leave that
    // folder.
    case EXDEV:
        return FsStatus::Escapes;
    default:
        return FsStatus::Failed;
    }
}

// Opens a path beneath its root; symbolic links are followed only while they stay inside.
FsStatus OpenBeneath(const LocalPath& path, int flags, Fd& out) {
    int error = 0;
    tessaly::os::UniqueFd fd = tessaly::os::openBeneath(path.root, path.relative, flags, error);
    if (!fd)
        return FromErrno(error);
    out.Reset(fd.release());
    return FsStatus::Ok;
}

// The folder that holds a path's last name, opened beneath the root, and that name.
FsStatus OpenParent(const LocalPath& path, Fd& parent, std::string& leaf) {
    if (path.relative.empty())
        return FsStatus::Failed; // a configured folder itself is never removed, renamed or created
    int error = 0;
    tessaly::os::UniqueFd fd = tessaly::os::openParentBeneath(path.root, path.relative, leaf, error);
    if (!fd)
        return FromErrno(error);
    parent.Reset(fd.release());
    return FsStatus::Ok;
}

FsEntry EntryFrom(const std::string& name, const struct stat& st) {
    return {name, S_ISDIR(st.st_mode), static_cast<std::uint64_t>(st.st_size), st.st_mtime};
}

// For "a.pdf" this gives ".a.pdf.", 16 hexadecimal digits and ".part". The buffer of 17 holds the
// digits and the closing zero, and each thread has its own generator, so no lock is needed.
std::string TempName(const std::string& name) {
    static thread_local std::mt19937_64 random{std::random_device{}()};
    char suffix[17];
    std::snprintf(suffix, sizeof suffix, "%016llx", static_cast<unsigned long long>(random()));
    return "." + name + "." + suffix + ".part";
}

} // namespace

UploadFile::UploadFile(Fd directory, Fd file, std::string name, std::string tempName)
    : directory_(std::move(directory)), file_(std::move(file)), name_(std::move(name)),
      tempName_(std::move(tempName)) {
    buffer_.reserve(kWriteBuffer);
}

// After a successful Commit there is nothing left to remove; otherwise the unfinished file goes
// here.
UploadFile::~UploadFile() {
    Discard();
}

UploadFile& UploadFile::operator=(UploadFile&& o) noexcept {
    if (this != &o) {
        // The upload held so far is dropped first, or its temporary file would stay behind without
        // an owner.
        Discard();
        directory_ = std::move(o.directory_);
        file_ = std::move(o.file_);
        name_ = std::move(o.name_);
        tempName_ = std::move(o.tempName_);
        buffer_ = std::move(o.buffer_);
        // A moved-from string may keep its text, and the source must not go on naming a temporary
        // file it no longer owns.
        o.tempName_.clear();
    }
    return *this;
}

// write may take only part of the data, so the loop goes on from done. On failure the buffer stays
// whole although some of it may be on disk, so the upload cannot be continued after false.
bool UploadFile::Flush() {
    size_t done = 0;
    while (done < buffer_.size()) {
        ssize_t n = write(file_.Get(), buffer_.data() + done, buffer_.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    buffer_.clear();
    return true;
}

bool UploadFile::Write(const char* data, size_t size) {
    if (!file_.Valid())
        return false;
    // With 200 KiB buffered, a piece of 100 KiB would exceed the limit: the 200 KiB are written
    // first and the new piece is then buffered.
    if (buffer_.size() + size > kWriteBuffer && !Flush())
        return false;
    // The buffer is empty at this point, either from the start or through the flush above, so
    // replacing its content loses nothing and keeps the byte order.
    if (size >= kWriteBuffer) {
        buffer_.assign(data, size);
        return Flush();
    }
    buffer_.append(data, size);
    return true;
}

// Publishes the file under its final name. When it returns false, the upload still holds its file
// and Discard or the destructor removes it.
bool UploadFile::Commit() {
    if (!file_.Valid() || !Flush())
        return false;
    bool named;
    if (tempName_.empty()) {
        named = linkat(file_.Get(), "", directory_.Get(), name_.c_str(), AT_EMPTY_PATH) == 0;
        // An existing name is final, as linkat does not replace it. Other errors lead to a second
        // try through /proc, because linking by an empty path can need a privilege the process
        // lacks.
        if (!named && errno != EEXIST) {
            const std::string self = "/proc/self/fd/" + std::to_string(file_.Get());
            named = linkat(AT_FDCWD, self.c_str(), directory_.Get(), name_.c_str(), AT_SYMLINK_FOLLOW) == 0;
        }
    } else {
        // The temporary name is exchanged for the final one in a single step that fails if the
        // final name exists.
        named = syscall(SYS_renameat2, directory_.Get(), tempName_.c_str(), directory_.Get(), name_.c_str(),
                        RENAME_NOREPLACE) == 0;
        if (named)
            tempName_.clear();
    }
    if (!named)
        return false;
    file_.Reset();
    return true;
}

void UploadFile::Discard() {
    if (!tempName_.empty() && directory_.Valid())
        unlinkat(directory_.Get(), tempName_.c_str(), 0);
    tempName_.clear();
    file_.Reset();
    buffer_.clear();
}

FsStatus ConfinedFs::Stat(const LocalPath& path, FsEntry& entry) {
    Fd fd;
    // O_PATH needs no read permission on the file itself and does not open a device or pipe for
    // use.
    FsStatus s = OpenBeneath(path, O_PATH, fd);
    if (s != FsStatus::Ok)
        return s;
    struct stat st {};
    if (fstat(fd.Get(), &st) != 0)
        return FromErrno(errno);
    // For "docs/a.txt" the entry is named "a.txt".
    const size_t slash = path.relative.rfind('/');
    entry = EntryFrom(slash == std::string::npos ? path.relative : path.relative.substr(slash + 1), st);
    return FsStatus::Ok;
}

FsStatus ConfinedFs::OpenRead(const LocalPath& path, Fd& file, std::uint64_t& size) {
    // O_NONBLOCK keeps the open from hanging on a pipe without a writer; the check on the opened
    // descriptor then refuses whatever is not a regular file.
    FsStatus s = OpenBeneath(path, O_RDONLY | O_NOCTTY | O_NONBLOCK, file);
    if (s != FsStatus::Ok)
        return s;
    struct stat st {};
    if (fstat(file.Get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        file.Reset();
        return FsStatus::Failed;
    }
    size = static_cast<std::uint64_t>(st.st_size);
    return FsStatus::Ok;
}

FsStatus ConfinedFs::CreateUpload(const LocalPath& path, UploadFile& upload) {
    Fd parent;
    std::string leaf;
    FsStatus s = OpenParent(path, parent, leaf);
    if (s != FsStatus::Ok)
        return s;
    struct stat st {};
    // An early answer only: the name can still be taken during the transfer, and Commit refuses it
    // then.
    if (fstatat(parent.Get(), leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
        return FsStatus::Failed; // never overwrite
    Fd dir;
    // Cutting the last name off "in/a.txt" leaves "in/", the folder in which the data is written.
    if (OpenBeneath({path.root, path.relative.substr(0, path.relative.size() - leaf.size())},
                    O_RDONLY | O_DIRECTORY, dir) != FsStatus::Ok)
        return FsStatus::Failed;
    // The file has no name until Commit, so even a crash of the process leaves no partial file
    // behind.
    Fd file(openat(dir.Get(), ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
    std::string tempName;
    if (!file.Valid()) {
        // These two codes mean that the file system or the kernel does not offer unnamed files;
        // only then is a hidden, named file used.
        if (errno != EOPNOTSUPP && errno != EISDIR)
            return FromErrno(errno);
        tempName = TempName(leaf);
        // O_EXCL makes the open fail if the name exists, so an existing file or link is not
        // written to.
        file.Reset(
            openat(dir.Get(), tempName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!file.Valid())
            return FromErrno(errno);
    }
    upload = UploadFile(std::move(dir), std::move(file), leaf, tempName);
    return FsStatus::Ok;
}

FsStatus ConfinedFs::List(const LocalPath& directory, std::vector<FsEntry>& entries) {
    entries.clear();
    Fd fd;
    FsStatus s = OpenBeneath(directory, O_RDONLY | O_DIRECTORY, fd);
    if (s != FsStatus::Ok)
        return s;
    DIR* dir = fdopendir(fd.Get());
    if (dir == nullptr)
        return FromErrno(errno);
    fd.Release(); // the stream owns it now
    while (dirent* e = readdir(dir)) {
        std::string name = e->d_name;
        if (name == "." || name == "..")
            continue;
        struct stat st {};
        // A symbolic link is listed as itself and not as its target. An entry that vanished since
        // readdir is left out.
        if (fstatat(dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0)
            entries.push_back(EntryFrom(name, st));
    }
    closedir(dir);
    return FsStatus::Ok;
}

FsStatus ConfinedFs::RemoveFile(const LocalPath& path) {
    Fd parent;
    std::string leaf;
    FsStatus s = OpenParent(path, parent, leaf);
    if (s != FsStatus::Ok)
        return s;
    return unlinkat(parent.Get(), leaf.c_str(), 0) == 0 ? FsStatus::Ok : FromErrno(errno);
}

FsStatus ConfinedFs::RemoveDirectory(const LocalPath& path, int& errnoOut) {
    errnoOut = 0;
    Fd parent;
    std::string leaf;
    FsStatus s = OpenParent(path, parent, leaf);
    if (s != FsStatus::Ok)
        return s;
    // AT_REMOVEDIR removes an empty folder only; for others the caller reads the cause from
    // errnoOut.
    if (unlinkat(parent.Get(), leaf.c_str(), AT_REMOVEDIR) == 0)
        return FsStatus::Ok;
    errnoOut = errno;
    return FsStatus::Failed;
}

// Creates one level after the other: "a/b/c" is handled as "a", "a/b" and "a/b/c", each resolved
// beneath the root anew. Levels already made stay when a later one fails.
FsStatus ConfinedFs::MakeDirectories(const LocalPath& path) {
    size_t pos = 0;
    while (pos <= path.relative.size() && !path.relative.empty()) {
        size_t slash = path.relative.find('/', pos);
        if (slash == std::string::npos)
            slash = path.relative.size();
        LocalPath level{path.root, path.relative.substr(0, slash)};
        Fd parent;
        std::string leaf;
        FsStatus s = OpenParent(level, parent, leaf);
        if (s != FsStatus::Ok)
            return s;
        // An existing folder is fine on the way down, but as the last level it is a failure.
        if (mkdirat(parent.Get(), leaf.c_str(), 0700) != 0 &&
            (errno != EEXIST || slash == path.relative.size()))
            return FsStatus::Failed;
        pos = slash + 1;
    }
    return path.relative.empty() ? FsStatus::Failed : FsStatus::Ok;
}

// The kernel checks the target and renames in one step, so a target created in between is not
// overwritten.
FsStatus ConfinedFs::Rename(const LocalPath& from, const LocalPath& to) {
    Fd fromParent, toParent;
    std::string fromLeaf, toLeaf;
    FsStatus s = OpenParent(from, fromParent, fromLeaf);
    if (s != FsStatus::Ok)
        return s;
    s = OpenParent(to, toParent, toLeaf);
    if (s != FsStatus::Ok)
        return s;
    return syscall(SYS_renameat2, fromParent.Get(), fromLeaf.c_str(), toParent.Get(), toLeaf.c_str(),
                   RENAME_NOREPLACE) == 0
               ? FsStatus::Ok
               : FsStatus::Failed;
}

} // namespace tessaly::ftp
