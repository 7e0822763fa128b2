/*
 * Tests protectSecret and unprotectSecret together with the key file under dataRoot(): round
 * trips, changed text, file modes and a different root. The tests share one data root, so those
 * that change the key's mode or TESSALY_ROOT put it back at the end.
 */
#include <filesystem>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "os/data_protection.h"
#include "os/error.h"
#include "os/folders.h"

using namespace tessaly::os;

namespace {

TEST(DataProtection, ProtectedSecretRoundTripsAndDoesNotShowTheSecret) {
    const std::string secret = "ftp-Passw0rd!";
    const std::string stored = protectSecret(secret);
    EXPECT_TRUE(isProtected(stored));
    EXPECT_EQ(stored.find(secret), std::string::npos);
    EXPECT_NE(protectSecret(secret), stored) << "each protection uses a fresh nonce";
    EXPECT_EQ(unprotectSecret(stored), secret);
    EXPECT_EQ(unprotectSecret(protectSecret("")), "");
}

TEST(DataProtection, KeyFileIsOwnerOnly) {
    // Called for its side effect: afterwards the key file must exist.
    protectSecret("x");
    struct stat st {};
    ASSERT_EQ(::stat((dataRoot() / "protection.key").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(DataProtection, KeyFileOpenToOthersIsRefused) {
    const std::string stored = protectSecret("x");
    const auto key = dataRoot() / "protection.key";
    // Mode 0644 lets group and others read the key, which must stop both directions. Once 0600 is
    // back, the old text still opens, so the refusal did not replace the key.
    std::filesystem::permissions(key, std::filesystem::perms(0644));
    EXPECT_THROW(protectSecret("x"), OsError);
    EXPECT_THROW(unprotectSecret(stored), OsError);
    std::filesystem::permissions(key, std::filesystem::perms(0600));
    EXPECT_EQ(unprotectSecret(stored), "x");
}

TEST(DataProtection, AnyChangedCharacterFailsToUnprotect) {
    const std::string stored = protectSecret("copier admin password");
    // Starts behind the prefix, because a text with a damaged prefix could pass for plain text,
    // which is returned unchanged.
    const std::size_t start = std::string("tessaly-protected:1:").size();
    for (std::size_t i = start; i < stored.size(); ++i) {
        std::string changed = stored;
        // An 'A' becomes 'B' and anything else becomes 'A', so the character really changes at
        // each position.
        changed[i] = changed[i] == 'A' ? 'B' : 'A';
        if (changed == stored)
            continue;
        try {
            const std::string result = unprotectSecret(changed);
            // Records the failure without leaving the loop, so one run names all the positions
            // that slipped through.
            ADD_FAILURE() << "changed character " << i << " still unprotected to " << result;
        } catch (const OsError& e) {
            EXPECT_EQ(e.hresult(), HRESULT_FROM_WIN32(ERROR_INVALID_DATA));
        }
    }
    EXPECT_THROW(unprotectSecret("tessaly-protected:1:"), OsError);
}

// Text without the prefix is passed through as it is, including the empty string.
TEST(DataProtection, PlainTextOfOlderFilesReadsUnchanged) {
    EXPECT_FALSE(isProtected("secret"));
    EXPECT_EQ(unprotectSecret("secret"), "secret");
    EXPECT_EQ(unprotectSecret(""), "");
}

TEST(DataProtection, SecretOfAnotherDataRootDoesNotUnprotect) {
    const std::string stored = protectSecret("secret");
    PrivateTempFolder other;
    // Copied into a string because setenv may invalidate the pointer from getenv. The variable
    // must be set before this test runs.
    const std::string saved = std::getenv("TESSALY_ROOT");
    ::setenv("TESSALY_ROOT", other.path().c_str(), 1);
    EXPECT_THROW(unprotectSecret(stored), OsError);
    ::setenv("TESSALY_ROOT", saved.c_str(), 1);
    // Back under the first root the same text opens again, so the failure came from the root and
    // not from the text.
    EXPECT_EQ(unprotectSecret(stored), "secret");
}

} // namespace
