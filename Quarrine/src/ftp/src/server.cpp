/*
 * Runs the FTP server from start to stop. Start opens the listening socket and an accept thread,
 * AcceptLoop creates a CConnectThread for each client, and StopAllThreads ends them. The setters
 * change configured_, which Start copies to settings_, so a new port or certificate counts from
 * the next start. Separate locks guard the configuration, the thread list with the client count,
 * the event sinks, the hand-off handler and the TLS context.
 */
#include "ftp/server.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <system_error>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include "ftp/client_thread.h"
#include "ftp/hresults.h"
#include "ftp/socket_util.h"
#include "ftp/tls.h"
#include "net/host_address.h"
#include "net/host_lookup.h"

namespace tessaly::ftp {

// The member order matters: configured_ must be initialized before settings_, which moves the
// parameter away, and before the two flags that read configured_.
CQuarrine::CQuarrine(CFTPLogger& log, ServerSettings settings)
    : log_(log), configured_(settings), settings_(std::move(settings)), users_(log), security_(log),
      backwardCompatible_(configured_.backwardCompatible), keepOriginal_(configured_.keepOriginal) {}

namespace {

// How long a stop waits for each client thread, before and after cutting it off.
constexpr std::chrono::seconds kThreadStopBound{5};

} // namespace

CQuarrine::~CQuarrine() {
    StopAllThreads();
    cutOff_.clear(); // joins them: no client thread outlives the server
}

HRESULT CQuarrine::Start() {
    if (running_)
        return S_FALSE;
    {
        std::lock_guard g(configLock_);
        settings_ = configured_;
    }
    {
        std::lock_guard g(tlsContextLock_);
        // Dropped so that GetTlsContext builds a new one from the settings just copied.
        tlsContext_.reset();
    }
    // Shared way out for a failed start: it logs, tells the sinks and returns the code for Start
    // to pass on.
    const auto failed = [this](const std::string& text, HRESULT code) {
        if (code == TLB_QVR_E_FAILEDTOSTARTQUARRINE)
            log_.Log("CQuarrine::Start() - QVR_E_FAILEDTOSTARTQUARRINE: %s", text);
        ForEachSink([&](IFTPServerEventSink& s) { s.OnFTPError(text, code); });
        log_.Log("CQuarrine::Start() - Inside catch [Failed to start Quarrine]");
        return code;
    };
    int err = 0;
    // The system's longest queue: a burst of clients waits there to be greeted or refused.
    listener_ = ListenTcp(settings_.listenAddress, settings_.port, SOMAXCONN, err);
    if (!listener_.Valid()) {
        if (err == EADDRINUSE || err == EACCES)
            return failed("FTP port is used.", TLB_QVR_E_FTPPORTISUSED);
        return failed(std::strerror(err), TLB_QVR_E_FAILEDTOSTARTQUARRINE);
    }
    if (settings_.tlsFloor == TlsFloor::Tls10 || settings_.tlsFloor == TlsFloor::Tls11)
        log_.Log(
            "CQuarrine::Start() - Warning: TLS below 1.2 is allowed for old copiers (tls_min_version %s)",
            settings_.tlsFloor == TlsFloor::Tls10 ? "1.0" : "1.1");
    // StopAllThreads writes to this descriptor to wake the accept thread from its poll.
    wake_.Reset(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    listeningPort_ = LocalPort(listener_.Get());
    // Must be set before the thread starts, since AcceptLoop would otherwise see false and return
    // at once.
    running_ = true;
    try {
        acceptThread_ = std::thread([this] { AcceptLoop(); });
    } catch (const std::system_error& e) {
        // No thread to accept with: the server is not running and its port is free again.
        running_ = false;
        listener_.Reset();
        wake_.Reset();
        listeningPort_ = -1;
        return failed(e.code().message(), TLB_QVR_E_FAILEDTOSTARTQUARRINE);
    }
    log_.Log("FTP Server started listening on port %d.", listeningPort_.load());
    ForEachSink([](IFTPServerEventSink& s) { s.OnFTPStart(); });
    return S_OK;
}

void CQuarrine::StopAllThreads() {
    // The exchange lets one caller through; a second call, or one on a server that never started,
    // returns here.
    if (!running_.exchange(false))
        return;
    // An eventfd takes writes of eight bytes, hence the fixed-width type.
    const std::uint64_t one = 1;
    ssize_t n = write(wake_.Get(), &one, sizeof one);
    (void)n;
    // Joined before the listener is closed and the list is taken, so no client can be added after
    // the swap below.
    if (acceptThread_.joinable())
        acceptThread_.join();
    listener_.Reset();
    listeningPort_ = -1;
    std::list<std::unique_ptr<CConnectThread>> threads;
    {
        std::lock_guard g(threadLock_);
        // Taken out of the shared list so that the waits below run without threadLock_. Client
        // threads need that lock in OnThreadClose and could not finish while it was held.
        threads.swap(threads_);
    }
    for (auto& t : threads) {
        log_.Log("[%d] - Shutting down thread...", t->ThreadId());
        t->RequestStop();
        // The threads are waited for one after another, so the time adds up with each one that
        // does not answer.
        if (t->WaitFinished(kThreadStopBound)) {
            log_.Log("[%d] - Thread successfully stopped.", t->ThreadId());
            continue;
        }
        // A thread that does not hear the stop loses its connection; the stop goes on without it.
        log_.Log("[%d] - Problem while killing thread.", t->ThreadId());
        t->CutOff();
    }
    // Destroying an unfinished thread would block here on its join, so it is kept in cutOff_ for a
    // later stop or the destructor. The null pointers left behind by the move do no harm in
    // clear().
    for (auto& t : threads)
        if (!t->Finished())
            cutOff_.push_back(std::move(t));
    std::erase_if(cutOff_, [](const std::unique_ptr<CConnectThread>& t) { return t->Finished(); });
    threads.clear(); // joins the threads that ended
    ForEachSink([](IFTPServerEventSink& s) { s.OnFTPStop(); });
}

void CQuarrine::AcceptLoop() {
    while (running_) {
        pollfd fds[2] = {{listener_.Get(), POLLIN, 0}, {wake_.Get(), POLLIN, 0}};
        // The timeout makes Reap run about once a second even when no client connects.
        int ready = poll(fds, 2, 1000);
        Reap();
        // After a wake-up, continue leads back to the test of running_, which StopAllThreads
        // cleared before it wrote to wake_.
        if (ready <= 0 || fds[1].revents || !(fds[0].revents & POLLIN))
            continue;
        Fd client(accept4(listener_.Get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (!client.Valid())
            continue;
        log_.Log("CListenSocket::OnAccept(%d) - Start", client.Get());
        try {
            auto thread = std::make_unique<CConnectThread>(*this, std::move(client));
            // Stays valid after the move and outside the lock: list entries are removed by this
            // thread, or by StopAllThreads once this thread has been joined.
            CConnectThread* started = thread.get();
            {
                std::lock_guard g(threadLock_);
                threads_.push_back(std::move(thread));
            }
            log_.Log("CListenSocket::OnAccept() - Added thread to list");
            started->Start();
            log_.Log("CListenSocket::OnAccept() - End");
        } catch (const std::system_error&) {
            std::lock_guard g(threadLock_);
            if (!threads_.empty() && !threads_.back()->Finished())
                threads_.pop_back();
            log_.Log("CListenSocket::OnAccept() - Could not create thread");
        }
    }
}

void CQuarrine::Reap() {
    std::list<std::unique_ptr<CConnectThread>> done;
    {
        std::lock_guard g(threadLock_);
        for (auto it = threads_.begin(); it != threads_.end();) {
            // it++ steps on before splice moves the node to the other list; the loop would
            // otherwise go on inside done.
            if ((*it)->Finished())
                done.splice(done.end(), threads_, it++);
            else
                ++it;
        }
    }
    // Done after the lock is released, so a join does not hold up threads that need threadLock_.
    done.clear(); // joins them
}

int CQuarrine::GetClientCount() const {
    std::lock_guard g(threadLock_);
    return clientCount_;
}

// Counts the client first and then returns whether it is within the limit: with maxClients 10 the
// eleventh gets false. A refused client is counted too, so it also needs its OnThreadClose.
bool CQuarrine::OnThreadStart(CConnectThread& thread) {
    std::lock_guard g(threadLock_);
    ++clientCount_;
    log_.Log("CQuarrine::OnThreadStart() - [%d] Client connected from %s.", thread.ThreadId(),
             thread.ClientAddress());
    return clientCount_ <= settings_.maxClients;
}

void CQuarrine::OnThreadClose(CConnectThread& thread) {
    std::lock_guard g(threadLock_);
    --clientCount_;
    log_.Log("CQuarrine::OnThreadClose() - [%d] Client disconnected from %s.", thread.ThreadId(),
             thread.ClientAddress());
}

void CQuarrine::SetPort(int port) {
    std::lock_guard g(configLock_);
    if (configured_.port != port) {
        configured_.port = port;
        // Makes the next CheckInitialization work out the state again.
        checkPending_ = true;
    }
}

int CQuarrine::GetPort() const {
    std::lock_guard g(configLock_);
    return configured_.port;
}

// Ready means at least one user and one allowed extension. The check stays pending until that
// holds; after that the state is kept until something sets checkPending_ again.
void CQuarrine::CheckInitialization() {
    if (!checkPending_)
        return;
    const bool ready = users_.GetUserCount() > 0 && !security_.Get(qvrFtpFilterType_exts).allowed.empty();
    initState_ = ready ? FtpInit_Initialized : FtpInit_NotInitialized;
    if (ready)
        checkPending_ = false;
}

void CQuarrine::SetCertificateFiles(const std::string& certificate, const std::string& privateKey) {
    std::lock_guard g(configLock_);
    configured_.certificateFile = certificate;
    configured_.privateKeyFile = privateKey;
}

void CQuarrine::RemoveUser(const CUser& user) {
    users_.RemoveUser(user.name, user.password);
}

std::string CQuarrine::GetHostIP() {
    const auto address = tessaly::net::hostIPv4Address();
    // Empty when no IPv4 address was found.
    return address ? tessaly::net::formatIPv4(*address) : std::string();
}

// Stores the bare pointer, so the sink must outlive its registration. One added twice is listed
// twice, and RemoveEventSink takes out one entry per call.
void CQuarrine::AddEventSink(IFTPServerEventSink* sink) {
    std::lock_guard g(sinkLock_);
    sinks_.push_back(sink);
}

void CQuarrine::RemoveEventSink(IFTPServerEventSink* sink) {
    std::lock_guard g(sinkLock_);
    for (auto it = sinks_.begin(); it != sinks_.end(); ++it)
        if (*it == sink) {
            sinks_.erase(it);
            return;
        }
}

void CQuarrine::SetSessionEndHandler(SessionEndHandler handler) {
    std::lock_guard g(handOffLock_);
    handOff_ = std::move(handler);
}

void CQuarrine::HandOff(SessionEnd end) {
    log_.Log("CQuarrine::HandOff() - [%d] %d completed uploads, %d cut off, session ended by %s",
             end.threadId, static_cast<int>(end.uploads.size()), static_cast<int>(end.cutOff.size()),
             CauseName(end.cause));
    SessionEndHandler handler;
    {
        std::lock_guard g(handOffLock_);
        // Copied under the lock and called without it, so a slow handler blocks nobody and may
        // itself call SetSessionEndHandler.
        handler = handOff_;
    }
    if (handler)
        handler(std::move(end));
}

// Builds the context on first use, under the lock, so that simultaneous callers share one. Holders
// of the shared pointer keep their context when a later Start drops it here.
std::shared_ptr<TlsContext> CQuarrine::GetTlsContext() {
    std::lock_guard g(tlsContextLock_);
    if (!tlsContext_)
        tlsContext_ = std::make_shared<TlsContext>(settings_);
    return tlsContext_;
}

} // namespace tessaly::ftp
