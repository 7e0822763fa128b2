// Registers what the FTP receive service needs beside the server in a test's data root: the stand-in FTP
// server object (its own /RegServer) and the stand-in properties collection. A test of the real server
// registers the properties collection alone.
#pragma once

#include <gtest/gtest.h>

#include "registry_values.h"
#include "testsupport/process.h"

namespace casperon::testing {

// The service's part beside the server: the properties collection (a stand-in library at propertiesLibrary).
inline void RegisterServiceParts(const char* propertiesLibrary) {
    const char* const properties = "{2BC40CE7-E520-41B0-901F-41FA135FC0AA}";
    const std::string server = std::string("CLSID\\") + properties + "\\InprocServer32";
    SetRegistryString(HKEY_CLASSES_ROOT, "XBSDK.VarnoXBProperties\\CLSID", "", properties);
    SetRegistryString(HKEY_CLASSES_ROOT, server, "", propertiesLibrary);
    SetRegistryString(HKEY_CLASSES_ROOT, server, "ThreadingModel", "Apartment");
}

#ifdef CASPERON_STANDIN_QUARRINE
inline void RegisterStandInService() {
    const auto registered = tessaly::testing::runProcess({CASPERON_STANDIN_QUARRINE, "/RegServer"});
    ASSERT_EQ(registered.exitCode, 0) << registered.err;
    ASSERT_NO_FATAL_FAILURE(RegisterServiceParts(CASPERON_STANDIN_PROPERTIES));
}
#endif

} // namespace casperon::testing
