/*
 * Runs one FTP data connection from listening or connecting, through an optional TLS handshake, to
 * the end of a single transfer. PollEvents names the readiness the current state needs, and
 * OnEvent tests the same state in the same order to pick the handler. A transfer needs both an
 * established connection and a transfer type, which may arrive in either order, so both sides call
 * TryStart. OnSend and Receive then move data in nonblocking steps and resume from member state.
 * When a transfer ends, the socket is closed before the reply goes out on the control connection.
 */
#include "ftp/data_connection.h"

#include <algorithm>
#include <cctype>
#include <cerrno>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "ftp/client_thread.h"
#include "ftp/control_connection.h"
#include "ftp/reply.h"
#include "ftp/server.h"
#include "ftp/socket_util.h"
#include "ftp/tls.h"

namespace tessaly::ftp {
namespace {

// Bytes per send or receive call.
constexpr size_t kTransferChunk = 4096;
// Calls per readiness event, so that a fast peer does not cost one poll per chunk.
constexpr int kCallsPerEvent = 64;

// Turns a transfer type into the mode_ number the event code branches on: 1 and 2 send, 3
// receives, and 0 moves nothing. A type that is not yet chosen also gives 0.
int ModeFor(int transferType) {
    switch (transferType) {
    case CDataSocket::Listing:
        return 1;
    case CDataSocket::SendFile:
        return 2;
    case CDataSocket::ReceiveFile:
        return 3;
    default:
        return 0;
    }
}

} // namespace

CDataSocket::CDataSocket(CConnectSocket& control, int transferType)
    : control_(control), protected_(control.IsDataProtected()), transferType_(transferType) {
    control_.Log().Log("A new Data Socket is created, nTransferType=%d", transferType);
}

// An upload still open here never reached its commit, so it is discarded and reported first, while
// control_ can still be used. The TLS session was made on the descriptor in fd_ and therefore goes
// before it.
CDataSocket::~CDataSocket() {
    CutOffUpload();
    tls_.reset();
    control_.Log().Log("Data Socket is destroyed");
}

bool CDataSocket::Listen(const std::string& localAddress) {
    int err = 0;
    const ServerSettings& s = control_.Server().Settings();
    // The configured range counts only when it starts above 0 and is not reversed: 50000 to 50010
    // is used, 0 to 0 is not. Otherwise port 0 lets the system choose one, and ListeningPort tells
    // which.
    fd_ = s.passivePortMin > 0 && s.passivePortMax >= s.passivePortMin
              ? ListenTcpInRange(localAddress, s.passivePortMin, s.passivePortMax, 5, err)
              : ListenTcp(localAddress, 0, 5, err);
    if (!fd_.Valid())
        return false;
    // The client may vanish between poll and accept; a blocking accept would then hang the thread.
    SetNonBlocking(fd_.Get());
    listening_ = true;
    return true;
}

int CDataSocket::ListeningPort() const {
    return LocalPort(fd_.Get());
}

// True means only that the attempt has begun. connecting_ makes PollEvents wait for POLLOUT, and
// OnConnect then reads the outcome. InProgress already counts this phase when the type is a known
// one.
bool CDataSocket::Connect(const std::string& address, int port, int& errnoOut) {
    fd_ = ConnectTcp(address, port, errnoOut);
    if (!fd_.Valid())
        return false;
    connecting_ = true;
    mode_ = ModeFor(transferType_);
    return true;
}

// Sets the same total_ and position_ that a file download uses, so OnSend needs only one end test.
// This must happen before the transfer starts, because OnSend finishes as soon as position_
// reaches total_.
void CDataSocket::SetData(const std::string& listing) {
    data_ = listing;
    total_ = listing.size();
    position_ = 0;
}

bool CDataSocket::PrepareSendFile(const LocalPath& path) {
    position_ = 0;
    return ConfinedFs::OpenRead(path, sendFile_, total_) == FsStatus::Ok;
}

bool CDataSocket::PrepareReceiveFile(const LocalPath& path) {
    CFTPLogger& log = control_.Log();
    log.Log("CDataSocket::PrepareReceiveFile(%s) - Start", CFTPLogger::Escape(path.Full()));
    upload_.Discard();
    const size_t slash = path.relative.rfind('/');
    const std::string name = slash == std::string::npos ? path.relative : path.relative.substr(slash + 1);
    const size_t dot = name.rfind('.');
    // Only the last path component is searched, so "v1.2/readme" has no extension and is refused.
    // "a.tar.gz" is checked as "GZ".
    if (dot == std::string::npos)
        return false;
    std::string ext = name.substr(dot + 1);
    // The extension is compared in upper case. The unsigned char parameter matters because toupper
    // is undefined for negative values.
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::toupper(c); });
    if (!control_.Server().Security().IsUploadAllowed(ext))
        return false;
    if (ConfinedFs::CreateUpload(path, upload_) != FsStatus::Ok) {
        log.Log("Creation of the file failed");
        return false;
    }
    received_ = 0;
    position_ = 0;
    receivedPath_ = path;
    log.Log("CDataSocket::PrepareReceiveFile() - End");
    return true;
}

