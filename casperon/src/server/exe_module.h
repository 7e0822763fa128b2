// CExeModule: the module of the server process. Locks never end the server; only the shutdown signal does:
// the monitor thread then suspends the class objects, waits out a grace period and has the main thread
// revoke them and end its loop. Suspended class objects keep their bus names, so no second server starts
// during the grace period. The module also holds the server's one application object.
#pragma once

#include <glib.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "XBSDKLib.h"
#include "com/comptr.h"
#include "com/module.h"
#include "os/session_end.h"
#include "server/message_filter.h"

namespace casperon {

class CExeModule : public CAtlExeModuleT<CExeModule> {
public:
    // grace: between the suspension of the class objects and their revocation. deciding, for tests: what the
    // monitor runs once it has decided to shut down, just before it suspends the class objects.
    explicit CExeModule(std::chrono::milliseconds grace = std::chrono::seconds(5),
                        std::function<void()> deciding = {});
    ~CExeModule() override;

    // The process: the classes registered on every start, then a registration run (/RegServer,
    // /UnregServer) or a server run. The exit code.
    int Run(int argc, char** argv);

    // The classes of the table and the type library XBSDKLib with its interfaces.
    HRESULT RegisterServer();
    HRESULT UnregisterServer();

    // The new lock count.
    LONG Lock() noexcept override;
    // 0 in every case: a module without locks keeps serving.
    LONG Unlock() noexcept override;

    // On the main thread, in its apartment: the loop that serves it and the monitor thread. False when
    // the monitor cannot run (the server then never ends by itself).
    bool StartMonitor();
    // Starts the shutdown; there is no way back but the session's end. Any thread.
    void SignalShutdown();
    // On the main thread, as the session ends: a shutdown under way stops where it is and the class objects
    // are offered again, since the log-off's save makes objects of the server's own classes.
    void TakeOverShutdown();
    // Serves the main thread until the monitor ends the loop.
    void RunMessageLoop();

    // The application object, taken from its class object once the class objects are registered.
    HRESULT TakeApplication();
    IVarnoCasperon* Application() const noexcept { return application_; }

private:
    static std::u16string ModulePath();
    // A server run: serves until the shutdown has run its course.
    HRESULT Serve();
    // The end of the session or of the process: the log-off unless a desktop program runs, then the class
    // objects go; the process ends after it, cut short when it takes longer than its bound. It is reached by
    // SIGTERM and, where the desktop runs a session manager on the session bus (org.gnome.SessionManager),
    // by its EndSession and Stop signals to this process, which registers as its client. That manager's
    // QueryEndSession is answered "not now" while a desktop program runs.
    void OnEndSession();
    void MonitorShutdown();
    // The main thread's part of the shutdown: the class objects go.
    void OnShutdownMessage();
    // Runs call on the main thread, from its loop.
    void PostToMainThread(void (*call)(CExeModule*));

    std::chrono::milliseconds grace_;
    std::function<void()> deciding_;
    CComPtr<IVarnoCasperon> application_;
    GMainContext* mainContext_ = nullptr;
    GMainLoop* loop_ = nullptr;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool shutdown_ = false; // the shutdown event
    bool stopping_ = false; // the module goes away: the monitor ends at once
    std::thread monitor_;
    CXbMessageFilter filter_;
    std::unique_ptr<tessaly::os::SessionEnd> sessionEnd_;
};

} // namespace casperon
