// Commands allowed before log-in: AUTH, PBSZ, PROT, USER, PASS.
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <stdexcept>
#include <strings.h>

#include <poll.h>

#include "ftp/client_thread.h"
#include "ftp/control_connection.h"
#include "ftp/reply.h"
#include "ftp/server.h"
#include "ftp/socket_util.h"
#include "ftp/tls.h"

namespace tessaly::ftp {

void CConnectSocket::OnAuth(const std::string& argument) {
    if (strcasecmp(argument.c_str(), "TLS") != 0 && strcasecmp(argument.c_str(), "SSL") != 0) {
        SendResponse(reply::kAuthNotSupported, {argument});
        return;
    }
    if (tlsActive_) {
        // A second AUTH on a secured connection changes nothing.
        SendResponse(reply::kBadSequence);
        return;
    }
    // Context and session are built before the reply, so a failure can still be answered.
    // tlsActive_ is false at that point, and the connection goes on in plain text with AUTH free
    // to be tried again.
    try {
        tlsContext_ = Server().GetTlsContext();
        tls_ = std::make_unique<TlsSession>(tlsContext_, socket_.Get(), TlsSession::Channel::Control);
    } catch (const std::exception& e) {
        Log().Log("CConnectSocket::OnAuth() - %s\t[%d]", CFTPLogger::Escape(e.what()), thread_.ThreadId());
        tls_.reset();
        tlsContext_.reset();
        SendResponse(reply::kAuthNoResource);
        return;
    }
    // Goes out in plain text, because the client starts its handshake only after reading it.
    SendResponse(reply::kAuthOk, {argument});
    // From here OnReceive runs the handshake before it reads another command. PBSZ and PROT have
    // to be given anew on the secured connection.
    tlsActive_ = true;
    pbszAccepted_ = false;
    protectData_ = false;
}

void CConnectSocket::OnPbsz(const std::string& argument) {
    if (!tlsActive_) {
        SendResponse(reply::kBadSequence);
        return;
    }
    // Read as atol reads it: leading digits only, none is 0, beyond the range the nearest end.
    const long size = std::strtol(argument.c_str(), nullptr, 10);
    // "8192" is accepted with the reply that names the maximum, "0" and "abc" are plainly
    // accepted, and "-1" is refused and leaves pbszAccepted_ as it was.
    if (size > 4096) {
        pbszAccepted_ = true;
        SendResponse(reply::kPbszMax);
    } else if (size < 0) {
        Log().Log("200 Command Okay - PBSZ - Arguments: %s", CFTPLogger::Escape(argument));
        SendResponse(reply::kSyntaxError);
    } else {
        pbszAccepted_ = true;
        Log().Log("200 Command Okay - PBSZ");
        SendResponse(reply::kCommandOkay);
    }
}

void CConnectSocket::OnProt(const std::string& argument) {
    if (!pbszAccepted_) {
        SendResponse(reply::kBadSequence);
        return;
    }
    // front() needs a non-empty argument; ParseCommand ensures that, because the command table
    // marks PROT as requiring one.
    const char first = argument.front();
    if (first != 'C' && first != 'S' && first != 'E' && first != 'P') {
        SendResponse(reply::kProtBadLevel);
        return;
    }
    if (strcasecmp(argument.c_str(), "C") == 0)
        protectData_ = false;
    else if (strcasecmp(argument.c_str(), "P") == 0)
        protectData_ = true;
    Log().Log("200 Command Okay - PROT");
    SendResponse(reply::kCommandOkay);
}

void CConnectSocket::OnUser(const std::string& argument) {
    user_ = argument;
    // The name is kept in lower case, so the account lookup and the session's reports use one
    // spelling whatever the client typed.
    std::transform(user_.begin(), user_.end(), user_.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    // A new USER ends an earlier log-in: the commands after log-in are refused until PASS succeeds
    // again.
    loggedIn_ = false;
    SendResponse(reply::kUserOk);
}

// An unknown account and a wrong password take the same path, with the same delay and reply, so
// the client cannot tell which of the two was wrong.
void CConnectSocket::OnPass(const std::string& argument) {
    if (loggedIn_) {
        SendResponse(reply::kBadSequence);
        return;
    }
    auto account = Server().Users().GetUser(user_);
    bool ok = account.has_value();
    if (ok && account->password.empty())
        ok = strcasecmp(account->name.c_str(), kAnonymousAccount) == 0; // only the anonymous account is open
    else if (ok)
        ok = account->password == argument;
    if (!ok) {
        ++failedLogins_;
        const int delay = Server().Settings().loginFailureDelayMs;
        // Waits out the delay on the wake handle instead of sleeping, so a wake-up of the thread
        // ends it early.
        if (delay > 0)
            WaitFd(thread_.WakeHandle(), POLLIN, delay, -1);
        SendResponse(reply::kLoginIncorrect);
        // The reply goes out before the close. With a limit of 3, the third failure is answered
        // and then ends the session.
        if (failedLogins_ >= Server().Settings().maxLoginFailures) {
            Log().Log("CConnectSocket::OnPass() - Too many failed log-ins, closing\t[%d]",
                      thread_.ThreadId());
            Close();
            thread_.PostQuit(SessionEndCause::Dropped);
        }
        return;
    }
    currentDirectory_.assign(1, '/');
    loggedIn_ = true;
    SendResponse(reply::kLoggedIn);
    Server().ForEachSink([&](IFTPServerEventSink& s) {
        s.OnFTPUserConnected(thread_.ThreadId(), thread_.ClientAddress(), user_);
    });
}

} // namespace tessaly::ftp
