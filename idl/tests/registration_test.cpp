// Registration of XBSDKLib from its metadata into the registry of this test's own root.
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "XBSDKLib_dispatch.h"
#include "com/typelib_registration.h"
#include "registry/registry.h"

namespace {

using tessaly::dispatch::idl_XBSDKLib::XBSDKLib_library;

// Reads one string value under HKEY_CLASSES_ROOT; a null name means the key's default value. No
// result means that the key does not open, while an empty string means that the key is there but
// the value is missing or empty. The unregistration test depends on that difference.
std::optional<std::u16string> defaultValue(const std::u16string& path, const char16_t* name = nullptr) {
    HKEY key = nullptr;
    if (RegOpenKeyEx(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return std::nullopt;
    DWORD size = 0;
    std::u16string value;
    // The first query asks only for the size in bytes, and the second fills a buffer of that size.
    if (RegQueryValueEx(key, name, nullptr, nullptr, nullptr, &size) == ERROR_SUCCESS) {
        value.resize(size / sizeof(char16_t));
        RegQueryValueEx(key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(value.data()), &size);
        // The stored size may include the terminator: "1.0" takes 8 bytes, read as 4 units, and is
        // cut back to 3 so that it compares equal to the literal.
        while (!value.empty() && value.back() == u'\0')
            value.pop_back();
    }
    RegCloseKey(key);
    return value;
}

const std::u16string kLib = u"TypeLib\\{C4C0AD51-2114-40A5-B860-8E2963A1DF19}";

TEST(XbsdkRegistration, WritesTheLibraryAndEveryInterfaceByName) {
    // Only the path of the module is passed in. The identifiers, names and version come from the
    // metadata, and HELPDIR below is the directory part of this path.
    ASSERT_EQ(tessaly::dispatch::registerTypeLibrary(XBSDKLib_library, u"/opt/tessaly/bin/Casperon"), S_OK);
    EXPECT_EQ(defaultValue(kLib + u"\\1.0"), u"casperon 1.0 Type Library");
    EXPECT_EQ(defaultValue(kLib + u"\\1.0\\0\\linux"), u"/opt/tessaly/bin/Casperon");
    EXPECT_EQ(defaultValue(kLib + u"\\1.0\\HELPDIR"), u"/opt/tessaly/bin");
    EXPECT_EQ(defaultValue(kLib + u"\\1.0\\FLAGS"), u"0");
    // The look-alike identifiers are two keys, each with its own name.
    EXPECT_EQ(defaultValue(u"Interface\\{E4FDC5F6-E76A-4C36-8E99-12192A3E1BC0}"), u"IVarnoCasperon");
    EXPECT_EQ(defaultValue(u"Interface\\{E4FDC5F6-E76A-4C36-8E99-12192A3E1AAA}"), u"IVarnoXBSnapshot");
    // The count includes the inherited methods: 7 of IDispatch and 37 of IVarnoXBCopier make 44.
    EXPECT_EQ(defaultValue(u"Interface\\{F94C3D2B-D58F-475C-8184-9264104AA223}\\NumMethods"), u"44");
    EXPECT_EQ(defaultValue(u"Interface\\{37E84D0E-9281-4DEE-9B8B-B2AA825CD4A2}"), u"_IVarnoXBCopierEvents");
    EXPECT_EQ(defaultValue(u"Interface\\{1CB9199C-2054-4B29-A589-4A65C8C7A87C}\\TypeLib"),
              u"{C4C0AD51-2114-40A5-B860-8E2963A1DF19}");
    EXPECT_EQ(defaultValue(u"Interface\\{1CB9199C-2054-4B29-A589-4A65C8C7A87C}\\TypeLib", u"Version"),
              u"1.0");
}

TEST(XbsdkRegistration, UnregistrationRemovesOnlyWhatNamesThisLibrary) {
    // Each test registers for itself, so this one does not depend on the test above having run
    // first.
    ASSERT_EQ(tessaly::dispatch::registerTypeLibrary(XBSDKLib_library, u"/opt/tessaly/bin/Casperon"), S_OK);
    // An interface key that another library has taken over since stays.
    HKEY key = nullptr;
    // RegCreateKey opens a key that already exists, so this reaches the entry that registration
    // has just written for IVarnoXBError.
    ASSERT_EQ(
        RegCreateKey(HKEY_CLASSES_ROOT, u"Interface\\{DCEA948F-C7BB-483C-B223-1301D7DDD1C7}\\TypeLib", &key),
        ERROR_SUCCESS);
    const std::u16string other = u"{00000000-1111-2222-3333-444444444444}";
    // The size is in bytes and includes the terminator: 38 characters and one more, times 2, make
    // 78.
    RegSetValueEx(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(other.c_str()),
                  static_cast<DWORD>((other.size() + 1) * sizeof(char16_t)));
    RegCloseKey(key);

    ASSERT_EQ(tessaly::dispatch::unregisterTypeLibrary(XBSDKLib_library), S_OK);
    EXPECT_FALSE(defaultValue(kLib).has_value());
    EXPECT_FALSE(defaultValue(u"Interface\\{E4FDC5F6-E76A-4C36-8E99-12192A3E1BC0}").has_value());
    // The key survives with its name because its TypeLib value now names another library. The key
    // checked just above still named this one and is gone.
    EXPECT_EQ(defaultValue(u"Interface\\{DCEA948F-C7BB-483C-B223-1301D7DDD1C7}"), u"IVarnoXBError");
    EXPECT_EQ(tessaly::dispatch::unregisterTypeLibrary(XBSDKLib_library), S_OK)
        << "a second time finds nothing";
}

} // namespace
