// The XML HTTP request class and how to create its objects without the class database.
#pragma once

#include "XmlHttp.h"
#include "com/guid.h"

// "Msxml2.XMLHTTP.3.0", also reached through "Msxml2.XMLHTTP".
inline constexpr CLSID CLSID_XMLHTTP30{
    0xF5078F35, 0xC551, 0x11D3, {0x89, 0xB9, 0x00, 0x00, 0xF8, 0x1F, 0xE2, 0x21}};

namespace tessaly::xml {

// A new request object, answering iid.
[[gnu::visibility("default")]] HRESULT createXmlHttpRequest(REFIID iid, void** out);

} // namespace tessaly::xml
