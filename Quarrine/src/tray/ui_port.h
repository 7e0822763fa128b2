// The UI port: what the tray window would show the user (the notification-area icon with its tooltip,
// message boxes, the shutdown notice, the scan-job and address-change pop-ups, the About box, the Scan
// Notifier and the Scanner Communication dialog of a profile update). A desktop view shows them; the headless
// port logs them. No request waits for the user.
#pragma once

#include <chrono>
#include <functional>
#include <string>

namespace quarrine {

class CSaveDialog;
struct SaveDialogRow;

class UiPort {
public:
    virtual ~UiPort() = default;

    // Adds (show, with its icon and tooltip) or removes the icon; false when the notification area refused.
    virtual bool ShowIcon(bool show, int iconId, const std::string& tooltip) = 0;
    // The icon of that resource id, with that tooltip.
    virtual void SetIconAndTip(int iconId, const std::string& tooltip) = 0;
    // An error box; the operation that raised it goes on with its code.
    virtual void MessageBox(const std::string& text, const std::string& caption) = 0;
    // Shows the shutdown notice with the text, or updates its text.
    virtual void ShowShutdownNotice(const std::string& text) = 0;
    virtual void CloseShutdownNotice() = 0;
    // The pop-up "Received a scan job from ...".
    virtual void ScanJobNotice(const std::string& text) = 0;
    // The address-change pop-up with its question, staying for stay and sliding in and out in slide; asked
    // from any thread. Its "Yes" calls yes (from any thread); "No", or the pop-up sliding away, calls
    // nothing.
    virtual void AskAddressChange(const std::string& question, std::chrono::milliseconds stay,
                                  std::chrono::milliseconds slide, std::function<void()> yes) = 0;
    virtual void ShowAbout() = 0;
    virtual void ShowScanNotifier() = 0;

    // The Scanner Communication dialog of the model: shown (at the top when asked), its status, progress or
    // details changed, a row added, the run finished (the summary in its status), and gone. A view forwards
    // the Close button and Enter to the model (OnClose, OnEnter), on the main thread.
    virtual void ShowSaveDialog(CSaveDialog& dialog, bool toTop) = 0;
    virtual void SaveDialogChanged(CSaveDialog& dialog) = 0;
    virtual void SaveDialogRowAdded(CSaveDialog& dialog, const SaveDialogRow& row) = 0;
    virtual void SaveDialogFinished(CSaveDialog& dialog) = 0;
    virtual void CloseSaveDialog(CSaveDialog& dialog) = 0;
};

} // namespace quarrine