// Only remembers the path. TryStart creates the file once the connection stands, so a client that
// never connects leaves none behind.
void CDataSocket::ReceiveOnConnect(const LocalPath& path) {
    receivedPath_ = path;
    receiveOnConnect_ = true;
}

// The command's half of the start. On an established connection TryStart may send, or even finish,
// the whole transfer before this returns, so the listing or file must be prepared first.
void CDataSocket::SetTransferType(int transferType) {
    control_.Log().Log("CDataSocket::SetTransferType(%d) - Start", transferType);
    transferType_ = transferType;
    mode_ = ModeFor(transferType);
    TryStart();
    control_.Log().Log("CDataSocket::SetTransferType() - End");
}

short CDataSocket::PollEvents() const {
    if (!fd_.Valid())
        return 0;
    if (listening_)
        return POLLIN;
    if (connecting_)
        return POLLOUT;
    // With an empty mask poll still reports POLLERR and POLLHUP, which OnEvent uses to notice a
    // client that leaves early.
    if (!started_)
        return 0;
    // TLS may have to read in order to send, or write in order to receive, so its wish overrides
    // the direction of the transfer.
    if (tls_ && tlsWait_ != 0)
        return tlsWait_;
    if (tls_ && !tls_->HandshakeDone())
        return POLLIN;
    if (mode_ == 1 || mode_ == 2)
        return POLLOUT;
    if (mode_ == 3)
        return POLLIN;
    return 0;
}

void CDataSocket::OnEvent(short revents) {
    if (listening_)
        return OnAccept();
    if (connecting_)
        return OnConnect();
    if (!started_) {
        if (revents & (POLLERR | POLLHUP)) {
            CloseSocket(); // the client gave up before its transfer command
            // Without this a later transfer command would make TryStart run on the closed socket.
            established_ = false;
        }
        return;
    }
    if (tls_ && !tls_->HandshakeDone())
        return OnHandshake();
    if (mode_ == 1 || mode_ == 2)
        return OnSend();
    if (mode_ == 3)
        return Receive();
}

