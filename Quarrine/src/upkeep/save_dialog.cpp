/*
 * Keeps the state of one upkeep run's progress view and tells the UI port of changes to it. Create
 * fills in the first view, results and steps arrive while the run goes on, Finish writes the
 * summary and enables Close, and OnClose ends both this model and the current upkeep object, which
 * it reaches through globals. The first saved profile also has an effect outside the view: it
 * settles the setup flow's settings and drops a desktop entry.
 */
#include "upkeep/save_dialog.h"

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "com/comvariant.h"
#include "framework/folders.h"
#include "framework/qvr_config.h"
#include "framework/registry_string.h"
#include "os/error.h"
#include "os/shortcut.h"
#include "tray/system_tray.h"
#include "tray/ui_port.h"
#include "upkeep/profile_update.h"

namespace quarrine {

CSaveDialog* g_pSaveDialog = nullptr;

namespace {

constexpr UINT kFirstStatus = 718;
constexpr UINT kSummary = 727;
constexpr int kProgressLimit = 0xFFFF; // the progress range is 16 bits wide
constexpr std::size_t kCellLimit = 513;
constexpr std::size_t kPathLimit = 260;
constexpr const char* kDesktopProgramEntry = "Brenvik";

// The text cut to the cell's limit, never inside a UTF-8 sequence.
std::string Cell(const std::string& text) {
    // With 600 bytes and a two-byte character at 512 and 513, byte 513 is a continuation byte, so
    // end drops to 512 and the cell gets 512 bytes.
    if (text.size() <= kCellLimit)
        return text;
    std::size_t end = kCellLimit;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    return text.substr(0, end);
}

// The message-style text with %1 and %2 put in.
std::string Inserted(std::string text, const std::string& first, const std::string& second) {
    // Only the first occurrence of a mark is replaced; a text without the mark stays as it is.
    for (const auto& [mark, value] : {std::pair<std::string, std::string>{"%1", first}, {"%2", second}})
        if (const auto at = text.find(mark); at != std::string::npos)
            text.replace(at, mark.size(), value);
    return text;
}

} // namespace

// A total of 70000 gives a range of 65535, while total_ keeps 70000 for the summary.
CSaveDialog::CSaveDialog(UiPort& ui, int total, bool closeEnabled)
    : ui_(ui), total_(total), range_(std::clamp(total, 0, kProgressLimit)), closeEnabled_(closeEnabled) {}

CSaveDialog::~CSaveDialog() {
    ui_.CloseSaveDialog(*this);
    if (g_pSaveDialog == this)
        g_pSaveDialog = nullptr;
}

void CSaveDialog::Create(bool toTop) {
    presence_.emplace(kScannerCommunication);
    status_ = CSystemTray::Text(kFirstStatus, "Updating profile data");
    subStatus_.clear();
    progress_ = 0;
    // Set to true first so that ShowDetails(false) sees a change and notifies the port.
    detailsShown_ = true;
    ShowDetails(false);
    ui_.ShowSaveDialog(*this, toTop);
}

void CSaveDialog::SetStatusText(const std::string& text) {
    status_ = text;
    ui_.SaveDialogChanged(*this);
}

void CSaveDialog::SettleSetupFlow() {
    std::string saved;
    QVR::ReadQvrConfigValue("ProfileSaved", saved);
    std::transform(saved.begin(), saved.end(), saved.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    if (saved == "TRUE")
        return;
    // Writing ProfileSaved makes later calls return at the test above.
    QVR::WriteQvrConfigValue("RunWizard", "FALSE");
    QVR::WriteQvrConfigValue("ProfileSaved", "TRUE");
    const auto folder = QVR::ReadRegistryString(HKEY_LOCAL_MACHINE, QVR::installSettingsKey, "ProgramFolder");
    if (!folder || folder->size() > kPathLimit)
        return;
    // ".desktop" takes 8 bytes and the terminator 1, so the entry's path may be at most 251 bytes
    // long.
    const std::filesystem::path entry = std::filesystem::path(*folder) / kDesktopProgramEntry;
    // The entry's file name with its extension, terminator included, must fit.
    if (entry.string().size() + std::string_view(".desktop").size() + 1 > kPathLimit)
        return;
    // A failed deletion is swallowed so that the caller still records its result row.
    try {
        tessaly::os::deleteDesktopEntry(*folder, kDesktopProgramEntry);
    } catch (const tessaly::os::OsError&) {
    }
}

bool CSaveDialog::AddProfileResult(const std::string& scannerName, const std::string& address,
                                   const std::string& profileName, const std::string& status, bool saved,
                                   const VARIANT& error) {
    if (saved && ++savedRows_ == 1)
        SettleSetupFlow();
    SaveDialogRow row{Cell(scannerName.empty() ? address : scannerName), Cell(profileName), Cell(status), {}};
    if (!saved) {
        ++failedRows_;
        // A by-reference variant matches neither type and leaves the row's error null.
        IUnknown* object = error.vt == VT_DISPATCH  ? error.pdispVal
                           : error.vt == VT_UNKNOWN ? error.punkVal
                                                    : nullptr;
        if (object)
            object->QueryInterface(IID_IVarnoXBError, reinterpret_cast<void**>(&row.error));
    }
    rows_.push_back(std::move(row));
    ui_.SaveDialogRowAdded(*this, rows_.back());
    return true;
}

void CSaveDialog::StepProgress(const std::string& profileName) {
    status_ = CSystemTray::Text(726, "Updating profile %s ");
    if (const auto at = status_.find("%s"); at != std::string::npos)
        status_.replace(at, 2, profileName);
    // Steps past the range leave the bar full.
    progress_ = std::min(progress_ + 1, range_);
    ui_.SaveDialogChanged(*this);
}

void CSaveDialog::FillProgress() {
    progress_ = range_;
    ui_.SaveDialogChanged(*this);
}

void CSaveDialog::Finish() {
    closeEnabled_ = true;
    // The first number counts the profiles saved, so a run whose operations never started shows 0.
    status_ = Inserted(CSystemTray::Text(kSummary, "Finished %1 of %2 operations successfully."),
                       std::to_string(savedRows_), std::to_string(total_));
    // ShowDetails notifies the port as well, so the summary and the Close state are set before it.
    if (failedRows_ > 0)
        ShowDetails(true);
    ui_.SaveDialogFinished(*this);
}

void CSaveDialog::ShowDetails(bool show) {
    if (show == detailsShown_)
        return;
    detailsShown_ = show;
    ui_.SaveDialogChanged(*this);
}

bool CSaveDialog::OnClose() {
    if (!closeEnabled_)
        return false;
    for (SaveDialogRow& row : rows_)
        row.error.Release();
    // The upkeep object must still exist here; it is discarded only after its operations are let
    // go.
    if (g_pProfileUpdate)
        g_pProfileUpdate->CancelPendingOperations();
    g_nUpkeepState = 0;
    DiscardCurrentUpkeep();
    // The model must therefore be made with new, and a caller that gets true may not touch it
    // again.
    delete this;
    return true;
}

void CSaveDialog::OnEnter() {
    if (!g_pProfileUpdate)
        return;
    // Finished is not enough to close: OnClose still refuses while Close is disabled.
    if (g_pProfileUpdate->IsFinished())
        OnClose();
    else
        ShowDetails(!detailsShown_);
}

} // namespace quarrine
