// Casperon's own registration run in a process of its own, as the installer runs it.
#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

#include "document/application_document.h"
#include "framework/registry_string.h"
#include "registry_values.h"
#include "testsupport/process.h"

namespace casperon {
namespace {

constexpr const char* kClassKey = "CLSID\\{3D86E3EF-59B5-4E9D-9223-F4F3DE3BCC9C}";

std::optional<std::string> Read(HKEY root, const std::string& key, const char* name) {
    return QVR::ReadRegistryString(root, key, name);
}

void RunCasperon(const char* line) {
    const auto result = tessaly::testing::runProcess({CASPERON_EXECUTABLE, line});
    ASSERT_EQ(result.exitCode, 0) << line << result.err;
}

TEST(Registration, RegServerWritesTheClassTheAppIdAndTheHostValues) {
    testing::ClearRegistryKeys();
    RunCasperon("-regserver");
    EXPECT_EQ(Read(HKEY_CLASSES_ROOT, std::string(kClassKey) + "\\LocalServer32", ""), CASPERON_EXECUTABLE);
    EXPECT_EQ(Read(HKEY_CLASSES_ROOT, "XBSDK.VarnoCasperon\\CurVer", ""), "XBSDK.VarnoCasperon.1");
    EXPECT_EQ(Read(HKEY_CLASSES_ROOT, "AppID\\{8AB84E21-6E63-4095-98D0-2BBB803107E8}", ""), "casperon");
    const auto hostId = Read(HKEY_LOCAL_MACHINE, std::string(kSdkKey), "HostID");
    ASSERT_TRUE(hostId);
    EXPECT_EQ(hostId->size(), 12u);
    EXPECT_EQ(Read(HKEY_LOCAL_MACHINE, std::string(kSdkKey), "DisplayCodePageDlg"), "TRUE");
    const char* data = std::getenv("XDG_DATA_HOME");
    ASSERT_NE(data, nullptr);
    bool serviceFile = false;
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
    EXPECT_FALSE(Read(HKEY_LOCAL_MACHINE, std::string(kSdkKey), "DisplayCodePageDlg"));
    EXPECT_EQ(Read(HKEY_LOCAL_MACHINE, std::string(kSdkKey), "HostID"), hostId);
}

} // namespace
} // namespace casperon
