// The program's start-up: its cases by the command line, the search for a running instance and the
// forwarding of this start's request to it, or the start-up of the server itself; and its loop.
#include <optional>

#include "QuarrineInternal.h"
#include "application/folders.h"
#include "application/log_files.h"
#include "application/quarrine_app.h"
#include "application/registration.h"
#include "com/comvariant.h"
#include "com/remoting/activeobjects.h"
#include "errors/messages.h"
#include "framework/locale.h"
#include "ftp/ftp_log_config.h"
#include "os/message_queue.h"
#include "os/named_event.h"
#include "os/named_mutex.h"
#include "os/process.h"
#include "os/session_end.h"
#include "settings/config_attribute.h"
#include "settings/menu_items.h"
#include "upkeep/save_dialog.h"

namespace quarrine {

namespace {

constexpr const char* kStartUpMutex = "CLSID_VarnoXBQuarrine";
constexpr const char* kProgramName = "Quarrine";
constexpr UINT kFirstTooltip = 528;
constexpr const char* kFirstTooltipText = "Tessaly service is waiting for initialization.";
constexpr UINT kCaption = 736;
constexpr int kOpenCommand = 100;
// How long the clean-up of SIGTERM or of the session's end may take.
constexpr std::chrono::seconds kEndBound{10};

constexpr DWORD kAnyContext =
    CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER;

// Only looks up an object that is already registered as active and starts no process. The result
// is null both when there is none and when it does not offer the interface.
CComPtr<IVarnoQuarrine> ActiveInstance() {
    CComPtr<IUnknown> active;
    CComPtr<IVarnoQuarrine> server;
    if (SUCCEEDED(GetActiveObject(CLSID_VarnoXBQuarrine, nullptr, &active)))
        active->QueryInterface(IID_IVarnoQuarrine, reinterpret_cast<void**>(&server));
    return server;
}

// Accepts null, so that the result of a search can be passed straight in; the caller has to test
// only the final pointer.
CComPtr<IVarnoQuarrineInstance> InstanceOf(IVarnoQuarrine* server) {
    CComPtr<IVarnoQuarrineInstance> instance;
    if (server)
        server->QueryInterface(IID_IVarnoQuarrineInstance, reinterpret_cast<void**>(&instance));
    return instance;
}

} // namespace

// Turns the outcome of InitInstance into the exit code: Serve runs the queue and returns its code,
// Done gives 0, and Failed gives 1, as does a failed CoInitialize. ExitInstance runs in all of
// these cases, so it must cope with a start-up that stopped early.
int CQuarrineApp::Run(const std::vector<std::string>& arguments) {
    const CQuarrineCommandLineInfo info = ParseCommandLine(arguments);
    // Kept until the end, because CoUninitialize may only balance a successful call; S_FALSE
    // counts as success and needs the balance too.
    const HRESULT ole = CoInitialize(nullptr);
    // From the start on: SIGTERM during the start-up ends the process after the same clean-up.
    const tessaly::os::SessionEnd sessionEnd(kProgramName,
                                             {.mayEnd = [] { return true; },
                                              .ending =
                                                  [this] {
                                                      OnEndSession();
                                                  }},
                                             kEndBound);
    int code = 0;
    if (FAILED(ole)) {
        Ui().MessageBox(QVR::GetHResultMessage(TLB_QVR_E_OLE_INIT_FAILED, {}).value_or(""),
                        CSystemTray::Text(kCaption));
        code = 1;
    } else if (const StartUp started = InitInstance(info); started == StartUp::Serve) {
        tessaly::os::MessageQueue& queue = tessaly::os::MessageQueue::current();
        queue.setIdleHandler([this] { return OnIdle(); });
        queue.setThreadMessageHandler(
            [this](const MSG& message) { OnThreadMessage(message.message, message.lParam); });
        code = queue.run();
        // Removed before the clean-up, so that the queue no longer calls OnIdle once ExitInstance
        // begins.
        queue.setIdleHandler(nullptr);
    } else {
        code = started == StartUp::Failed ? 1 : 0;
    }
    ExitInstance();
    if (SUCCEEDED(ole))
        CoUninitialize();
    return code;
}

CQuarrineApp::StartUp CQuarrineApp::InitInstance(const CQuarrineCommandLineInfo& info) {
    QVR::ModuleLocale().SelectUILanguage();
    // Decided before the mutex is taken, so that exit, registration and removal never wait for
    // another instance's start-up.
    if (const StartUp chosen = ChooseStartUp(info); chosen != StartUp::Serve)
        return chosen;
    GetDataFilePath();
    // Held from the search until this instance has registered its class object. Without it, two
    // starts at the same moment could both find no running instance and both become the server.
    tessaly::os::NamedMutex mutex(kStartUpMutex);
    std::optional<tessaly::os::NamedMutexLock> startUp(std::in_place, mutex);
    if (const CComPtr<IVarnoQuarrine> running = FindRunningInstance()) {
        Forward(running);
        return StartUp::Done;
    }
    // The callback lets BecomeServer give up the mutex as soon as others may go on. If it returns
    // earlier, the destructor of startUp releases the lock.
    return BecomeServer(info.m_bRunEmbedded || info.m_bRunAutomated, [&] { startUp.reset(); });
}

// Carries out the requests that need no server and records the others in members, which Forward or
// RunTheRequest reads later. The order of the tests is the precedence: with both exit and register
// given, only exit is done.
CQuarrineApp::StartUp CQuarrineApp::ChooseStartUp(const CQuarrineCommandLineInfo& info) {
    if (info.m_bRunEmbedded || info.m_bRunAutomated)
        return EnsureFtpRootFolder() ? StartUp::Serve : StartUp::Failed;
    if (info.m_bExit) {
        if (tessaly::os::NamedEvent::exists(kTrayWindowName)) {
            if (const auto instance = InstanceOf(FindRunningInstance()))
                instance->ExitServer();
        } else if (const CComPtr<IVarnoQuarrine> active = ActiveInstance()) {
            CoDisconnectObject(active, 0);
        }
        return StartUp::Done;
    }
    if (info.m_bUnregServer) {
        // None of these steps is checked, so removal ends with Done, and exit code 0, even if one
        // of them fails.
        DeleteLogFiles();
        RemoveFtpRootFolder();
        UnregisterServer();
        m_bShowShutdownNotice = false;
        return StartUp::Done;
    }
    if (info.m_bRegServer) {
        m_bShowShutdownNotice = false;
        return EnsureFtpRootFolder() && RegisterServer() ? StartUp::Done : StartUp::Failed;
    }
    if (info.m_bOverridable || info.m_bUseDefault || info.m_bUpdateProfileNo || info.m_bUpdateProfileYes) {
        if (!EnsureFtpRootFolder())
            return StartUp::Failed;
        m_bOverridable = info.m_bOverridable;
        // Loading when idle is tied to m_bUseDefault here; the other three switches alone leave it
        // off.
        m_bUseDefault = m_bLoadWhenIdle = info.m_bUseDefault;
        if (info.m_bUpdateProfileNo) {
            m_bProfileUpdateNo = true;
            WriteConfigAttribute("profileUpdate", "enable", "false");
        }
        // Not an alternative to the test above: if both switches are given, both members are set
        // and "true", written last, stays in the configuration.
        if (info.m_bUpdateProfileYes) {
            m_bProfileUpdateYes = true;
            WriteConfigAttribute("profileUpdate", "enable", "true");
        }
        return StartUp::Serve;
    }
    // One request, the first given in this order.
    if (info.m_bStart)
        m_bStart = true;
    else if (info.m_bScanNotifier)
        m_bScanNotifier = true;
    else if (info.m_bPeriodicUpdate) {
        m_bPeriodicUpdate = true;
        m_strPeriodicUpdate = info.m_strPeriodicUpdate;
    } else if (info.m_bAbout)
        m_bAbout = true;
    else if (info.m_bOpen)
        m_bOpen = true;
    else if (info.m_bUpdateProfileNow)
        m_bUpdateProfileNow = true;
    else if (info.m_bStop)
        m_bStop = true;
    else if (!EnsureFtpRootFolder())
        return StartUp::Failed;
    else
        m_bLoadWhenIdle = true;
    // Serve only means that the start-up goes on. InitInstance may still find a running instance,
    // forward the request to it and end with Done.
    return StartUp::Serve;
}

CComPtr<IVarnoQuarrine> CQuarrineApp::FindRunningInstance() {
    // The lookup of the active object comes first; creation is tried only for another process that
    // is past its start-up. If that fails too, the result is null and the caller becomes the
    // server.
    CComPtr<IVarnoQuarrine> server = ActiveInstance();
    // Only an instance past its start-up serves: one that waits for the start-up mutex has no main window
    // yet, and creating the object would start a third instance that waits too.
    if (!server && tessaly::os::isOtherProcessRunning(kProgramName) &&
        tessaly::os::NamedEvent::exists(kTrayWindowName))
        CoCreateInstance(CLSID_VarnoXBQuarrine, nullptr, kAnyContext, IID_IVarnoQuarrine,
                         reinterpret_cast<void**>(&server));
    return server;
}

void CQuarrineApp::Forward(IVarnoQuarrine* running) {
    // Detach hands the string to the structure, which does not free it; hence the SysFreeString
    // after the call. A VT_BOOL value owns nothing that needs clearing.
    tagFTPPROPERTY visible{CComBSTR(u"visible").Detach(), {}, 0};
    visible.vValue.vt = VT_BOOL;
    visible.vValue.boolVal = VARIANT_TRUE;
    running->SetProps(1, &visible);
    SysFreeString(visible.bstrPropName);
    // Sent ahead of whatever request follows, so a forwarded m_bStop reaches the instance as Start
    // and then Stop.
    running->Start();
    QvrFtpInitState state = qvrFtpNotInitialized;
    running->IsInitialized(&state);
    // What a desktop would post to the running instance's window goes to the instance itself.
    const bool trayFound = tessaly::os::NamedEvent::exists(kTrayWindowName);
    // Null if the running object does not offer this interface; the requests for its user
    // interface are then dropped, while those made through running still go out.
    const CComPtr<IVarnoQuarrineInstance> instance = InstanceOf(running);
    m_bShowShutdownNotice = false;
    if (m_bScanNotifier) {
        if (trayFound && instance)
            instance->ShowScanNotifier();
    } else if (m_bPeriodicUpdate) {
        running->StartPeriodicProfileUpdate(CComBSTR(std::string_view(m_strPeriodicUpdate)));
    } else if (m_bAbout) {
        if (trayFound && instance)
            instance->ShowAbout();
    } else if (m_bOpen) {
        if (trayFound && instance)
            instance->ExecMenuItem(kOpenCommand);
    } else if (m_bUpdateProfileNow) {
        running->UpdateProfileNow();
    } else if (m_bStart) {
        running->Start();
    } else if (m_bStop) {
        running->Stop();
    }
}

CQuarrineApp::StartUp CQuarrineApp::BecomeServer(bool embedded, const std::function<void()>& releaseStartUp) {
    const std::string tooltip = CSystemTray::Text(kFirstTooltip, kFirstTooltipText);
    if (!tray_.Create(tooltip, kIconStoppedUninitialized) || FAILED(module_.RegisterClassObject(*this)))
        return StartUp::Failed;
    // Given up only now, so that a start waiting at the mutex makes its search after this
    // instance's class object is registered.
    releaseStartUp();
    // The result is not checked: without a monitor the server still starts, but SignalShutdown
    // returns false.
    module_.StartMonitor();
    tessaly::ftp::ServerSettings logSettings;
    tessaly::ftp::ReadFtpLogSettings(tessaly::ftp::ProgramConfigPath(), logSettings);
    logger_.Open(GetDataFolderPath(), logSettings);
    server_.SetSessionEndHandler(
        [this](tessaly::ftp::SessionEnd end) { tray_.PostSessionEnd(std::move(end)); });
    // An embedded start ends here, without RunTheRequest: ChooseStartUp returned before recording
    // any request for it.
    if (embedded) {
        // The icon stays hidden until a client sets "visible".
        ConnectToCasperon();
        tray_.ScanNotifier().RemoveUserScanFileDetails();
        return StartUp::Serve;
    }
    tray_.ShowTrayIcon(true);
    ConnectToCasperon();
    tray_.ScanNotifier().RemoveUserScanFileDetails();
    RunTheRequest();
    logger_.Log("InitInstance return TRUE at END");
    return StartUp::Serve;
}

void CQuarrineApp::RunTheRequest() {
    // m_bStop is not in the list: with no running instance there is nothing to stop. A plain start
    // also returns here, since it only set m_bLoadWhenIdle.
    if (!(m_bUpdateProfileNow || m_bStart || m_bOpen || m_bScanNotifier || m_bPeriodicUpdate || m_bAbout))
        return;
    logger_.Log("start loading from XBSDK... - InitInstance");
    // A failed load skips only the initialization check; the request itself is still carried out
    // below.
    if (LoadSettings())
        server_.CheckInitialization();
    if (m_bStartAfterLoad) {
        // Cleared before the call, so that the pending start is used up once.
        m_bStartAfterLoad = false;
        tray_.OnStartQuarrine();
    }
    if (m_bOpen) {
        bool handled = false;
        quarrine::ExecMenuItem(kOpenCommand, handled);
    } else if (m_bScanNotifier) {
        // Posted rather than called, so that it is handled from the message queue, which Run
        // starts only after InitInstance has returned.
        PostMessage(tray_.Window(), WM_SHOWSCANNOTIFIER, kOpenCommand, 0);
    } else if (m_bAbout) {
        PostMessage(tray_.Window(), WM_SHOWABOUT, kOpenCommand, 0);
    }
    if (m_bPeriodicUpdate)
        tray_.OnPeriodicInterval(m_strPeriodicUpdate);
    if (m_bUpdateProfileNow)
        tray_.OnUpdateNow();
}

// Runs on the main thread for messages posted to the thread, not to a window. The notice's lParam
// is cast back to the HRESULT that PostNotice sent, where S_OK closes the notice. A close message
// without a save dialog matches no branch and is ignored.
void CQuarrineApp::OnThreadMessage(UINT message, LPARAM lParam) {
    if (message == WM_CLOSESAVEDIALOG && g_pSaveDialog)
        g_pSaveDialog->OnClose();
    else if (message == WM_SHUTDOWNNOTICE)
        OnShutdownNotice(static_cast<HRESULT>(lParam));
    else if (message == WM_SHUTDOWNSERVER)
        OnShutdownServer();
}

// Can be called while the start-up is still under way. module_.Stop copes with that: it joins only
// a thread that was started and revokes only what was registered. casperon_ is revoked last, after
// the server's threads were told to stop and the module has closed its object.
void CQuarrineApp::OnEndSession() {
    tray_.OnQueryEndSession();
    server_.StopAllThreads();
    module_.Stop();
    casperon_.Revoke();
}

} // namespace quarrine
