/*
 * Holds the scan list as plain state: entries come from CScanFileRecord, are filtered by age
 * against the clock, become rows, and are then sorted and selected. Opening the window and
 * refreshing both go through RefreshList, while a heading click reorders the rows already held.
 * Opening a folder reads the record again, because a row keeps the file name but not the full
 * path. The output path is held by reference, so the caller's string must outlive this object, and
 * its value at the time of the call is what gets recorded.
 */
#include "scan_notifier/scan_notifier_dlg.h"

#include <algorithm>
#include <filesystem>
#include <limits>
#include <optional>

#include "com/variant.h"
#include "framework/casperon_config.h"
#include "os/error.h"
#include "os/shell.h"
#include "scan_notifier/received_time.h"

namespace quarrine {

namespace {

namespace fs = std::filesystem;

constexpr long long kSecondsPerDay = 24 * 60 * 60;

std::string FileNameOf(const std::string& path) {
    return fs::path(path).filename().string();
}

// The received time as a point of the local clock; a text that cannot be read is the earliest.
long long Moment(const std::string& received) {
    // The minimum serves comparison; subtracting another moment from it could overflow.
    const std::optional<std::tm> time = ParseReceivedTime(received);
    return time ? ClockSeconds(*time) : std::numeric_limits<long long>::min();
}

bool NameBefore(const std::string& left, const std::string& right) {
    // The comparison follows the user's locale and ignores case, so "Scan.pdf" and "scan.pdf"
    // count as equal and keep their order in the stable sort.
    return VarBstrCmp(CComBSTR(std::string_view(left)), CComBSTR(std::string_view(right)),
                      LOCALE_USER_DEFAULT, NORM_IGNORECASE) == VARCMP_LT;
}

} // namespace

CQUARRINEScanDlg::CQUARRINEScanDlg(tessaly::ftp::CFTPLogger& log, const CComBSTR& outputFilePath, Clock clock)
    : log_(log), outputFilePath_(outputFilePath), clock_(std::move(clock)), record_(log) {}

CQUARRINEScanDlg::CQUARRINEScanDlg(tessaly::ftp::CFTPLogger& log, const CComBSTR& outputFilePath)
    : CQUARRINEScanDlg(log, outputFilePath, LocalNow) {}

void CQUARRINEScanDlg::AppendScanFileDetails() {
    const std::string user = CurrentUserName();
    if (outputFilePath_.Length() == 0)
        return;
    const std::string path = outputFilePath_.utf8();
    if (fs::path(path).extension() == ".xml")
        return;
    // Append stands first in the condition so that it runs whether or not the window is open. The
    // rows are left alone; a new file shows up with the next RefreshList.
    if (!record_.Append(user, path, FormatReceivedTime(clock_())) && windowOpen_)
        openFolderEnabled_ = false;
}

int CQUARRINEScanDlg::RemoveUserScanFileDetails() {
    record_.RemoveUser(CurrentUserName());
    return 1;
}

// Appends to the rows without clearing them; RefreshList empties them first, and a second direct
// call would list the files twice.
void CQUARRINEScanDlg::GetScannedFileDetails() {
    LONG maxAge = 1;
    QVR::ReadCasperonConfigInt("protocols/ScanNotifier/timeout", maxAge, 1);
    maxAge = std::max<LONG>(maxAge, 1);
    const std::string user = CurrentUserName();
    const auto files = record_.UserFiles(user);
    if (!files) {
        openFolderEnabled_ = false;
        return;
    }
    const std::tm now = clock_();
    for (const ScanFileEntry& file : *files) {
        const std::optional<std::tm> received = ParseReceivedTime(file.received);
        // An entry whose time cannot be read has no age and is left out of the list.
        if (!received)
            continue;
        // The division drops the part of a day. With maxAge 1, an age of 86399 seconds gives 0
        // days and is kept, 86400 gives 1 day at the same second and is kept, 86401 gives 1 day at
        // another second and is dropped. A time ahead of the clock gives zero or less and is kept.
        const long long days = (ClockSeconds(now) - ClockSeconds(*received)) / kSecondsPerDay;
        const bool sameSecondOfDay = received->tm_hour == now.tm_hour && received->tm_min == now.tm_min &&
                                     received->tm_sec == now.tm_sec;
        if (days < maxAge || (days == maxAge && sameSecondOfDay))
            rows_.push_back({FileNameOf(file.path), file.received, DisplayReceivedTime(*received)});
    }
    openFolderEnabled_ = !rows_.empty();
}

void CQUARRINEScanDlg::OnInitDialog() {
    windowOpen_ = true;
    openFolderEnabled_ = false;
    RefreshList();
}

void CQUARRINEScanDlg::RefreshList() {
    // The order matters: the fill appends, so the rows are cleared before it, and the selection
    // comes last because Sort tries to carry over an old index.
    rows_.clear();
    GetScannedFileDetails();
    Sort(sortColumn_, descending_);
    SelectFirst();
}

void CQUARRINEScanDlg::OnHeaderItemClick(int column) {
    if (column != kColumnName && column != kColumnReceived)
        return;
    // The direction flips with every accepted click, also when the other heading was clicked
    // before. As the first order is descending, the first click sorts ascending.
    const bool descending = !descending_;
    Sort(static_cast<SortColumn>(column), descending);
    sortColumn_ = static_cast<SortColumn>(column);
    descending_ = descending;
}

void CQUARRINEScanDlg::Sort(SortColumn column, bool descending) {
    // Keeps a copy of the row, since its index means nothing once the rows have moved.
    const std::optional<Row> selected = selection_ >= 0 && selection_ < static_cast<int>(rows_.size())
                                            ? std::optional<Row>(rows_[selection_])
                                            : std::nullopt;
    const auto before = [&](const Row& left, const Row& right) {
        // Any column but the name sorts by time, kColumnNone included; with descending_ set at
        // first, this puts the newest on top.
        if (column == kColumnName)
            return NameBefore(left.name, right.name);
        return Moment(left.received) < Moment(right.received);
    };
    std::stable_sort(rows_.begin(), rows_.end(), [&](const Row& left, const Row& right) {
        // Descending swaps the arguments instead of negating the result. Negation would put equal
        // rows before each other and break the strict weak ordering std::stable_sort requires.
        return descending ? before(right, left) : before(left, right);
    });
    if (!selected)
        return;
    // The selected row stays selected where it went.
    const auto found = std::find_if(rows_.begin(), rows_.end(), [&](const Row& row) {
        return row.name == selected->name && row.received == selected->received;
    });
    selection_ = found == rows_.end() ? -1 : static_cast<int>(found - rows_.begin());
}

void CQUARRINEScanDlg::OnOpenFolder() {
    if (selection_ < 0 || selection_ >= static_cast<int>(rows_.size()))
        return;
    const Row row = rows_[selection_];
    const auto files = record_.UserFiles(CurrentUserName());
    if (!files)
        return;
    const std::optional<std::tm> shown = ParseReceivedTime(row.received);
    for (const ScanFileEntry& file : *files) {
        const std::optional<std::tm> received = ParseReceivedTime(file.received);
        // Name and second together identify the record, so files of the same name from different
        // folders are told apart by their time.
        if (FileNameOf(file.path) != row.name || !received || !shown ||
            ClockSeconds(*received) != ClockSeconds(*shown))
            continue;
        try {
            tessaly::os::showInFolder(file.path);
        } catch (const tessaly::os::OsError&) {
            // no file manager and no opener: nothing to show it with
        }
        // The first match ends the search, even when showing it failed.
        return;
    }
}

} // namespace quarrine
