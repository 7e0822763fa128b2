/*
 * Runs the server process: registers it, then acts on the command line by unregistering, finishing
 * the registration or serving until shutdown. While serving, the main thread runs a GLib loop and
 * a monitor thread waits for the last connection to go, suspends the class objects, lets a grace
 * time pass and posts the end to the loop. A session's end can take that shutdown over; mutex_
 * guards the flags shutdown_ and stopping_ by which the threads agree who finishes. The loop must
 * exist before anything is posted to it, and the monitor is joined before the loop is freed.
 */
#include "server/exe_module.h"

#include <vector>

#include "XBSDKLib_dispatch.h"
#include "application/varno_casperon.h"
#include "com/classfactory.h"
#include "com/guidtext.h"
#include "com/handoff.h"
#include "com/typelib_registration.h"
#include "errors/event_log.h"
#include "framework/locale.h"
#include "framework/registry_string.h"
#include "os/code_page.h"
#include "server/command_line.h"
#include "server/host_id.h"
#include "server/log_off.h"

namespace casperon {
namespace {

// How long the log-off waits for the copiers' deletions, and how long the whole clean-up may take before
// the process is ended regardless.
constexpr std::chrono::seconds kDeletionBound{5};
constexpr std::chrono::seconds kEndBound{15};

// AppID\{appid} = "casperon" with RunAs and AuthenticationLevel, and AppID\casperon.EXE naming it.
bool WriteAppId(bool install) {
    const std::string appId = tessaly::com::formatGuid(kCasperonAppId);
    const std::string keys[] = {"AppID\\" + appId, "AppID\\casperon.EXE"};
    // Removal is done as far as it goes: a key that is already missing is no failure, so the
    // answer is true in any case.
    if (!install) {
        for (const auto& key : keys)
            RegDeleteTree(HKEY_CLASSES_ROOT, CComBSTR(key));
        return true;
    }
    // Both keys are created before any value is written, since the values below go into them.
    for (const auto& key : keys) {
        HKEY opened = nullptr;
        if (RegCreateKey(HKEY_CLASSES_ROOT, CComBSTR(key), &opened) != ERROR_SUCCESS)
            return false;
        RegCloseKey(opened);
    }
    if (!QVR::WriteRegistryString(HKEY_CLASSES_ROOT, keys[0], "", "casperon") ||
        !QVR::WriteRegistryString(HKEY_CLASSES_ROOT, keys[0], "RunAs", "Interactive User") ||
        !QVR::WriteRegistryString(HKEY_CLASSES_ROOT, keys[1], "AppID", appId))
        return false;
    HKEY opened = nullptr;
    if (RegOpenKeyEx(HKEY_CLASSES_ROOT, CComBSTR(keys[0]), 0, KEY_WRITE, &opened) != ERROR_SUCCESS)
        return false;
    constexpr DWORD kConnectLevel = 1;
    const LSTATUS status = RegSetValueEx(opened, u"AuthenticationLevel", 0, REG_DWORD,
                                         reinterpret_cast<const BYTE*>(&kConnectLevel), sizeof kConnectLevel);
    RegCloseKey(opened);
    return status == ERROR_SUCCESS;
}

// A registry write that failed outside the registration proper: logged, the registration's result stands.
void LogRegistryFailure() {
    QVR::ReportErrorToEventLogV(REGDB_E_WRITEREGDB, CLSID_VarnoCasperon, IID_IVarnoCasperon);
}

void RegisterEventLogSources(bool install) {
    for (const _ATL_OBJMAP_ENTRY& entry : tessaly::com::objectMap())
        QVR::RegisterEventLogSource(install, *entry.pclsid, 0);
}

// What a start-up check would show in a box goes to the event log; a code without text shows nothing.
void ShowErrorMessage(HRESULT hr) {
    QVR::ReportErrorToEventLog(hr, CLSID_VarnoCasperon, IID_IVarnoCasperon, {});
}

} // namespace

CExeModule::CExeModule(std::chrono::milliseconds grace, std::function<void()> deciding)
    : grace_(grace), deciding_(std::move(deciding)) {}

// The monitor uses the loop and its context when it posts, so it is joined before they are
// released. stopping_ wakes it from either of its waits, and it then leaves without posting.
CExeModule::~CExeModule() {
    if (monitor_.joinable()) {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        changed_.notify_all();
        monitor_.join();
    }
    application_.Release();
    if (loop_)
        g_main_loop_unref(loop_);
    if (mainContext_)
        g_main_context_unref(mainContext_);
}

int CExeModule::Run(int argc, char** argv) {
    if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)))
        return 1;
    if (!WriteAppId(true))
        LogRegistryFailure();
    // Registration runs at every start, whatever the switch. Its result becomes the exit code for
    // RegServer alone; the other two cases overwrite hr, so a server that could not register still
    // tries to serve.
    HRESULT hr = RegisterServer();
    QVR::CKOLocale& locale = QVR::ModuleLocale();
    if (!locale.SelectUILanguage())
        ShowErrorMessage(TLB_QVR_E_LANG_UPDATE_FAILED);
    switch (ParseServerSwitch(JoinArguments(std::vector<std::string>(argv + 1, argv + argc)))) {
    case ServerSwitch::UnregServer:
        RegisterEventLogSources(false);
        WriteAppId(false);
        // Also undoes the registration made a few steps earlier in this same run.
        hr = UnregisterServer();
        UnregisterHostValues();
        break;
    case ServerSwitch::RegServer:
        RegisterEventLogSources(true);
        if (!RegisterHostValues())
            LogRegistryFailure();
        break;
    case ServerSwitch::Run:
        hr = Serve();
        break;
    }
    locale.FreeResourceDll();
    CoUninitialize();
    return FAILED(hr) ? 1 : 0;
}

