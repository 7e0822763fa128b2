// Casperon's own registration run in a process of its own, as the installer runs it.
#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

#include "com/combstr.h"
#include "document/application_document.h"
#include "framework/registry_string.h"
#include "registry_values.h"
#include "testsupport/process.h"

namespace casperon {
namespace {

// Runs the casperon executable with its registration switches, then reads the registry from the
// test's process to see what each run left. The helpers report a missing key or value as an empty
// optional or false, so the same calls check that entries exist and, later, that they are gone.
// The test is one sequence of registering, registering again and unregistering, and each stage
// builds on the state left by the one before.
constexpr const char* kClassKey = "CLSID\\{3D86E3EF-59B5-4E9D-9223-F4F3DE3BCC9C}";
constexpr const char* kLibrary = "{C4C0AD51-2114-40A5-B860-8E2963A1DF19}";
constexpr const char* kAppIdKey = "AppID\\{8AB84E21-6E63-4095-98D0-2BBB803107E8}";
constexpr const char* kInterfaceKey = "Interface\\{E4FDC5F6-E76A-4C36-8E99-12192A3E1BC0}";

std::optional<std::string> Read(HKEY root, const std::string& key, const char* name) {
    return QVR::ReadRegistryString(root, key, name);
}

// Gives a number only for a value stored as REG_DWORD; a missing key, a missing value or another
// type gives nullopt, so a comparison with a number fails instead of reading a default 0.
std::optional<DWORD> ReadNumber(const std::string& key, const char16_t* name) {
    HKEY opened = nullptr;
    if (RegOpenKeyEx(HKEY_CLASSES_ROOT, CComBSTR(key), 0, KEY_READ, &opened) != ERROR_SUCCESS)
        return std::nullopt;
    // On entry size tells the query how many bytes value can hold, so longer data comes back as an
    // error status.
    DWORD type = 0, value = 0, size = sizeof value;
    const LSTATUS status =
        RegQueryValueEx(opened, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
    // Closed before the status is looked at, so both returns below leave no open key.
    RegCloseKey(opened);
    if (status != ERROR_SUCCESS || type != REG_DWORD)
        return std::nullopt;
    return value;
}

bool KeyExists(const std::string& key) {
    HKEY opened = nullptr;
    if (RegOpenKeyEx(HKEY_CLASSES_ROOT, CComBSTR(key), 0, KEY_READ, &opened) != ERROR_SUCCESS)
        return false;
    RegCloseKey(opened);
    return true;
}

// The whole line is passed as one argument, even when it holds two switches. A failed ASSERT
// leaves only this helper; the calling test goes on.
void RunCasperon(const char* line) {
    const auto result = tessaly::testing::runProcess({CASPERON_EXECUTABLE, line});
    ASSERT_EQ(result.exitCode, 0) << line << result.err;
}

TEST(Registration, RegServerWritesTheClassTheAppIdAndTheHostValues) {
    testing::ClearRegistryKeys();
    RunCasperon("-regserver");
    EXPECT_EQ(Read(HKEY_CLASSES_ROOT, std::string(kClassKey) + "\\LocalServer32", ""), CASPERON_EXECUTABLE);
    EXPECT_EQ(Read(HKEY_CLASSES_ROOT, "XBSDK.VarnoCasperon\\CurVer", ""), "XBSDK.VarnoCasperon.1");
    EXPECT_EQ(Read(HKEY_CLASSES_ROOT, kAppIdKey, ""), "casperon");
    EXPECT_EQ(Read(HKEY_CLASSES_ROOT, kAppIdKey, "RunAs"), "Interactive User");
    EXPECT_EQ(ReadNumber(kAppIdKey, u"AuthenticationLevel"), 1u);
    EXPECT_EQ(Read(HKEY_CLASSES_ROOT, "AppID\\casperon.EXE", "AppID"),
              "{8AB84E21-6E63-4095-98D0-2BBB803107E8}");
    // The type library with its interfaces, and the class naming it.
    EXPECT_EQ(Read(HKEY_CLASSES_ROOT, std::string("TypeLib\\") + kLibrary + "\\1.0", ""),
              "casperon 1.0 Type Library");
    EXPECT_EQ(Read(HKEY_CLASSES_ROOT, std::string("TypeLib\\") + kLibrary + "\\1.0\\0\\linux", ""),
              CASPERON_EXECUTABLE);
    EXPECT_EQ(Read(HKEY_CLASSES_ROOT, kInterfaceKey, ""), "IVarnoCasperon");
    EXPECT_EQ(Read(HKEY_CLASSES_ROOT, std::string(kInterfaceKey) + "\\TypeLib", ""), kLibrary);
    EXPECT_EQ(Read(HKEY_CLASSES_ROOT, std::string(kClassKey) + "\\TypeLib", ""), kLibrary);
    EXPECT_EQ(Read(HKEY_CLASSES_ROOT, kClassKey, "AppID"), "{8AB84E21-6E63-4095-98D0-2BBB803107E8}");
    EXPECT_TRUE(KeyExists(std::string(kClassKey) + "\\Programmable"));
    const auto hostId = Read(HKEY_LOCAL_MACHINE, std::string(kSdkKey), "HostID");
    // Stops the test here, since the next line dereferences the optional.
    ASSERT_TRUE(hostId);
    EXPECT_EQ(hostId->size(), 12u);
    EXPECT_EQ(Read(HKEY_LOCAL_MACHINE, std::string(kSdkKey), "DisplayCodePageDlg"), "TRUE");
    const char* data = std::getenv("XDG_DATA_HOME");
    ASSERT_NE(data, nullptr);
    bool serviceFile = false;
    // The class identifier is sought in lower case without braces or hyphens: {3D86E3EF-59B5-...}
    // becomes 3d86e3ef59b5... Anything may stand before or after it in the file name.
    for (const auto& entry :
         std::filesystem::directory_iterator(std::filesystem::path(data) / "dbus-1/services"))
        serviceFile = serviceFile || entry.path().filename().string().find(
                                         "3d86e3ef59b54e9d9223f4f3de3bcc9c") != std::string::npos;
    EXPECT_TRUE(serviceFile);

    // Registered again, the host identifier stays; the pair of switches unregisters.
    RunCasperon("/RegServer");
    EXPECT_EQ(Read(HKEY_LOCAL_MACHINE, std::string(kSdkKey), "HostID"), hostId);
    RunCasperon("/RegServer /UnregServer");
    EXPECT_FALSE(Read(HKEY_CLASSES_ROOT, std::string(kClassKey) + "\\LocalServer32", ""));
    // Asks for the keys themselves, because a missing value would not show that its key is gone.
    for (const std::string& gone :
         {std::string(kClassKey), std::string("TypeLib\\") + kLibrary, std::string(kInterfaceKey),
          std::string(kAppIdKey), std::string("AppID\\casperon.EXE")})
        EXPECT_FALSE(KeyExists(gone)) << gone;
    EXPECT_FALSE(Read(HKEY_LOCAL_MACHINE, std::string(kSdkKey), "DisplayCodePageDlg"));
    // Unregistering takes DisplayCodePageDlg away but keeps the identifier from the first run.
    EXPECT_EQ(Read(HKEY_LOCAL_MACHINE, std::string(kSdkKey), "HostID"), hostId);
}

} // namespace
} // namespace casperon
