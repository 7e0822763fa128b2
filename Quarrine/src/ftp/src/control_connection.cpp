/*
 * Runs the control connection of one FTP session: it reads bytes, cuts them into lines, dispatches
 * each as a command and sends the replies. OnReceive finishes a pending TLS handshake, then
 * Receive fills receiveBuffer_, ExtractLines queues complete lines, and ParseCommand checks one
 * before Execute calls its handler. Handlers share the data connection, the session's job and the
 * lists of finished and cut-off uploads. A finished upload stays unconfirmed until the client
 * sends something more, and a reset before that undoes it. At the end the job and lists are moved
 * out and handed to the server.
 */
#include "ftp/control_connection.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <utility>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include "ftp/client_thread.h"
#include "ftp/command_table.h"
#include "ftp/data_connection.h"
#include "ftp/ftp_logger.h"
#include "ftp/reply.h"
#include "ftp/server.h"
#include "ftp/socket_util.h"
#include "ftp/tls.h"
#include "os/url_escape.h"

namespace tessaly::ftp {
namespace {

constexpr size_t kReceiveChunk = 4096;
// A command line longer than this is refused and dropped.
constexpr size_t kMaxLine = 4096;
// How long a close right after an upload's "226" waits for the reset of a client that was gone.
constexpr int kResetWaitMs = 200;

} // namespace

// Fills the placeholders in order. %s and %d are treated alike, since every value is already text;
// a placeholder without a value vanishes and surplus values are ignored.
std::string FormatReply(std::string_view format, std::initializer_list<std::string_view> values) {
    std::string out;
    auto next = values.begin();
    for (size_t i = 0; i < format.size(); ++i) {
        if (format[i] == '%' && i + 1 < format.size() && (format[i + 1] == 's' || format[i + 1] == 'd')) {
            // A reply is one line: a carriage return or line feed of a value (a client's percent-decoded
            // argument) goes out percent-encoded again.
            if (next != values.end()) {
                for (char c : *next++) {
                    if (c == '\r' || c == '\n')
                        out += c == '\r' ? "%0D" : "%0A";
                    else
                        out += c;
                }
            }
            ++i;
        } else {
            out += format[i];
        }
    }
    return out;
}

CConnectSocket::CConnectSocket(CConnectThread& thread, Fd socket)
    : thread_(thread), socket_(std::move(socket)) {
    if (!socket_.Valid())
        return;
    SetNonBlocking(socket_.Get());
    // Replies go out at once: a reply held back for the ACK of the previous one waits for the client's
    // delayed ACK while the client is busy on the data connection.
    int one = 1;
    setsockopt(socket_.Get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

CConnectSocket::~CConnectSocket() {
    // The data connection was built with a reference to this object, so it goes before the members
    // it may still use.
    DestroyDataConnection();
    tls_.reset();
}

CQuarrine& CConnectSocket::Server() {
    return thread_.Server();
}

CFTPLogger& CConnectSocket::Log() {
    return thread_.Server().Log();
}

short CConnectSocket::PollEvents() const {
    if (!socket_.Valid())
        return 0;
    // During a handshake that has to send, waiting for input could stall both sides.
    return handshakeWantsWrite_ ? POLLOUT : POLLIN;
}

// The TLS end is sent while the socket is still open; after the reset nothing refers to the
// descriptor that is about to close.
void CConnectSocket::Close() {
    if (tls_)
        tls_->Shutdown();
    tls_.reset();
    CloseSocket();
}

void CConnectSocket::CloseSocket() {
    // Shares its lock with ShutDown, which otherwise could act on a descriptor number that has
    // been closed and given out again.
    std::lock_guard guard(socketLock_);
    socket_.Reset();
}

// Ends the traffic in both directions but leaves the descriptor open, so a wait on it wakes up and
// the closing stays with CloseSocket.
void CConnectSocket::ShutDown() {
    std::lock_guard guard(socketLock_);
    if (socket_.Valid())
        shutdown(socket_.Get(), SHUT_RDWR);
}

void CConnectSocket::OnReceive() {
    if (!socket_.Valid())
        return;
    // The handshake may take several calls: each goes as far as it can, returns, and is resumed at
    // the next readiness.
    if (tlsActive_ && !tls_->HandshakeDone()) {
        handshakeWantsWrite_ = false;
        TlsIo io = tls_->Handshake();
        if (io == TlsIo::WantWrite)
            handshakeWantsWrite_ = true;
        if (io == TlsIo::Failed) {
            Log().Log("CConnectSocket::OnReceive() - TLS handshake refused, client offered %s: %s\t[%d]",
                      tls_->OfferedVersion().empty() ? "no TLS hello" : tls_->OfferedVersion(),
                      CFTPLogger::Escape(tls_->LastError()), thread_.ThreadId());
            // No session came about, so the TLS object is dropped without the shutdown message
            // that Close would send.
            tls_.reset();
            CloseSocket();
            thread_.PostQuit(SessionEndCause::Dropped);
            return;
        }
        if (io != TlsIo::Done)
            return;
        thread_.NoteActivity();
        Log().Log("TLS session established on the control connection: %s, %s\t[%d]", tls_->Version(),
                  tls_->Cipher(), thread_.ThreadId());
    }
    // Reading goes straight on after the handshake, because the TLS layer may already hold the
    // first command, for which no new readiness would come.
    Receive();
}

void CConnectSocket::Receive() {
    char buffer[kReceiveChunk];
    for (;;) {
        long n;
        bool reset = false;
        if (tlsActive_) {
            size_t got = 0;
            TlsIo io = tls_->Read(buffer, sizeof buffer, got);
            if (io == TlsIo::WantRead || io == TlsIo::WantWrite)
                return;
            // Brings TLS to the result of recv: a positive count for data, 0 for an orderly close
            // and -1 for an error. The code below then treats both kinds of connection alike.
            n = io == TlsIo::Done ? static_cast<long>(got) : io == TlsIo::Closed ? 0 : -1;
            // errno has to be looked at before the next statement replaces it with one general
            // code.
            reset = n < 0 && (errno == ECONNRESET || errno == EPIPE);
            if (n < 0)
                errno = ECONNRESET;
        } else {
            n = recv(socket_.Get(), buffer, sizeof buffer, 0);
            if (n < 0 && (errno == EAGAIN || errno == EINTR))
                return;
            reset = n < 0 && (errno == ECONNRESET || errno == EPIPE);
        }
        if (n < 0) {
            Log().Log("CConnectSocket::OnReceive() - Case SOCKET_ERROR - Error: %d", errno);
        }
        // The client's close crossed the last "226": when it was gone before it could read it, the reset that
        // answers the "226" follows within a round trip (EPIPE once the close was read).
        if (n == 0 && unconfirmed_ && ResetFollows())
            reset = true;
        // A reset with the last "226" unread: the client died before it heard that its upload was complete.
        if (reset && unconfirmed_)
            CutOffCompleted(*std::exchange(unconfirmed_, std::nullopt));
        // Data from the client shows that it was still there after the last upload, so that upload
        // is no longer in doubt.
        if (n > 0)
            unconfirmed_.reset();
        // By now a cut-off upload has been taken out of the session's lists, so what is handed
        // over later is already correct.
        if (n <= 0) {
            Log().Log("CConnectSocket::OnClose(%d) - Start", n < 0 ? errno : 0);
            Close();
            thread_.PostQuit(SessionEndCause::Dropped);
            Log().Log("CConnectSocket::OnClose() - End");
            return;
        }
        thread_.NoteActivity();
        receiveBuffer_.append(buffer, static_cast<size_t>(n));
        ExtractLines();
        // Plain sockets are read once per readiness; TLS may hold decrypted bytes that raise no readiness.
        if (!tlsActive_ || !tls_ || !tls_->HasPending())
            return;
    }
}

void CConnectSocket::ExtractLines() {
    size_t end;
    // The socket is tested on each round because a command such as QUIT may have closed it; lines
    // sent after that are not carried out.
    while (socket_.Valid() && (end = receiveBuffer_.find("\r\n")) != std::string::npos) {
        std::string line = receiveBuffer_.substr(0, end);
        receiveBuffer_.erase(0, end + 2);
        // Clears the flag in the same step, so the line after the refused one is handled normally.
        if (std::exchange(discardingLine_, false))
            continue; // the end of a line already refused
        if (line.size() > kMaxLine) {
            RefuseLongLine();
            continue;
        }
        if (line.empty())
            continue;
        lines_.push_back(std::move(line));
        ParseCommand();
    }
    // What is left has no line end yet. A line of 10000 bytes read in pieces of 4096 is refused
    // once, when the buffer reaches 8192, and the rest is thrown away up to its line end.
    if (receiveBuffer_.size() <= kMaxLine && !discardingLine_)
        return;
    if (!discardingLine_)
        RefuseLongLine();
    discardingLine_ = true;
    // Only a carriage return that may begin the line end is kept.
    receiveBuffer_ = receiveBuffer_.ends_with('\r') ? "\r" : "";
}

void CConnectSocket::RefuseLongLine() {
    Log().Log("CConnectSocket::ExtractLines() - Command line too long, dropped");
    SendResponse(reply::kUnrecognized);
}

bool CConnectSocket::GetCommandLine(std::string& verb, std::string& argument) {
    if (lines_.empty())
        return false;
    std::string line = std::move(lines_.front());
    lines_.erase(lines_.begin());
    // Only the first space separates, so "RETR a b.txt" has the argument "a b.txt". Without a
    // space the whole line is the verb.
    const size_t space = line.find(' ');
    verb = line.substr(0, space);
    argument = space == std::string::npos ? std::string() : line.substr(space + 1);
    std::transform(verb.begin(), verb.end(), verb.begin(), [](unsigned char c) { return std::toupper(c); });
    // A line that begins with a space has no verb and is passed over without a reply.
    if (verb.empty())
        return false;
    // Names and passwords stay as sent: a password "p%41" would otherwise be compared as "pA".
    if (verb != "USER" && verb != "PASS")
        argument = os::urlUnescape(argument);
    // A client may put Telnet control bytes in front of ABOR, so it is recognized by the end of
    // the verb.
    if (verb.size() >= 4 && verb.compare(verb.size() - 4, 4, "ABOR") == 0)
        verb = "ABOR";
    // OnQuit starts by destroying the data connection, so a transfer that is still connected has
    // to be drained before that.
    if (verb == "QUIT" && data_ && data_->IsConnected()) {
        Log().Log("Call OnClose() when received QUIT Cmd and data socket still connected");
        data_->Drain();
    }
    return true;
}

void CConnectSocket::ParseCommand() {
    std::string verb, argument;
    if (!GetCommandLine(verb, argument))
        return;
    const CommandEntry& entry = FindCommand(verb);
    // A missing argument is answered before the log-in is checked, so it gets this reply even from
    // a client that is not logged in.
    if (entry.token != TOK_END && entry.argumentRequired && argument.empty()) {
        SendResponse(reply::kInvalidParameters);
        return;
    }
    if (entry.token == TOK_END) {
        Log().Log("Unrecognized Command - %s", CFTPLogger::Escape(verb));
        SendResponse(reply::kUnrecognized);
        return;
    }
    Log().Log("\n[%s] Command", verb);
    // The argument of PASS is masked, which keeps passwords out of the log.
    if (!argument.empty())
        Log().Log("\n  <%s>",
                  entry.token == TOK_PASS ? std::string("********") : CFTPLogger::Escape(argument));
    // Relies on the order of the tokens: those up to kLastTokenBeforeLogin are open to everyone.
    // The value given to a new token therefore decides whether it needs a log-in.
    if (entry.token > kLastTokenBeforeLogin && !loggedIn_) {
        SendResponse(reply::kNotLoggedIn);
        return;
    }
    Execute(entry.token, argument);
}

void CConnectSocket::Execute(int token, const std::string& argument) {
    switch (token) {
    case TOK_AUTH:
        return OnAuth(argument);
    case TOK_PBSZ:
        return OnPbsz(argument);
    case TOK_PROT:
        return OnProt(argument);
    // Known verbs, but answered as not implemented instead of as unrecognized.
    case TOK_CCC:
    case TOK_FEAT:
        SendResponse(reply::kNotImplemented);
        return;
    case TOK_USER:
        return OnUser(argument);
    case TOK_PASS:
        return OnPass(argument);
    case TOK_TYPE:
        return OnType(argument);
    case TOK_PWD:
    case TOK_XPWD:
        return OnPwd();
    case TOK_CWD:
        return OnCwd(TOK_CWD, argument);
    case TOK_CDUP:
        // Moving up is a change to "..", while the token still tells the handler which command was
        // given.
        return OnCwd(TOK_CDUP, "..");
    case TOK_PORT:
        return OnPort(argument);
    case TOK_PASV:
        return OnPasv();
    case TOK_LIST:
    case TOK_DIR:
        return OnList(argument);
    case TOK_RETR:
        return OnRetr(argument);
    case TOK_STOR:
        return OnStor(argument);
    case TOK_SIZE:
        return OnSize(argument);
    case TOK_DELE:
        return OnDele(argument);
    case TOK_RMD:
        return OnRmd(argument);
    case TOK_MKD:
        return OnMkd(argument);
    case TOK_RNFR:
        return OnRnfr(argument);
    case TOK_RNTO:
        return OnRnto(argument);
    case TOK_ABOR:
        return OnAbor();
    case TOK_SYST:
        SendResponse(reply::kSyst);
        return;
    case TOK_NOOP:
        SendResponse(reply::kNoop);
        return;
    case TOK_BYE:
    case TOK_QUIT:
        return OnQuit();
    default:
        return;
    }
}

// Returns false at once on a closed socket, so handlers may reply without testing it. A failed
// send closes the connection and posts the end of the session.
bool CConnectSocket::SendResponse(std::string_view format, std::initializer_list<std::string_view> values) {
    if (!socket_.Valid())
        return false;
    const std::string text = FormatReply(format, values);
    if (!SendLine(text + "\r\n")) {
        Log().Log("Could not send reply, disconnected.");
        Close();
        thread_.PostQuit(SessionEndCause::Dropped);
        return false;
    }
    Log().Log("Send Response %s", CFTPLogger::Escape(text));
    thread_.NoteActivity();
    return true;
}

// Sends the whole line or returns false, waiting on the non-blocking socket as needed. A false
// result may follow a line that was partly sent, so the connection cannot go on after it.
bool CConnectSocket::SendLine(const std::string& line) {
    size_t done = 0;
    while (done < line.size()) {
        short wait = POLLOUT;
        if (tlsActive_ && tls_ && tls_->HandshakeDone()) {
            size_t n = 0;
            TlsIo io = tls_->Write(line.data() + done, line.size() - done, n);
            if (io == TlsIo::Done) {
                done += n;
                continue;
            }
            if (io != TlsIo::WantRead && io != TlsIo::WantWrite)
                return false;
            // A TLS write can be held up by data it must read first, and waiting for output would
            // then not help.
            wait = io == TlsIo::WantRead ? POLLIN : POLLOUT;
        } else {
            // Without MSG_NOSIGNAL a client that has gone away would raise SIGPIPE, which by
            // default ends the process.
            ssize_t n = send(socket_.Get(), line.data() + done, line.size() - done, MSG_NOSIGNAL);
            if (n > 0) {
                done += static_cast<size_t>(n);
                continue;
            }
            if (n < 0 && errno != EAGAIN && errno != EINTR)
                return false;
        }
        // The wait is limited by the idle timeout and ended by the wake handle, so a client that
        // stops reading cannot hold the thread for good.
        if (WaitFd(socket_.Get(), wait, thread_.IdleTimeoutMs(), thread_.WakeHandle()) != WaitResult::Ready)
            return false;
    }
    return true;
}

void CConnectSocket::DestroyDataConnection() {
    if (data_) {
        // Logged before the address and port are cleared below.
        Log().Log("CConnectSocket::DestroyDataConnection(), ip=%s, port=%d", dataAddress_, dataPort_);
        data_.reset();
    }
    dataAddress_.clear();
    dataPort_ = -1;
    passive_ = false;
}

// Opens the connection for one transfer, on the PASV listener or towards the PORT address. The
// path must be set for sending and receiving a file, while a listing passes null. When it returns
// false, the refusal has been sent and the caller calls DestroyDataConnection.
bool CConnectSocket::CreateDataConnection(int transferType, const std::string& listing,
                                          const LocalPath* path) {
    if (passive_ && data_) {
        data_->SetData(listing);
        // In passive mode the file is prepared before the reply, so a file that cannot be opened
        // is refused without an announcement.
        if (transferType == CDataSocket::SendFile && !data_->PrepareSendFile(*path)) {
            SendResponse(reply::kCantAccessFile);
            return false;
        }
        if (transferType == CDataSocket::ReceiveFile && !data_->PrepareReceiveFile(*path)) {
            SendResponse(reply::kCantAccessFile);
            Log().Log("CDataSocket::SetTransferType() - Case 2 : FTPSTAT_UPLOADFAILED");
            return false;
        }
        SendResponse(reply::kConnectionAccepted);
        data_->SetTransferType(transferType);
        return true;
    }
    if (data_) {
        Log().Log("Delete the Previous Data Socket before new one is created, cur IP=%s, cur port=%d",
                  dataAddress_, dataPort_);
        data_.reset();
    }
    data_ = std::make_unique<CDataSocket>(*this, transferType);
    data_->SetData(listing);
    // A file to send is opened before connecting, so a failure costs no connection.
    if (transferType == CDataSocket::SendFile && !data_->PrepareSendFile(*path)) {
        SendResponse(reply::kCantAccessFile);
        return false;
    }
    // The file to receive is created once the connection is there: a refusal follows the 150.
    if (transferType == CDataSocket::ReceiveFile)
        data_->ReceiveOnConnect(*path);
    int err = 0;
    if (!data_->Connect(dataAddress_, dataPort_, err)) {
        // These codes mean that this side ran out of descriptors or buffers; other errors, such as
        // a refused connection, get the general reply.
        SendResponse(err == EMFILE || err == ENFILE || err == ENOBUFS ? reply::kDataSocketFailed
                                                                      : reply::kCantOpenData);
        return false;
    }
    SendResponse(transferType == CDataSocket::Listing ? reply::kOpeningList : reply::kOpeningFile);
    return true;
}

void CConnectSocket::OnUploadComplete(const LocalPath& path, const std::string& peer, std::uint64_t size) {
    lastTransferAddress_ = peer;
    lastTransferSize_ = size;
    // Remembered until the client sends its next data, because a reset before then means it may
    // not have read the final reply.
    unconfirmed_ = path;
    const std::string full = path.Full();
    if (command_)
        command_->AddFile(full);
    // A path that is uploaded again in the same session is listed once.
    if (std::find(uploads_.begin(), uploads_.end(), full) == uploads_.end())
        uploads_.push_back(full);
}

void CConnectSocket::OnUploadCutOff(const LocalPath& path) {
    cutOff_.push_back(path.Full());
}

// Takes back what OnUploadComplete recorded: the file, its entry in uploads_ and its place in the
// job. The path then counts as cut off, so the hand-off reports it as such.
void CConnectSocket::CutOffCompleted(const LocalPath& path) {
    const std::string full = path.Full();
    Log().Log("CConnectSocket - upload of %s cut off: the client went before it read the transfer's end",
              CFTPLogger::Escape(full));
    ConfinedFs::RemoveFile(path);
    uploads_.erase(std::remove(uploads_.begin(), uploads_.end(), full), uploads_.end());
    if (command_)
        command_->RemoveFile(full);
    OnUploadCutOff(path);
}

bool CConnectSocket::ResetFollows() const {
    // Only an error wakes a poll for no events: the reset, within the bound.
    pollfd p{socket_.Get(), 0, 0};
    // This blocks the thread, but no longer than the bound, and it is used only when a close meets
    // an unconfirmed upload.
    if (poll(&p, 1, kResetWaitMs) <= 0)
        return false;
    int error = 0;
    socklen_t length = sizeof error;
    // A hang-up without a reset also wakes the poll but leaves no error here, so the pending error
    // decides.
    return getsockopt(socket_.Get(), SOL_SOCKET, SO_ERROR, &error, &length) == 0 &&
           (error == ECONNRESET || error == EPIPE);
}

// Looks at the connection without waiting and without consuming anything, so a command that has
// arrived stays for Receive.
bool CConnectSocket::IsConnectionLost() const {
    if (!socket_.Valid())
        return true;
    pollfd p{socket_.Get(), POLLIN | POLLRDHUP, 0};
    if (poll(&p, 1, 0) <= 0)
        return false;
    if (p.revents & (POLLERR | POLLHUP | POLLNVAL))
        return true;
    char c = 0;
    // Zero bytes mean that the client closed its side. Unread data makes the connection count as
    // alive, even if a close follows it.
    const ssize_t n = recv(socket_.Get(), &c, 1, MSG_PEEK | MSG_DONTWAIT);
    return n == 0 || (n < 0 && (errno == ECONNRESET || errno == ECONNABORTED || errno == ENETRESET ||
                                errno == EINVAL || errno == ENOTCONN));
}

// Moves the job and both lists out of the session, so it belongs at the session's end. Code that
// still needs uploads_ must read it earlier, as OnQuit does.
SessionEnd CConnectSocket::TakeSessionEnd(SessionEndCause cause) {
    SessionEnd end;
    end.threadId = thread_.ThreadId();
    end.user = user_;
    end.clientAddress = thread_.ClientAddress();
    end.cause = cause;
    end.command = std::move(command_);
    end.uploads = std::move(uploads_);
    end.cutOff = std::move(cutOff_);
    return end;
}

void CConnectSocket::HandOffSession(SessionEndCause cause) {
    SessionEnd end = TakeSessionEnd(cause);
    // A session without uploads, cut-off files or a job that holds files has nothing to report and
    // is not handed over.
    if (!end.uploads.empty() || !end.cutOff.empty() || (end.command && end.command->GetFileCount() > 0))
        Server().HandOff(std::move(end));
}

} // namespace tessaly::ftp
