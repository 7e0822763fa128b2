// CQuarrineModule: the program's COM module. It holds the process's one server object and the class object
// that hands it to every client, and runs the shutdown monitor: once signalled, the monitor waits 5 s for a
// client to connect again and then has the main thread end the server; a client back within the wait
// cancels it. The monitor reaches the main thread only by thread messages.
#pragma once

#include <atomic>
#include <chrono>
#include <thread>

#include "XBSDKLib.h"
#include "com/comptr.h"
#include "ftp/ftp_logger.h"
#include "os/event.h"

namespace quarrine {

class CQuarrineApp;

// Thread messages of the main thread.
inline constexpr UINT WM_SHUTDOWNNOTICE = 0x8005; // lParam: the notice's message id, 0 closes it
inline constexpr UINT WM_SHUTDOWNSERVER = 0x8006;

class CQuarrineModule {
public:
    explicit CQuarrineModule(tessaly::ftp::CFTPLogger& log, std::chrono::milliseconds grace = kGrace);
    ~CQuarrineModule();
    CQuarrineModule(const CQuarrineModule&) = delete;
    CQuarrineModule& operator=(const CQuarrineModule&) = delete;

    // Makes the server object and registers its class object for other processes (local server, multiple
    // use).
    HRESULT RegisterClassObject(CQuarrineApp& app);
    void RevokeClassObject();
    // The process's one server object; null before RegisterClassObject.
    IVarnoQuarrine* Object() const noexcept { return object_; }

    // Starts the monitor for the calling (main) thread; false when it cannot run.
    bool StartMonitor();
    // Ends the monitor and revokes the class object: the process is ending.
    void Stop();
    // Signals the shutdown event; false when there is none (the monitor is not running, or has ended).
    bool SignalShutdown();
    // A client made a new strong connection.
    void NoteActivity() noexcept { activity_ = true; }

    static constexpr std::chrono::milliseconds kGrace{5000};

private:
    void MonitorShutdown();
    void PostNotice(HRESULT messageId);

    tessaly::ftp::CFTPLogger& log_;
    std::chrono::milliseconds grace_;
    CComPtr<IVarnoQuarrine> object_;
    DWORD classCookie_ = 0;
    DWORD mainThread_ = 0;
    tessaly::os::Event shutdown_{tessaly::os::Event::Reset::Auto};
    std::atomic<bool> monitoring_{false}; // the shutdown event exists
    std::atomic<bool> stopping_{false};
    std::atomic<bool> activity_{false};
    std::thread monitor_;
};

} // namespace quarrine
