// CConnectSocket: the control connection of one client. It assembles command lines, enforces the log-in and
// sequence rules, runs the commands and sends every reply. Its commands live in three files: before log-in,
// session commands after log-in, and file and directory commands.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ftp/command_object.h"
#include "ftp/confined_fs.h"
#include "ftp/fd.h"
#include "ftp/session_end.h"

namespace tessaly::ftp {

class CConnectThread;
class CDataSocket;
class CQuarrine;
class CFTPLogger;
class TlsContext;
class TlsSession;

// Fills "%s" and "%d" of a reply format, in order.
std::string FormatReply(std::string_view format, std::initializer_list<std::string_view> values);

class CConnectSocket {
public:
    CConnectSocket(CConnectThread& thread, Fd socket);
    ~CConnectSocket();
    CConnectSocket(const CConnectSocket&) = delete;
    CConnectSocket& operator=(const CConnectSocket&) = delete;

    int Handle() const { return socket_.Get(); }
    bool IsOpen() const { return socket_.Valid(); }
    short PollEvents() const;
    void OnReceive();
    // One reply line; false when it could not be sent (the session then ends).
    bool SendResponse(std::string_view format, std::initializer_list<std::string_view> values = {});
    // Ends the TLS session and closes the socket.
    void Close();
    // Any thread: shuts the connection down, so that whatever its thread waits for on it ends.
    void ShutDown();

    CDataSocket* Data() { return data_.get(); }
    void DestroyDataConnection();
    bool IsDataProtected() const { return protectData_; }
    std::shared_ptr<TlsContext> DataTlsContext() const { return tlsContext_; }
    CConnectThread& Thread() { return thread_; }
    CQuarrine& Server();
    CFTPLogger& Log();

    // Called by the data connection when an upload has its final name.
    void OnUploadComplete(const LocalPath& path, const std::string& peer, std::uint64_t size);
    // Called by the data connection when an upload ended before it was complete: no file stays under its
    // name.
    void OnUploadCutOff(const LocalPath& path);
    // True when the client has closed or reset the control connection (nothing waits to be read before the
    // end), or it is closed here.
    bool IsConnectionLost() const;
    // Hands the session's end to the server when it has a completed or cut-off upload or a command object
    // with files; the session keeps nothing of it.
    void HandOffSession(SessionEndCause cause);

private:
    SessionEnd TakeSessionEnd(SessionEndCause cause);
    // Control I/O (control_connection.cpp).
    void Receive();
    // A completed upload whose client died before it read the "226": its file goes, it counts as cut off.
    void CutOffCompleted(const LocalPath& path);
    void ExtractLines();
    // A line over the limit: one 500 reply; the rest of it up to its line end is dropped.
    void RefuseLongLine();
    // True when the socket is reset within a short bound (its peer was gone before it read what was sent).
    bool ResetFollows() const;
    bool GetCommandLine(std::string& verb, std::string& argument);
    void ParseCommand();
    void Execute(int token, const std::string& argument);
    bool SendLine(const std::string& line);
    bool CreateDataConnection(int transferType, const std::string& listing, const LocalPath* path);

    // Before log-in (commands_prelogin.cpp).
    void OnAuth(const std::string& argument);
    void OnPbsz(const std::string& argument);
    void OnProt(const std::string& argument);
    void OnUser(const std::string& argument);
    void OnPass(const std::string& argument);

    // Session commands after log-in (commands_postlogin.cpp).
    void OnType(const std::string& argument);
    void OnPwd();
    void OnPort(const std::string& argument);
    void OnPasv();
    void OnAbor();
    void OnQuit();

    // File and directory commands (commands_files.cpp).
    bool DataConnectionRule();
    bool KeepCommandObject(std::unique_ptr<CCommandObj> obj);
    void OnCwd(int token, const std::string& argument);
    void OnList(const std::string& argument);
    void OnRetr(const std::string& argument);
    void OnStor(const std::string& argument);
    void TransferFile(const LocalPath& path);
    void OnSize(const std::string& argument);
    void OnDele(const std::string& argument);
    void OnRmd(const std::string& argument);
    void OnMkd(const std::string& argument);
    void OnRnfr(const std::string& argument);
    void OnRnto(const std::string& argument);

    // Closes the socket; the lock keeps ShutDown from reaching a descriptor that was reused.
    void CloseSocket();

    CConnectThread& thread_;
    std::mutex socketLock_;
    Fd socket_;
    bool passive_ = false;
    int dataPort_ = -1;
    std::string dataAddress_;
    std::unique_ptr<CDataSocket> data_;
    bool loggedIn_ = false;
    int failedLogins_ = 0;
    std::string user_;
    std::string lastTransferAddress_;
    std::uint64_t lastTransferSize_ = 0;
    // TLS.
    bool tlsActive_ = false;
    bool pbszAccepted_ = false;
    bool protectData_ = false;
    bool handshakeWantsWrite_ = false;
    std::shared_ptr<TlsContext> tlsContext_;
    std::unique_ptr<TlsSession> tls_;
    // Commands.
    std::vector<std::string> lines_;
    std::string receiveBuffer_;
    bool discardingLine_ = false;
    bool renameIsFile_ = false;
    bool renameSet_ = false;
    LocalPath renameSource_;
    std::string currentDirectory_ = "/";
    bool binary_ = true;
    std::unique_ptr<CCommandObj> command_;
    std::vector<std::string> uploads_;
    std::vector<std::string> cutOff_;
    // The last completed upload while the client has sent nothing since.
    std::optional<LocalPath> unconfirmed_;
};

} // namespace tessaly::ftp
