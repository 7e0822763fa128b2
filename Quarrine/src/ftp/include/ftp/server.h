// CQuarrine: the FTP server. It listens, runs one thread per client and holds the accounts, the filters and
// the settings that every session reads.
#pragma once

#include <atomic>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "com/hresult.h"
#include "ftp/event_sink.h"
#include "ftp/fd.h"
#include "ftp/ftp_logger.h"
#include "ftp/security_manager.h"
#include "ftp/session_end.h"
#include "ftp/settings.h"
#include "ftp/user_manager.h"

namespace tessaly::ftp {

class CConnectThread;
class TlsContext;

// The service's initialisation state, as QvrFtpInitState numbers it.
enum FtpInitState {
    FtpInit_Initialized = 0,
    FtpInit_NotInitialized = 1,
    FtpInit_Initializing = 2,
    FtpInit_Failed = 3
};

class CQuarrine {
public:
    CQuarrine(CFTPLogger& log, ServerSettings settings);
    ~CQuarrine();
    CQuarrine(const CQuarrine&) = delete;
    CQuarrine& operator=(const CQuarrine&) = delete;

    // 0 when started, 1 when already running, else the failure code.
    HRESULT Start();
    void StopAllThreads();
    bool IsRunning() const { return running_; }
    int GetListeningPort() const { return listeningPort_; }
    int GetClientCount() const;

    void SetPort(int port);
    int GetPort() const;
    bool IsBackwardCompatible() const { return backwardCompatible_; }
    void SetBackwardCompatible(bool v) { backwardCompatible_ = v; }
    bool GetKeepOriginal() const { return keepOriginal_; }
    void SetKeepOriginal(bool v) { keepOriginal_ = v; }
    bool IsCheckPending() const { return checkPending_; }
    void SetCheckPending(bool v) { checkPending_ = v; }
    FtpInitState GetInitState() const { return initState_; }
    void SetInitState(FtpInitState state) { initState_ = state; }
    // With the check pending: initialized, and the flag cleared, when there is an account and an allowed
    // extension; not initialized, the flag kept, otherwise. Nothing without the flag.
    void CheckInitialization();
    // The FTPS certificate and private-key files, from the next Start on.
    void SetCertificateFiles(const std::string& certificate, const std::string& privateKey);
    void RemoveUser(const CUser& user);
    // The PC's IPv4 address in dotted form, by the rule every program of the system uses (neither loopback
    // nor link-local); empty when none.
    static std::string GetHostIP();

    CUserManager& Users() { return users_; }
    CSecurityManager& Security() { return security_; }
    CFTPLogger& Log() { return log_; }
    // The settings of the current run (taken at Start).
    const ServerSettings& Settings() const { return settings_; }

    void AddEventSink(IFTPServerEventSink* sink);
    void RemoveEventSink(IFTPServerEventSink* sink);
    void SetSessionEndHandler(SessionEndHandler handler);

    // For the client threads.
    template <typename F>
    void ForEachSink(F f) {
        std::vector<IFTPServerEventSink*> sinks;
        {
            std::lock_guard g(sinkLock_);
            sinks = sinks_;
        }
        for (auto* s : sinks)
            f(*s);
    }
    // Counts a new client; false when it makes the count exceed the maximum.
    bool OnThreadStart(CConnectThread& thread);
    void OnThreadClose(CConnectThread& thread);
    void HandOff(SessionEnd end);
    // The TLS context of this run, made at the first AUTH (serialised); throws std::runtime_error when it
    // cannot be made.
    std::shared_ptr<TlsContext> GetTlsContext();

private:
    void AcceptLoop();
    void Reap();

    CFTPLogger& log_;
    ServerSettings configured_;
    ServerSettings settings_;
    CUserManager users_;
    CSecurityManager security_;
    std::atomic<bool> running_{false};
    std::atomic<bool> backwardCompatible_;
    std::atomic<bool> keepOriginal_;
    std::atomic<bool> checkPending_{false};
    std::atomic<FtpInitState> initState_{FtpInit_Initialized};
    std::atomic<int> listeningPort_{-1};

    mutable std::mutex configLock_;
    Fd listener_;
    Fd wake_;
    std::thread acceptThread_;

    mutable std::mutex threadLock_;
    std::list<std::unique_ptr<CConnectThread>> threads_;
    // Threads a stop cut off that had not ended yet; joined when they end, at the latest by the destructor.
    std::list<std::unique_ptr<CConnectThread>> cutOff_;
    int clientCount_ = 0;

    std::mutex sinkLock_;
    std::vector<IFTPServerEventSink*> sinks_;
    std::mutex handOffLock_;
    SessionEndHandler handOff_;

    std::mutex tlsContextLock_;
    std::shared_ptr<TlsContext> tlsContext_;
};

} // namespace tessaly::ftp
