// What the profile objects read and make of a profile element, apart from the objects themselves.
#pragma once

#include <string_view>

#include "XmlDom.h"
#include "com/combstr.h"
#include "com/comptr.h"

namespace ulvenic {

// The text of the element's attribute; empty when it has none. DOM failures throw ComError.
CComBSTR ProfileAttribute(IXMLDOMNode* profile, const char16_t* name);

// The XML of a copy of the profile's properties element as the document element of a new free-threaded
// document. The copy shows every property as stored, except that the value text of a WRITEONLY property,
// which holds a secret, is blank. Failures throw ComError; the profile stays as it is.
CComBSTR PropertiesAsXml(IXMLDOMNode* profile);

// The XSL sheet that shows a profile: its name as a heading, then one table row of name and value per
// property. The name is written as XML text, so that markup in it shows as text.
CComBSTR ProfileStylesheet(std::u16string_view name);

// Whether the profile lies in the profiles element of a copier ("../../../copier" selects a node).
bool LiesInCopier(IXMLDOMNode* profile);

} // namespace ulvenic
