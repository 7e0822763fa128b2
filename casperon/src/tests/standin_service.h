// Registers what the FTP receive service needs beside the server in a test's data root: the stand-in FTP
// server object (its own /RegServer), the stand-in properties collection, and the ProgIDs of the account,
// filter and adapter classes that the service's subtree names. A test of the real server registers the
// service's parts alone.
#pragma once

#include <gtest/gtest.h>

#include "registry_values.h"
#include "testsupport/process.h"

namespace casperon::testing {

// The service's parts: the properties collection (a stand-in library at propertiesLibrary) and the ProgIDs.
inline void RegisterServiceParts(const char* propertiesLibrary) {
    const char* const properties = "{2BC40CE7-E520-41B0-901F-41FA135FC0AA}";
    const std::string server = std::string("CLSID\\") + properties + "\\InprocServer32";
    SetRegistryString(HKEY_CLASSES_ROOT, "XBSDK.VarnoXBProperties\\CLSID", "", properties);
    SetRegistryString(HKEY_CLASSES_ROOT, server, "", propertiesLibrary);
    SetRegistryString(HKEY_CLASSES_ROOT, server, "ThreadingModel", "Apartment");
    for (const auto& [clsid, progId] :
         {std::pair{"{789AA2F3-7297-4450-997F-7BAAD5934D1D}", "XBSDK.VarnoXBFTPAccounts.1"},
          std::pair{"{66B78D36-AAC4-480B-94A2-F99C2A05100E}", "XBSDK.VarnoXBFTPIPFilter.1"},
          std::pair{"{6C198283-23EB-4C31-8245-6839F5F3E459}", "casperon.VarnoXBFTPExtFilter.1"}})
        SetRegistryString(HKEY_CLASSES_ROOT, std::string("CLSID\\") + clsid + "\\ProgID", "", progId);
    RegisterAdaptersProgId();
}

#ifdef CASPERON_STANDIN_QUARRINE
inline void RegisterStandInService() {
    const auto registered = tessaly::testing::runProcess({CASPERON_STANDIN_QUARRINE, "/RegServer"});
    ASSERT_EQ(registered.exitCode, 0) << registered.err;
    ASSERT_NO_FATAL_FAILURE(RegisterServiceParts(CASPERON_STANDIN_PROPERTIES));
}
#endif

} // namespace casperon::testing
