// File and directory commands: CWD, CDUP, LIST, DIR, RETR, STOR, SIZE, DELE, RMD, MKD, RNFR, RNTO.
#include <algorithm>
#include <cerrno>

#include "ftp/client_thread.h"
#include "ftp/command_table.h"
#include "ftp/control_connection.h"
#include "ftp/data_connection.h"
#include "ftp/reply.h"
#include "ftp/server.h"

namespace tessaly::ftp {

namespace {

// What RNFR and RNTO answer, for a file and for a directory.
struct RenameReplies {
    const char* ready;
    const char* exists;
    // This text and the failed one are formatted with the full path of the rename's source.
    const char* renamed;
    const char* failed;
};

constexpr RenameReplies kFileRename{reply::kRenameFileReady, reply::kFileExists, reply::kFileRenamed,
                                    reply::kFileRenameFailed};
constexpr RenameReplies kDirectoryRename{reply::kRenameDirReady, reply::kDirectoryExists,
                                         reply::kDirectoryRenamed, reply::kDirectoryRenameFailed};

const RenameReplies& RenameRepliesFor(bool isFile) {
    return isFile ? kFileRename : kDirectoryRename;
}

// True when result allows the command; otherwise answers the permission reply or notFound.
bool PathAllowed(CConnectSocket& socket, PathResult result, std::string_view notFound) {
    switch (result) {
    case PathResult_Success:
        return true;
    case PathResult_NoPermission:
        socket.SendResponse(reply::kPermissionDenied);
        return false;
    case PathResult_NotFound:
        socket.SendResponse(notFound);
        return false;
    }
    // Reached only by a value outside the three cases; the command is then refused without a
    // reply.
    return false;
}

} // namespace

// Passes after PASV, or when PORT has left both an address and a port. DestroyDataConnection
// resets all three fields, so after it the client must send PORT or PASV again before a transfer.
bool CConnectSocket::DataConnectionRule() {
    if (!passive_ && (dataAddress_.empty() || dataPort_ == -1)) {
        SendResponse(reply::kBadSequence);
        return false;
    }
    return true;
}

// The first object becomes the session's job. A later one must be the same instruction and only
// adds its files to that job; on false the new object is dropped and the job stays as it was.
bool CConnectSocket::KeepCommandObject(std::unique_ptr<CCommandObj> obj) {
    if (!command_) {
        command_ = std::move(obj);
        return true;
    }
    if (!command_->IsSameInstruction(*obj))
        return false;
    command_->MergeFiles(*obj);
    return true;
}

void CConnectSocket::OnCwd(int token, const std::string& argument) {
    CUserManager& users = Server().Users();
    switch (users.ChangeDirectory(user_, currentDirectory_, argument)) {
    case PathResult_Success:
        if (!Server().IsBackwardCompatible()) {
            SendResponse(reply::kCwdNotBackwardCompatible, {currentDirectory_});
            return;
        }
        // The new object replaces the job the session held, even when the result is null; a null
        // result selects the kCwdNoFlow reply.
        command_ = CreateCommandObject(0, token, thread_.ClientAddress(), argument);
        SendResponse(command_ ? reply::kCwdOk : reply::kCwdNoFlow, {currentDirectory_});
        return;
    case PathResult_NoPermission:
        SendResponse(reply::kCwdDenied, {argument});
        return;
    // No folder has this name, so the argument is tried as a command object instead. The client
    // gets the not-found reply when no object comes of it or when the session's job is a different
    // instruction.
    case PathResult_NotFound: {
        auto obj = CreateCommandObject(1, token, thread_.ClientAddress(), argument);
        if (!obj || !KeepCommandObject(std::move(obj))) {
            SendResponse(reply::kCwdNotFound, {argument});
            return;
        }
        // The argument was used up as a command object, so the directory change is made with an
        // empty path, and the reply shows currentDirectory_ as it stands afterwards.
        users.ChangeDirectory(user_, currentDirectory_, "");
        SendResponse(reply::kCwdOk, {currentDirectory_});
        return;
    }
    }
}

void CConnectSocket::OnList(const std::string& argument) {
    if (!DataConnectionRule())
        return;
    // A file of the current directory is listed by its path, anything else by the argument itself.
    std::string path = currentDirectory_;
    if (!argument.empty()) {
        LocalPath local;
        std::string file;
        // A failed check is not answered here: the raw argument goes on to GetDirectoryList, whose
        // result decides the reply.
        path = Server().Users().CheckFileName(user_, argument, currentDirectory_, FtpOperation_List, local,
                                              &file) == PathResult_Success
                   ? file
                   : argument;
    }
    std::string listing;
    // The whole listing is built before the data connection is opened, so a refused or missing
    // directory is answered without a transfer having been announced.
    if (!PathAllowed(*this, Server().Users().GetDirectoryList(user_, path, listing, false),
                     reply::kDirectoryNotFound))
        return;
    // CreateDataConnection has already replied when it returns false; what remains is to reset the
    // address, port and passive state.
    if (!CreateDataConnection(CDataSocket::Listing, listing, nullptr))
        DestroyDataConnection();
}

void CConnectSocket::OnRetr(const std::string& argument) {
    if (!DataConnectionRule())
        return;
    CUserManager& users = Server().Users();
    LocalPath local;
    // The check also fills local, the path that the data connection then opens for sending.
    if (!PathAllowed(*this,
                     users.CheckFileName(user_, argument, currentDirectory_, FtpOperation_Download, local),
                     reply::kFileNotFound))
        return;
    if (!CreateDataConnection(CDataSocket::SendFile, "", &local))
        DestroyDataConnection();
}

// Tries the argument first as a path to upload to. If that is not found, the argument is made into
// a command object and the upload goes to the first file that object names.
void CConnectSocket::OnStor(const std::string& argument) {
    if (!DataConnectionRule())
        return;
    CUserManager& users = Server().Users();
    LocalPath local;
    switch (users.CheckFileName(user_, argument, currentDirectory_, FtpOperation_Upload, local)) {
    case PathResult_Success:
        TransferFile(local);
        return;
    case PathResult_NoPermission:
        SendResponse(reply::kStorDenied);
        return;
    case PathResult_NotFound:
        break;
    }
    auto obj = CreateCommandObject(1, TOK_STOR, thread_.ClientAddress(), argument);
    if (!obj) {
        SendResponse(reply::kStorNotAllowed, {argument});
        return;
    }
    // The second check fills local again, now for the object's file, and it is this path that
    // TransferFile receives.
    switch (users.CheckFileName(user_, obj->GetFile(0), currentDirectory_, FtpOperation_Upload, local)) {
    case PathResult_NoPermission:
        SendResponse(reply::kStorDenied);
        return;
    case PathResult_NotFound:
        SendResponse(reply::kStorNotAllowed, {argument});
        return;
    case PathResult_Success:
        break;
    }
    // The object joins the session's job only after its file has passed the check, so a refused
    // upload leaves the job unchanged.
    if (!KeepCommandObject(std::move(obj))) {
        SendResponse(reply::kStorNotAllowed, {argument});
        return;
    }
    TransferFile(local);
}

void CConnectSocket::TransferFile(const LocalPath& path) {
    Log().Log("CConnectSocket::TransferFile(%s) - Start", CFTPLogger::Escape(path.Full()));
    if (!CreateDataConnection(CDataSocket::ReceiveFile, "", &path)) {
        Log().Log("CreateDataConnection() failed. Call DestroyDataConnection()\t[%d]", thread_.ThreadId());
        DestroyDataConnection();
    }
    Server().ForEachSink([&](IFTPServerEventSink& s) {
        s.OnFTPBeginDataTransfer(thread_.ClientAddress(), 1, binary_, path.Full());
    });
    Log().Log("CConnectSocket::TransferFile() - End");
}

// Needs the same permission as a download, so a client cannot learn the size of a file it may not
// fetch.
void CConnectSocket::OnSize(const std::string& argument) {
    CUserManager& users = Server().Users();
    LocalPath local;
    if (!PathAllowed(*this,
                     users.CheckFileName(user_, argument, currentDirectory_, FtpOperation_Download, local),
                     reply::kFileNotFound))
        return;
    FsEntry entry;
    // Any failure of Stat counts as not found, for instance a file that vanished after the check
    // above.
    if (ConfinedFs::Stat(local, entry) != FsStatus::Ok)
        SendResponse(reply::kFileNotFound);
    else
        SendResponse(reply::kSize, {std::to_string(entry.size)});
}

void CConnectSocket::OnDele(const std::string& argument) {
    CUserManager& users = Server().Users();
    LocalPath local;
    // Shared by both ways of deleting. It reads local by reference, so local must name the deleted
    // file when it runs; taking the path out of uploads_ keeps the file out of the session's
    // hand-off.
    const auto deleted = [&] {
        uploads_.erase(std::remove(uploads_.begin(), uploads_.end(), local.Full()), uploads_.end());
        SendResponse(reply::kDeleted, {argument});
    };
    if (command_) {
        LocalPath folder;
        if (users.ConvertPathToLocal(user_, currentDirectory_, folder) != PathResult_Success) {
            SendResponse(reply::kFileNotFound);
            return;
        }
    }
    // Only a denied upload permission skips the job lookup. A not-found result still goes through
    // it, because the job's own list decides there.
    if (command_ && users.CheckFileName(user_, argument, currentDirectory_, FtpOperation_Upload, local) !=
                        PathResult_NoPermission) {
        const std::string full = local.Full();
        if (command_->HasFile(full)) {
            // A file of this session's job may be deleted without the delete permission.
            ConfinedFs::RemoveFile(local);
            // The job must forget the file too, or it would still list the file when the session
            // is handed over.
            command_->RemoveFile(full);
            deleted();
            return;
        }
        Log().Log("File %s is not in the list", CFTPLogger::Escape(full));
    }
    // The file does not belong to the job, or there is no job: now the delete permission is
    // required, and the check fills local afresh.
    if (!PathAllowed(*this,
                     users.CheckFileName(user_, argument, currentDirectory_, FtpOperation_Delete, local),
                     reply::kFileNotFound))
        return;
    if (ConfinedFs::RemoveFile(local) == FsStatus::Ok)
        deleted();
    else
        SendResponse(reply::kDeleteFailed, {argument});
}

void CConnectSocket::OnRmd(const std::string& argument) {
    CUserManager& users = Server().Users();
    LocalPath local;
    if (!PathAllowed(*this,
                     users.CheckDirectory(user_, argument, currentDirectory_, FtpOperation_Delete, local),
                     reply::kDirectoryNotFound))
        return;
    // Stays 0 when the parent folder cannot be opened, which leads to the general failure reply.
    int err = 0;
    if (ConfinedFs::RemoveDirectory(local, err) == FsStatus::Ok)
        SendResponse(reply::kDirectoryDeleted);
    else
        SendResponse(err == ENOTEMPTY || err == EEXIST ? reply::kDirectoryNotEmpty
                                                       : reply::kDirectoryDeleteFailed);
}

void CConnectSocket::OnMkd(const std::string& argument) {
    LocalPath local;
    // The check is read the other way round here: not found is the case that lets the command go
    // on, and success means the name is taken.
    switch (
        Server().Users().CheckDirectory(user_, argument, currentDirectory_, FtpOperation_CreateDir, local)) {
    case PathResult_Success:
        SendResponse(reply::kDirectoryExists);
        return;
    case PathResult_NoPermission:
        SendResponse(reply::kMkdDenied);
        return;
    case PathResult_NotFound:
        // Missing folders above the last one are created as well.
        SendResponse(ConfinedFs::MakeDirectories(local) == FsStatus::Ok ? reply::kDirectoryCreated
                                                                        : reply::kDirectoryCreateFailed);
        return;
    }
}

void CConnectSocket::OnRnfr(const std::string& argument) {
    CUserManager& users = Server().Users();
    LocalPath local;
    // The argument is tried as a file first. Any other result leads to the directory check, and
    // that second result alone picks the refusal.
    const bool isFile = users.CheckFileName(user_, argument, currentDirectory_, FtpOperation_Rename, local) ==
                        PathResult_Success;
    if (!isFile &&
        !PathAllowed(*this,
                     users.CheckDirectory(user_, argument, currentDirectory_, FtpOperation_Rename, local),
                     reply::kRenameNotFound))
        return;
    // These three fields carry the source over to OnRnto. They are written only after a check has
    // passed, and renameIsFile_ makes the target be checked as the same kind.
    renameSource_ = local;
    renameSet_ = true;
    renameIsFile_ = isFile;
    SendResponse(RenameRepliesFor(isFile).ready);
}

void CConnectSocket::OnRnto(const std::string& argument) {
    if (!renameSet_) {
        SendResponse(reply::kBadSequence);
        return;
    }
    CUserManager& users = Server().Users();
    const RenameReplies& replies = RenameRepliesFor(renameIsFile_);
    LocalPath local;
    const PathResult target =
        renameIsFile_ ? users.CheckFileName(user_, argument, currentDirectory_, FtpOperation_Rename, local)
                      : users.CheckDirectory(user_, argument, currentDirectory_, FtpOperation_Rename, local);
    // Success means that the target exists, so it refuses the rename; only a name that is not
    // found is free to take.
    switch (target) {
    case PathResult_Success:
        SendResponse(replies.exists);
        return;
    case PathResult_NoPermission:
        SendResponse(reply::kPermissionDenied);
        return;
    case PathResult_NotFound: {
        // The reply names the source, not the target.
        const std::string source = renameSource_.Full();
        // The rename itself also refuses an existing target, which covers a name that was taken
        // after the check.
        SendResponse(ConfinedFs::Rename(renameSource_, local) == FsStatus::Ok ? replies.renamed
                                                                              : replies.failed,
                     {source});
        return;
    }
    }
}

} // namespace tessaly::ftp
