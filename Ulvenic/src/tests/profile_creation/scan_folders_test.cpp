// Scan folders below a test FTP root: plain relative paths are looked at and made beneath it, nothing leads
// out of it and nothing is made outside.
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "framework/folders.h"
#include "profile_creation/scan_folders.h"

namespace ulvenic::testing {
namespace {

namespace fs = std::filesystem;

// The FTP root of the test's data root, with the folder "first", the file "file", a link "inside" to "first"
// and a link "out" to a folder outside the root.
class ScanFolders : public ::testing::Test {
protected:
    void SetUp() override {
        root = QVR::GetFtpRootFolder();
        ASSERT_FALSE(root.empty());
        outside = root.parent_path() / "outside";
        fs::create_directories(root / "first");
        fs::create_directories(outside);
        std::ofstream(root / "file") << "not a folder";
        fs::create_directory_symlink("first", root / "inside");
        fs::create_directory_symlink(outside, root / "out");
    }
    void TearDown() override {
        EXPECT_TRUE(fs::is_empty(outside)) << "nothing is made outside the root";
        fs::remove_all(root);
        fs::remove_all(outside);
    }
    // The names below the root and inside "first", sorted.
    std::set<std::string> Entries() const {
        std::set<std::string> names;
        for (const auto& entry : fs::recursive_directory_iterator(root))
            names.insert(fs::relative(entry.path(), root).string());
        return names;
    }

    fs::path root;
    fs::path outside;
};

struct CheckRow {
    const char* directory;
    bool acceptable;
};

TEST_F(ScanFolders, CheckingLooksBeneathTheRootAndLeavesNoFolder) {
    const std::set<std::string> before = Entries();
    const CheckRow rows[] = {
        {"", true},
        {"scans", true},       // can be made
        {"first", true},       // is there
        {"first/new", true},   // one level made below a folder that is there
        {"inside/new", true},  // through a link that stays inside
        {"absent/new", false}, // only one level is made
        {" scans", false},     // a leading blank
        {"scans ", false},
        {"\tscans", false},
        {"..", false},
        {"../outside", false},
        {"/abs", false},
        {"a/../../x", false},
        {"first/../first", false}, // no ".." step, even one that stays inside
        {"./first", false},
        {"first//new", false},
        {"first/", false},
        {"first\\new", false},
        {"sc\x01"
         "ans",
         false},
        {"out", false}, // a link that points out
        {"out/new", false},
        {"file", false}, // not a folder
        {"file/new", false},
    };
    for (const CheckRow& row : rows)
        EXPECT_EQ(CheckScanDirectory(row.directory), row.acceptable) << "\"" << row.directory << "\"";
    EXPECT_EQ(Entries(), before) << "a check makes nothing";
    EXPECT_FALSE(CheckScanDirectory(std::string_view("sc\0ans", 6))) << "a NUL";
}

TEST_F(ScanFolders, WithoutTheRootNothingIsAcceptable) {
    fs::remove_all(root);
    EXPECT_FALSE(CheckScanDirectory("scans"));
    EXPECT_TRUE(CheckScanDirectory("")) << "an empty text asks for no folder";
    EXPECT_EQ(CreateScanDirectory("scans"), 3u);
    fs::create_directories(root);
}

struct CreateRow {
    const char* directory;
    DWORD error;
};

TEST_F(ScanFolders, CreatingMakesTheLastLevelBeneathTheRoot) {
    const CreateRow rows[] = {
        {"scans", 0},     {"scans", 0}, // there already
        {"first/new", 0}, {"inside/deep", 0}, {"absent/new", 3}, {"..", 123},
        {"/abs", 123},    {"a/../../x", 123}, {"", 123},         {"first\\x", 123},
        {"out", 183},     {"out/new", 5},     {"file", 183},     {"file/new", 3},
    };
    for (const CreateRow& row : rows)
        EXPECT_EQ(CreateScanDirectory(row.directory), row.error) << "\"" << row.directory << "\"";
    EXPECT_TRUE(fs::is_directory(fs::symlink_status(root / "scans")));
    EXPECT_TRUE(fs::is_directory(root / "first" / "new"));
    EXPECT_TRUE(fs::is_directory(root / "first" / "deep"));
    EXPECT_FALSE(fs::exists(root / "absent"));
    EXPECT_EQ((fs::status(root / "scans").permissions() & fs::perms::all), fs::perms::owner_all);
}

} // namespace
} // namespace ulvenic::testing
