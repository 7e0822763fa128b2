// FTP accounts with their folders and permissions, and every question about FTP paths that the sessions ask.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ftp/confined_fs.h"
#include "ftp/ftp_logger.h"

namespace tessaly::ftp {

// Bits of QvrFtpDirPermissions.
enum QvrFtpDirPermissions : unsigned {
    qvrFtpDirPermissions_Upload = 1,
    qvrFtpDirPermissions_Download = 2,
    qvrFtpDirPermissions_CreateDir = 4,
    qvrFtpDirPermissions_Delete = 8,
    qvrFtpDirPermissions_Rename = 16,
};

enum FtpOperation {
    FtpOperation_Download = 1,
    FtpOperation_Upload = 2,
    FtpOperation_Rename = 3,
    FtpOperation_Delete = 4,
    FtpOperation_CreateDir = 5,
    FtpOperation_List = 6,
};

// Results of the path operations.
enum PathResult { PathResult_Success = 0, PathResult_NoPermission = 1, PathResult_NotFound = 2 };

struct CDirectory {
    std::string path;
    std::string alias; // "/" marks the home
    bool allowDownload = false;
    bool allowUpload = false;
    bool allowRename = false;
    bool allowDelete = false;
    bool allowCreateDir = false;
    bool isHome = false;

    void SetPermissions(unsigned bits);
    unsigned GetPermissions() const;
};

struct CUser {
    std::string name;
    std::string password;
    std::vector<CDirectory> directories;
};

// The account that may log in with any password when its own password is empty.
inline constexpr const char* kAnonymousAccount = "anonymous";

class CUserManager {
public:
    explicit CUserManager(CFTPLogger& log) : log_(log) {}

    void ReplaceAll(std::vector<CUser> users);
    void AddUser(const CUser& user);
    bool RemoveUser(const CUser& user);                                    // by name
    bool RemoveUser(const std::string& name, const std::string& password); // by name and password
    std::optional<CUser> GetUser(const std::string& name) const;
    int GetUserCount() const;
    std::vector<CUser> GetUsers() const;

    PathResult ConvertPathToLocal(const std::string& user, const std::string& ftpPath,
                                  LocalPath& local) const;
    bool CheckAccessRights(const std::string& user, const LocalPath& local, FtpOperation op) const;
    PathResult ChangeDirectory(const std::string& user, std::string& currentDirectory,
                               const std::string& newDirectory) const;
    // For FtpOperation_List, ftpPath receives the FTP path of the file.
    PathResult CheckFileName(const std::string& user, const std::string& fileName,
                             const std::string& currentDirectory, FtpOperation op, LocalPath& local,
                             std::string* ftpPath = nullptr) const;
    PathResult CheckDirectory(const std::string& user, const std::string& directory,
                              const std::string& currentDirectory, FtpOperation op, LocalPath& local) const;
    PathResult GetDirectoryList(const std::string& user, const std::string& ftpPath, std::string& listing,
                                bool skipRights) const;

private:
    static bool CheckAccessRights(const CUser& user, const LocalPath& local, FtpOperation op);
    PathResult Convert(const CUser& user, const std::vector<std::string>& names, size_t count,
                       LocalPath& local) const;

    CFTPLogger& log_;
    mutable std::mutex lock_;
    std::vector<CUser> users_;
};

} // namespace tessaly::ftp
