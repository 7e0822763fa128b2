// Resolution beneath a folder: what stays inside opens, what leads out fails with EXDEV and touches nothing.
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "os/beneath.h"
#include "os/folders.h"

namespace fs = std::filesystem;
using namespace tessaly::os;

namespace {

// root holds the folder "in" with the file "in/scan.pdf", a link "inner" to "in" and a link "out" to a folder
// beside root.
class Beneath : public ::testing::Test {
protected:
    // The text of "inner" is relative and resolves within root, while "out" holds an absolute path
    // that leaves it. This gives one link of each kind to follow.
    void SetUp() override {
        fs::create_directories(root / "in");
        fs::create_directories(outside);
        std::ofstream(root / "in" / "scan.pdf") << "scan";
        fs::create_directory_symlink("in", root / "inner");
        fs::create_directory_symlink(outside, root / "out");
    }

    // Declared first because root and outside are built from its path.
    PrivateTempFolder temp;
    fs::path root = temp.path() / "root";
    fs::path outside = temp.path() / "outside";
};

struct OpenRow {
    const char* relative;
    int error; // 0: opens
};

// "in/../in" steps up but stays within root and opens, while "in/../.." ends one level above and
// fails. "out/x" names nothing that exists, yet the expected error is EXDEV and not ENOENT:
// leaving root counts before the missing name.
TEST_F(Beneath, OpensWhatStaysInside) {
    const OpenRow rows[] = {
        {"", 0},         {"in", 0},        {"in/scan.pdf", 0},  {"inner/scan.pdf", 0},
        {"in/../in", 0}, {"..", EXDEV},    {"in/../..", EXDEV}, {"/etc", EXDEV},
        {"out", EXDEV},  {"out/x", EXDEV}, {"absent", ENOENT},  {"in/scan.pdf/x", ENOTDIR},
    };
    for (const OpenRow& row : rows) {
        // Starts at a value no row expects, so a call that forgets to set the error fails the
        // test.
        int error = -1;
        const UniqueFd fd = openBeneath(root.string(), row.relative, O_PATH, error);
        EXPECT_EQ(error, row.error) << row.relative;
        EXPECT_EQ(static_cast<bool>(fd), row.error == 0) << row.relative;
        if (fd) {
            // The flags passed in ask only for O_PATH; close-on-exec has to be added by
            // openBeneath itself.
            EXPECT_NE(::fcntl(fd.get(), F_GETFD) & FD_CLOEXEC, 0) << row.relative;
        }
    }
}

TEST_F(Beneath, AMissingRootIsNotFound) {
    int error = 0;
    EXPECT_FALSE(openBeneath((temp.path() / "none").string(), "in", O_PATH, error));
    EXPECT_EQ(error, ENOENT);
}

// Opens the folder that is to hold a new name and returns the last step separately. Creating the
// name through the descriptor shows that it refers to the right folder: "inner/new" appears as
// in/new, and a name without a slash lands in root.
TEST_F(Beneath, TheParentOfANameHoldsItsLastStep) {
    int error = -1;
    std::string name;
    const UniqueFd parent = openParentBeneath(root.string(), "inner/new", name, error);
    ASSERT_TRUE(parent);
    EXPECT_EQ(error, 0);
    EXPECT_EQ(name, "new");
    ASSERT_EQ(::mkdirat(parent.get(), name.c_str(), 0700), 0);
    EXPECT_TRUE(fs::is_directory(root / "in" / "new"));

    const UniqueFd top = openParentBeneath(root.string(), "top", name, error);
    ASSERT_TRUE(top);
    EXPECT_EQ(name, "top");
    ASSERT_EQ(::mkdirat(top.get(), name.c_str(), 0700), 0);
    EXPECT_TRUE(fs::is_directory(root / "top"));
}

// The name starts as "kept" to show that a failure clears it. An empty path has no last step to
// return, which is EINVAL and not a matter of leaving root.
TEST_F(Beneath, NoParentOutsideOrForNothing) {
    std::string name = "kept";
    int error = 0;
    EXPECT_FALSE(openParentBeneath(root.string(), "out/new", name, error));
    EXPECT_EQ(error, EXDEV);
    EXPECT_EQ(name, "");
    EXPECT_FALSE(openParentBeneath(root.string(), "../new", name, error));
    EXPECT_EQ(error, EXDEV);
    EXPECT_FALSE(openParentBeneath(root.string(), "", name, error));
    EXPECT_EQ(error, EINVAL);
    EXPECT_FALSE(openParentBeneath(root.string(), "absent/new", name, error));
    EXPECT_EQ(error, ENOENT);
    // None of the refused calls may have left anything behind in the folder that "out" points to.
    EXPECT_TRUE(fs::is_empty(outside));
}

} // namespace
