/*
 * Runs CUserManager against a real folder tree with symbolic links, and checks the permission bits
 * and listing text it relies on. The fixture builds one account with a home and two aliases, each
 * with different rights. Requests then take an FTP path through resolution, alias lookup and
 * permission check to a local path or a refusal. A refused change of folder must leave the
 * caller's current path as it was.
 */
#include <cstdlib>
#include <fstream>
#include <string>

#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <gtest/gtest.h>

#include "ftp/listing.h"
#include "ftp/user_manager.h"

using namespace tessaly::ftp;

namespace {

class UserManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp needs the name to end in six X characters and overwrites them in place, hence
        // the writable string.
        std::string t = std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") + "/usersXXXXXX";
        base_ = mkdtemp(t.data());
        home_ = base_ + "/home";
        in_ = base_ + "/inbox";
        outside_ = base_ + "/outside";
        // mkdir makes one level at a time, so home_ has to come before its two subfolders.
        for (const auto& d : {home_, in_, outside_, home_ + "/sub", home_ + "/locked"})
            mkdir(d.c_str(), 0700);
        std::ofstream(home_ + "/scan.tif") << "data";
        std::ofstream(outside_ + "/secret.txt") << "secret";
        // Two links lead out of the home, one to a folder and one to a file; link-in is relative
        // and stays inside.
        symlink(outside_.c_str(), (home_ + "/link-out").c_str());
        symlink((outside_ + "/secret.txt").c_str(), (home_ + "/secret-link").c_str());
        symlink("sub", (home_ + "/link-in").c_str());
        // The rights differ so that each refusal has one cause: the home allows upload and
        // download, "in" only upload, "locked" only download. "locked" is also a real subfolder of
        // the home, so its alias has to win over the home's wider rights.
        CUser user{"scanner", "secret", {}};
        CDirectory home{home_, "/"};
        home.SetPermissions(qvrFtpDirPermissions_Upload | qvrFtpDirPermissions_Download);
        home.isHome = true;
        CDirectory in{in_, "in"};
        in.SetPermissions(qvrFtpDirPermissions_Upload);
        CDirectory locked{home_ + "/locked", "locked"};
        locked.SetPermissions(qvrFtpDirPermissions_Download);
        user.directories = {home, in, locked};
        users_.AddUser(user);
    }

    CFTPLogger log_;
    // Built with log_, so it is declared after it and destroyed before it.
    CUserManager users_{log_};
    std::string base_, home_, in_, outside_;
};

} // namespace

// Account names match in any case. An alias exists only directly under the root, so /in leads to
// the inbox while /sub/in is looked up as an ordinary folder and not found. A link that stays
// within the home may be followed.
TEST_F(UserManagerTest, ConvertsFtpPathsToTheAccountsFolders) {
    LocalPath local;
    ASSERT_EQ(users_.ConvertPathToLocal("scanner", "/", local), PathResult_Success);
    EXPECT_EQ(local.Full(), home_);
    ASSERT_EQ(users_.ConvertPathToLocal("SCANNER", "/in", local), PathResult_Success);
    EXPECT_EQ(local.Full(), in_);
    EXPECT_EQ(users_.ConvertPathToLocal("scanner", "/sub/in", local), PathResult_NotFound);
    ASSERT_EQ(users_.ConvertPathToLocal("scanner", "/link-in", local), PathResult_Success);
    EXPECT_EQ(users_.ConvertPathToLocal("nobody", "/", local), PathResult_NotFound);
}

// Covers both ways out: ".." in the path text, and symbolic links on disk. For an upload or a new
// folder the target does not exist yet, so the folder that would hold it must be what gives the
// refusal.
TEST_F(UserManagerTest, RefusesEveryWayOutOfTheFolders) {
    LocalPath local;
    std::string cur = "/";
    EXPECT_EQ(users_.ChangeDirectory("scanner", cur, ".."), PathResult_NoPermission);
    EXPECT_EQ(users_.ChangeDirectory("scanner", cur, "link-out"), PathResult_NoPermission);
    EXPECT_EQ(cur, "/");
    EXPECT_EQ(users_.CheckFileName("scanner", "../outside/secret.txt", cur, FtpOperation_Download, local),
              PathResult_NoPermission);
    EXPECT_EQ(users_.CheckFileName("scanner", "link-out/secret.txt", cur, FtpOperation_Download, local),
              PathResult_NoPermission);
    EXPECT_EQ(users_.CheckFileName("scanner", "secret-link", cur, FtpOperation_Download, local),
              PathResult_NoPermission);
    EXPECT_EQ(users_.CheckFileName("scanner", "link-out/new.tif", cur, FtpOperation_Upload, local),
              PathResult_NoPermission);
    EXPECT_EQ(users_.CheckDirectory("scanner", "link-out/new", cur, FtpOperation_CreateDir, local),
              PathResult_NoPermission);
}

TEST_F(UserManagerTest, ChangesDirectoryOnlyWithTheUploadPermission) {
    std::string cur = "/";
    // The path is folded as text first, so "a" need not exist: "a/../sub" becomes /sub.
    EXPECT_EQ(users_.ChangeDirectory("scanner", cur, "a/../sub"), PathResult_Success);
    EXPECT_EQ(cur, "/sub");
    // Backslashes count as slashes, so the argument starts at the root; taken as relative, it
    // would have meant /sub/sub.
    EXPECT_EQ(users_.ChangeDirectory("scanner", cur, "\\sub\\\\"), PathResult_Success);
    EXPECT_EQ(cur, "/sub");
    // "locked" lacks the upload right that changing folder needs. A missing folder and a plain
    // file both count as not found.
    EXPECT_EQ(users_.ChangeDirectory("scanner", cur, "/locked"), PathResult_NoPermission);
    EXPECT_EQ(users_.ChangeDirectory("scanner", cur, "/missing"), PathResult_NotFound);
    EXPECT_EQ(users_.ChangeDirectory("scanner", cur, "/scan.tif"), PathResult_NotFound);
    EXPECT_EQ(cur, "/sub");
}

