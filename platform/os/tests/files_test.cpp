/*
 * Runs no-replace moves and copies, atomic saves, the read-only helpers and modification times
 * against real files. Each test fills a temporary folder of its own with small files, runs an
 * operation and reads back contents, permission bits or directory entries. Where an operation must
 * fail, several tests also check that the old content survived, and entry counts show whether a
 * temporary file was left behind.
 */
#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include "os/atomic_file.h"
#include "os/error.h"
#include "os/files.h"
#include "os/folders.h"

namespace fs = std::filesystem;
using namespace tessaly::os;

namespace {

void writeFile(const fs::path& path, const std::string& text) {
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before the caller goes on.
    std::ofstream(path, std::ios::binary) << text;
}

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class Files : public ::testing::Test {
protected:
    // googletest builds a new fixture object for each TEST_F, so every test starts with an empty
    // folder; the entry counts below depend on that.
    PrivateTempFolder temp;
    fs::path at(const char* name) const { return temp.path() / name; }
};

TEST_F(Files, MoveRenamesAndNeverReplaces) {
    writeFile(at("scan.pdf"), "new scan");
    writeFile(at("kept.pdf"), "older scan");
    moveFileNoReplace(at("scan.pdf"), at("moved.pdf"));
    EXPECT_FALSE(fs::exists(at("scan.pdf")));
    EXPECT_EQ(readFile(at("moved.pdf")), "new scan");

    try {
        moveFileNoReplace(at("moved.pdf"), at("kept.pdf"));
        // FAIL() returns from the test function, so the content checks below run only after an
        // error was thrown.
        FAIL() << "moved over an existing file";
    } catch (const OsError& e) {
        EXPECT_EQ(e.hresult(), HRESULT_FROM_WIN32(ERROR_ALREADY_EXISTS));
    }
    EXPECT_EQ(readFile(at("kept.pdf")), "older scan");
    EXPECT_EQ(readFile(at("moved.pdf")), "new scan");
}

// /dev/shm is a file system of its own on most machines: the move copies, and still never replaces.
TEST_F(Files, MoveAcrossFileSystemsCopiesWithoutReplacing) {
    std::string templ = "/dev/shm/tessaly-move-XXXXXX";
    // mkdtemp replaces the X characters in place, so the string must be writable and holds the
    // real folder name afterwards.
    ASSERT_NE(::mkdtemp(templ.data()), nullptr);
    const fs::path other = templ;
    writeFile(at("scan.pdf"), "scan");
    fs::permissions(at("scan.pdf"), fs::perms(0640));
    writeFile(other / "kept.pdf", "kept");
    EXPECT_THROW(moveFileNoReplace(at("scan.pdf"), other / "kept.pdf"), OsError);
    moveFileNoReplace(at("scan.pdf"), other / "scan.pdf");
    // Content, mode and entry count are read into locals first, because this folder lies outside
    // the fixture's own and is deleted before the checks run.
    const std::string moved = readFile(other / "scan.pdf");
    const auto mode = fs::status(other / "scan.pdf").permissions();
    const auto entries = std::distance(fs::directory_iterator(other), fs::directory_iterator());
    fs::remove_all(other);
    EXPECT_EQ(moved, "scan");
    EXPECT_EQ(mode, fs::perms(0640));
    // The two entries are kept.pdf and scan.pdf; a third would be a leftover of the copy or of the
    // refused move.
    EXPECT_EQ(entries, 2);
    EXPECT_FALSE(fs::exists(at("scan.pdf")));
}

TEST_F(Files, MoveOfAMissingFileOrIntoAMissingFolderFails) {
    // A missing target folder is reported with the same code as a missing source file.
    const struct {
        const char* from;
        const char* to;
        HRESULT hr;
    } cases[] = {
        {"absent", "target", HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)},
        {"present", "no-such-folder/target", HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)},
    };
    writeFile(at("present"), "x");
    for (const auto& c : cases) {
        try {
            moveFileNoReplace(at(c.from), at(c.to));
            // ADD_FAILURE() records the failure without leaving the test, so the remaining rows
            // still run.
            ADD_FAILURE() << c.from << " -> " << c.to;
        } catch (const OsError& e) {
            EXPECT_EQ(e.hresult(), c.hr) << c.from << " -> " << c.to;
        }
    }
    EXPECT_EQ(readFile(at("present")), "x");
}

