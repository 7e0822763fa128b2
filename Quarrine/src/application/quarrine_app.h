// CQuarrineApp: the program's application object. It holds the FTP log, the FTP server engine, the tray
// window, the COM module and the UI port, and runs the program: the start-up with its command line, the
// forwarding of a second start's request to the running instance, the idle work (the first loading of the
// FTP service settings, the initialisation check) and the end. It holds Casperon's application object (in
// the global interface table, so that every thread gets it in its own apartment), finds Casperon again when
// it has gone away, saves the application document and names the data file.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "XBSDKLib.h"
#include "application/command_line.h"
#include "application/quarrine_module.h"
#include "com/comgitptr.h"
#include "com/comptr.h"
#include "ftp/ftp_logger.h"
#include "ftp/platform_event_log.h"
#include "ftp/server.h"
#include "tray/system_tray.h"
#include "tray/ui_port.h"

namespace quarrine {

// What getting the application object from the data file tells the FTP service; the program's server
// connects them.
struct CasperonHooks {
    // The service's initialisation state: initializing while the data file is being opened.
    std::function<void(QvrFtpInitState)> setInitState;
    // The server's check-pending flag is set and its initialisation check runs.
    std::function<void()> checkPending;
};

// The FTPS files that the tray's Start command read from the program's settings file.
struct TlsSettings {
    std::string certificateFile;
    std::string privateKeyFile;
    bool m_bLoadedSSLCertificate = false;
    bool m_bLoadedSSLPrivateKey = false;
};

class CQuarrineApp {
public:
    // The hooks of the application object drive the engine's initialisation state.
    CQuarrineApp();
    ~CQuarrineApp();
    CQuarrineApp(const CQuarrineApp&) = delete;
    CQuarrineApp& operator=(const CQuarrineApp&) = delete;

    tessaly::ftp::CFTPLogger& Logger() noexcept { return logger_; }
    void SetCasperonHooks(CasperonHooks hooks) { hooks_ = std::move(hooks); }

    // The program: the start-up, the main thread's loop while the start-up keeps the process, the end. The
    // exit code.
    int Run(const std::vector<std::string>& arguments);

    enum class StartUp {
        Serve,  // this process serves: the loop runs
        Done,   // the request was carried out (a registration, a forwarded request)
        Failed, // the start-up could not be completed
    };
    StartUp InitInstance(const CQuarrineCommandLineInfo& info);
    // The idle work; true when more idle time is wanted.
    bool OnIdle();
    int ExitInstance();
    // Loads the FTP service settings from the application document into the engine; false when there is no
    // service element or it fails to read (then the engine is left as it was).
    bool LoadFromXBSDK();
    // Shows, updates (messageId) or closes (0) the shutdown notice, once notices may be shown.
    void OnShutdownNotice(HRESULT messageId);
    // Ends the server: the engine stops and the main thread's loop ends.
    void OnShutdownServer();

    tessaly::ftp::CQuarrine& Server() noexcept { return server_; }
    CSystemTray& Tray() noexcept { return tray_; }
    CQuarrineModule& Module() noexcept { return module_; }
    UiPort& Ui() noexcept { return *ui_; }
    // A view in place of the headless port.
    void SetUi(std::unique_ptr<UiPort> ui) noexcept { ui_ = std::move(ui); }
    TlsSettings& Tls() noexcept { return tls_; }
    bool IsOverridable() const noexcept { return m_bOverridable; }
    // The first loading of the FTP service settings is due or under way: a start now would listen on the
    // engine's default port.
    bool IsLoadingDue() const noexcept;
    void SetShowShutdownNotice(bool show) noexcept { m_bShowShutdownNotice = show; }

    // The application object: the one held, when its Version still answers; else, when the data file
    // exists, the object that opening that file gives (the file is loaded only into an object that has no
    // current file, never over another client's document); else a new one. Null, with a log line, without a
    // data folder. A failure to create or load the object is logged and thrown as tessaly::com::ComError.
    CComPtr<IVarnoCasperon> GetCasperon();
    // GetCasperon with every failure ignored.
    void ConnectToCasperon();
    // Saves the application document to the data file; false without an application object or when the save
    // fails.
    bool SaveDocument();

