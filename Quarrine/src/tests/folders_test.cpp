// The folders the program makes and removes, its waits, and what it tells of its resources.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "application/folders.h"
#include "application/message_pump.h"
#include "application/module_info.h"
#include "application/quarrine_app.h"
#include "framework/folders.h"
#include "framework/locale.h"
#include "os/folders.h"
#include "os/message_queue.h"
#include "os/window_message.h"
#include "registry_values.h"
#include "test_files.h"

namespace quarrine {
namespace {

namespace fs = std::filesystem;

fs::path Common() {
    return tessaly::os::dataRoot() / "ProgramData";
}

class Folders : public ::testing::Test {
protected:
    // The tests of this fixture make their folders below this one, so removing it gives the next
    // test an empty start.
    ~Folders() override { fs::remove_all(Common() / "Varno"); }
};

// The mask drops the file type bits, so a private folder compares equal to 0700. If stat fails,
// the zeroed structure gives 0, which matches none of the expected modes.
mode_t ModeOf(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 0777;
}

TEST_F(Folders, TheFtpRootIsMadeUnderItsNameAsItStands) {
    // The checks below spell the path out, so they mean something only if the program uses the
    // same one.
    ASSERT_EQ(QVR::GetFtpRootFolder(), (Common() / "Varno" / "ftproot").string());
    EXPECT_TRUE(EnsureFtpRootFolder());
    EXPECT_TRUE(fs::is_directory(Common() / "Varno" / "ftproot"));
    EXPECT_FALSE(fs::exists(Common() / "varno")) << "the root's name is not lower-cased";
    EXPECT_EQ(ModeOf(Common() / "Varno" / "ftproot"), 0700u);
    // An existing root is fine, and is closed to others again.
    ASSERT_EQ(::chmod((Common() / "Varno" / "ftproot").c_str(), 0755), 0);
    // The second call has two duties: to accept the folder that is there, and to narrow 0755 back
    // to 0700.
    EXPECT_TRUE(EnsureFtpRootFolder());
    EXPECT_EQ(ModeOf(Common() / "Varno" / "ftproot"), 0700u);
}

TEST_F(Folders, AnFtpRootThatCannotBeMadeFails) {
    // With the parent in place, the file standing at the last name is the only thing in the way.
    fs::create_directories(Common() / "Varno");
    QVR::testing::writeFile(Common() / "Varno" / "ftproot", "a file in its place");
    EXPECT_FALSE(EnsureFtpRootFolder());
}

TEST_F(Folders, OnlyAnEmptyFtpRootIsRemoved) {
    ASSERT_TRUE(EnsureFtpRootFolder());
    QVR::testing::writeFile(Common() / "Varno" / "ftproot" / "scan.pdf", "%PDF");
    // A root with a file in it stays, with its content, so scans not yet fetched are not lost.
    // Only after the file is gone does the same call remove the folder.
    RemoveFtpRootFolder();
    EXPECT_TRUE(fs::exists(Common() / "Varno" / "ftproot" / "scan.pdf"));
    fs::remove(Common() / "Varno" / "ftproot" / "scan.pdf");
    RemoveFtpRootFolder();
    EXPECT_FALSE(fs::exists(Common() / "Varno" / "ftproot"));
    // A third call finds no root at all and has to pass without an exception.
    RemoveFtpRootFolder();
}

// True means that the last step was newly made. False covers both "there already" and "could not
// be made", so a caller who needs the folder has to look for it and not rely on the answer.
TEST_F(Folders, ADirectoryPathIsMadeStepByStepAndAnswersForTheLastStep) {
    const fs::path path = Common() / "Varno" / "a" / "B" / "c";
    EXPECT_TRUE(CreateDirectoryPath(path.string()));
    EXPECT_TRUE(fs::is_directory(path));
    // The folders on the way get the private mode too, not only the last one.
    EXPECT_EQ(ModeOf(Common() / "Varno" / "a"), 0700u);
    EXPECT_FALSE(CreateDirectoryPath(path.string())) << "there already";
    QVR::testing::writeFile(path / "file", "");
    EXPECT_FALSE(CreateDirectoryPath((path / "file" / "d").string())) << "a step that cannot be made";
}

TEST_F(Folders, TheDataFolderPathIsTheDataFolder) {
    const std::string folder = QVR::GetDataFolder();
    // Two empty answers would compare equal below and prove nothing.
    ASSERT_FALSE(folder.empty());
    EXPECT_EQ(CQuarrineApp::GetDataFolderPath(), folder);
    EXPECT_TRUE(fs::is_directory(folder));
}

TEST_F(Folders, AnEditionsDataFolderIsCheckedWithoutBeingLeftBehind) {
    const tessaly::os::PrivateTempFolder install;
    // The installed location leads to qvrlitedata.config, and that file names the base of the data
    // folder. The trailing slash belongs to the value.
    casperon::testing::SetRegistryString(HKEY_LOCAL_MACHINE, QVR::installSettingsKey, "InstalledLocation",
                                         install.path().string() + "/");
    const fs::path base = install.path() / "Data";
    QVR::testing::writeFile(install.path() / "qvrlitedata.config", "<QVRLiteData><AppDataFolder>" +
                                                                       base.string() +
                                                                       "</AppDataFolder></QVRLiteData>");
    // A missing base gives an empty path: the check makes the version folder below the base, but
    // not the base itself.
    EXPECT_EQ(CQuarrineApp::GetDataFolderPath(), "") << "its base is not there";
    fs::create_directory(base);
    EXPECT_EQ(CQuarrineApp::GetDataFolderPath(), (base / QVR::productVersionFolder).string())
        << "can be made";
    EXPECT_FALSE(fs::exists(base / QVR::productVersionFolder)) << "made by the check, removed again";
    // Registry values do not go away with the test's objects, so they are deleted by hand.
    RegDeleteTree(HKEY_LOCAL_MACHINE, CComBSTR(std::string_view("SOFTWARE\\Varnolabs")));
}

TEST(ModuleFolder, IsTheFolderOfTheRunningProgram) {
    // The result ends in a slash, so a file name can be appended directly.
    EXPECT_EQ(GetModuleFolder(), tessaly::os::installationFolder().string() + "/");
}

TEST(MessagePump, TheWaitServesTheQueueUntilTheEventIsSet) {
    // A manual event stays set after a wait has seen it, which is why it is reset before the
    // second wait.
    tessaly::os::Event event(tessaly::os::Event::Reset::Manual);
    auto& queue = tessaly::os::MessageQueue::current();
    const HWND window = queue.createWindow([&](HWND, UINT msg, WPARAM, LPARAM) -> LRESULT {
        if (msg == WM_USER)
            event.set();
        return 0;
    });
    // Only a served queue delivers the message that sets the event.
    ASSERT_TRUE(PostMessage(window, WM_USER, 0, 0));
    // The waiting thread is also the one that owns the window. A wait that only blocked would run
    // into its ten seconds and answer false.
    EXPECT_TRUE(WaitWithMessagePump(event, std::chrono::seconds(10)));
    event.reset();
    EXPECT_FALSE(WaitWithMessagePump(event, std::chrono::milliseconds(100)));
    // The window's handler refers to the event, so the window goes first.
    DestroyWindow(window);
}

TEST(ModuleInfo, TheLanguageAbbreviationIsThatOfTheSelectedResources) {
    EXPECT_EQ(GetUILanguageAbbreviation(), "ENU") << "none selected";
    const tessaly::os::PrivateTempFolder resources;
    // The abbreviation expected below, FRA, is the end of this file's name.
    fs::copy_file(FRENCH_TEXTS, resources.path() / "resVIZFRA.so");
    casperon::testing::SetRegistryString(HKEY_LOCAL_MACHINE, QVR::commonSettingsKey, "ResourcesLocation",
                                         resources.path().string());
    ASSERT_TRUE(QVR::ModuleLocale().SelectLanguage(0x040C));
    EXPECT_EQ(GetUILanguageAbbreviation(), "FRA");
    EXPECT_EQ(GetModuleFileVersion(), " " + std::string(QVR::productVersionFolder) + ".0")
        << "the version of the French module";
    // Unloads the module while its folder still exists; the answer then falls back to ENU.
    QVR::ModuleLocale().FreeResourceDll();
    EXPECT_EQ(GetUILanguageAbbreviation(), "ENU");
    RegDeleteTree(HKEY_LOCAL_MACHINE, CComBSTR(std::string_view("SOFTWARE\\Varnolabs")));
}

TEST(ModuleInfo, TheFileVersionIsTheVersionResourceOfTheModule) {
    // The leading space is part of the text, so callers can append it straight to a name.
    EXPECT_EQ(GetModuleFileVersion(), " " + std::string(QVR::productVersionFolder) + ".0");
}

} // namespace
} // namespace quarrine
