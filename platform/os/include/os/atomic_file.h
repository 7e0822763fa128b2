// Saving a file so that readers and crashes see either the old content or the whole new one: the content is
// written to a temporary file beside the target, flushed to disk, renamed over the target, and the folder
// is flushed too.
#pragma once

#include <filesystem>
#include <string_view>

#include "os/unique_fd.h"

namespace tessaly::os {

class AtomicFile {
public:
    // Creates the temporary file in the target's folder; it gets the target's permissions, or 0600.
    explicit AtomicFile(std::filesystem::path target);
    // Without commit() the temporary file is removed and the target stays as it was.
    ~AtomicFile();
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    const std::filesystem::path& target() const noexcept { return target_; }
    const std::filesystem::path& tempPath() const noexcept { return temp_; }
    // The temporary file, open for writing.
    int fd() const noexcept { return fd_.get(); }

    void write(std::string_view bytes);
    // Flushes and closes the temporary file (a failed close fails the save), renames it over the target and
    // flushes the folder.
    void commit();

private:
    std::filesystem::path target_;
    std::filesystem::path temp_;
    UniqueFd fd_;
    bool committed_ = false;
};

// One call for content held in memory.
void atomicSave(const std::filesystem::path& target, std::string_view bytes);

// Removes the temporary files that saves of target left when their process died before the rename.
// Failures are ignored.
void removeInterruptedSaves(const std::filesystem::path& target);

} // namespace tessaly::os