// The classes are registered after the type library and not at all when that fails.
HRESULT CExeModule::RegisterServer() {
    const HRESULT hr = tessaly::dispatch::registerTypeLibrary(
        tessaly::dispatch::idl_XBSDKLib::XBSDKLib_library, ModulePath());
    return FAILED(hr) ? hr : CAtlExeModuleT::RegisterServer();
}

// Both parts are attempted even if the first fails; a failure of the classes takes precedence in
// the result.
HRESULT CExeModule::UnregisterServer() {
    const HRESULT classes = CAtlExeModuleT::UnregisterServer();
    const HRESULT library =
        tessaly::dispatch::unregisterTypeLibrary(tessaly::dispatch::idl_XBSDKLib::XBSDKLib_library);
    return FAILED(classes) ? classes : library;
}

std::u16string CExeModule::ModulePath() {
    // The address of a function of this module identifies the binary whose path is wanted.
    return tessaly::com::modulePathOf(reinterpret_cast<const void*>(&CExeModule::ModulePath));
}

HRESULT CExeModule::Serve() {
    const QVR::CKOLocale& locale = QVR::ModuleLocale();
    if (!tessaly::os::isCodePageAvailable(QVR::CKOLocale::GetAnsiCodePage(locale.Language())) &&
        QVR::CKOLocale::IsCodePageDlgEnabled())
        ShowErrorMessage(TLB_QVR_E_CODEPAGE_UNAVAILABLE);
    // Comes first because it also creates the loop, and because a client can connect, and leave
    // again, as soon as the class objects are registered.
    StartMonitor();
    HRESULT hr = RegisterClassObjects(CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE);
    if (SUCCEEDED(hr))
        hr = TakeApplication();
    // The monitor is still waiting at this point; the destructor stops and joins it.
    if (FAILED(hr)) {
        ShowErrorMessage(hr);
        RevokeClassObjects();
        return hr;
    }
    filter_.Register();
    sessionEnd_ = std::make_unique<tessaly::os::SessionEnd>(
        "casperon",
        tessaly::os::SessionEnd::Handlers{.mayEnd = [] { return !DesktopProgramRunning(); },
                                          .ending =
                                              [this] {
                                                  OnEndSession();
                                              }},
        kEndBound);
    // Blocks until the shutdown posted by the monitor quits the loop. The session handlers use
    // this object, so they are removed as soon as the loop has ended.
    RunMessageLoop();
    sessionEnd_.reset();
    filter_.Revoke();
    return S_OK;
}

// Setting stopping_ makes the monitor give up at its next look at the flags. If a shutdown was
// already signalled, the class objects may be suspended, and they are resumed because the log-off
// still has work to do.
void CExeModule::TakeOverShutdown() {
    bool shuttingDown = false;
    {
        std::lock_guard lock(mutex_);
        shuttingDown = shutdown_;
        stopping_ = true;
    }
    changed_.notify_all();
    if (shuttingDown)
        CoResumeClassObjects();
}

void CExeModule::OnEndSession() {
    // Has to come first: otherwise the monitor's grace time could run out during the log-off and
    // its posted call would revoke the class objects and quit the loop in the middle of it.
    TakeOverShutdown();
    if (!DesktopProgramRunning())
        LogOff(application_, kDeletionBound);
    OnShutdownMessage();
    filter_.Revoke();
}

