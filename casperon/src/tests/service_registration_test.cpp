// The classes of the services collection and of the FTP receive service in Casperon's registration run.
#include <gtest/gtest.h>

#include "framework/registry_string.h"
#include "registry_values.h"
#include "testsupport/process.h"

namespace casperon {
namespace {

TEST(ServiceRegistration, RegServerWritesTheServicesAndTheServiceAsClassesOfTheServer) {
    testing::ClearRegistryKeys();
    const auto registered = tessaly::testing::runProcess({CASPERON_EXECUTABLE, "/RegServer"});
    ASSERT_EQ(registered.exitCode, 0) << registered.err;
    for (const auto& [progId, clsid] :
         {std::pair{"XBSDK.VarnoXBServices", "{22292649-260A-4981-A585-6EC0EE5DE204}"},
          std::pair{"XBSDK.VarnoXBService", "{B35E79E5-0BD6-4C75-AA64-309CFFB59070}"}}) {
        const std::string key = std::string("CLSID\\") + clsid;
        EXPECT_EQ(QVR::ReadRegistryString(HKEY_CLASSES_ROOT, key + "\\LocalServer32", ""),
                  CASPERON_EXECUTABLE);
        EXPECT_EQ(QVR::ReadRegistryString(HKEY_CLASSES_ROOT, key, "AppID"),
                  "{8AB84E21-6E63-4095-98D0-2BBB803107E8}");
        EXPECT_EQ(QVR::ReadRegistryString(HKEY_CLASSES_ROOT, std::string(progId) + "\\CurVer", ""),
                  std::string(progId) + ".1");
        EXPECT_EQ(QVR::ReadRegistryString(HKEY_CLASSES_ROOT, std::string(progId) + ".1\\CLSID", ""), clsid);
    }
    const auto removed = tessaly::testing::runProcess({CASPERON_EXECUTABLE, "/UnregServer"});
    ASSERT_EQ(removed.exitCode, 0) << removed.err;
    EXPECT_FALSE(QVR::ReadRegistryString(HKEY_CLASSES_ROOT, "XBSDK.VarnoXBService\\CurVer", ""));
}

} // namespace
} // namespace casperon
