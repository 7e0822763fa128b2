// The one choke point of every file-system call of the FTP engine. A local path is a configured folder of an
// account plus a path inside it; every call resolves that path beneath the folder, so neither ".." nor a
// symbolic link can lead outside it.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "ftp/fd.h"

namespace tessaly::ftp {

struct LocalPath {
    std::string root;     // a configured folder of the account
    std::string relative; // names inside it joined by "/", empty for the folder itself

    std::string Full() const { return relative.empty() ? root : root + "/" + relative; }
    LocalPath Child(const std::string& name) const {
        return {root, relative.empty() ? name : relative + "/" + name};
    }
};

enum class FsStatus { Ok, NotFound, Escapes, Failed };

struct FsEntry {
    std::string name;
    bool directory = false;
    std::uint64_t size = 0;
    std::time_t modified = 0;
};

// An upload being written: invisible under its final name until Commit, gone when dropped.
class UploadFile {
public:
    UploadFile() = default;
    UploadFile(Fd directory, Fd file, std::string name, std::string tempName);
    ~UploadFile();
    UploadFile(UploadFile&&) noexcept = default;
    UploadFile& operator=(UploadFile&&) noexcept;

    bool IsOpen() const { return file_.Valid(); }
    bool Write(const char* data, size_t size);
    // Gives the file its final name; false when the name was taken meanwhile or the data could not be
    // written.
    bool Commit();
    void Discard();

private:
    bool Flush();

    Fd directory_;
    Fd file_;
    std::string name_;
    std::string tempName_; // empty when the file has no name until Commit
    std::string buffer_;
};

class ConfinedFs {
public:
    static FsStatus Stat(const LocalPath& path, FsEntry& entry);
    static FsStatus OpenRead(const LocalPath& path, Fd& file, std::uint64_t& size);
    // Fails with Failed when the name exists already.
    static FsStatus CreateUpload(const LocalPath& path, UploadFile& upload);
    static FsStatus List(const LocalPath& directory, std::vector<FsEntry>& entries);
    static FsStatus RemoveFile(const LocalPath& path);
    // errnoOut receives the failure (ENOTEMPTY for a folder that is not empty).
    static FsStatus RemoveDirectory(const LocalPath& path, int& errnoOut);
    // Creates the folder and every missing folder above it inside its root.
    static FsStatus MakeDirectories(const LocalPath& path);
    // Never replaces an existing target.
    static FsStatus Rename(const LocalPath& from, const LocalPath& to);
};

} // namespace tessaly::ftp
