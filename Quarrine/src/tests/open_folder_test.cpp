// Open Folder of the Scan Notifier: the selected row's file shown by the file manager on the session bus.
#include <chrono>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "os/folders.h"
#include "scan_notifier/scan_notifier_dlg.h"
#include "test_files.h"
#include "testsupport/file_manager.h"

namespace quarrine {
namespace {

namespace fs = std::filesystem;

std::tm At(int hour, int minute, int second) {
    std::tm time{};
    time.tm_year = 2026 - 1900;
    time.tm_mon = 2;
    time.tm_mday = 4;
    time.tm_hour = hour;
    time.tm_min = minute;
    time.tm_sec = second;
    return time;
}

class OpenFolder : public ::testing::Test {
protected:
    void SetUp() override { fs::remove(CScanFileRecord::Path()); }
    void Record(const std::string& file, const std::tm& when) {
        now = when;
        output = CComBSTR(std::string_view(file));
        dialog.AppendScanFileDetails();
    }
    // The file manager's calls, once it has had time for them.
    std::vector<std::string> ShownAfterAWhile(std::size_t count) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (manager.shown().size() < count && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return manager.shown();
    }

    tessaly::testing::FileManager manager;
    tessaly::ftp::CFTPLogger log;
    CComBSTR output{u""};
    std::tm now = At(10, 0, 0);
    CQUARRINEScanDlg dialog{log, output, [this] {
                                return now;
                            }};
};

TEST_F(OpenFolder, TheFileOfTheSelectedRowIsShownByTheFileManager) {
    const fs::path folder = tessaly::os::dataRoot() / "processed scans";
    // The same name received at two times, and one file at the second time.
    Record((folder / "a" / "scan 1.pdf").string(), At(9, 0, 0));
    Record((folder / "b" / "scan 1.pdf").string(), At(9, 30, 0));
    Record((folder / "b" / "other.pdf").string(), At(9, 30, 0));
    now = At(10, 0, 0);
    dialog.OnInitDialog();
    ASSERT_EQ(dialog.Rows().size(), 3u);
    // Newest first: the rows of 9:30 in the order they were recorded, then the one of 9:00.
    ASSERT_EQ(dialog.Rows()[2].name, "scan 1.pdf");
    dialog.SetSelection(2);
    dialog.OnOpenFolder();
    const std::string uri = "file://" + folder.string();
    const std::string encoded = uri.substr(0, uri.rfind(' ')) + "%20" + uri.substr(uri.rfind(' ') + 1);
    EXPECT_EQ(ShownAfterAWhile(1), (std::vector<std::string>{encoded + "/a/scan%201.pdf"}));
    dialog.SetSelection(0);
    dialog.OnOpenFolder();
    EXPECT_EQ(ShownAfterAWhile(2).back(), encoded + "/b/scan%201.pdf");
}

TEST_F(OpenFolder, ARowWithoutItsRecordShowsNothing) {
    Record("/s/scan.pdf", At(9, 0, 0));
    dialog.OnInitDialog();
    ASSERT_EQ(dialog.Rows().size(), 1u);
    // The record changes under the open list.
    QVR::testing::writeFile(CScanFileRecord::Path(),
                            "<ScanFiles><User Name=\"" + CurrentUserName() +
                                "\"><File Name=\"/s/scan.pdf\" "
                                "DateandTime=\"2026-03-04T09:00:01\"/></User></ScanFiles>");
    dialog.OnOpenFolder();
    dialog.SetSelection(-1);
    dialog.OnOpenFolder();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(manager.shown().empty());
}

} // namespace
} // namespace quarrine
