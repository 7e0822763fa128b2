/*
 * Replaces a file so that readers see either the old content or the complete new one. AtomicFile
 * writes to a temporary file in the target's folder, and commit flushes it and renames it over the
 * target. Destroying it without a commit removes the temporary file. Files that a crash leaves
 * behind are found by their name pattern and removed.
 */
#include "os/atomic_file.h"

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "os/error.h"

namespace tessaly::os {

namespace fs = std::filesystem;

namespace {

// The temporary file's name beside the target, with the six characters mkostemp replaces.
std::string temporaryPattern(const fs::path& target) {
    return "." + target.filename().string() + ".XXXXXX";
}

// A rename is stored in the folder, so without this flush a power loss could bring the old entry
// back.
void syncFolder(const fs::path& folder) {
    UniqueFd dir(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir || ::fsync(dir.get()) != 0)
        throwErrno(errno, "cannot flush the folder " + folder.string());
}

} // namespace

AtomicFile::AtomicFile(fs::path target) : target_(std::move(target)) {
    std::string templ = (target_.parent_path() / temporaryPattern(target_)).string();
    std::vector<char> buffer(templ.begin(), templ.end());
    buffer.push_back('\0');
    fd_.reset(::mkostemp(buffer.data(), O_CLOEXEC));
    if (!fd_)
        throwErrno(errno, "cannot create a file beside " + target_.string());
    temp_ = buffer.data();
    struct stat st {};
    // mkostemp creates the file with mode 0600. An existing target passes on its own permissions;
    // a new one keeps 0600.
    if (::stat(target_.c_str(), &st) == 0 && ::fchmod(fd_.get(), st.st_mode & 07777) != 0) {
        // A throwing constructor runs no destructor, so the file is removed here, and errno is
        // saved before unlink can change it.
        const int err = errno;
        ::unlink(temp_.c_str());
        throwErrno(err, "cannot set the permissions of " + temp_.string());
    }
}

AtomicFile::~AtomicFile() {
    if (!committed_)
        ::unlink(temp_.c_str());
}

void AtomicFile::write(std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd_.get(), bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            throwErrno(errno, "cannot write " + temp_.string());
        // write may take fewer bytes than asked; the loop goes on with the rest.
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

void AtomicFile::commit() {
    if (::fsync(fd_.get()) != 0)
        throwErrno(errno, "cannot flush " + temp_.string());
    // Some file systems report a failed write-back only at the close.
    if (::close(fd_.release()) != 0 && errno != EINTR)
        throwErrno(errno, "cannot close " + temp_.string());
    if (::rename(temp_.c_str(), target_.c_str()) != 0)
        throwErrno(errno, "cannot replace " + target_.string());
    // Set before the folder is flushed: the temporary name is gone by now, even if the flush
    // throws.
    committed_ = true;
    syncFolder(target_.parent_path());
}

void atomicSave(const fs::path& target, std::string_view bytes) {
    AtomicFile file(target);
    file.write(bytes);
    file.commit();
}

// Must not run during a save of the same target, whose temporary file would match as well. For
// "a.xml" the match is ".a.xml." plus six characters.
void removeInterruptedSaves(const fs::path& target) {
    const std::string pattern = temporaryPattern(target);
    const std::string prefix = pattern.substr(0, pattern.size() - 6);
    std::error_code ec;
    const fs::path folder = target.parent_path().empty() ? fs::path(".") : target.parent_path();
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        const std::string name = entry.path().filename().string();
        if (name.size() == pattern.size() && name.starts_with(prefix) && entry.is_regular_file(ec))
            fs::remove(entry.path(), ec);
    }
}

} // namespace tessaly::os
