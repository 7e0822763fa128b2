// The classes of the services collection, the FTP receive service, its accounts and filters and the adapters
// in Casperon's registration run.
#include <gtest/gtest.h>

#include "framework/registry_string.h"
#include "registry_values.h"
#include "testsupport/process.h"

namespace casperon {
namespace {

// Runs the real executable as a child process and then reads the registry from this one, so the
// values must have reached the shared store by the time the child exits. Clearing the keys first
// makes sure that what is read comes from this run.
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
        // Both classes carry the same AppID, which ties them to one server; the account, filter
        // and adapter classes below use it too.
        EXPECT_EQ(QVR::ReadRegistryString(HKEY_CLASSES_ROOT, key, "AppID"),
                  "{8AB84E21-6E63-4095-98D0-2BBB803107E8}");
        // The lookup goes in two steps: the plain ProgID names its current version, and the
        // versioned key holds the CLSID. XBSDK.VarnoXBService leads to XBSDK.VarnoXBService.1 and
        // from there to the GUID that starts with B35E79E5.
        EXPECT_EQ(QVR::ReadRegistryString(HKEY_CLASSES_ROOT, std::string(progId) + "\\CurVer", ""),
                  std::string(progId) + ".1");
        EXPECT_EQ(QVR::ReadRegistryString(HKEY_CLASSES_ROOT, std::string(progId) + ".1\\CLSID", ""), clsid);
    }
    const auto removed = tessaly::testing::runProcess({CASPERON_EXECUTABLE, "/UnregServer"});
    ASSERT_EQ(removed.exitCode, 0) << removed.err;
    EXPECT_FALSE(QVR::ReadRegistryString(HKEY_CLASSES_ROOT, "XBSDK.VarnoXBService\\CurVer", ""));
}

// Checks the links in both directions: from the CLSID to both forms of the ProgID, and from the
// ProgID through its version back to the CLSID.
TEST(ServiceRegistration, RegServerWritesTheAccountFilterAndAdapterClasses) {
    testing::ClearRegistryKeys();
    const auto registered = tessaly::testing::runProcess({CASPERON_EXECUTABLE, "/RegServer"});
    ASSERT_EQ(registered.exitCode, 0) << registered.err;
    struct Class {
        const char* progId;
        const char* clsid;
        const char* description;
    };
    // The ProgID prefix is not the same for all: the extension filter has casperon where the
    // others have XBSDK, so it is written out in full for each class.
    const Class classes[] = {
        {"XBSDK.VarnoXBFTPAccount", "{8D2DAAE9-32FA-490C-A99C-59C9BC6CF6A0}", "VarnoXBFTPAccount Class"},
        {"XBSDK.VarnoXBFTPAccounts", "{789AA2F3-7297-4450-997F-7BAAD5934D1D}", "VarnoXBFTPAccounts Class"},
        {"XBSDK.VarnoXBAdapters", "{D134CEF9-AAAB-40A5-BA10-CCA2AFCFCB07}", "VarnoXBAdapters Class"},
        {"XBSDK.VarnoXBAdapter", "{2CC0EA3F-96B3-4ECD-AF37-6421F2D7272B}", "VarnoXBAdapter Class"},
        {"XBSDK.VarnoXBFTPIPFilter", "{66B78D36-AAC4-480B-94A2-F99C2A05100E}", "VarnoXBFTPIPFilter Class"},
        {"casperon.VarnoXBFTPExtFilter", "{6C198283-23EB-4C31-8245-6839F5F3E459}",
         "VarnoXBFTPExtFilter Class"},
    };
    for (const Class& c : classes) {
        const std::string key = std::string("CLSID\\") + c.clsid;
        const std::string versioned = std::string(c.progId) + ".1";
        EXPECT_EQ(QVR::ReadRegistryString(HKEY_CLASSES_ROOT, key, ""), c.description);
        EXPECT_EQ(QVR::ReadRegistryString(HKEY_CLASSES_ROOT, key + "\\LocalServer32", ""),
                  CASPERON_EXECUTABLE);
        EXPECT_EQ(QVR::ReadRegistryString(HKEY_CLASSES_ROOT, key + "\\ProgID", ""), versioned);
        EXPECT_EQ(QVR::ReadRegistryString(HKEY_CLASSES_ROOT, key + "\\VersionIndependentProgID", ""),
                  c.progId);
        // One type library serves all six classes, so the GUID is a constant here and not a column
        // of the table.
        EXPECT_EQ(QVR::ReadRegistryString(HKEY_CLASSES_ROOT, key + "\\TypeLib", ""),
                  "{C4C0AD51-2114-40A5-B860-8E2963A1DF19}");
        // Only the presence of this key counts, whatever text it holds.
        EXPECT_TRUE(QVR::ReadRegistryString(HKEY_CLASSES_ROOT, key + "\\Programmable", "")) << c.progId;
        EXPECT_EQ(QVR::ReadRegistryString(HKEY_CLASSES_ROOT, key, "AppID"),
                  "{8AB84E21-6E63-4095-98D0-2BBB803107E8}");
        EXPECT_EQ(QVR::ReadRegistryString(HKEY_CLASSES_ROOT, std::string(c.progId) + "\\CurVer", ""),
                  versioned);
        EXPECT_EQ(QVR::ReadRegistryString(HKEY_CLASSES_ROOT, versioned + "\\CLSID", ""), c.clsid);
    }
    // One run removes everything, so it comes after the loop; inside it, the classes still to be
    // checked would be gone.
    const auto removed = tessaly::testing::runProcess({CASPERON_EXECUTABLE, "/UnregServer"});
    ASSERT_EQ(removed.exitCode, 0) << removed.err;
    for (const Class& c : classes)
        EXPECT_FALSE(QVR::ReadRegistryString(HKEY_CLASSES_ROOT, std::string(c.progId) + "\\CurVer", ""));
}

} // namespace
} // namespace casperon
