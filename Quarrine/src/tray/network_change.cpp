// The tray's network watch: the network identity recorded at Start, the network check, and the
// network-change thread with its question to the user.
#include <strings.h>

#include <system_error>

#include "application/quarrine_app.h"
#include "com/comerror.h"
#include "network/network_id.h"
#include "settings/qvr_config_document.h"
#include "tray/system_tray.h"
#include "upkeep/profile_update.h"

namespace quarrine {

namespace {

constexpr UINT kAddressChangeQuestion = 742;
constexpr std::chrono::milliseconds kQuestionStay{30000};
constexpr std::chrono::milliseconds kQuestionSlide{500};

} // namespace

void CSystemTray::UpdateNetworkIdentity() {
    std::string recorded;
    // UpdatePrevNetworkId with true stores the present identity, and the document is saved only
    // when it returns true, so a start on an unchanged network writes no file. A failed save is
    // only logged.
    if (app_.UpdatePrevNetworkId(true, recorded) && !app_.SaveDocument())
        app_.Logger().Log("Casperon file save failure during prevnetworkid updation");
}

void CSystemTray::CheckForNetwokChange() {
    try {
        std::string recorded;
        app_.UpdatePrevNetworkId(false, recorded);
        if (strcasecmp(GetNetworkID().c_str(), recorded.c_str()) == 0)
            return;
        app_.GetDataFilePath();
        const CComPtr<IVarnoCasperon> application = app_.GetCasperon();
        if (!application)
            return;
        // An upkeep object of this check's own: the current one belongs to the main thread's runs.
        CLoggedProfileUpdate upkeep(app_, application, &app_.Logger());
        // The new identity is recorded only after Initialize has succeeded. When it fails, the old
        // identity stays recorded, so the next check still finds a difference and tries again.
        if (upkeep.Initialize(GetMyCopiersCollectionName())) {
            upkeep.SetBlockedCopiers();
            app_.UpdatePrevNetworkId(true, recorded);
        }
    } catch (const std::exception&) {
        app_.Logger().Log("(CSystemTray::CheckForNetwokChange() - Inside catch");
    }
}

HRESULT CSystemTray::StartNetworkChangeThread() {
    // A thread that exists is kept as it is. A wait given to SetNetworkSettleWait later reaches
    // only a thread made after StopNetworkChangeThread.
    if (m_hNetworkThread)
        return S_OK;
    try {
        // NetworkChangeTarget is a private base, so the conversion has to be made here inside the
        // class; make_unique has no access to it.
        m_hNetworkThread = std::make_unique<CNetworkChangeThread>(static_cast<NetworkChangeTarget&>(*this),
                                                                  networkSettleWait_);
        return S_OK;
    } catch (const std::system_error& error) {
        app_.Logger().Log("CSystemTray::StartNetworkChangeThread() - failed: %s", error.what());
        return E_FAIL;
    }
}

void CSystemTray::StopNetworkChangeThread() {
    m_hNetworkThread.reset();
}

tessaly::ftp::CFTPLogger& CSystemTray::Log() {
    return app_.Logger();
}

std::string CSystemTray::RecordedHostIp() {
    std::string recorded;
    app_.UpdatePrevHostIp(false, recorded);
    return recorded;
}

void CSystemTray::AskAddressChange() {
    const HWND window = Window();
    // The lambda may run on another thread, so it holds only the window handle and posts a
    // message. The registration then runs on the window's own thread, through
    // OnAddressChangeAnswer.
    app_.Ui().AskAddressChange(Text(kAddressChangeQuestion), kQuestionStay, kQuestionSlide,
                               [window] { PostMessage(window, WM_ADDRESSCHANGEYES, 0, 0); });
}

LRESULT CSystemTray::OnAddressChangeAnswer(UINT, WPARAM, LPARAM, BOOL&) {
    OnAddressChangeYes();
    return 0;
}

} // namespace quarrine
