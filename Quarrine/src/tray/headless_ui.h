// The UI port of a run without a desktop: every request becomes a line of the FTP log, and boxes and
// notices also a line on the standard error. A finished Scanner Communication dialog is closed as its Close
// button would, once the main thread's queue comes back to it.
#pragma once

#include "ftp/ftp_logger.h"
#include "tray/ui_port.h"

namespace quarrine {

class HeadlessUi : public UiPort {
public:
    explicit HeadlessUi(tessaly::ftp::CFTPLogger& log) : log_(log) {}

    bool ShowIcon(bool show, int iconId, const std::string& tooltip) override;
    void SetIconAndTip(int iconId, const std::string& tooltip) override;
    void MessageBox(const std::string& text, const std::string& caption) override;
    void ShowShutdownNotice(const std::string& text) override;
    void CloseShutdownNotice() override;
    void ScanJobNotice(const std::string& text) override;
    // Logged; nobody answers, so nothing follows.
    void AskAddressChange(const std::string& question, std::chrono::milliseconds stay,
                          std::chrono::milliseconds slide, std::function<void()> yes) override;
    void ShowAbout() override;
    void ShowScanNotifier() override;
    void ShowSaveDialog(CSaveDialog& dialog, bool toTop) override;
    void SaveDialogChanged(CSaveDialog& dialog) override;
    void SaveDialogRowAdded(CSaveDialog& dialog, const SaveDialogRow& row) override;
    void SaveDialogFinished(CSaveDialog& dialog) override;
    void CloseSaveDialog(CSaveDialog& dialog) override;

private:
    tessaly::ftp::CFTPLogger& log_;
};

} // namespace quarrine
