// CConnectThread: the thread of one client for its whole session. It checks the client, greets it, runs the
// event loop of its control and data connections with a one-second tick, and ends the session.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <mutex>
#include <string>
#include <thread>

#include "ftp/control_connection.h"
#include "ftp/fd.h"
#include "ftp/session_end.h"

namespace tessaly::ftp {

class CQuarrine;

class CConnectThread {
public:
    CConnectThread(CQuarrine& server, Fd socket);
    ~CConnectThread();
    CConnectThread(const CConnectThread&) = delete;
    CConnectThread& operator=(const CConnectThread&) = delete;

    void Start();
    void RequestStop();
    bool Finished() const { return finished_; }
    // False when the thread is still running after the bound.
    bool WaitFinished(std::chrono::milliseconds bound);
    // Any thread: shuts the client's control connection down, which ends what the thread waits for there.
    void CutOff() { socket_.ShutDown(); }
    void Join();

    int ThreadId() const { return threadId_; }
    const std::string& ClientAddress() const { return clientAddress_; }
    void SetClientAddress(std::string address) { clientAddress_ = std::move(address); }
    CQuarrine& Server() { return server_; }
    int WakeHandle() const { return wake_.Get(); }
    // Milliseconds that a blocking step of this session may wait: the idle time-out.
    int IdleTimeoutMs() const;

    void NoteActivity() { lastActivity_ = std::time(nullptr); }
    // The session ends after the current event; the first cause counts.
    void PostQuit(SessionEndCause cause);
    // The data connection is destroyed after the current event.
    void PostDestroyData() { destroyData_ = true; }

private:
    void Run();
    bool InitInstance();
    void Loop();
    void TimerProc();
    void ExitInstance();

    CQuarrine& server_;
    Fd wake_;
    CConnectSocket socket_;
    std::thread thread_;
    std::atomic<bool> finished_{false};
    std::mutex finishedLock_;
    std::condition_variable finishedChanged_;
    std::atomic<bool> stopRequested_{false};
    int threadId_ = 0;
    std::string clientAddress_;
    std::time_t lastActivity_;
    bool quit_ = false;
    bool destroyData_ = false;
    bool counted_ = false;
    SessionEndCause cause_ = SessionEndCause::Dropped;
};

} // namespace tessaly::ftp
