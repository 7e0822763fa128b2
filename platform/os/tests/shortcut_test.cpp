/*
 * Exercises reading, listing, finding and deleting desktop entries against a small tree of good
 * and bad files. The fixture writes the same six files into a fresh temporary folder for each
 * test, so a deletion in one test does not reach another. The last test needs no tree and looks
 * only at the order of the application folders.
 */
#include <cstdlib>
#include <fstream>

#include <gtest/gtest.h>

#include "os/error.h"
#include "os/folders.h"
#include "os/shortcut.h"

namespace fs = std::filesystem;
using namespace tessaly::os;

namespace {

// Two of the six files are valid applications, one of them in a subfolder. The others each fail
// for one reason: no Exec line, the type Link, no key file syntax, or a name that does not end in
// .desktop.
class Shortcuts : public ::testing::Test {
protected:
    Shortcuts() {
        fs::create_directory(folder() / "Tessaly");
        write("Tessaly/Tolvane.desktop", "[Desktop Entry]\nType=Application\nName=Tolvane\n"
                                         "Exec=/opt/tessaly/bin/Tolvane %U\n");
        write("Spaced.desktop", "[Desktop Entry]\nType=Application\nName=Spaced\n"
                                "Exec=\"/opt/my tools/run\" --flag\n");
        write("NoExec.desktop", "[Desktop Entry]\nType=Application\nName=NoExec\n");
        write("Link.desktop", "[Desktop Entry]\nType=Link\nName=Web\nURL=http://example.invalid/\n");
        write("Broken.desktop", "not a key file\n");
        write("notes.txt", "[Desktop Entry]\nType=Application\nExec=/bin/true\n");
    }

    fs::path folder() const { return temp_.path(); }
    void write(const char* name, const char* text) const { std::ofstream(folder() / name) << text; }

    PrivateTempFolder temp_;
};

TEST_F(Shortcuts, ReadsTheProgramOfTheExecLine) {
    const DesktopEntry tolvane = readDesktopEntry(folder() / "Tessaly" / "Tolvane.desktop");
    EXPECT_EQ(tolvane.name, "Tolvane");
    // The target is the program alone: the %U placeholder is dropped here, and below the quotes
    // and the --flag argument.
    EXPECT_EQ(tolvane.target, "/opt/tessaly/bin/Tolvane");
    EXPECT_EQ(readDesktopEntry(folder() / "Spaced.desktop").target, "/opt/my tools/run");
}

TEST_F(Shortcuts, EntriesThatStartNoProgramAreRefused) {
    for (const char* name : {"NoExec.desktop", "Link.desktop", "Broken.desktop", "absent.desktop"})
        EXPECT_THROW(readDesktopEntry(folder() / name), OsError) << name;
}

TEST_F(Shortcuts, ListsAndFindsApplicationEntries) {
    const auto entries = listDesktopEntries(folder());
    // The search enters subfolders and passes over unusable entries without an error, unlike
    // readDesktopEntry, which throws for them.
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].name, "Spaced");
    EXPECT_EQ(entries[1].name, "Tolvane");
    const auto found = findDesktopEntry(folder(), "/opt/tessaly/bin/Tolvane");
    ASSERT_TRUE(found);
    EXPECT_EQ(found->file, folder() / "Tessaly" / "Tolvane.desktop");
    EXPECT_FALSE(findDesktopEntry(folder(), "/opt/tessaly/bin/Bexalon"));
}

TEST_F(Shortcuts, DeletesAnEntryByNameAlsoWhenReadOnly) {
    // Removing a file needs write permission on its folder, not on the file, so mode 0444 must not
    // stop it.
    fs::permissions(folder() / "Tessaly" / "Tolvane.desktop", fs::perms(0444));
    EXPECT_TRUE(deleteDesktopEntry(folder() / "Tessaly", "Tolvane"));
    EXPECT_FALSE(fs::exists(folder() / "Tessaly" / "Tolvane.desktop"));
    // An entry that is already gone answers false and does not throw.
    EXPECT_FALSE(deleteDesktopEntry(folder() / "Tessaly", "Tolvane"));
    // Names that are empty or contain path parts are refused, so a deletion cannot reach outside
    // the given folder or into a subfolder.
    for (const char* bad : {"", "../Spaced", "Tessaly/Tolvane", ".."})
        EXPECT_THROW(deleteDesktopEntry(folder(), bad), OsError) << bad;
    EXPECT_TRUE(fs::exists(folder() / "Spaced.desktop"));
}

TEST(ApplicationFolders, UserFolderComesFirst) {
    const auto folders = applicationFolders();
    ASSERT_FALSE(folders.empty());
    // Needs XDG_DATA_HOME in the environment of the test run.
    EXPECT_EQ(folders.front(), fs::path(std::getenv("XDG_DATA_HOME")) / "applications");
}

} // namespace
