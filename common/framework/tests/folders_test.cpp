// The data folder, the FTP root and the edition file, on the test's own data root.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "framework/folders.h"
#include "framework/registry_string.h"
#include "os/folders.h"
#include "test_files.h"

namespace {

namespace fs = std::filesystem;

// Checks which paths the library names for its data, which of them it creates and with which
// permissions. The Folders fixture works under the test's data root; its destructor deletes the
// Varno tree and the InstalledLocation value, so one test's folders and settings do not reach the
// next. The GrantDataFolderAccess tests need neither and work on temporary folders of their own.
fs::path common() {
    return tessaly::os::dataRoot() / "ProgramData";
}

// lstat does not follow a symbolic link, so the mode is that of the path itself. The mask drops
// the file type and keeps the permission bits together with set-user-ID, set-group-ID and sticky.
unsigned modeOf(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

// A failed ASSERT here leaves only this helper; the calling test is marked as failed but runs on.
void setInstalledLocation(const std::string& folder) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, u"SOFTWARE\\VarnoLabs\\Ferravel\\Common", 0, nullptr, 0,
                             KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(key);
    ASSERT_TRUE(
        QVR::WriteRegistryString(HKEY_LOCAL_MACHINE, QVR::installSettingsKey, "InstalledLocation", folder));
}

class Folders : public ::testing::Test {
protected:
    ~Folders() override {
        fs::remove_all(common() / "Varno");
        HKEY key = nullptr;
        // Opens the key instead of creating it, so a test that wrote no location leaves no key
        // behind.
        if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, u"SOFTWARE\\VarnoLabs\\Ferravel\\Common", 0, KEY_ALL_ACCESS,
                         &key) == ERROR_SUCCESS) {
            RegDeleteValue(key, u"InstalledLocation");
            RegCloseKey(key);
        }
    }
};

TEST_F(Folders, DataFolderIsCreatedWithEveryLevelForTheOwnerOnly) {
    // Without this the mode checks below could pass on folders that were there before the call.
    ASSERT_FALSE(fs::exists(common() / "Varno"));
    const std::string folder = QVR::GetDataFolder();
    EXPECT_EQ(folder, (common() / "Varno" / "QVR" / "3.2.10").string());
    for (const fs::path& level : {common() / "Varno", common() / "Varno" / "QVR", fs::path(folder)}) {
        EXPECT_TRUE(fs::is_directory(level)) << level;
        EXPECT_EQ(modeOf(level), 0700u) << level;
    }
}

TEST_F(Folders, AnExistingDataFolderKeepsItsPermissions) {
    const fs::path folder = common() / "Varno" / "QVR" / "3.2.10";
    fs::create_directories(folder);
    // 0750 differs from the 0700 a newly created folder gets, so a reset of the permissions would
    // show.
    ASSERT_EQ(::chmod(folder.c_str(), 0750), 0);
    EXPECT_EQ(QVR::GetDataFolder(), folder.string());
    EXPECT_EQ(modeOf(folder), 0750u);
}

TEST_F(Folders, TheEditionFileNamesTheBaseOfTheDataFolder) {
    const tessaly::os::PrivateTempFolder install;
    // The trailing slash must not turn up doubled in the path of the edition file.
    setInstalledLocation(install.path().string() + "/");
    const fs::path base = install.path() / "Data";
    QVR::testing::writeFile(install.path() / "qvrlitedata.config",
                            "<QVRLiteData><Other>x</Other><AppDataFolder>" + base.string() +
                                "</AppDataFolder></QVRLiteData>");
    EXPECT_EQ(QVR::GetLiteDataConfigPath(), (install.path() / "qvrlitedata.config").string());
    EXPECT_EQ(QVR::ReadLiteDataValue("AppDataFolder"), base.string());
    EXPECT_EQ(QVR::ReadLiteDataValue("Missing"), "");
    // Pasted between the quotes of name()='...', this name would also match AppDataFolder and
    // return the base folder instead of nothing.
    EXPECT_EQ(QVR::ReadLiteDataValue("Other' or name()='AppDataFolder"), "")
        << "a name is compared, not parsed";
    // Only the version is appended to a base from the edition file; the Varno and QVR levels
    // belong to the default location.
    EXPECT_EQ(QVR::GetDataFolder(), base.string() + "/3.2.10");
    EXPECT_FALSE(fs::exists(base)) << "neither created nor changed";
}

TEST_F(Folders, WithoutAnInstalledLocationTheEditionFileIsLookedForInTheCurrentFolder) {
    EXPECT_EQ(QVR::GetInstalledLocation(), "");
    EXPECT_EQ(QVR::GetLiteDataConfigPath(), "qvrlitedata.config");
}

TEST_F(Folders, TheFtpRootIsNamedButNotCreated) {
    EXPECT_EQ(QVR::GetFtpRootFolder(), (common() / "Varno" / "ftproot").string());
    EXPECT_FALSE(fs::exists(common() / "Varno" / "ftproot"));
}

TEST(GrantDataFolderAccess, ClosesFilesAndFoldersToOtherUsers) {
    const tessaly::os::PrivateTempFolder temp;
    const fs::path file = temp.path() / "qvr.config";
    const fs::path script = temp.path() / "script";
    const fs::path folder = temp.path() / "folder";
    QVR::testing::writeFile(file, "x");
    QVR::testing::writeFile(script, "x");
    fs::create_directory(folder);
    // The three starting modes each test something else: 0444 has to gain the owner's write bit,
    // 0755 has to keep the owner's execute bit, and 0777 has to lose what group and others may do.
    ASSERT_EQ(::chmod(file.c_str(), 0444), 0);
    ASSERT_EQ(::chmod(script.c_str(), 0755), 0);
    ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);
    EXPECT_TRUE(QVR::GrantDataFolderAccess(file.string()));
    EXPECT_TRUE(QVR::GrantDataFolderAccess(script.string()));
    EXPECT_TRUE(QVR::GrantDataFolderAccess(folder.string()));
    EXPECT_EQ(modeOf(file), 0600u) << "a read-only file becomes writable for its owner";
    EXPECT_EQ(modeOf(script), 0700u);
    EXPECT_EQ(modeOf(folder), 0700u);
}

TEST(GrantDataFolderAccess, RefusesMissingPathsAndSymbolicLinks) {
    const tessaly::os::PrivateTempFolder temp;
    const fs::path target = temp.path() / "target";
    QVR::testing::writeFile(target, "x");
    ASSERT_EQ(::chmod(target.c_str(), 0644), 0);
    fs::create_symlink(target, temp.path() / "link");
    EXPECT_FALSE(QVR::GrantDataFolderAccess((temp.path() / "link").string()));
    EXPECT_EQ(modeOf(target), 0644u) << "the link's target is left alone";
    EXPECT_FALSE(QVR::GrantDataFolderAccess((temp.path() / "missing").string()));
}

} // namespace
