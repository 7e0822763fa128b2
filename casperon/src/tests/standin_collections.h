// Registers the stand-in collections library as XBSDK.VarnoXBCopiers and XBSDK.VarnoXBFlows (and, for tests
// that ask, as XBSDK.VarnoXBLocalProfiles, and for tests that run without the server's own class objects, as
// the refusing XBSDK.VarnoXBServices) in the test's data root.
#pragma once

#include "registry_values.h"

namespace casperon::testing {

inline void RegisterStandIn(const char* progId, const char* clsid) {
    const std::string server = std::string("CLSID\\") + clsid + "\\InprocServer32";
    SetRegistryString(HKEY_CLASSES_ROOT, std::string(progId) + "\\CLSID", "", clsid);
    SetRegistryString(HKEY_CLASSES_ROOT, server, "", CASPERON_STANDIN_COLLECTIONS);
    SetRegistryString(HKEY_CLASSES_ROOT, server, "ThreadingModel", "Apartment");
}

inline void RegisterStandInCollections() {
    RegisterStandIn("XBSDK.VarnoXBCopiers", "{1C8DFEBF-6CC2-4FE0-8171-C15FCCA77CA8}");
    RegisterStandIn("XBSDK.VarnoXBFlows", "{C3016365-ABFE-445B-9204-9C77099291E6}");
}

// The PC's profiles, for the tests whose profiles collection is the stand-in's.
inline void RegisterStandInLocalProfiles() {
    RegisterStandIn("XBSDK.VarnoXBLocalProfiles", "{141938A8-689E-4CE4-ACC7-6662302B6D9D}");
}

inline void RegisterRefusingStandInServices() {
    RegisterStandIn("XBSDK.VarnoXBServices", "{22292649-260A-4981-A585-6EC0EE5DE204}");
}

} // namespace casperon::testing
