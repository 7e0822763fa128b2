// Names that GenerateNewFileName, GenerateNewFileName2 and GenerateNewDirName find, and renames to them.
#include <gtest/gtest.h>

#include <unistd.h>

#include "com/combstr.h"
#include "naming/name_base.h"
#include "os/locale_dates.h"
#include "scan_filer_fixture.h"

namespace zephrani::testing {
namespace {

namespace fs = std::filesystem;

// One call and its expected outcome. S_OK means that a counter was needed, S_FALSE that the plain
// base was free; both are successes. The expected name and file are null for failures and are not
// read then.
struct NameCase {
    const char* what;
    const char16_t* extension;
    const char16_t* list; // null: GenerateNewFileName
    HRESULT hr;
    const char* name; // the expected name, for a success
    const char* file; // the expected file name in the folder
};

// The folder holds Image.pdf, Image (2).pdf, Image.PDF, a folder Image.tiff and a file Image without
// extension.
constexpr NameCase kNameCases[] = {
    {"counter after two taken names", u".pdf", nullptr, S_OK, "Image (3)", "Image (3).pdf"},
    {"a free extension", u".tif", nullptr, S_FALSE, "Image", "Image.tif"},
    {"another letter case is another path", u".Pdf", nullptr, S_FALSE, "Image", "Image.Pdf"},
    {"an existing upper-case name counts, listed or not", u".PDF", u"pdf;tif", S_OK, "Image (2)",
     "Image (2).PDF"},
    {"an existing name outside the list counts", u".pdf", u"tif", S_OK, "Image (3)", "Image (3).pdf"},
    {"a folder at the path counts", u".tiff", u"jpg", S_OK, "Image (2)", "Image (2).tiff"},
    {"the extension may be empty with a list", u"", u"pdf", S_OK, "Image (2)", "Image (2)"},
    {"a list of separators only", u".pdf", u";,.", E_INVALIDARG, nullptr, nullptr},
    {"an empty list", u".pdf", u"", E_INVALIDARG, nullptr, nullptr},
    {"an empty extension without a list", u"", nullptr, E_INVALIDARG, nullptr, nullptr},
};

// The calls answer names without creating files, so the rows do not affect each other: two of them
// get "Image (3).pdf". Image.pdf and Image.PDF stand side by side, which needs a file system that
// tells letter case apart.
TEST_F(ScanFilerTest, NamesInAFolderWithTakenNames) {
    for (const char* name : {"Image.pdf", "Image (2).pdf", "Image.PDF", "Image"})
        Touch(folder / name);
    fs::create_directory(folder / "Image.tiff");
    for (const NameCase& c : kNameCases) {
        const Generated got = c.list ? Generate2(folder, c.extension, c.list) : Generate(folder, c.extension);
        EXPECT_EQ(got.hr, c.hr) << c.what;
        if (SUCCEEDED(c.hr)) {
            EXPECT_EQ(got.name, c.name) << c.what;
            EXPECT_EQ(got.path, (folder / c.file).string()) << c.what;
        } else {
            // A failed call leaves the path empty, so a caller gets no half-made name.
            EXPECT_EQ(got.path, "") << c.what;
        }
    }
}

// The paths are compared as text, so a doubled separator before the name would fail.
TEST_F(ScanFilerTest, AFolderWithATrailingSeparatorGetsNoSecondOne) {
    Touch(folder / "Image.pdf");
    const Generated got = Generate(folder.string() + "/", u".pdf");
    EXPECT_EQ(got.hr, S_OK);
    EXPECT_EQ(got.path, (folder / "Image (2).pdf").string());
}

TEST_F(ScanFilerTest, AMissingFolderIsCreatedOneLevelAndAFileInItsPlaceFails) {
    const Generated created = Generate(folder / "new", u".pdf");
    EXPECT_EQ(created.hr, S_FALSE);
    EXPECT_EQ(created.path, (folder / "new" / "Image.pdf").string());
    EXPECT_TRUE(fs::is_directory(folder / "new"));
    // The folder is created, but the file is not: the answer is a name for the caller to use.
    EXPECT_FALSE(fs::exists(folder / "new" / "Image.pdf"));

    // Two levels are missing. The call fails and must not leave the upper one behind.
    EXPECT_EQ(Generate(folder / "a" / "b", u".pdf").hr, E_FAIL);
    EXPECT_FALSE(fs::exists(folder / "a"));
    Touch(folder / "file");
    // A file at the folder's path can neither serve as the folder nor be replaced by one. All
    // three Generate methods must report this alike.
    EXPECT_EQ(Generate(folder / "file", u".pdf").hr, E_FAIL);
    EXPECT_EQ(Generate2(folder / "file", u".pdf", u"pdf").hr, E_FAIL);
    CComBSTR path, name;
    EXPECT_EQ(filer->GenerateNewDirName(CComBSTR(std::string_view((folder / "file").string())), &path, &name),
              E_FAIL);
}

TEST_F(ScanFilerTest, GenerateNewDirNameFindsAFreeFolderNameWithoutCreatingIt) {
    CComBSTR path, name;
    const CComBSTR base(std::string_view(folder.string()));
    // S_FALSE, since the plain base is free.
    EXPECT_EQ(filer->GenerateNewDirName(base, &path, &name), S_FALSE);
    EXPECT_EQ(name.utf8(), "Image");
    EXPECT_EQ(path.utf8(), (folder / "Image").string());
    fs::create_directory(folder / "Image");
    // A file takes a name as much as a folder does: with "Image" a folder and "Image (2)" a file,
    // the next free name is "Image (3)".
    Touch(folder / "Image (2)");
    // Emptied so that the texts checked below can come from the second call alone.
    path.Empty();
    name.Empty();
    EXPECT_EQ(filer->GenerateNewDirName(base, &path, &name), S_OK);
    EXPECT_EQ(name.utf8(), "Image (3)");
    EXPECT_EQ(path.utf8(), (folder / "Image (3)").string());
    EXPECT_FALSE(fs::exists(folder / "Image (3)"));
}

// For the methods with two out pointers, one valid pointer does not make up for the other being
// null: the name is null in the first call, the path in the next two.
TEST_F(ScanFilerTest, NullOutPointersAreRefused) {
    CComBSTR path;
    const CComBSTR dir(std::string_view(folder.string()));
    EXPECT_EQ(filer->GenerateNewFileName(dir, CComBSTR(u".pdf"), &path, nullptr), E_POINTER);
    EXPECT_EQ(filer->GenerateNewFileName2(dir, CComBSTR(u".pdf"), CComBSTR(u"pdf"), nullptr, &path),
              E_POINTER);
    EXPECT_EQ(filer->GenerateNewDirName(dir, nullptr, &path), E_POINTER);
    EXPECT_EQ(filer->RenameFile(dir, nullptr), E_POINTER);
    EXPECT_EQ(filer->RenameFile2(dir, CComBSTR(u"pdf"), nullptr), E_POINTER);
}

TEST_F(ScanFilerTest, NamesByTheDateUseTodayInTheChosenFormat) {
    ASSERT_EQ(configure->put_UseDate(1), S_OK);
    ASSERT_EQ(configure->put_DateFormat(CComBSTR(u"%Y-%m-%d")), S_OK);
    // The date is read before the call and again after it. If both agree, the call fell on the
    // same day and its name can be compared; otherwise midnight passed and the comparison is left
    // out.
    const std::string today = tessaly::os::formatDate("%Y-%m-%d", LocalTimeNow());
    const Generated got = Generate(folder, u".pdf");
    EXPECT_EQ(got.hr, S_FALSE);
    if (tessaly::os::formatDate("%Y-%m-%d", LocalTimeNow()) == today) { // not across midnight
        EXPECT_EQ(got.name, today);
    }
}

TEST_F(ScanFilerTest, TextsLongerThan259BytesAreRefusedNeverCut) {
    const std::string longest(kMaxText, 'p');
    // One byte over the limit. The refused prefix must also leave the old one in place, which is
    // read back below.
    EXPECT_EQ(configure->put_FileNameBase(CComBSTR(std::string_view(longest + "p"))), E_INVALIDARG);
    EXPECT_EQ(configure->put_DateFormat(CComBSTR(std::string_view(longest + "%Y"))), E_INVALIDARG);
    CComBSTR kept;
    ASSERT_EQ(configure->get_FileNameBase(&kept), S_OK);
    EXPECT_EQ(kept.utf8(), "Image");

    // A folder of 260 bytes; a path that fits until the counter makes it too long.
    EXPECT_EQ(Generate(folder.string() + "/" + std::string(kMaxText, 'f'), u".pdf").hr, E_INVALIDARG);
    // Sized so that folder, "/", padding and "/Image.pdf" make exactly 259 bytes. With a folder of
    // 60 bytes the padding is 259 - 60 - 10 - 1 = 188, and 60 + 1 + 188 + 10 = 259.
    const std::string padding(kMaxText - folder.string().size() - std::string("/Image.pdf").size() - 1, 'x');
    const fs::path deep = folder / padding;
    fs::create_directory(deep);
    const Generated fits = Generate(deep, u".pdf");
    EXPECT_EQ(fits.hr, S_FALSE);
    EXPECT_EQ(fits.path.size(), kMaxText);
    // With the base taken, the next candidate gains the 4 bytes of " (2)" and would have 263.
    Touch(deep / "Image.pdf");
    const Generated tooLong = Generate(deep, u".pdf");
    EXPECT_EQ(tooLong.hr, E_INVALIDARG);
    EXPECT_EQ(tooLong.path, "");
}

TEST_F(ScanFilerTest, RenameFileMovesTheFileToTheNextFreeNameInItsFolder) {
    Touch(folder / "scan1.pdf", "one");
    Touch(folder / "scan2.pdf", "two");
    const Generated first = Rename(folder / "scan1.pdf");
    // A rename answers S_OK even when the plain base was free, where Generate answers S_FALSE.
    EXPECT_EQ(first.hr, S_OK);
    EXPECT_EQ(first.path, (folder / "Image.pdf").string());
    const Generated second = Rename(folder / "scan2.pdf");
    EXPECT_EQ(second.hr, S_OK);
    EXPECT_EQ(second.path, (folder / "Image (2).pdf").string());
    // The contents show which file went where and that the second rename did not overwrite the
    // first.
    EXPECT_EQ(Content(folder / "Image.pdf"), "one");
    EXPECT_EQ(Content(folder / "Image (2).pdf"), "two");
    EXPECT_FALSE(fs::exists(folder / "scan1.pdf"));
    EXPECT_FALSE(fs::exists(folder / "scan2.pdf"));
}

TEST_F(ScanFilerTest, RenameFile2NeverReplacesAnExistingNameWhateverItsCase) {
    Touch(folder / "Image.PDF", "old");
    Touch(folder / "scan.PDF", "new");
    const Generated got = Rename(folder / "scan.PDF", u"pdf;tif;tiff;jpg;jpeg;xps");
    EXPECT_EQ(got.hr, S_OK);
    // The extension keeps the letter case of the source file, so the new name collides with
    // Image.PDF and takes the counter, although the list has "pdf" in lower case.
    EXPECT_EQ(got.path, (folder / "Image (2).PDF").string());
    EXPECT_EQ(Content(folder / "Image.PDF"), "old");
    EXPECT_EQ(Content(folder / "Image (2).PDF"), "new");
    // RenameFile2 takes a file without extension; RenameFile does not.
    Touch(folder / "noext", "bare");
    EXPECT_EQ(Rename(folder / "noext").hr, E_INVALIDARG);
    const Generated bare = Rename(folder / "noext", u"pdf");
    EXPECT_EQ(bare.hr, S_OK);
    // With no extension the candidate is plain "Image", which is free although Image.PDF exists.
    EXPECT_EQ(bare.path, (folder / "Image").string());
    // The file exists, so the refusal comes from the list, which has separators but no item.
    EXPECT_EQ(Rename(folder / "Image", u";").hr, E_INVALIDARG);
}

TEST_F(ScanFilerTest, AFileGoneBeforeTheRenameFailsAndLeavesNothing) {
    const Generated got = Rename(folder / "gone.pdf");
    EXPECT_EQ(got.hr, E_FAIL);
    EXPECT_EQ(got.path, "");
    // Nothing may remain at the target either, such as an empty file holding the name.
    EXPECT_TRUE(fs::is_empty(folder));
}

// A folder the process may not write to: the rename fails. Skipped where the process may write anywhere.
TEST_F(ScanFilerTest, ARenameThatTheFolderRefusesIsAFailure) {
    const fs::path locked = folder / "locked";
    fs::create_directory(locked);
    Touch(locked / "scan.pdf", "kept");
    // Renaming changes the folder's entries, so it needs write permission on the folder, not on
    // the file.
    fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec);
    // A privileged process passes this check despite the mode, and the rename would then succeed.
    if (::access(locked.c_str(), W_OK) == 0) {
        fs::permissions(locked, fs::perms::owner_all);
        GTEST_SKIP() << "this process may write into a read-only folder";
    }
    const Generated got = Rename(locked / "scan.pdf");
    // Restored before the checks, because TearDown must be able to delete the file inside.
    fs::permissions(locked, fs::perms::owner_all);
    EXPECT_EQ(got.hr, E_FAIL);
    EXPECT_EQ(Content(locked / "scan.pdf"), "kept");
}

} // namespace
} // namespace zephrani::testing