LONG CExeModule::Lock() noexcept {
    return CAtlModule::Lock();
}

// The count is kept by the base class but not passed on: the caller gets 0 whatever remains. The
// shutdown is signalled through the application object's callback instead.
LONG CExeModule::Unlock() noexcept {
    CAtlModule::Unlock();
    return 0;
}

bool CExeModule::StartMonitor() {
    mainContext_ = g_main_context_ref_thread_default();
    loop_ = g_main_loop_new(mainContext_, FALSE);
    try {
        // The new thread waits on flags, not on an event that could pass unseen, so a signal that
        // arrives before it reaches its wait still counts.
        monitor_ = std::thread([this] { MonitorShutdown(); });
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

void CExeModule::SignalShutdown() {
    {
        std::lock_guard lock(mutex_);
        shutdown_ = true;
    }
    changed_.notify_all();
}

void CExeModule::RunMessageLoop() {
    if (loop_)
        g_main_loop_run(loop_);
}

HRESULT CExeModule::TakeApplication() {
    // Goes through the class's own factory in the object map, so the object is made in this
    // process, which the cast to CVarnoCasperon below relies on. The reference kept in
    // application_ holds the object for as long as the module serves.
    for (const _ATL_OBJMAP_ENTRY& entry : tessaly::com::objectMap()) {
        if (*entry.pclsid != CLSID_VarnoCasperon || !entry.pCF)
            continue;
        CComPtr<IClassFactory> factory;
        if (const HRESULT hr =
                entry.pCF->QueryInterface(IID_IClassFactory, reinterpret_cast<void**>(&factory));
            FAILED(hr))
            return hr;
        CComPtr<IVarnoCasperon> application;
        if (const HRESULT hr =
                factory->CreateInstance(nullptr, IID_IVarnoCasperon, reinterpret_cast<void**>(&application));
            FAILED(hr))
            return hr;
        // Hooked up before the object is stored, so that the release of its last connection leads
        // to SignalShutdown and wakes the monitor.
        static_cast<CVarnoCasperon*>(application.p)->OnLastConnectionReleased([this] { SignalShutdown(); });
        application_ = std::move(application);
        return S_OK;
    }
    return CLASS_E_CLASSNOTAVAILABLE;
}

void CExeModule::MonitorShutdown() {
    std::unique_lock lock(mutex_);
    // The wait gives the mutex up while it sleeps and holds it again on return. If both flags are
    // set, stopping_ wins and nothing is suspended.
    changed_.wait(lock, [this] { return shutdown_ || stopping_; });
    if (stopping_)
        return;
    // Runs on the monitor's thread with mutex_ held, so it must not call anything that takes the
    // mutex, such as SignalShutdown.
    if (deciding_)
        deciding_();
    // Under the lock, so that a session's end taking over resumes the class objects after this.
    CoSuspendClassObjects();
    // True means that somebody else took over during the grace time; false means that it ran out
    // with stopping_ still unset. With a grace of 500 ms the class objects stay suspended that
    // long before the end is posted.
    if (changed_.wait_for(lock, grace_, [this] { return stopping_; }))
        return;
    // The posted call locks mutex_ itself, and GLib may run it directly on this thread, where a
    // lock still held would block for ever.
    lock.unlock();
    PostToMainThread([](CExeModule* module) {
        // A session's end that took over runs the rest itself; its log-off serves this loop meanwhile.
        {
            std::lock_guard held(module->mutex_);
            if (module->stopping_)
                return;
        }
        module->OnShutdownMessage();
        // Lets RunMessageLoop return, after which Serve finishes the clean-up on its own thread.
        g_main_loop_quit(module->loop_);
    });
}

void CExeModule::OnShutdownMessage() {
    RevokeClassObjects();
}

void CExeModule::PostToMainThread(void (*call)(CExeModule*)) {
    struct Message {
        CExeModule* module;
        void (*call)(CExeModule*);
    };
    // Lives on the heap because the call usually runs after this function has returned.
    // G_SOURCE_REMOVE makes it run once; the last callback deletes the message, also when the
    // context drops the source without running it.
    auto* message = new Message{this, call};
    tessaly::com::handOff(message);
    g_main_context_invoke_full(
        mainContext_, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            const auto* posted = static_cast<Message*>(data);
            tessaly::com::takeOver(posted);
            posted->call(posted->module);
            return G_SOURCE_REMOVE;
        },
        message,
        [](gpointer data) {
            tessaly::com::takeOver(data);
            delete static_cast<Message*>(data);
        });
}

} // namespace casperon
