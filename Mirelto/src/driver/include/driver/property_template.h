// The drivers' readers of property elements: a property element read into a typed value with its options,
// status, default and type; the object an OBJECT value names; a profile property's text through a LINKED
// reference; a named property's text and access.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "XBSDKLib.h"
#include "XmlDom.h"
#include "com/comptr.h"
#include "com/comvariant.h"

namespace QVR {

// The keyword tables of option, persist and access (no match 0) and of status (no match NOTSUPPORTED).
LONG ParseOptionKeyword(std::string_view text);
QvrPropStatus ParseStatusKeyword(std::string_view text);

// What an OBJECT value is made for: its parent, and the document node the object is bound on.
struct LinkedObjectOwner {
    IUnknown* parent = nullptr;
    CComPtr<IXMLDOMNode> context;
};

// The value of the property element by its type, and the outs that are given. STRING: the text, its stored
// form undone; DECIMAL and INTEGER the leading number; BOOLEAN -1 or 0 (VT_I2) for "true", "TRUE", "True",
// "1" and "false", "FALSE", "False", "0", else empty (the default a VT_BOOL, false also for an empty text);
// CHAR ReadCharValue; OBJECT the object CreateLinkedObject makes (a null object when that fails or the text
// is empty); DATE, TIME, DATETIME, IP and HEXBINARY empty. No type attribute: empty, and nothing else is
// read. Reports nothing; DOM failures throw ComError.
CComVariant ParsePropertyTemplate(IXMLDOMNode* property, LONG* options, QvrPropStatus* status,
                                  VARIANT* defaultValue, QvrPropType* type, const LinkedObjectOwner& owner);

// The first character of the text (a pair of surrogates kept whole) as a string.
CComVariant ReadCharValue(std::u16string_view text);

// The object of a value or default element: the class of its progid through that class's
// IVarnoXBClassFactory, bound on the owner's context at its objectref with "%id%" replaced by the element's
// text, with the owner's parent. Null when any step fails, and for an id that holds a quote.
CComPtr<IDispatch> CreateLinkedObject(const LinkedObjectOwner& owner, IXMLDOMNode* valueElement);

// The stored text of the profile's property of that name; for a LINKED property that of the property it
// refers to in the profile's document. Empty when any of them is missing.
std::string GetPropertyValue(IXMLDOMNode* profile, std::string_view name);

// The stored text of the parent's property of that name, empty when there is none; access, when given,
// becomes 0, 1 or 2 for "READONLY", "READWRITE" or "WRITEONLY" (also in lower case) and stays as it was for
// any other text.
std::string ReadNamedProperty(IXMLDOMNode* parent, std::string_view name, LONG* access = nullptr);

} // namespace QVR
