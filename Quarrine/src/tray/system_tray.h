// CSystemTray: the command core of Quarrine's main window, without widgets. It starts, stops and exits the
// service, owns the icon state shown through the UI port (and the tray's external lock on the server object
// while the icon is shown), the periodic profile-update interval and its timer, and the messages other
// parts of the program post to the main window. While its window exists it holds the presence flag by which
// other starts of the program find the running instance.
#pragma once

#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "XBSDKLib.h"
#include "com/combstr.h"
#include "com/hresult.h"
#include "ftp/session_end.h"
#include "network/network_change_thread.h"
#include "os/message_map.h"
#include "os/named_event.h"
#include "scan_notifier/scan_notifier_dlg.h"

namespace quarrine {

class CQuarrineApp;

// Messages of the main window.
inline constexpr UINT WM_COMMAND = 0x0111;
inline constexpr UINT WM_PROCSCANFILE = 0x8007;     // lParam: a new SessionEnd the window then owns
inline constexpr UINT WM_SCANJOBNOTIFY = 0x8009;    // the notices of PostScanJobNotice wait
inline constexpr UINT WM_EXITSERVER = 0x800A;       // from a start with the option "exit"
inline constexpr UINT WM_SHOWABOUT = 0x800B;        // the About box
inline constexpr UINT WM_SHOWSCANNOTIFIER = 0x800C; // the Scan Notifier
// Thread message of the main thread: the headless close of the Scanner Communication dialog.
inline constexpr UINT WM_CLOSESAVEDIALOG = 0x800D;
inline constexpr UINT WM_ADDRESSCHANGEYES = 0x800E; // the "Yes" of the address-change question

// The presence flag of the running instance's main window.
inline constexpr const char* kTrayWindowName = "CSystemTray Dummy Window";

// Icons, and the tooltips of the same id.
inline constexpr int kIconStarted = 500;
inline constexpr int kIconStopped = 501;
inline constexpr int kIconRunningUninitialized = 511;
inline constexpr int kIconStoppedUninitialized = 513;

class CSystemTray : public CMessageMap, private NetworkChangeTarget {
public:
    explicit CSystemTray(CQuarrineApp& app);
    CSystemTray(const CSystemTray&) = delete;
    CSystemTray& operator=(const CSystemTray&) = delete;

    // Makes the hidden window and takes the presence flag; the icon (not shown yet) gets the id and tooltip.
    // False when the window cannot be made.
    bool Create(const std::string& tooltip, int iconId);
    HWND Window() const noexcept { return window_.m_hWnd; }

    // Adds or removes the icon. Shown, the user keeps the program: the tray locks the server object.
    void ShowTrayIcon(bool show);
    bool IsIconVisible() const noexcept { return iconVisible_; }
    void SetIconAndTip(int iconId);
    // The icon of the server's state: started or stopped, initialised or not.
    void ShowServerState();

    // The engine's start with the certificate files of the program's settings file; "FTP port is used." to
    // the UI port when the port is taken. 0 started, 1 already running, else the failure.
    HRESULT StartServer();
    // Start (command 525): the engine's start, then the icon.
    HRESULT OnStartQuarrine();
    // Stop (command 523).
    void OnStopQuarrine();
    // Exit (command 524): the icon goes, and the program with it once no client holds the server.
    void OnExitQuarrine();
    // The end of the desktop session: Exit, deleting no profiles.
    void OnQueryEndSession();
    // The interval command of the name (30min, 1hour, 3hours, 5min, 10min, none, without case); any other
    // name: thirty minutes.
    void OnPeriodicInterval(std::string_view name);
    // Update Automatically (command 706): toggles profileUpdate/@enable of qvr.config.
    void OnUpdateAutomatically();
    // The string of that id in the UI language; fallback when there is none.
    static std::string Text(UINT id, const char* fallback = "");
    // The interval of timer 1, in ms.
    int PeriodicInterval() const noexcept { return periodicInterval_; }

    // Has the window show the scan job notice; from any thread. The tray keeps the text until then, so a
    // message the window never gets (posted as the program ends) loses nothing.
    void PostScanJobNotice(std::string text);

    // While the shutdown event exists, signals it and keeps the window; otherwise destroys the window.
    void DestroyWindow();

    // The engine's report of a finished session, on its client thread: a session whose command object holds
    // completed uploads goes to the window as WM_PROCSCANFILE, for the hand-off to its flow.
    void PostSessionEnd(tessaly::ftp::SessionEnd end);
    CQUARRINEScanDlg& ScanNotifier() noexcept { return m_scanNotifier; }

