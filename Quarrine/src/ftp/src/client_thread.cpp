/*
 * Runs one FTP client session on a thread of its own. Run registers and greets the client in
 * InitInstance, serves it in Loop and always finishes with ExitInstance, which closes the
 * connections and hands the session over. Loop polls the control socket, a wake descriptor and the
 * data connection, and ends once PostQuit has been called. Other threads act on the session
 * through RequestStop, which raises a flag and wakes the poll, and then through WaitFinished or
 * Join.
 */
#include "ftp/client_thread.h"

#include <csignal>
#include <cstdint>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include "ftp/data_connection.h"
#include "ftp/reply.h"
#include "ftp/server.h"
#include "ftp/socket_util.h"

namespace tessaly::ftp {
namespace {

constexpr int kTickMs = 1000;

std::int64_t NowMs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

} // namespace

CConnectThread::CConnectThread(CQuarrine& server, Fd socket)
    : server_(server), wake_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)), socket_(*this, std::move(socket)),
      lastActivity_(std::time(nullptr)) {}

CConnectThread::~CConnectThread() {
    // Destroying a joinable std::thread would end the process. Join does not ask the session to
    // stop, so without an earlier RequestStop this blocks until the session ends by itself.
    Join();
}

void CConnectThread::Start() {
    thread_ = std::thread([this] { Run(); });
}

void CConnectThread::RequestStop() {
    // The flag is set before the wake-up; the other way round, the loop could wake, see no request
    // and sleep again until its next tick.
    stopRequested_ = true;
    const std::uint64_t one = 1;
    ssize_t n = write(wake_.Get(), &one, sizeof one);
    (void)n; // a full counter already wakes the thread
}

void CConnectThread::Join() {
    if (thread_.joinable())
        thread_.join();
}

int CConnectThread::IdleTimeoutMs() const {
    return server_.Settings().idleTimeoutSeconds * 1000;
}

void CConnectThread::PostQuit(SessionEndCause cause) {
    // The first cause wins: one posted earlier in a pass of Loop survives the Dropped that the
    // closed-socket check may post after it.
    if (quit_)
        return;
    quit_ = true;
    cause_ = cause;
}

void CConnectThread::Run() {
    // A peer that closes early makes TLS writes fail with EPIPE on this thread instead of ending the process.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    threadId_ = static_cast<int>(gettid());
    if (InitInstance())
        Loop();
    ExitInstance();
    {
        // Changed under the lock so that WaitFinished cannot miss the notification between testing
        // the flag and going to sleep. By now the hand-off is done, but the thread still has to be
        // joined.
        std::lock_guard guard(finishedLock_);
        finished_ = true;
    }
    finishedChanged_.notify_all();
}

bool CConnectThread::WaitFinished(std::chrono::milliseconds bound) {
    std::unique_lock guard(finishedLock_);
    return finishedChanged_.wait_for(guard, bound, [this] { return finished_.load(); });
}

bool CConnectThread::InitInstance() {
    CFTPLogger& log = server_.Log();
    log.Log("CConnectThread::InitInstance() - Start");
    clientAddress_ = PeerAddress(socket_.Handle());
    if (clientAddress_.empty())
        log.Log("CConnectThread::InitInstance() - Invalid IP");
    // Set before the checks, so that a refused client also gets its OnThreadClose in ExitInstance
    // to match OnThreadStart.
    counted_ = true;
    const bool withinLimit = server_.OnThreadStart(*this);
    if (!server_.Security().IsIPAddressAllowed(clientAddress_) || !withinLimit) {
        socket_.SendResponse(reply::kRefused);
        socket_.Close();
        return false;
    }
    return socket_.SendResponse(reply::kGreeting);
}

void CConnectThread::Loop() {
    std::int64_t nextTick = NowMs() + kTickMs;
    while (!quit_) {
        if (stopRequested_) {
            PostQuit(SessionEndCause::Stopped);
            break;
        }
        // poll skips an entry with a negative descriptor, so the third slot stays idle while there
        // is no data connection.
        pollfd fds[3] = {{socket_.Handle(), socket_.PollEvents(), 0}, {wake_.Get(), POLLIN, 0}, {-1, 0, 0}};
        CDataSocket* data = socket_.Data();
        if (data != nullptr && data->Handle() >= 0)
            fds[2] = {data->Handle(), data->PollEvents(), 0};
        // With the next tick due in 800 ms the wait is at most 800 ms, and an overdue tick gives
        // 0. A silent client is thus still checked about once a second.
        const int timeout = static_cast<int>(std::max<std::int64_t>(0, nextTick - NowMs()));
        int ready = poll(fds, 3, timeout);
        if (ready < 0 && errno != EINTR)
            PostQuit(SessionEndCause::Dropped);
        if (ready > 0 && fds[1].revents) {
            // Reading resets the counter; otherwise the descriptor would stay readable and the
            // loop would spin. The next pass tests the stop flag.
            std::uint64_t count;
            ssize_t n = read(wake_.Get(), &count, sizeof count);
            (void)n;
            continue;
        }
        if (ready > 0 && fds[0].revents) {
            socket_.OnReceive();
        } else if (ready > 0 && fds[2].revents && socket_.Data() == data && data != nullptr) {
            // Data events wait while the control connection is busy: a command may replace the data
            // connection.
            data->OnEvent(fds[2].revents);
        }
        // Done here, after the event calls have returned, so that the data connection is not
        // destroyed inside its own OnEvent.
        if (destroyData_) {
            destroyData_ = false;
            socket_.DestroyDataConnection();
            server_.Log().Log("After DestroyDataConnection() in CConnectThread::OnThreadMessage()");
        }
        if (!socket_.IsOpen())
            PostQuit(SessionEndCause::Dropped);
        if (NowMs() >= nextTick) {
            nextTick = NowMs() + kTickMs;
            TimerProc();
        }
    }
}

void CConnectThread::TimerProc() {
    // The limit must be exceeded, not just reached: with 180 seconds and the last activity at
    // 1000, the session ends from 1181 on.
    if (quit_ || std::time(nullptr) <= lastActivity_ + server_.Settings().idleTimeoutSeconds)
        return;
    server_.Log().Log("Inside CConnectThread::TimerProc() - Connection Timed out");
    socket_.SendResponse(reply::kTimedOut);
    PostQuit(SessionEndCause::TimedOut);
}

void CConnectThread::ExitInstance() {
    CFTPLogger& log = server_.Log();
    log.Log("CConnectThread::ExitInstance() - Start");
    // The data connection goes first, so no transfer is running when the uploads are handed over.
    // The server is told of the close only after the hand-off has returned.
    socket_.DestroyDataConnection();
    socket_.Close();
    socket_.HandOffSession(cause_);
    if (counted_)
        server_.OnThreadClose(*this);
    log.Log("CConnectThread::ExitInstance() - End");
}

} // namespace tessaly::ftp
