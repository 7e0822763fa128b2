/*
 * Checks event source registration under HKEY_LOCAL_MACHINE and streams that hold one binary value
 * under HKEY_CURRENT_USER. Stored results are mostly read back with plain registry calls, through
 * readText and readBinary, so they do not rest on the code being tested. A written stream reaches
 * the registry on Release or Commit, and the tests call one of them before they look.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "com/taskmem.h"
#include "os/error.h"
#include "os/event_source.h"
#include "os/registry_stream.h"

using namespace tessaly::os;

namespace {

constexpr const char16_t* kSources = u"SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\";
constexpr const char16_t* kNamingKey = u"Software\\Dovrentis\\ScanFiler";

// Returns a marker in angle brackets for a missing key, a missing value or a number, so a failed
// comparison shows which of them was found.
std::u16string readText(HKEY root, const std::u16string& key, const char16_t* name) {
    HKEY opened = nullptr;
    if (RegOpenKeyEx(root, key.c_str(), 0, KEY_READ, &opened) != ERROR_SUCCESS)
        return u"<no key>";
    std::u16string text(260, u'\0');
    // The registry call counts bytes, not characters: 260 UTF-16 units are 520 bytes. On return
    // the variable holds the size of the stored data.
    DWORD size = static_cast<DWORD>(text.size() * sizeof(char16_t));
    DWORD type = 0;
    const LSTATUS status =
        RegQueryValueEx(opened, name, nullptr, &type, reinterpret_cast<BYTE*>(text.data()), &size);
    RegCloseKey(opened);
    if (status != ERROR_SUCCESS)
        return u"<no value>";
    text.resize(size / sizeof(char16_t));
    // Registry strings are usually stored with their terminating null, which would make the
    // comparison with a plain literal fail.
    while (!text.empty() && text.back() == u'\0')
        text.pop_back();
    return type == REG_DWORD ? u"<dword>" : text;
}

// Reads a value of up to 256 bytes; a longer one fails the query check. The result is cut to the
// stored size, so trailing zeros in the data are kept.
std::vector<BYTE> readBinary(HKEY root, const char16_t* key, const char16_t* name) {
    HKEY opened = nullptr;
    EXPECT_EQ(RegOpenKeyEx(root, key, 0, KEY_READ, &opened), ERROR_SUCCESS);
    std::vector<BYTE> bytes(256);
    DWORD size = static_cast<DWORD>(bytes.size());
    DWORD type = 0;
    EXPECT_EQ(RegQueryValueEx(opened, name, nullptr, &type, bytes.data(), &size), ERROR_SUCCESS);
    RegCloseKey(opened);
    EXPECT_EQ(type, REG_BINARY);
    bytes.resize(size);
    return bytes;
}

TEST(EventSource, RegistersItsValuesAndUnregistersTheWholeKey) {
    const std::u16string key = std::u16string(kSources) + u"XBSDK.VarnoCasperon";
    registerEventSource("XBSDK.VarnoCasperon", "/opt/tessaly/resources/resVIZENU.so", 2);
    EXPECT_TRUE(isEventSourceRegistered("XBSDK.VarnoCasperon"));
    EXPECT_EQ(readText(HKEY_LOCAL_MACHINE, key, u"EventMessageFile"), u"/opt/tessaly/resources/resVIZENU.so");
    EXPECT_EQ(readText(HKEY_LOCAL_MACHINE, key, u"CategoryMessageFile"),
              u"/opt/tessaly/resources/resVIZENU.so");
    EXPECT_EQ(readText(HKEY_LOCAL_MACHINE, key, u"TypesSupported"), u"<dword>");
    unregisterEventSource("XBSDK.VarnoCasperon");
    EXPECT_FALSE(isEventSourceRegistered("XBSDK.VarnoCasperon"));
    // Removing a source that is already gone must pass without an exception.
    unregisterEventSource("XBSDK.VarnoCasperon");
}

TEST(EventSource, WithoutCategoriesHasNoCategoryValues) {
    registerEventSource("XBSDK", "/opt/tessaly/resources/resVIZENU.so");
    // The marker for a missing value, not a missing key, shows that the source itself was
    // registered.
    EXPECT_EQ(readText(HKEY_LOCAL_MACHINE, std::u16string(kSources) + u"XBSDK", u"CategoryCount"),
              u"<no value>");
}

TEST(EventSource, NamesThatWouldLeaveTheirKeyAreRefused) {
    // A backslash separates registry keys, so such a name would reach some other key, and an empty
    // one would name the parent of all sources.
    for (const char* bad : {"", "a\\b", "..\\..\\Classes"})
        EXPECT_THROW(registerEventSource(bad, "/x"), OsError) << bad;
    EXPECT_THROW(unregisterEventSource("..\\Application"), OsError);
}

TEST(RegistryStream, RecordIsWrittenBackOnReleaseAndReadAgain) {
    IStream* out = SHOpenRegStream2(HKEY_CURRENT_USER, kNamingKey, u"Settings", STGM_WRITE);
    ASSERT_NE(out, nullptr);
    // The zeros inside the record and the 0xFF show that it is kept as raw bytes and not cut short
    // like text.
    const BYTE record[] = {1, 0, 2, 0, 'a', 'b', 0, 0xFF};
    ULONG written = 0;
    ASSERT_EQ(out->Write(record, sizeof record, &written), S_OK);
    EXPECT_EQ(written, sizeof record);
    // The value is stored by this release, so the read below has to come after it.
    out->Release();
    EXPECT_EQ(readBinary(HKEY_CURRENT_USER, kNamingKey, u"Settings"), std::vector<BYTE>(record, record + 8));

    IStream* in = SHOpenRegStream2(HKEY_CURRENT_USER, kNamingKey, u"Settings", STGM_READ);
    ASSERT_NE(in, nullptr);
    BYTE back[16] = {};
    ULONG read = 0;
    // Asking for 16 bytes when 8 are stored is no error: the call succeeds and the count tells how
    // many came.
    EXPECT_EQ(in->Read(back, sizeof back, &read), S_OK);
    EXPECT_EQ(read, sizeof record);
    EXPECT_EQ(std::vector<BYTE>(back, back + read), std::vector<BYTE>(record, record + 8));
    EXPECT_EQ(in->Write(record, 1, nullptr), STG_E_ACCESSDENIED);
    STATSTG stat;
    ASSERT_EQ(in->Stat(&stat, STATFLAG_DEFAULT), S_OK);
    EXPECT_EQ(stat.cbSize.QuadPart, sizeof record);
    EXPECT_EQ(std::u16string(stat.pwcsName), u"Settings");
    // Stat allocates the name when asked with STATFLAG_DEFAULT, and the caller has to free it.
    CoTaskMemFree(stat.pwcsName);
    in->Release();
}

TEST(RegistryStream, ReadingAMissingValueGivesNoStream) {
    EXPECT_EQ(SHOpenRegStream2(HKEY_CURRENT_USER, u"Software\\Nobody", u"Settings", STGM_READ), nullptr);
    EXPECT_EQ(SHOpenRegStream2(HKEY_CURRENT_USER, kNamingKey, u"Missing", STGM_READ), nullptr);
}

TEST(RegistryStream, ReadWriteStartsWithTheValueAndCommitWritesAtOnce) {
    IStream* first = SHOpenRegStream2(HKEY_CURRENT_USER, kNamingKey, u"Counter", STGM_WRITE);
    const BYTE start[] = {7, 7};
    first->Write(start, 2, nullptr);
    first->Release();

    IStream* both = SHOpenRegStream2(HKEY_CURRENT_USER, kNamingKey, u"Counter", STGM_READWRITE);
    ASSERT_NE(both, nullptr);
    LARGE_INTEGER end{};
    ULARGE_INTEGER at{};
    // Moving by 0 from the end gives position 2, the length of the value loaded on opening; the
    // write below therefore appends.
    ASSERT_EQ(both->Seek(end, STREAM_SEEK_END, &at), S_OK);
    EXPECT_EQ(at.QuadPart, 2u);
    const BYTE more = 9;
    both->Write(&more, 1, nullptr);
    EXPECT_EQ(both->Commit(STGC_DEFAULT), S_OK);
    // The stream is still open here, so the third byte can only have come from the commit.
    EXPECT_EQ(readBinary(HKEY_CURRENT_USER, kNamingKey, u"Counter"), (std::vector<BYTE>{7, 7, 9}));
    LARGE_INTEGER before{};
    before.QuadPart = -1;
    // A position before the start of the stream is refused.
    EXPECT_EQ(both->Seek(before, STREAM_SEEK_SET, nullptr), STG_E_INVALIDFUNCTION);
    both->Release();
}

} // namespace