TEST_F(UserManagerTest, ChecksFilesAndDirectories) {
    LocalPath local;
    EXPECT_EQ(users_.CheckFileName("scanner", "scan.tif", "/", FtpOperation_Download, local),
              PathResult_Success);
    EXPECT_EQ(local.Full(), home_ + "/scan.tif");
    // The file exists and is readable, so the refusal comes from the missing delete right alone. A
    // missing file with a granted right gives NotFound instead.
    EXPECT_EQ(users_.CheckFileName("scanner", "scan.tif", "/", FtpOperation_Delete, local),
              PathResult_NoPermission);
    EXPECT_EQ(users_.CheckFileName("scanner", "none.tif", "/", FtpOperation_Download, local),
              PathResult_NotFound);
    EXPECT_EQ(users_.CheckFileName("scanner", "new.tif", "/in", FtpOperation_Upload, local),
              PathResult_Success);
    EXPECT_EQ(local.Full(), in_ + "/new.tif");
    // The home does not grant the creation of folders, and this is reported although the parents a
    // and b do not exist either.
    EXPECT_EQ(users_.CheckDirectory("scanner", "a/b/c", "/", FtpOperation_CreateDir, local),
              PathResult_NoPermission);
    EXPECT_EQ(users_.CheckDirectory("scanner", "sub", "/", FtpOperation_Download, local), PathResult_Success);
}

TEST_F(UserManagerTest, ListsTheHomeThenItsAliases) {
    std::string listing;
    ASSERT_EQ(users_.GetDirectoryList("scanner", "/", listing, false), PathResult_Success);
    // The size is right-aligned in 15 columns: scan.tif holds the four bytes "data", and folders
    // show 0.
    EXPECT_NE(listing.find("-rwx------ 1 user group              4 "), std::string::npos);
    EXPECT_NE(listing.find(" scan.tif\r\n"), std::string::npos);
    EXPECT_NE(listing.find("drwx------ 1 user group              0 "), std::string::npos);
    EXPECT_LT(listing.find(" scan.tif\r\n"), listing.find(" in\r\n"));
    EXPECT_NE(listing.find(" locked\r\n"), std::string::npos);
    // Listing needs the download right, which "in" lacks; link-out is refused because it leads
    // outside the home.
    EXPECT_EQ(users_.GetDirectoryList("scanner", "/in", listing, false), PathResult_NoPermission);
    EXPECT_EQ(users_.GetDirectoryList("scanner", "/link-out", listing, false), PathResult_NoPermission);
}

// A name that differs only in case is added as a second account. Lookup ignores case and returns
// the earliest match, so "SCANNER" finds "scanner" until that one is removed. Removal needs the
// right password as well as the name.
TEST_F(UserManagerTest, AddsAndRemovesAccountsByTheirRules) {
    users_.AddUser({"Scanner", "secret", {}});
    EXPECT_EQ(users_.GetUserCount(), 2);
    EXPECT_EQ(users_.GetUser("SCANNER")->name, "scanner");
    EXPECT_FALSE(users_.RemoveUser("scanner", "wrong"));
    EXPECT_TRUE(users_.RemoveUser("scanner", "secret"));
    EXPECT_EQ(users_.GetUser("scanner")->name, "Scanner");
}

TEST(DirectoryPermissions, RoundTripTheirBits) {
    CDirectory d;
    // 64 is none of the five permission bits; it must be dropped and not come back from
    // GetPermissions.
    d.SetPermissions(qvrFtpDirPermissions_Upload | qvrFtpDirPermissions_Rename | 64);
    EXPECT_TRUE(d.allowUpload && d.allowRename);
    EXPECT_FALSE(d.allowDownload || d.allowDelete || d.allowCreateDir);
    EXPECT_EQ(d.GetPermissions(), unsigned(qvrFtpDirPermissions_Upload | qvrFtpDirPermissions_Rename));
}

TEST(ListingTime, ShowsTheYearFrom357DaysOn) {
    const std::time_t now = 1700000000;
    // The sample text serves only for its length. Checking length and colon, not the exact date,
    // keeps the test independent of the time zone.
    EXPECT_EQ(GetFileTimeText(now - 356 * 86400, now).size(), std::string(" Nov 24 22:13 ").size());
    EXPECT_NE(GetFileTimeText(now - 356 * 86400, now).find(':'), std::string::npos);
    // One day more and the year takes the place of the time; the date still falls in 2022 in every
    // time zone.
    const std::string old = GetFileTimeText(now - 357 * 86400, now);
    EXPECT_EQ(old.find(':'), std::string::npos);
    EXPECT_NE(old.find(" 2022 "), std::string::npos);
    // A time three days ahead is shown with the hour, like a recent one.
    EXPECT_NE(GetFileTimeText(now + 86400 * 3, now).find(':'), std::string::npos);
    FsEntry e{"scan.tif", false, 1234, now};
    const std::string line = ListingLine(e, now);
    // The first 38 characters are 23 up to "group" plus the 15 columns of the size.
    EXPECT_EQ(line.substr(0, 38), "-rwx------ 1 user group           1234");
    EXPECT_EQ(line.substr(line.size() - 10), "scan.tif\r\n");
}
