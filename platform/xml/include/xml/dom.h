// The DOM document classes and how to create their objects without the class database.
#pragma once

#include "XmlDom.h"
#include "com/guid.h"

// "Msxml2.FreeThreadedDOMDocument.3.0": a document meant to be shared between threads.
inline constexpr CLSID CLSID_FreeThreadedDOMDocument30{
    0xF5078F36, 0xC551, 0x11D3, {0x89, 0xB9, 0x00, 0x00, 0xF8, 0x1F, 0xE2, 0x21}};
// "Microsoft.XMLDOM": the plain document.
inline constexpr CLSID CLSID_DOMDocument{
    0x2933BF90, 0x7B36, 0x11D2, {0xB2, 0x0E, 0x00, 0xC0, 0x4F, 0x98, 0x3E, 0x60}};
// The version-independent plain document, "Msxml2.DOMDocument".
inline constexpr CLSID CLSID_DOMDocumentVersionIndependent{
    0xF6D90F11, 0x9C73, 0x11D3, {0xB3, 0x2E, 0x00, 0xC0, 0x4F, 0x99, 0x0B, 0xB4}};

namespace tessaly::xml {

// A new, empty document of one of the classes above, answering iid.
[[gnu::visibility("default")]] HRESULT createDomDocument(REFCLSID clsid, REFIID iid, void** out);

} // namespace tessaly::xml