    // The network watch. The identity recorded as prevnetworkid, the document saved when it changed.
    void UpdateNetworkIdentity();
    // After a change of the network identity: the copiers of MyScanners that no longer answer are blocked
    // and the new identity recorded (the document is saved later).
    void CheckForNetwokChange() override;
    // Starts the network-change thread unless it runs; E_FAIL when it cannot be made.
    HRESULT StartNetworkChangeThread();
    // Ends the thread's waits and joins it.
    void StopNetworkChangeThread();
    bool HasNetworkChangeThread() const noexcept { return m_hNetworkThread != nullptr; }
    // The wait after an address change, for the threads started from now on.
    void SetNetworkSettleWait(std::chrono::milliseconds wait) noexcept { networkSettleWait_ = wait; }
    // The profile upkeep's triggers, on the main thread. Update Now (command 707, the server object's
    // UpdateProfileNow, the start option updateprofilenow): an asynchronous repair of the AvailableScanners
    // copiers with the Scanner Communication dialog when the address changed or profiles are modified.
    void OnUpdateNow();
    // The synchronous registration: at a Start with automatic add and delete, on the periodic timer, after
    // an accepted address change.
    void AutoRegisterProfiles();
    // The synchronous deletion from the MyScanners copiers at Stop and Exit, then the fail counts.
    void AutoDeleteProfiles();
    void UpdateDeleteProfilesFailCount();
    // The PC's address differs from prevhostip (and is not 127.0.0.1); sets m_bAddressChanged.
    bool IsHostIPChanged();
    // A copier of the AvailableScanners list (and of DeletedCopiers while a periodic run or Update Now runs)
    // has modified profiles.
    bool HasModifiedProfiles();
    // Has every MyScanners copier apply its host addressing to this PC's profiles again.
    void ForUpdatingCopiersProfilesOpcode();
    static std::string GetOpcodeName(QvrProfileOpcode opcode);
    // The "Yes" of the address-change question: the profiles are registered again with the new address.
    void OnAddressChangeYes();
    // The setup wizard or the desktop program runs, or the shutdown notice is shown.
    bool IsClientProgramRunning() const;

    // The state of the triggers (the tray's own and the upkeep's): the timer's run, the icon's mouse
    // handling, the address change, Update Now and the repair after an accepted address change.
    bool m_bPeriodicUpdateRunning = false;
    bool m_bTrayEnabled = true;
    bool m_bAddressChanged = false;
    bool m_bUpdateNowRunning = false;
    bool m_bRepairAfterAddressChange = false;

    // The output path the flow reported for the file handed over last; main thread only.
    CComBSTR g_bstrOutputFilePath{u""};

    BEGIN_MSG_MAP(CSystemTray)
    MESSAGE_HANDLER(WM_COMMAND, OnCommand)
    MESSAGE_HANDLER(WM_PROCSCANFILE, OnProcScanFile)
    MESSAGE_HANDLER(WM_SCANJOBNOTIFY, OnScanJobNotify)
    MESSAGE_HANDLER(WM_EXITSERVER, OnExitServer)
    MESSAGE_HANDLER(WM_SHOWABOUT, OnShowAbout)
    MESSAGE_HANDLER(WM_SHOWSCANNOTIFIER, OnShowScanNotifier)
    MESSAGE_HANDLER(WM_ADDRESSCHANGEYES, OnAddressChangeAnswer)
    MESSAGE_HANDLER(WM_TIMER, OnTimer)
    MESSAGE_HANDLER(WM_CLOSE, OnClose)
    END_MSG_MAP()

private:
    // The commands of the context menu, then the program's extra menu items.
    LRESULT OnCommand(UINT, WPARAM wParam, LPARAM, BOOL&);
    // The hand-off of the posted session to its flow; the session is deleted after it. A session posted while
    // another is handed over (its calls of the flow serve this thread's messages) waits for it: sessions are
    // handed over one after the other, in the order they came.
    LRESULT OnProcScanFile(UINT, WPARAM wParam, LPARAM lParam, BOOL&);
    LRESULT HandOver(WPARAM wParam, std::unique_ptr<tessaly::ftp::SessionEnd> end);
    LRESULT OnScanJobNotify(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnExitServer(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnShowAbout(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnShowScanNotifier(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnTimer(UINT, WPARAM wParam, LPARAM, BOOL&);
    LRESULT OnAddressChangeAnswer(UINT, WPARAM, LPARAM, BOOL&);

    // The network-change thread's calls.
    tessaly::ftp::CFTPLogger& Log() override;
    std::string RecordedHostIp() override;
    void AskAddressChange() override;
    LRESULT OnClose(UINT, WPARAM, LPARAM, BOOL&);

    // Takes or drops the external lock on the server object.
    void LockServer(bool lock);
    // Writes the interval into qvr.config and runs timer 1 with it (none when 0), with measures enabled.
    void SetPeriodicInterval(const char* value, const char* logLine);
    void RestartTimer();

    CQuarrineApp& app_;
    CContainedWindow window_{this};
    std::optional<tessaly::os::NamedEvent> presence_;
    int iconId_ = 0;
    std::string tooltip_;
    int periodicInterval_ = 1800000;
    bool iconVisible_ = false;
    bool iconAddFailed_ = false;
    bool m_bEndingSession = false;
    bool handingOver_ = false;
    std::deque<std::unique_ptr<tessaly::ftp::SessionEnd>> waitingSessions_;
    std::mutex noticesLock_;
    std::deque<std::string> notices_;
    std::chrono::milliseconds networkSettleWait_ = CNetworkChangeThread::kSettleWait;
    std::unique_ptr<CNetworkChangeThread> m_hNetworkThread;
    // Made after the output path it reads.
    CQUARRINEScanDlg m_scanNotifier;
};

} // namespace quarrine
