/*
 * Checks where the data root, run folder, installation folder and private temporary folders lie,
 * and that the private ones have mode 0700. The locations depend on TESSALY_ROOT, XDG_DATA_HOME
 * and TMPDIR, which the test environment has to supply. The environment belongs to the whole
 * process, so a test that changes TESSALY_ROOT saves the value and puts it back.
 */
#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "os/error.h"
#include "os/folders.h"

namespace fs = std::filesystem;
using namespace tessaly::os;

namespace {

mode_t modeOf(const fs::path& path) {
    // lstat does not follow links, so a link in place of the folder would show its own mode. The
    // mask keeps just the permission bits and drops the file type.
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 0777;
}

TEST(Folders, DataRootIsTessalyRootAndRunFolderIsPrivate) {
    const fs::path configured = std::getenv("TESSALY_ROOT");
    EXPECT_EQ(dataRoot(), configured);
    EXPECT_EQ(runFolder(), configured / "run");
    EXPECT_EQ(modeOf(runFolder()), 0700u);
    EXPECT_EQ(knownFolder(KnownFolder::CommonAppData), configured / "ProgramData");
}

TEST(Folders, DataRootDefaultsBelowXdgDataHomeAndIsCreatedOwnerOnly) {
    const std::string saved = std::getenv("TESSALY_ROOT");
    ::unsetenv("TESSALY_ROOT");
    // The root is worked out while the variable is unset; the variable is restored before the
    // checks.
    const fs::path root = dataRoot();
    ::setenv("TESSALY_ROOT", saved.c_str(), 1);
    EXPECT_EQ(root, fs::path(std::getenv("XDG_DATA_HOME")) / "tessaly");
    EXPECT_EQ(modeOf(root), 0700u);
}

TEST(Folders, DataRootThatIsAFileIsRefused) {
    PrivateTempFolder temp;
    const fs::path file = temp.path() / "root";
    std::fclose(std::fopen(file.c_str(), "w"));
    const std::string saved = std::getenv("TESSALY_ROOT");
    ::setenv("TESSALY_ROOT", file.c_str(), 1);
    EXPECT_THROW(dataRoot(), OsError);
    ::setenv("TESSALY_ROOT", saved.c_str(), 1);
}

TEST(Folders, InstallationFolderHoldsTheRunningExecutable) {
    EXPECT_TRUE(fs::exists(installationFolder() / "os-kernel"));
}

TEST(Folders, PrivateFolderRefusesLinksForeignModesAndFiles) {
    PrivateTempFolder temp;
    EXPECT_EQ(modeOf(temp.path()), 0700u);
    const fs::path open = temp.path() / "open";
    fs::create_directory(open);
    fs::permissions(open, fs::perms(0755));
    const fs::path link = temp.path() / "link";
    // The link leads to a folder that is itself 0700, so it can be refused only for being a link.
    fs::create_directory_symlink(temp.path(), link);
    const fs::path file = temp.path() / "file";
    std::FILE* f = std::fopen(file.c_str(), "w");
    std::fclose(f);
    for (const fs::path& bad : {open, link, file})
        EXPECT_THROW(ensurePrivateFolder(bad), OsError) << bad;
    // Neither "a" nor "b" exists yet, so the call has to create the parent as well.
    const fs::path fresh = temp.path() / "a" / "b";
    ensurePrivateFolder(fresh);
    EXPECT_EQ(modeOf(fresh), 0700u);
}

TEST(Folders, PrivateTempRootIsTheUsersFolderBelowTmpdir) {
    const char* tmpdir = std::getenv("TMPDIR");
    ASSERT_NE(tmpdir, nullptr) << "the test environment gives every test its own TMPDIR";
    const fs::path root = privateTempRoot();
    // For user id 1000 and a TMPDIR of /tmp this is /tmp/tessaly-1000.
    EXPECT_EQ(root, fs::path(tmpdir) / ("tessaly-" + std::to_string(::geteuid())));
    EXPECT_EQ(modeOf(root), 0700u);
    PrivateTempFolder temp;
    EXPECT_EQ(temp.path().parent_path(), root);
    // A root opened to others is no private folder any more.
    fs::permissions(root, fs::perms(0777));
    EXPECT_THROW(privateTempRoot(), OsError);
    // temp still exists below this root, so the mode is put back before its destructor runs.
    fs::permissions(root, fs::perms(0700));
}

TEST(Folders, PrivateTempFolderGoesAwayWithItsContent) {
    fs::path kept;
    {
        PrivateTempFolder temp;
        kept = temp.path();
        // A folder with content cannot be removed by a plain rmdir, so the destructor has to
        // delete recursively.
        fs::create_directory(kept / "inner");
        EXPECT_EQ(modeOf(kept.parent_path()), 0700u);
    }
    EXPECT_FALSE(fs::exists(kept));
}

} // namespace