void CDataSocket::OnAccept() {
    CFTPLogger& log = control_.Log();
    log.Log("CDataSocket::OnAccept(%d) - Start", fd_.Get());
    // Linux does not pass the listener's nonblocking flag on to accepted sockets, so it is asked
    // for here.
    Fd accepted(accept4(fd_.Get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
    if (!accepted.Valid())
        return;
    const std::string peer = PeerAddress(accepted.Get());
    if (peer != control_.Thread().ClientAddress()) {
        // Only the client itself may open its data connection.
        log.Log("CDataSocket::OnAccept() - Refused data connection from %s", peer);
        // The listener stays in place, so the client can still connect after a stranger was turned
        // away.
        return;
    }
    // The connection takes the listener's place in fd_, so no second peer can be accepted.
    fd_ = std::move(accepted);
    listening_ = false;
    established_ = true;
    accepted_ = true;
    control_.Thread().NoteActivity();
    log.Log("CDataSocket::OnAccept() - End");
    TryStart();
}

void CDataSocket::OnConnect() {
    int err = 0;
    socklen_t len = sizeof err;
    // Writability alone does not tell success from failure; SO_ERROR holds the result of the
    // nonblocking connect.
    if (getsockopt(fd_.Get(), SOL_SOCKET, SO_ERROR, &err, &len) != 0)
        err = errno;
    connecting_ = false;
    if (err != 0) {
        // 4 lies outside the range of InProgress and matches no branch in PollEvents or OnEvent,
        // so nothing more is moved.
        mode_ = 4;
        CloseSocket();
        control_.SendResponse(reply::kCantOpenData);
        control_.Thread().PostDestroyData();
        return;
    }
    established_ = true;
    control_.Thread().NoteActivity();
    TryStart();
}

void CDataSocket::TryStart() {
    // A negative type means that no transfer command has come yet. started_ is never cleared here,
    // so a transfer that failed or finished cannot start again on this object.
    if (!established_ || transferType_ < 0 || started_)
        return;
    started_ = true;
    if (receiveOnConnect_) {
        receiveOnConnect_ = false;
        // PrepareReceiveFile assigns to receivedPath_, so it gets a copy instead of a reference to
        // the member it overwrites.
        if (!PrepareReceiveFile(LocalPath(receivedPath_)))
            return Fail(reply::kCantAccessFile);
    }
    if (protected_) {
        auto context = control_.DataTlsContext();
        if (!context)
            return Fail(reply::kTransferAborted);
        tls_ = std::make_unique<TlsSession>(context, fd_.Get(), TlsSession::Channel::Data);
        return OnHandshake();
    }
    // Sending begins at once without waiting for a poll; receiving waits for POLLIN.
    if (mode_ == 1 || mode_ == 2)
        OnSend();
}

// Called again on each event until the handshake is done. tlsWait_ tells PollEvents which
// direction the next step needs.
void CDataSocket::OnHandshake() {
    tlsWait_ = 0;
    switch (tls_->Handshake()) {
    case TlsIo::Done:
        control_.Thread().NoteActivity();
        control_.Log().Log("SSL session has been initialized for data channel");
        control_.Log().Log("SSL Cipher Name : %s", tls_->Cipher());
        control_.Log().Log("SSL Version : %s", tls_->Version());
        if (mode_ == 1 || mode_ == 2)
            OnSend();
        return;
    case TlsIo::WantWrite:
        tlsWait_ = POLLOUT;
        return;
    case TlsIo::WantRead:
        tlsWait_ = POLLIN;
        return;
    default:
        control_.Log().Log("SSL ACCEPT FAILED, client offered %s: %s",
                           tls_->OfferedVersion().empty() ? "no TLS hello" : tls_->OfferedVersion(),
                           CFTPLogger::Escape(tls_->LastError()));
        return Fail(reply::kTransferAborted);
    }
}

void CDataSocket::OnSend() {
    tlsWait_ = 0;
    for (int call = 0; call < kCallsPerEvent; ++call) {
        // position_ counts bytes sent, and chunk_ holds bytes read but not yet sent. Refilling
        // only an empty chunk_ keeps position_ equal to the next read offset. If 1000 of the first
        // 4096 bytes go out, position_ is 1000 and 3096 bytes stay in chunk_; the next read starts
        // at 4096.
        if (chunk_.empty() && position_ < total_) {
            const size_t want =
                static_cast<size_t>(std::min<std::uint64_t>(kTransferChunk, total_ - position_));
            if (mode_ == 1) {
                chunk_ = data_.substr(static_cast<size_t>(position_), want);
            } else {
                chunk_.resize(want);
                ssize_t n = pread(sendFile_.Get(), chunk_.data(), want, static_cast<off_t>(position_));
                // Zero bytes before total_ means the file shrank after it was opened, so the
                // transfer fails instead of looping.
                if (n <= 0)
                    return Fail(reply::kTransferAborted);
                chunk_.resize(static_cast<size_t>(n));
            }
        }
        if (chunk_.empty())
            break;
        size_t sent = 0;
        if (tls_) {
            TlsIo io = tls_->Write(chunk_.data(), chunk_.size(), sent);
            if (io == TlsIo::WantWrite || io == TlsIo::WantRead) {
                // chunk_ is left as it is, so the next call offers the same bytes again.
                tlsWait_ = io == TlsIo::WantWrite ? POLLOUT : POLLIN;
                return;
            }
            if (io != TlsIo::Done)
                return Fail(reply::kTransferAborted);
        } else {
            // MSG_NOSIGNAL turns a closed peer into an EPIPE error; otherwise SIGPIPE could end
            // the process.
            ssize_t n = send(fd_.Get(), chunk_.data(), chunk_.size(), MSG_NOSIGNAL);
            if (n < 0 && (errno == EAGAIN || errno == EINTR))
                return;
            if (n < 0) {
                control_.Log().Log("CDataSocket::OnSend() - [Server Socket failed to send: %d] Server Socket "
                                   "failed to send: %d",
                                   errno, errno);
                return Fail(reply::kTransferAborted);
            }
            sent = static_cast<size_t>(n);
        }
        position_ += sent;
        chunk_.erase(0, sent);
        control_.Thread().NoteActivity();
    }
    // The loop also stops after 64 calls, at most 262144 bytes, with data left for the next event.
    // An empty file or listing passes this test at once and counts as complete.
    if (position_ < total_ || !chunk_.empty())
        return;
    sendFile_.Reset();
    if (tls_)
        tls_->Shutdown();
    CloseSocket();
    mode_ = 0;
    control_.SendResponse(reply::kTransferComplete);
    control_.Thread().PostDestroyData();
}

void CDataSocket::Receive() {
    if (mode_ != 3)
        return;
    if (!upload_.IsOpen()) {
        control_.Log().Log("CDataSocket::Receive() - Invalid file");
        return;
    }
    char buffer[kTransferChunk];
    tlsWait_ = 0;
    // Bytes that TLS has already buffered do not make the socket readable, so the call limit is
    // ignored while some are pending. The mode_ test ends the loop once ProcessReceivedData has
    // closed the connection.
    for (int call = 0; mode_ == 3 && (call < kCallsPerEvent || (tls_ && tls_->HasPending())); ++call) {
        if (tls_) {
            size_t got = 0;
            switch (tls_->Read(buffer, sizeof buffer, got)) {
            case TlsIo::Done:
                ProcessReceivedData(buffer, static_cast<long>(got));
                continue;
            case TlsIo::Closed:
                ProcessReceivedData(buffer, 0);
                return;
            case TlsIo::WantRead:
                return;
            case TlsIo::WantWrite:
                tlsWait_ = POLLOUT;
                return;
            default:
                control_.Log().Log("CDataSocket::Receive() - TLS read failed: %s",
                                   CFTPLogger::Escape(tls_->LastError()));
                ProcessReceivedData(buffer, -1);
                return;
            }
        }
        ssize_t n = recv(fd_.Get(), buffer, sizeof buffer, 0);
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            return;
        ProcessReceivedData(buffer, static_cast<long>(n));
    }
}

// Takes n as recv returns it: above 0 is data, 0 is the end of the upload, below 0 is an error.
// Receive maps the TLS results to the same convention.
void CDataSocket::ProcessReceivedData(const char* data, long n) {
    CFTPLogger& log = control_.Log();
    if (n > 0) {
        control_.Thread().NoteActivity();
        if (!upload_.Write(data, static_cast<size_t>(n))) {
            log.Log("CDataSocket::ProcessReceivedData(): FTPSTAT_UPLOADFAILED in default CATCH_ALL");
            Fail(reply::kCantAccessFile);
            return;
        }
        received_ += static_cast<std::uint64_t>(n);
        return;
    }
    if (n < 0) {
        log.Log("CDataSocket::ProcessReceivedData(): FTPSTAT_UPLOADFAILED in case SOCKET_ERROR");
        Fail(reply::kTransferAborted);
        return;
    }
    log.Log("CDataSocket::ProcessReceivedData() - Received all scanned file data, size= %lu", received_);
    // A client that died ends its data connection too: without its control connection the upload is cut off.
    if (control_.IsConnectionLost()) {
        log.Log("CDataSocket::ProcessReceivedData(): upload cut off, the control connection is gone");
        CutOffUpload();
        CloseSocket();
        mode_ = 0;
        control_.Thread().PostDestroyData();
        return;
    }
    // The commit comes before the success reply, so the client hears of completion only when the
    // file has its name.
    if (!upload_.Commit()) {
        log.Log("CDataSocket::ProcessReceivedData(): FTPSTAT_UPLOADFAILED, the file could not take its name");
        Fail(reply::kCantAccessFile);
        return;
    }
    if (tls_)
        tls_->Shutdown();
    transferComplete_ = true;
    // The peer address must be read while the socket is still open.
    const std::string peer = PeerAddress(fd_.Get());
    CloseSocket();
    mode_ = 0;
    control_.OnUploadComplete(receivedPath_, peer, received_);
    log.Log("Data Socket Closed, Transfer Completed");
    control_.SendResponse(reply::kTransferComplete);
    log.Log("CDataSocket::ProcessReceivedData(): FTPSTAT_UPLOADSUCCEEDED in Case 0");
}

bool CDataSocket::InProgress() const {
    return mode_ >= 1 && mode_ <= 3 && !transferComplete_;
}

// Takes in what is still waiting with one more Receive pass, but only if the upload has started
// and any TLS handshake is done.
void CDataSocket::Drain() {
    control_.Log().Log("CDataSocket OnClose");
    if (mode_ == 3 && started_ && (!tls_ || tls_->HandshakeDone()))
        Receive();
}

// Does nothing unless an upload is open, so Fail and the destructor can call it for downloads too.
void CDataSocket::CutOffUpload() {
    if (!upload_.IsOpen())
        return;
    upload_.Discard();
    control_.OnUploadCutOff(receivedPath_);
    control_.Log().Log("CDataSocket - upload of %s cut off", CFTPLogger::Escape(receivedPath_.Full()));
}

// Common exit for a started transfer that fails. It drops tls_ and fd_, so callers must return
// without touching them; mode_ 0 also stops the loop in Receive.
void CDataSocket::Fail(const char* replyText) {
    CutOffUpload();
    sendFile_.Reset();
    CloseSocket();
    mode_ = 0;
    control_.SendResponse(replyText);
    control_.Thread().PostDestroyData();
}

// Leaves established_ and started_ alone; a caller that needs them changed does it itself.
void CDataSocket::CloseSocket() {
    tls_.reset();
    fd_.Reset();
    listening_ = connecting_ = false;
}

} // namespace tessaly::ftp
