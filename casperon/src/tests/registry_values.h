// Registry values a test's own data root needs.
#pragma once

#include <string_view>

#include <gtest/gtest.h>

#include "com/combstr.h"
#include "framework/registry_string.h"

namespace casperon::testing {

inline void SetRegistryString(HKEY root, std::string_view key, std::string_view name,
                              std::string_view value) {
    HKEY opened = nullptr;
    ASSERT_EQ(RegCreateKey(root, CComBSTR(key), &opened), ERROR_SUCCESS) << key;
    RegCloseKey(opened);
    ASSERT_TRUE(QVR::WriteRegistryString(root, key, name, value)) << key;
}

// Removes what earlier tests of the process wrote.
inline void ClearRegistryKeys() {
    RegDeleteTree(HKEY_LOCAL_MACHINE, CComBSTR(std::string_view("SOFTWARE\\Varnolabs")));
    RegDeleteTree(HKEY_CLASSES_ROOT,
                  CComBSTR(std::string_view("CLSID\\{D134CEF9-AAAB-40A5-BA10-CCA2AFCFCB07}")));
}

// The ProgID of the adapters collection, as the class registration writes it.
inline void RegisterAdaptersProgId() {
    SetRegistryString(HKEY_CLASSES_ROOT, "CLSID\\{D134CEF9-AAAB-40A5-BA10-CCA2AFCFCB07}\\ProgID", "",
                      "XBSDK.VarnoXBAdapters.1");
}

} // namespace casperon::testing
