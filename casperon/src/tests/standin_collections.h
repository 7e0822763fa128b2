// Registers the stand-in collections library as XBSDK.VarnoXBCopiers and XBSDK.VarnoXBFlows in the test's
// data root.
#pragma once

#include "registry_values.h"

namespace casperon::testing {

inline void RegisterStandInCollections() {
    for (const auto& [progId, clsid] :
         {std::pair{"XBSDK.VarnoXBCopiers", "{1C8DFEBF-6CC2-4FE0-8171-C15FCCA77CA8}"},
          std::pair{"XBSDK.VarnoXBFlows", "{C3016365-ABFE-445B-9204-9C77099291E6}"}}) {
        const std::string server = std::string("CLSID\\") + clsid + "\\InprocServer32";
        SetRegistryString(HKEY_CLASSES_ROOT, std::string(progId) + "\\CLSID", "", clsid);
        SetRegistryString(HKEY_CLASSES_ROOT, server, "", CASPERON_STANDIN_COLLECTIONS);
        SetRegistryString(HKEY_CLASSES_ROOT, server, "ThreadingModel", "Apartment");
    }
}

} // namespace casperon::testing
