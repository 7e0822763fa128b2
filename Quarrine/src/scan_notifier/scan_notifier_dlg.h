// CQUARRINEScanDlg: the Scan Notifier without widgets. It records every file the hand-off gave to a flow
// (the output path the flow reported last) in the scan file record, clears the user's records, and holds
// what the dialog shows: the user's recent records as rows of file name and received time, their order by
// the heading clicked last, the selection, the Open Folder button's state; Open Folder shows the selected
// row's file in the file manager. A view shows the rows and forwards the user's clicks.
#pragma once

#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "com/combstr.h"
#include "ftp/ftp_logger.h"
#include "scan_notifier/scan_file_record.h"

namespace quarrine {

class CQUARRINEScanDlg {
public:
    enum SortColumn { kColumnName = 0, kColumnReceived = 1, kColumnNone = 2 };

    struct Row {
        std::string name;     // file name and extension
        std::string received; // the record's DateandTime
        std::string shown;    // the received time as the user reads it
    };

    using Clock = std::function<std::tm()>;

    // outputFilePath: the output path of the file handed over last, which the record reads.
    CQUARRINEScanDlg(tessaly::ftp::CFTPLogger& log, const CComBSTR& outputFilePath, Clock clock);
    CQUARRINEScanDlg(tessaly::ftp::CFTPLogger& log, const CComBSTR& outputFilePath);

    // Records the output path for the current user with the time now; nothing for an empty path or one
    // whose extension is exactly ".xml" (the job file the flow moved along).
    void AppendScanFileDetails();
    // Removes the current user's records; 1.
    int RemoveUserScanFileDetails();
    // Fills the rows with the user's records no older than protocols/ScanNotifier/timeout days (at least
    // one): younger by whole days, or exactly that many days old at this second. The Open Folder button is
    // enabled when there is a row, disabled when the record cannot be read.
    void GetScannedFileDetails();

    // The dialog's window opens: the rows are filled and sorted by the last order (at first the newest
    // first), the first row selected.
    void OnInitDialog();
    void OnDestroy() { windowOpen_ = false; }
    bool IsWindowOpen() const noexcept { return windowOpen_; }
    // A click on heading 0 (Name) or 1 (Date received): the rows sorted by it, ascending when the order was
    // descending and the other way round.
    void OnHeaderItemClick(int column);
    // The rows filled and sorted again in the current order, the first selected.
    void RefreshList();
    // Shows the file of the selected row in the file manager: the first of the user's records with that
    // file name received at that second; nothing when none matches.
    void OnOpenFolder();

    const std::vector<Row>& Rows() const noexcept { return rows_; }
    int Selection() const noexcept { return selection_; }
    void SetSelection(int row) { selection_ = row; }
    bool IsOpenFolderEnabled() const noexcept { return openFolderEnabled_; }
    SortColumn GetSortColumn() const noexcept { return sortColumn_; }
    // The current order is descending.
    bool IsDescending() const noexcept { return descending_; }

private:
    void Sort(SortColumn column, bool descending);
    void SelectFirst() { selection_ = rows_.empty() ? -1 : 0; }

    tessaly::ftp::CFTPLogger& log_;
    const CComBSTR& outputFilePath_;
    Clock clock_;
    CScanFileRecord record_;
    std::vector<Row> rows_;
    int selection_ = -1;
    bool openFolderEnabled_ = false;
    bool windowOpen_ = false;
    SortColumn sortColumn_ = kColumnNone;
    bool descending_ = true;
};

} // namespace quarrine
