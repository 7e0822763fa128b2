/*
 * Checks the environment that the unit tests run in: four variables must name existing private
 * folders under one common parent, and no session bus address may be set.
 */
#include <cstdlib>
#include <filesystem>
#include <string>

#include <sys/stat.h>

#include <gtest/gtest.h>

namespace fs = std::filesystem;

TEST(TestEnvironment, EveryFolderIsPrivateAndBelowOneTemporaryTop) {
    const char* names[] = {"TESSALY_ROOT", "XDG_DATA_HOME", "XDG_RUNTIME_DIR", "TMPDIR"};
    fs::path top;
    for (const char* name : names) {
        const char* value = std::getenv(name);
        ASSERT_NE(value, nullptr) << name;
        fs::path p(value);
        struct stat st {};
        ASSERT_EQ(stat(value, &st), 0) << name;
        // The mask drops the file type bits, leaving permissions that must grant access to the
        // owner alone.
        EXPECT_EQ(st.st_mode & 0777, 0700u) << name;
        EXPECT_EQ(st.st_uid, geteuid()) << name;
        // The first folder supplies the parent that the later ones must share.
        if (top.empty())
            top = p.parent_path();
        EXPECT_EQ(p.parent_path(), top) << name;
    }
    EXPECT_NE(top.filename().string().find("tessaly-test-"), std::string::npos);
}

TEST(TestEnvironment, UnitTestsHaveNoSessionBus) {
    EXPECT_EQ(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr);
}
