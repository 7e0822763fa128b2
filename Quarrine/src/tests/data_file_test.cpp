// The data file's name from options.xml, also while another process holds that file.
#include <chrono>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "XBSDKLib.h"
#include "application/options_file.h"
#include "application/quarrine_app.h"
#include "com/comerror.h"
#include "framework/folders.h"
#include "os/folders.h"
#include "test_files.h"
#include "testsupport/process.h"

namespace quarrine {
namespace {

namespace fs = std::filesystem;

// The tests share one folder on disk and pass their input through files in it, so the fixture has
// to leave nothing behind for the next test.
class DataFile : public ::testing::Test {
protected:
    // Runs after a failed assertion too. It removes a plain file as well as a folder tree, which
    // the last test of this fixture needs.
    ~DataFile() override { fs::remove_all(tessaly::os::dataRoot() / "ProgramData" / "Varno"); }

    static fs::path Folder() { return QVR::GetDataFolder(); }
    static void WriteOptions(const std::string& text) {
        QVR::testing::writeFile(Folder() / "options.xml", text);
    }
    static void WriteSettings(const std::string& elements) {
        QVR::testing::writeFile(Folder() / "qvr.config", "<qvr>" + elements + "</qvr>");
    }
    // The application keeps the path it found first, so each call makes a new one and the files
    // are read as they are now.
    static std::string PathNow() {
        CQuarrineApp app;
        return app.GetDataFilePath();
    }
};

TEST_F(DataFile, OptionsXmlNamesTheDataFile) {
    WriteOptions("<Options><casperonData>Mine.dat</casperonData></Options>");
    // One object answers both questions here. PathNow would make a second one, which would read
    // the changed file.
    CQuarrineApp app;
    EXPECT_EQ(app.GetDataFilePath(), (Folder() / "Mine.dat").string());
    // Named once: a later change of the file does not move it.
    WriteOptions("<Options><casperonData>Other.dat</casperonData></Options>");
    EXPECT_EQ(app.GetDataFilePath(), (Folder() / "Mine.dat").string());
}

// Each row asks twice: first with no qvr.config, where the fixed name XbTool.dat is left, then
// with one, whose casperonData wins over that name. A faulty options.xml is thus passed over
// without an error.
TEST_F(DataFile, WithoutANameFromOptionsXmlTheRuleOfEveryProgramDecides) {
    const struct {
        const char* options; // nullptr: no file
        const char* why;
    } rows[] = {
        {nullptr, "no options.xml"},
        {"<Options/>", "no casperonData"},
        {"<Options><casperonData>", "does not parse"},
        {"<Settings><casperonData>Mine.dat</casperonData></Settings>", "another root"},
        {"<Options><casperonData></casperonData></Options>", "an empty name"},
        {"<Options><casperonData>../Mine.dat</casperonData></Options>", "a name outside the folder"},
    };
    for (const auto& row : rows) {
        fs::remove(Folder() / "options.xml");
        // A null pointer leaves the file missing, which is a different case from a file without
        // the element.
        if (row.options)
            WriteOptions(row.options);
        // The row before wrote this file at its end. If it stayed, the first check of this row
        // would get Setting.dat.
        fs::remove(Folder() / "qvr.config");
        EXPECT_EQ(PathNow(), (Folder() / "XbTool.dat").string()) << row.why;
        WriteSettings("<casperonData>Setting.dat</casperonData>");
        EXPECT_EQ(PathNow(), (Folder() / "Setting.dat").string()) << row.why;
    }
}

TEST_F(DataFile, TheOptionsFileFailsWithItsCodes) {
    // Turns the exception into its code, so that success and failure compare in the same way.
    const auto codeOf = [] {
        try {
            OpenOptionsFile();
            return S_OK;
        } catch (const tessaly::com::ComError& error) {
            return error.hr();
        }
    };
    // The steps build on each other: no file, a file that does not parse, a wrong root, then a
    // good file. Each write replaces the one before.
    EXPECT_EQ(codeOf(), E_UNEXPECTED) << "no file";
    WriteOptions("<Options>");
    EXPECT_EQ(codeOf(), TLB_QVR_E_INVALIDXMLFILE);
    WriteOptions("<Settings/>");
    EXPECT_EQ(codeOf(), E_FAIL);
    WriteOptions("<Options><casperonData>Mine.dat</casperonData></Options>");
    EXPECT_EQ(codeOf(), S_OK);
    const OptionsFile options = OpenOptionsFile();
    EXPECT_EQ(options.folder, Folder().string());
    // The root is the Options element itself, so its child is found by the bare name.
    EXPECT_EQ(options.root.selectSingleNode("casperonData").text(), "Mine.dat");
}

// Another process holds options.xml without sharing for the time given; answers once it holds it.
std::unique_ptr<tessaly::testing::Subprocess> HoldOptions(std::chrono::milliseconds time) {
    const fs::path marker = tessaly::os::dataRoot() / "held";
    // A marker left by an earlier holder would end the wait below before the new process has the
    // file.
    fs::remove(marker);
    auto holder = std::make_unique<tessaly::testing::Subprocess>(
        std::vector<std::string>{SHARE_HOLDER, (fs::path(QVR::GetDataFolder()) / "options.xml").string(),
                                 std::to_string(time.count()), marker.string()});
    // Waits at most 500 times 10 ms, about five seconds, for the holder to start.
    for (int i = 0; i < 500 && !fs::exists(marker); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(fs::exists(marker));
    return holder;
}

TEST_F(DataFile, AHeldOptionsFileIsTriedAgainUntilItIsFree) {
    WriteOptions("<Options><casperonData>Mine.dat</casperonData></Options>");
    // 600 ms is about twelve waits of 50 ms, well inside the fifty tries, so the name from
    // options.xml is still found.
    const auto holder = HoldOptions(std::chrono::milliseconds(600));
    EXPECT_EQ(PathNow(), (Folder() / "Mine.dat").string());
    EXPECT_EQ(holder->finish(std::chrono::seconds(10)).exitCode, 0);
}

TEST_F(DataFile, AnOptionsFileHeldLongerThanTheTriesGivesWayToTheRule) {
    WriteOptions("<Options><casperonData>Mine.dat</casperonData></Options>");
    // Eight seconds outlast all the tries, about 2.5 seconds, so each of them finds the file held.
    const auto holder = HoldOptions(std::chrono::seconds(8));
    // Taken after the holder is ready, so its start does not count. Fifty tries have 49 gaps, 2450
    // ms, which keeps the bound of 2400 true even if no wait follows the last try.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(PathNow(), (Folder() / "XbTool.dat").string());
    // Fifty tries 50 ms apart came first.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2400));
    // Ends the holder now instead of waiting out the rest of its eight seconds.
    holder->signal(SIGTERM);
}

TEST_F(DataFile, WithoutADataFolderThereIsNone) {
    // The folder has to go first, since a file cannot be written where a directory stands. With a
    // plain file as parent the data folder cannot be made, and both look-ups answer an empty
    // string instead of throwing.
    fs::remove_all(tessaly::os::dataRoot() / "ProgramData" / "Varno");
    QVR::testing::writeFile(tessaly::os::dataRoot() / "ProgramData" / "Varno", "a file in its place");
    EXPECT_EQ(PathNow(), "");
    EXPECT_EQ(CQuarrineApp::GetDataFolderPath(), "");
}

} // namespace
} // namespace quarrine
