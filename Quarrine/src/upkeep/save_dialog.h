// CSaveDialog: the model of the "Scanner Communication" progress dialog of an asynchronous upkeep run: the
// counted total, one row per profile result, the progress, the status line, the end-of-run summary and the
// Close and Enter rules. The UI port shows it (a desktop view, or log lines when headless). While the model
// exists it holds the presence flag by which the other programs see that an update is under way.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "XBSDKLib.h"
#include "com/comptr.h"
#include "os/named_event.h"

namespace quarrine {

class UiPort;

inline constexpr const char* kScannerCommunication = "Scanner Communication";

struct SaveDialogRow {
    std::string scanner; // the scanner's name, or its address when the name is empty
    std::string profile;
    std::string status;
    CComPtr<IVarnoXBError> error; // of a failed profile; null for a saved one and after the close
};

class CSaveDialog {
public:
    CSaveDialog(UiPort& ui, int total, bool closeEnabled);
    ~CSaveDialog();
    CSaveDialog(const CSaveDialog&) = delete;
    CSaveDialog& operator=(const CSaveDialog&) = delete;

    // The dialog's first view, then shown through the UI port (brought to the top when asked).
    void Create(bool toTop);
    void SetStatusText(const std::string& text);
    bool AddProfileResult(const std::string& scannerName, const std::string& address,
                          const std::string& profileName, const std::string& status, bool saved,
                          const VARIANT& error);
    void StepProgress(const std::string& profileName);
    void FillProgress();
    // The end of the run: Close enabled, the summary, the details shown when a row failed.
    void Finish();
    void ShowDetails(bool show);

    // The Close button (and the window's Close command): the rows' errors go, the current upkeep object's
    // pending operations are let go, the Update Now state is 0 again, and the model and the current upkeep
    // object are discarded. Refused (false) while Close is disabled.
    bool OnClose();
    // Enter: closes once the current run has finished, toggles the details while it runs.
    void OnEnter();

    int Total() const noexcept { return total_; }
    int Progress() const noexcept { return progress_; }
    int ProgressRange() const noexcept { return range_; }
    int Rows() const noexcept { return static_cast<int>(rows_.size()); }
    int FailedRows() const noexcept { return failedRows_; }
    int SavedRows() const noexcept { return savedRows_; }
    bool CloseEnabled() const noexcept { return closeEnabled_; }
    bool DetailsShown() const noexcept { return detailsShown_; }
    const std::string& StatusText() const noexcept { return status_; }
    const std::string& SubStatusText() const noexcept { return subStatus_; }
    const std::vector<SaveDialogRow>& ResultRows() const noexcept { return rows_; }

private:
    // At the first saved row: the setup flow's settings, and the desktop program's entry goes.
    static void SettleSetupFlow();

    UiPort& ui_;
    int total_;
    int range_;
    bool closeEnabled_;
    int failedRows_ = 0;
    int savedRows_ = 0;
    int progress_ = 0;
    bool detailsShown_ = false;
    std::string status_;
    std::string subStatus_;
    std::vector<SaveDialogRow> rows_;
    std::optional<tessaly::os::NamedEvent> presence_;
};

// The current progress model (null when none); main thread only.
extern CSaveDialog* g_pSaveDialog;

} // namespace quarrine
