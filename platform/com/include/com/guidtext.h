// GUIDs as text in registry form ("{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", upper case), and new GUIDs.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "com/guid.h"
#include "com/hresult.h"
#include "com/types.h"

// Writes the 38 characters and a NUL; answers the characters written with the NUL, 0 when max is too small.
int StringFromGUID2(REFGUID guid, LPOLESTR text, int max);
// The text in memory of CoTaskMemAlloc.
HRESULT StringFromCLSID(REFCLSID clsid, LPOLESTR* text);
HRESULT StringFromIID(REFIID iid, LPOLESTR* text);
// Registry form only (braces required; a ProgID is not looked up); malformed text leaves GUID_NULL and
// answers CO_E_CLASSSTRING / CO_E_IIDSTRING.
HRESULT CLSIDFromString(LPCOLESTR text, CLSID* clsid);
HRESULT IIDFromString(LPCOLESTR text, IID* iid);
// From the random source of the kernel (version 4 GUIDs).
HRESULT CoCreateGuid(GUID* guid);

namespace tessaly::com {

std::string formatGuid(REFGUID guid);
std::u16string formatGuid16(REFGUID guid);
// Registry form with braces; nothing for anything else.
std::optional<GUID> parseGuid(std::string_view text);
std::optional<GUID> parseGuid(std::u16string_view text);

} // namespace tessaly::com
