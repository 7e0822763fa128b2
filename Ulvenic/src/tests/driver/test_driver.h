// A copier driver of the tests: a library that carries a driver's two profile templates as resources named by
// its class identifier ("-EMBED" and "-LINK") and answers IVarnoXBCopierInternal::GetResourceUrl as drivers
// do.
#pragma once

#include "XBSDKLib.h"
#include "com/combstr.h"

namespace ulvenic::testing {

inline constexpr CLSID CLSID_TestDriver{
    0x2D4B7E10, 0x9A63, 0x4F0C, {0x8E, 0x51, 0x17, 0xC2, 0x6B, 0x93, 0xA4, 0x0F}};

// "res://" + this library's file + "/" + type + "/" + the quoted class identifier followed by name: the URL
// of the library's resource of that name, as a driver's GetResourceUrl gives it.
__attribute__((visibility("default"))) CComBSTR DriverResourceUrl(BSTR name, BSTR type);

// A new driver object of the library.
__attribute__((visibility("default"))) HRESULT CreateTestDriver(IVarnoXBCopierInternal** driver);

} // namespace ulvenic::testing
