/*
 * Gives each test a new naming object and an empty folder, and wraps the object's calls so that
 * one value carries the result and the out texts as UTF-8. SetUp must succeed first, since
 * Generate, Generate2 and Rename call through the filer it creates. Files that Touch puts in the
 * folder go with it in TearDown.
 */
#include "scan_filer_fixture.h"

#include <fstream>
#include <iterator>

#include "com/bstr.h"
#include "com/combstr.h"
#include "com/persist.h"
#include "filer/scan_filer.h"

namespace zephrani::testing {

namespace fs = std::filesystem;

void ScanFilerTest::SetUp() {
    folder = fs::temp_directory_path() / ::testing::UnitTest::GetInstance()->current_test_info()->name();
    // Clears what an aborted run of the same test may have left.
    fs::remove_all(folder);
    fs::create_directories(folder);
    ASSERT_EQ(CScanFiler::CreateInstance(&filer), S_OK);
    ASSERT_EQ(filer->QueryInterface(&configure), S_OK);
    CComPtr<IPersistStreamInit> persist;
    ASSERT_EQ(filer->QueryInterface(&persist), S_OK);
    ASSERT_EQ(persist->InitNew(), S_OK);
    // Set after InitNew, so that the tests do not depend on the default prefix.
    ASSERT_EQ(configure->put_FileNameBase(CComBSTR(u"Image")), S_OK);
}

void ScanFilerTest::TearDown() {
    fs::remove_all(folder);
}

Generated ScanFilerTest::Generate(const fs::path& directory, const char16_t* extension) {
    CComBSTR path, name;
    const HRESULT hr = filer->GenerateNewFileName(CComBSTR(std::string_view(directory.string())),
                                                  CComBSTR(extension), &path, &name);
    return {hr, path.utf8(), name.utf8()};
}

Generated ScanFilerTest::Generate2(const fs::path& directory, const char16_t* extension,
                                   const char16_t* list) {
    CComBSTR path, name;
    const HRESULT hr = filer->GenerateNewFileName2(CComBSTR(std::string_view(directory.string())),
                                                   CComBSTR(extension), CComBSTR(list), &path, &name);
    return {hr, path.utf8(), name.utf8()};
}

Generated ScanFilerTest::Rename(const fs::path& target, const char16_t* list) {
    CComBSTR renamed;
    const CComBSTR from(std::string_view(target.string()));
    const HRESULT hr =
        list ? filer->RenameFile2(from, CComBSTR(list), &renamed) : filer->RenameFile(from, &renamed);
    // A rename hands back a path but no separate name.
    return {hr, renamed.utf8(), ""};
}

void ScanFilerTest::Touch(const fs::path& path, const std::string& content) {
    // Replaces the content of an existing file.
    std::ofstream(path) << content;
}

std::string ScanFilerTest::Content(const fs::path& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

} // namespace zephrani::testing