TEST_F(Files, CopyKeepsTheSourceAndItsModeAndNeverReplaces) {
    writeFile(at("scan.pdf"), "new scan");
    fs::permissions(at("scan.pdf"), fs::perms(0640));
    writeFile(at("kept.pdf"), "older scan");
    copyFileNoReplace(at("scan.pdf"), at("copy.pdf"));
    EXPECT_EQ(readFile(at("scan.pdf")), "new scan");
    EXPECT_EQ(readFile(at("copy.pdf")), "new scan");
    EXPECT_EQ(fs::status(at("copy.pdf")).permissions(), fs::perms(0640));

    try {
        copyFileNoReplace(at("scan.pdf"), at("kept.pdf"));
        FAIL() << "copied over an existing file";
    } catch (const OsError& e) {
        EXPECT_EQ(e.hresult(), HRESULT_FROM_WIN32(ERROR_ALREADY_EXISTS));
    }
    EXPECT_EQ(readFile(at("kept.pdf")), "older scan");
    // A folder is no file to copy; nothing is left beside the targets.
    fs::create_directory(at("folder"));
    EXPECT_THROW(copyFileNoReplace(at("folder"), at("folder copy")), OsError);
    EXPECT_THROW(copyFileNoReplace(at("missing.pdf"), at("other.pdf")), OsError);
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(temp.path()))
        names.push_back(entry.path().filename().string());
    // Directory iteration has no defined order, so the names are sorted before the comparison.
    // Neither failed copy may have left its target name in the list.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"copy.pdf", "folder", "kept.pdf", "scan.pdf"}));
}

TEST_F(Files, AtomicSaveReplacesContentKeepsModeAndLeavesNoTemporaryFile) {
    writeFile(at("XbTool.dat"), "old");
    fs::permissions(at("XbTool.dat"), fs::perms(0640));
    atomicSave(at("XbTool.dat"), "new content");
    EXPECT_EQ(readFile(at("XbTool.dat")), "new content");
    EXPECT_EQ(fs::status(at("XbTool.dat")).permissions(), fs::perms(0640));
    atomicSave(at("fresh.dat"), "first");
    // There was no earlier file whose mode could be kept, so the new one is open to its owner
    // alone.
    EXPECT_EQ(fs::status(at("fresh.dat")).permissions(), fs::perms(0600));
    EXPECT_EQ(std::distance(fs::directory_iterator(temp.path()), fs::directory_iterator()), 2);
}

TEST_F(Files, AbandonedAtomicSaveLeavesTheOldFile) {
    writeFile(at("XbTool.dat"), "old");
    {
        AtomicFile file(at("XbTool.dat"));
        // The block ends after this partial write with nothing else called on the object, so its
        // destructor has to drop the new bytes and clear up.
        file.write("half of the new");
    }
    EXPECT_EQ(readFile(at("XbTool.dat")), "old");
    EXPECT_EQ(std::distance(fs::directory_iterator(temp.path()), fs::directory_iterator()), 1);
}

TEST_F(Files, AtomicSaveIntoAMissingFolderFails) {
    EXPECT_THROW(atomicSave(at("missing/XbTool.dat"), "x"), OsError);
}

TEST_F(Files, ClearReadOnlyGivesTheOwnerWriteAccess) {
    writeFile(at("ro"), "x");
    fs::permissions(at("ro"), fs::perms(0444));
    EXPECT_TRUE(isReadOnly(at("ro")));
    clearReadOnly(at("ro"));
    EXPECT_FALSE(isReadOnly(at("ro")));
    // Only the owner's write bit is added: 0444 | 0200 gives 0644, and group and others stay
    // read-only.
    EXPECT_EQ(fs::status(at("ro")).permissions(), fs::perms(0644));
    EXPECT_THROW(clearReadOnly(at("absent")), OsError);
}

TEST_F(Files, LastWriteTimeRoundTrips) {
    writeFile(at("timed"), "x");
    // The extra 250 microseconds make the test fail if the time is cut to whole seconds on the way
    // in or out.
    const FileTime when = FileTime(std::chrono::seconds(1700000000) + std::chrono::microseconds(250));
    setLastWriteTime(at("timed"), when);
    EXPECT_EQ(lastWriteTime(at("timed")), when);
    EXPECT_THROW(lastWriteTime(at("absent")), OsError);
}

} // namespace