    // The FTP service's prevnetworkid and prevhostip. Without update: the recorded value, true. With update:
    // the PC's network identity (its address) now is recorded and given when it differs from the recorded
    // one and is not 127.0.0.1; false otherwise. Any failure gives false. The caller saves the document.
    bool UpdatePrevNetworkId(bool update, std::string& stored);
    bool UpdatePrevHostIp(bool update, std::string& stored);

    // The start-up's profile repair of the AvailableScanners copiers, then of DeletedCopiers.
    bool RepairProfilesAtStart(CComPtr<IVarnoCasperon> casperon);
    // The profileUpdate value while the start-up repair runs; empty otherwise.
    const std::string& ProfileUpdateEnable() const noexcept { return m_strProfileUpdateEnable; }
    // The shutdown notice is shown.
    bool IsShutdownNoticeShown() const noexcept { return m_bShutdownNoticeShown; }
    // A Start with measures enabled: a loading at idle time that has not begun no longer starts for it.
    void ClearLoadWhenIdle() noexcept { m_bLoadWhenIdle = false; }

    // The data folder when it exists or can be made (a folder made by this check is removed again); empty
    // otherwise.
    static std::string GetDataFolderPath();
    // The data file, named once: the casperonData of options.xml, else the rule of every program's data file;
    // empty without a data folder.
    const std::string& GetDataFilePath();

private:
    CComPtr<IVarnoCasperon> FromDataFile(const std::string& file);
    bool UpdatePreviousValue(const char16_t* name, std::string (*current)(), bool update,
                             std::string& stored);
    // The start-up's cases by the command line; Serve goes on with the server's start-up.
    StartUp ChooseStartUp(const CQuarrineCommandLineInfo& info);
    StartUp Register(bool install);
    // A running instance, from the running object table or, while another Quarrine runs with its main
    // window, by creation.
    static CComPtr<IVarnoQuarrine> FindRunningInstance();
    // Hands this start's request to the running instance.
    void Forward(IVarnoQuarrine* running);
    // The server's start-up; releaseStartUp lets other starts go on once the class object is registered.
    StartUp BecomeServer(bool embedded, const std::function<void()>& releaseStartUp);
    // The first loading of the FTP service settings, with the initialisation state around it; whether it
    // succeeded.
    bool LoadSettings();
    // The request of a plain start with an option, after the server's start-up.
    void RunTheRequest();
    void OnThreadMessage(UINT message, LPARAM lParam);
    // SIGTERM or the end of the desktop session: Exit, then the server goes.
    void OnEndSession();

    tessaly::ftp::PlatformEventLog eventLog_;
    tessaly::ftp::CFTPLogger logger_{&eventLog_};
    tessaly::ftp::CQuarrine server_;
    std::unique_ptr<UiPort> ui_;
    CSystemTray tray_{*this};
    CQuarrineModule module_{logger_};
    std::recursive_mutex casperonLock_;
    CComGITPtr<IVarnoCasperon> casperon_;
    CasperonHooks hooks_;
    std::string dataFilePath_;
    TlsSettings tls_;
    bool m_bOverridable = false;
    // The request of this start.
    bool m_bScanNotifier = false;
    bool m_bPeriodicUpdate = false;
    std::string m_strPeriodicUpdate;
    bool m_bLoadStarted = false;
    bool m_bLoading = false; // LoadFromXBSDK runs (calls come in while it waits for Casperon)
    bool m_bAbout = false;
    bool m_bOpen = false;
    bool m_bStart = false;
    bool m_bStop = false;
    bool m_bUpdateProfileNow = false;
    bool m_bShowShutdownNotice = false;
    bool m_bStartAfterLoad = false;
    bool m_bProfileUpdateNo = false;
    bool m_bProfileUpdateYes = false;
    bool m_bUseDefault = false;
    bool m_bLoadWhenIdle = false;
    bool m_bShutdownNoticeShown = false;
    std::string m_strProfileUpdateEnable;
};

} // namespace quarrine
