// The end of the program: the shutdown notice, the end of the server and the last steps of the process.
#include <chrono>

#include "application/quarrine_app.h"
#include "errors/messages.h"
#include "framework/locale.h"
#include "os/message_queue.h"
#include "settings/desktop_program.h"
#include "settings/program_config.h"
#include "shell/start_menu_entry.h"
#include "upkeep/profile_update.h"
#include "upkeep/save_dialog.h"

namespace quarrine {

namespace {

constexpr std::chrono::milliseconds kClosingWait{4000};
constexpr std::size_t kEntryRoom = 260;
constexpr HRESULT kRoomTooSmall = 4; // FindStartMenuEntry: the size it needs came back

// The notice that tells how to start the service again: with the desktop program's Start-menu entry, else
// the text without it.
std::string ShuttingDownText() {
    std::string entry;
    std::size_t room = kEntryRoom;
    HRESULT found = FindStartMenuEntry(entry, room);
    if (found == kRoomTooSmall)
        found = FindStartMenuEntry(entry, room);
    if (found == S_OK)
        return QVR::GetHResultMessage(TLB_QVR_S_FTPISSHUTTINGDOWN, QVR::FormatArgs(entry)).value_or("");
    return QVR::GetHResultMessage(TLB_QVR_S_FTPISSHUTTINGDOWN_NOSHORTCUT, {}).value_or("");
}

} // namespace

void CQuarrineApp::OnShutdownNotice(HRESULT messageId) {
    if (!m_bShowShutdownNotice)
        return;
    m_bShutdownNoticeShown = messageId != S_OK;
    if (messageId == S_OK)
        Ui().CloseShutdownNotice();
    else if (messageId == TLB_QVR_S_FTPISSHUTTINGDOWN)
        Ui().ShowShutdownNotice(ShuttingDownText());
    else
        Ui().ShowShutdownNotice(QVR::GetHResultMessage(messageId, {}).value_or(""));
}

void CQuarrineApp::OnShutdownServer() {
    server_.StopAllThreads();
    tray_.DestroyWindow();
    PostQuitMessage(0);
}

int CQuarrineApp::ExitInstance() {
    // A server started by a client ends without Exit: its network watch goes first.
    tray_.StopNetworkChangeThread();
    ReleaseProgramConfig();
    delete g_pSaveDialog;
    DiscardCurrentUpkeep();
    std::chrono::milliseconds closingWait{0};
    if (IsTolvaneInstalled()) {
        OnShutdownNotice(TLB_QVR_S_FTPISSHUTTINGDOWN);
        closingWait = kClosingWait;
    }
    module_.RevokeClassObject();
    if (closingWait.count() > 0)
        tessaly::os::MessageQueue::current().serveUntil([] { return false; }, closingWait);
    QVR::ModuleLocale().FreeResourceDll();
    OnShutdownNotice(S_OK);
    casperon_.Revoke();
    return 0;
}

} // namespace quarrine
