/*
 * Turns the main window's messages and menu commands into server starts and stops, profile upkeep
 * runs, icon changes and hand-offs of finished sessions. Other threads come in through
 * PostSessionEnd and PostScanJobNotice, which pass their data on and post a message, so the work
 * itself runs on the window's thread. Create has to come first, because the timer and the posted
 * messages need its window. The icon and the external lock on the server object go together: Exit
 * ends the network thread first and then removes the icon, which drops the lock.
 */
#include "tray/system_tray.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <memory>
#include <strings.h>
#include <utility>

#include "application/quarrine_app.h"
#include "com/runtime.h"
#include "errors/messages.h"
#include "framework/locale.h"
#include "framework/qvr_config.h"
#include "handoff/scan_hand_off.h"
#include "settings/config_attribute.h"
#include "settings/menu_items.h"
#include "settings/program_config.h"
#include "upkeep/fail_record.h"

namespace quarrine {

namespace {

constexpr UINT_PTR kPeriodicTimer = 1;
// Counted in bytes of the string; Create and SetIconAndTip cut longer text.
constexpr std::size_t kTooltipLimit = 127;
constexpr UINT kCaption = 736;

// Commands of the context menu.
enum Command : UINT {
    kCommandStop = 523,
    kCommandExit = 524,
    kCommandStart = 525,
    kCommandAbout = 526,
    kCommandUpdateAutomatically = 706,
    kCommandUpdateNow = 707,
    kCommandScanNotifier = 761,
};

// The interval commands: their name, the value written to qvr.config and their log line.
struct Interval {
    UINT command;
    const char* name;
    const char* value;
    const char* logLine;
};
// Values are milliseconds written as text, so 10800000 is three hours. The command ids have gaps,
// so OnCommand searches the table instead of computing an index. A null logLine means that nothing
// is logged.
constexpr std::array<Interval, 6> kIntervals{{
    {749, "30min", "1800000", "set periodic profile update time as 30min successfully"},
    {750, "1hour", "3600000", nullptr},
    {751, "3hours", "10800000", "set periodic profile update time as 3hrs successfully"},
    {752, "5min", "300000", "set periodic profile update time as 5mins successfully"},
    {753, "10min", "600000", "set periodic profile update time as 10mins successfully"},
    {773, "none", "0", "set periodic profile update time as none successfully"},
}};
// Refers to the table's first row, so the 30min row has to stay first: OnPeriodicInterval falls
// back to it for unknown names.
constexpr const Interval& kThirtyMinutes = kIntervals[0];

} // namespace

CSystemTray::CSystemTray(CQuarrineApp& app) : app_(app), m_scanNotifier(app.Logger(), g_bstrOutputFilePath) {}

std::string CSystemTray::Text(UINT id, const char* fallback) {
    return std::string(QVR::ModuleLocale().Resources().string(id).value_or(fallback));
}

bool CSystemTray::Create(const std::string& tooltip, int iconId) {
    if (!window_.Create())
        return false;
    // Taken only once the window exists, so a failed Create leaves no flag behind. DestroyWindow
    // goes the other way round, the window first and then the flag.
    presence_.emplace(kTrayWindowName);
    iconId_ = iconId;
    tooltip_ = tooltip.substr(0, kTooltipLimit);
    return true;
}

void CSystemTray::ShowTrayIcon(bool show) {
    if (show == iconVisible_)
        return;
    tessaly::ftp::CFTPLogger& log = app_.Logger();
    if (app_.Ui().ShowIcon(show, iconId_, tooltip_)) {
        log.Log("(CSystemTray::ShowTrayIcon() - bSuccess==TRUE");
        iconVisible_ = show;
        if (iconAddFailed_) {
            // The lock was taken by the attempt that failed.
            iconAddFailed_ = false;
            return;
        }
    } else {
        log.Log("(CSystemTray::ShowTrayIcon() - bSuccess==failes");
        iconVisible_ = false;
        iconAddFailed_ = true;
    }
    // Also reached when adding the icon failed, so the server object is locked although no icon
    // shows. Example: an add fails and locks, the retry succeeds and returns early above, and the
    // later removal unlocks once, which leaves the lock count even.
    LockServer(show);
}

void CSystemTray::LockServer(bool lock) {
    tessaly::ftp::CFTPLogger& log = app_.Logger();
    log.Log(lock ? "(CSystemTray::LockServer() - bLock==true" : "(CSystemTray::LockServer() - bLock==false");
    IVarnoQuarrine* const object = app_.Module().Object();
    log.Log(object ? "(CSystemTray::GetCOMObject() - success" : "(CSystemTray::GetCOMObject() - fails");
    // The last argument, TRUE, has COM let go of its own references to the object when the last
    // external lock is dropped.
    if (object)
        CoLockObjectExternal(object, lock, TRUE);
}

void CSystemTray::SetIconAndTip(int iconId) {
    iconId_ = iconId;
    tooltip_ = Text(static_cast<UINT>(iconId)).substr(0, kTooltipLimit);
    app_.Ui().SetIconAndTip(iconId_, tooltip_);
}

void CSystemTray::ShowServerState() {
    const bool initialized = app_.Server().GetInitState() == tessaly::ftp::FtpInit_Initialized;
    if (app_.Server().IsRunning())
        SetIconAndTip(initialized ? kIconStarted : kIconRunningUninitialized);
    else
        SetIconAndTip(initialized ? kIconStopped : kIconStoppedUninitialized);
}

HRESULT CSystemTray::StartServer() {
    TlsSettings& tls = app_.Tls();
    // When the settings name no path, the value already in the TLS settings stays and is what
    // SetCertificateFiles gets. The same holds for the private key below.
    if (const auto path = GetCertificatePath("certificate")) {
        tls.certificateFile = *path;
        tls.m_bLoadedSSLCertificate = true;
    }
    if (const auto path = GetCertificatePath("privatekey")) {
        tls.privateKeyFile = *path;
        tls.m_bLoadedSSLPrivateKey = true;
    }
    app_.Server().SetCertificateFiles(tls.certificateFile, tls.privateKeyFile);
    const HRESULT hr = app_.Server().Start();
    // Only a port in use is shown to the user here; other failures go back to the caller as the
    // code alone. The box does not wait, so the start returns at once.
    if (hr == TLB_QVR_E_FTPPORTISUSED)
        app_.Ui().MessageBox(QVR::GetHResultMessage(hr, {}).value_or(""), Text(kCaption));
    return hr;
}

HRESULT CSystemTray::OnStartQuarrine() {
    // The result is kept until the end: the steps for enabled measures run whether or not the
    // engine started, and only the icon update depends on it.
    const HRESULT hr = StartServer();
    if (MeasuresEnabled()) {
        app_.Logger().Log("OnStartQuarrine -- Measure Enabled");
        UpdateNetworkIdentity();
        std::string interval;
        QVR::ReadQvrConfigValue("periodicProfileUpdate", interval);
        periodicInterval_ = static_cast<int>(DecimalCount(interval));
        if (periodicInterval_ != 0)
            RestartTimer();
        CheckForNetwokChange();
        if (IsQvrConfigTrue("AutoProfileAddDelete"))
            AutoRegisterProfiles();
        app_.ClearLoadWhenIdle();
        if (FAILED(StartNetworkChangeThread()))
            return E_FAIL;
    }
    if (SUCCEEDED(hr))
        ShowServerState();
    return hr;
}

void CSystemTray::OnStopQuarrine() {
    if (MeasuresEnabled() && IsQvrConfigTrue("AutoProfileAddDelete")) {
        app_.Logger().Log("(AutoDeleteProfiles() - Call Start)");
        AutoDeleteProfiles();
    }
    app_.Server().StopAllThreads();
    // AutoDeleteProfiles sets icons of its own, so the state is read from the server again once
    // its threads have been stopped.
    ShowServerState();
}

void CSystemTray::OnExitQuarrine() {
    app_.Logger().Log("CSystemTray::OnExitQuarrine() - Start");
    m_scanNotifier.RemoveUserScanFileDetails();
    app_.Logger().Log("(User element deleted");
    if (MeasuresEnabled()) {
        app_.Logger().Log("CSystemTray::OnExitQuarrine() - Measures Enabled");
        if (!m_bEndingSession && IsQvrConfigTrue("AutoProfileAddDelete"))
            AutoDeleteProfiles();
    }
    // The thread calls back into this object, so it is joined before the icon and the lock go.
    StopNetworkChangeThread();
    // Drops the external lock on the server object, so it comes after the profile deletion and the
    // end of the thread.
    ShowTrayIcon(false);
    app_.SetShowShutdownNotice(true);
}

void CSystemTray::OnQueryEndSession() {
    // Set before the call, because OnExitQuarrine reads it to leave out the profile deletion.
    m_bEndingSession = true;
    OnExitQuarrine();
}

void CSystemTray::OnPeriodicInterval(std::string_view name) {
    // The lengths are compared first because a string_view need not end in a null and a prefix
    // must not match. Example: "3HOURS" finds the 10800000 row, while "1h" matches no row and gets
    // thirty minutes.
    const auto found = std::find_if(kIntervals.begin(), kIntervals.end(), [&](const Interval& interval) {
        return name.size() == std::char_traits<char>::length(interval.name) &&
               strncasecmp(name.data(), interval.name, name.size()) == 0;
    });
    const Interval& interval = found == kIntervals.end() ? kThirtyMinutes : *found;
    SetPeriodicInterval(interval.value, interval.logLine);
}

void CSystemTray::SetPeriodicInterval(const char* value, const char* logLine) {
    // The new interval is written to the configuration before the timer is touched. If the write
    // fails, the running timer and periodicInterval_ stay as they were.
    if (!MeasuresEnabled() || !QVR::WriteQvrConfigValue("periodicProfileUpdate", value))
        return;
    periodicInterval_ = static_cast<int>(DecimalCount(value));
    RestartTimer();
    if (logLine)
        app_.Logger().Log("%s", logLine);
}

void CSystemTray::RestartTimer() {
    // The old timer is removed in every case, so an interval of 0 ("none") leaves no timer
    // running.
    KillTimer(window_.m_hWnd, kPeriodicTimer);
    if (periodicInterval_ != 0)
        SetTimer(window_.m_hWnd, kPeriodicTimer, static_cast<UINT>(periodicInterval_));
}

void CSystemTray::OnUpdateAutomatically() {
    std::string enabled;
    ReadConfigAttribute("profileUpdate", "enable", enabled);
    // Any text other than "true", an empty one included, counts as off and becomes "true".
    WriteConfigAttribute("profileUpdate", "enable",
                         strcasecmp(enabled.c_str(), "true") == 0 ? "false" : "true");
}

void CSystemTray::DestroyWindow() {
    if (app_.Module().SignalShutdown())
        return;
    window_.DestroyWindow();
    presence_.reset();
}

LRESULT CSystemTray::OnCommand(UINT, WPARAM wParam, LPARAM, BOOL&) {
    const UINT id = static_cast<UINT>(wParam);
    bool handled = false;
    // The extra menu items get the command first, and one that reports it as handled keeps it from
    // the tray's own commands. A failure is only logged; whether the search goes on depends on
    // handled alone.
    if (const HRESULT hr = quarrine::ExecMenuItem(static_cast<int>(id), handled); FAILED(hr))
        app_.Logger().Log("CSystemTray::ExecMenuItem(%d) - failed 0x%lx", static_cast<int>(id),
                          static_cast<unsigned long>(static_cast<ULONG>(hr)));
    if (handled)
        return 0;
    const auto interval = std::find_if(kIntervals.begin(), kIntervals.end(),
                                       [&](const Interval& candidate) { return candidate.command == id; });
    if (interval != kIntervals.end())
        SetPeriodicInterval(interval->value, interval->logLine);
    else if (id == kCommandStart)
        OnStartQuarrine();
    else if (id == kCommandExit)
        OnExitQuarrine();
    else if (id == kCommandStop)
        OnStopQuarrine();
    else if (id == kCommandAbout)
        app_.Ui().ShowAbout();
    else if (id == kCommandScanNotifier)
        app_.Ui().ShowScanNotifier();
    else if (id == kCommandUpdateAutomatically)
        OnUpdateAutomatically();
    else if (id == kCommandUpdateNow)
        OnUpdateNow();
    return 0;
}

void CSystemTray::PostSessionEnd(tessaly::ftp::SessionEnd end) {
    if (FilesToHandOver(end).empty())
        return;
    auto posted = std::make_unique<tessaly::ftp::SessionEnd>(std::move(end));
    // Ownership passes to the window only if the post succeeds. From then on the window's thread
    // may already have deleted the session, so it must not be read here any more. After a failed
    // post it still belongs to this function, which logs its thread id and then deletes it.
    if (PostMessage(window_.m_hWnd, WM_PROCSCANFILE, 0, reinterpret_cast<LPARAM>(posted.get())))
        posted.release();
    else
        app_.Logger().Log("CSystemTray::PostSessionEnd() - [%d] no window for the hand-off",
                          posted->threadId);
}

LRESULT CSystemTray::OnProcScanFile(UINT, WPARAM wParam, LPARAM lParam, BOOL&) {
    std::unique_ptr<tessaly::ftp::SessionEnd> end(reinterpret_cast<tessaly::ftp::SessionEnd*>(lParam));
    // A hand-off can serve messages while it waits, so this handler may be entered again on the
    // same thread. The flag and the queue are therefore needed, but no lock is.
    if (handingOver_) {
        app_.Logger().Log("CSystemTray::OnProcScanFile() - waits for the hand-off under way");
        waitingSessions_.push_back(std::move(end));
        return 0;
    }
    handingOver_ = true;
    const LRESULT result = HandOver(wParam, std::move(end));
    // Sessions that arrive during these hand-offs join the end of the queue and are taken by the
    // same loop. Example: B and C arrive during A, and D arrives during B; the order is A, B, C,
    // D. The flag stays set until the queue is empty, so that no later session overtakes a waiting
    // one.
    while (!waitingSessions_.empty()) {
        std::unique_ptr<tessaly::ftp::SessionEnd> next = std::move(waitingSessions_.front());
        waitingSessions_.pop_front();
        HandOver(0, std::move(next));
    }
    handingOver_ = false;
    return result;
}

LRESULT CSystemTray::HandOver(WPARAM wParam, std::unique_ptr<tessaly::ftp::SessionEnd> end) {
    const HRESULT ole = CoInitialize(nullptr);
    tessaly::ftp::CFTPLogger& log = app_.Logger();
    log.Log("CSystemTray::OnProcScanFile(%d,%d) - Start", static_cast<long long>(wParam),
            static_cast<long long>(reinterpret_cast<std::intptr_t>(end.get())));
    log.Log("CSystemTray::OnProcScanFile() - Before Execute() call");
    LRESULT result = 0;
    // A null lParam gives no session and no hand-off, and the result stays 0.
    if (const auto handOff = end ? CScanHandOff::Create(app_, std::move(*end)) : nullptr) {
        if (const HRESULT hr = handOff->Execute(); hr < 0) {
            log.Log("After Call to CSystemTray::OnProcScanFile() - Inside catch");
            result = hr;
        } else {
            log.Log("CSystemTray::OnProcScanFile() - After Execute() call");
        }
    }
    // The hand-off object has already ended with the block above, and the session is deleted here,
    // so both are gone before COM is uninitialized.
    end.reset();
    log.Log("CSystemTray::OnProcScanFile() - End");
    // S_FALSE, for a thread that was already initialized, counts as success and needs its matching
    // CoUninitialize. A failed CoInitialize must not be matched.
    if (SUCCEEDED(ole))
        CoUninitialize();
    return result;
}

void CSystemTray::PostScanJobNotice(std::string text) {
    const std::lock_guard lock(noticesLock_);
    // Queued before the message is posted, so the handler that the message starts finds the text.
    notices_.push_back(std::move(text));
    // Without the window no notice is shown any more.
    if (!PostMessage(Window(), WM_SCANJOBNOTIFY, 0, 0))
        notices_.clear();
}

LRESULT CSystemTray::OnScanJobNotify(UINT, WPARAM, LPARAM, BOOL&) {
    std::deque<std::string> shown;
    {
        const std::lock_guard lock(noticesLock_);
        // The texts are taken out under the lock and shown without it, so a slow view holds up no
        // posting thread. One message may show several notices, and the messages after it then
        // find the queue empty.
        shown.swap(notices_);
    }
    for (const auto& text : shown)
        app_.Ui().ScanJobNotice(text);
    return 0;
}

LRESULT CSystemTray::OnExitServer(UINT, WPARAM, LPARAM, BOOL&) {
    // OnExitQuarrine switches the shutdown notice on, so it has to run before the call below that
    // switches it off.
    if (iconVisible_)
        OnExitQuarrine();
    // This exit shows no notice.
    app_.SetShowShutdownNotice(false);
    // Cuts the connections of remote clients, so that they no longer hold the server object.
    if (IVarnoQuarrine* const object = app_.Module().Object())
        CoDisconnectObject(object, 0);
    app_.Module().SignalShutdown();
    return 0;
}

LRESULT CSystemTray::OnShowAbout(UINT, WPARAM, LPARAM, BOOL&) {
    app_.Ui().ShowAbout();
    return 0;
}

LRESULT CSystemTray::OnShowScanNotifier(UINT, WPARAM, LPARAM, BOOL&) {
    app_.Ui().ShowScanNotifier();
    return 0;
}

LRESULT CSystemTray::OnTimer(UINT, WPARAM wParam, LPARAM, BOOL& handled) {
    if (wParam != kPeriodicTimer) {
        // Tells the message map that the message was not handled here.
        handled = FALSE;
        return 0;
    }
    app_.Logger().Log("OnTimer called for periodic profile update");
    if (MeasuresEnabled()) {
        std::string interval;
        // Read again at each tick, so an interval changed in the configuration by other means
        // takes effect from here. Example: after a change to 600000 the next tick comes in ten
        // minutes.
        QVR::ReadQvrConfigValue("periodicProfileUpdate", interval);
        periodicInterval_ = static_cast<int>(DecimalCount(interval));
        if (periodicInterval_ != 0) {
            RestartTimer();
            app_.Logger().Log(
                "Before executing periodic update - set periodic update time from OnTimer as %d",
                periodicInterval_);
        }
        if (m_bPeriodicUpdateRunning) {
            // The tick came while the run's own calls waited.
            app_.Logger().Log(
                "CSystemTray::OnTimer() - refused: the periodic update under way has not finished");
        } else if (!IsClientProgramRunning()) {
            // Besides refusing nested ticks, the flag widens the run: HasModifiedProfiles and
            // AutoRegisterProfiles read it and then include the deleted copiers.
            m_bPeriodicUpdateRunning = true;
            AutoRegisterProfiles();
            m_bPeriodicUpdateRunning = false;
            app_.Logger().Log("Periodic Update Finished");
        }
    }
    return 0;
}

LRESULT CSystemTray::OnClose(UINT, WPARAM, LPARAM, BOOL&) {
    DestroyWindow();
    return 0;
}

} // namespace quarrine
