// The DOM helpers of the drivers and the request generator: one attribute read or written, a node's owner
// document, and one named property element made or updated.
#pragma once

#include <string>
#include <string_view>

#include "XBSDKLib.h"
#include "XmlDom.h"
#include "com/combstr.h"
#include "com/comptr.h"
#include "com/variant.h"

namespace QVR {

// The attribute's text; empty when the node is null or has no such attribute (or an empty one).
CComBSTR GetXmlAttribute(IXMLDOMNode* node, std::string_view name);
// The same as ANSI code page text.
std::string GetXmlAttributeString(IXMLDOMNode* node, std::string_view name);

// Adds the attribute or replaces its value; a document node is left alone. DOM failures throw ComError.
void SetXmlAttribute(IXMLDOMNode* node, std::string_view name, std::u16string_view value);
void SetXmlAttributeA(IXMLDOMNode* node, std::string_view name, std::string_view value);

// The node's owner document, null for a document node; a null node throws ComError(E_POINTER).
CComPtr<IXMLDOMDocument> GetOwnerDocument(IXMLDOMNode* node);

// Creates the property element of that name below properties, or updates the one there (its other
// attributes and children stay): the value, options and status through the store's WritePropertyElement
// (status always, options when not 0, persist, the type inferred when the element has none), then name and
// access: "READONLY", "READWRITE" or "WRITEONLY" for 0, 1 and 2. True; a null node throws
// ComError(E_POINTER), another access index ComError(E_INVALIDARG), DOM failures ComError.
bool ParsePropertyElement(IXMLDOMNode* properties, const VARIANT& value, std::string_view name, LONG options,
                          LONG status, LONG access, bool persist);

// The type of a type keyword ("STRING" to "OBJECT", exactly); qvrPropType_String for any other text.
QvrPropType ParsePropertyType(std::string_view keyword);

} // namespace QVR
