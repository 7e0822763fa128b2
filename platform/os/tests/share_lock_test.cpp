/*
 * Checks which pairs of openers may hold one file together, how a conflict is reported and when
 * two spellings mean the same file. Both openers live in the test process, so locks must also
 * conflict within one process. The tests never create the locked files themselves and only use
 * paths in a private temporary folder.
 */
#include <gtest/gtest.h>

#include "os/error.h"
#include "os/folders.h"
#include "os/share_lock.h"

using namespace tessaly::os;

namespace {

struct Opener {
    FileAccess access;
    FileShare share;
};

constexpr Opener kWriter{FileAccess::ReadWrite, FileShare::Exclusive};
constexpr Opener kReader{FileAccess::Read, FileShare::DenyWrite};
constexpr Opener kSharedReader{FileAccess::Read, FileShare::DenyNone};
constexpr Opener kSharedWriter{FileAccess::Write, FileShare::DenyNone};

// The rule works both ways: each side's share must allow the other's access. A DenyWrite reader
// refuses a later shared writer, and a shared writer already present refuses a later DenyWrite
// reader, although the writer itself denies nothing.
TEST(ShareLock, ModesConflictAsTheirAccessAndShareSay) {
    const struct {
        const char* what;
        Opener first;
        Opener second;
        bool compatible;
    } cases[] = {
        {"two deny-write readers", kReader, kReader, true},
        {"reader then writer", kReader, kWriter, false},
        {"writer then reader", kWriter, kReader, false},
        {"writer then shared reader", kWriter, kSharedReader, false},
        {"deny-write reader then shared writer", kReader, kSharedWriter, false},
        {"shared reader then shared writer", kSharedReader, kSharedWriter, true},
        {"shared writer then deny-write reader", kSharedWriter, kReader, false},
        {"deny-read writer then reader", {FileAccess::Write, FileShare::DenyRead}, kSharedReader, false},
        {"deny-read writer then shared writer",
         {FileAccess::Write, FileShare::DenyRead},
         kSharedWriter,
         true},
    };
    PrivateTempFolder temp;
    const auto file = temp.path() / "XbTool.dat";
    for (const auto& c : cases) {
        // Released at the end of each round, so every case starts with an unlocked file.
        ShareLock first(file, c.first.access, c.first.share);
        EXPECT_EQ(ShareLock::tryAcquire(file, c.second.access, c.second.share).has_value(), c.compatible)
            << c.what;
    }
}

TEST(ShareLock, ConflictIsASharingViolationAndEndsWithTheHolder) {
    PrivateTempFolder temp;
    const auto file = temp.path() / "XbTool.dat";
    {
        ShareLock writer(file, kWriter.access, kWriter.share);
        try {
            ShareLock reader(file, kReader.access, kReader.share);
            FAIL() << "read a file that is being written";
        } catch (const SharingViolation& e) {
            EXPECT_EQ(e.hresult(), HRESULT_FROM_WIN32(ERROR_SHARING_VIOLATION));
        }
    }
    // The writer ended with the block above, so the same request now succeeds.
    EXPECT_TRUE(ShareLock::tryAcquire(file, kReader.access, kReader.share).has_value());
}

TEST(ShareLock, LocksFollowThePathNotTheSpelling) {
    PrivateTempFolder temp;
    // The folder has to exist for sub/.. to lead back to its parent.
    std::filesystem::create_directory(temp.path() / "sub");
    ShareLock writer(temp.path() / "XbTool.dat", kWriter.access, kWriter.share);
    EXPECT_FALSE(
        ShareLock::tryAcquire(temp.path() / "sub" / ".." / "XbTool.dat", kReader.access, kReader.share));
    // Letter case counts: xbtool.dat is another file and stays free while XbTool.dat is locked.
    EXPECT_TRUE(ShareLock::tryAcquire(temp.path() / "xbtool.dat", kReader.access, kReader.share));
}

} // namespace
