// The SOAP profile service's replies as CCprSOAP reads them: the id an add reply gives the new profile, and
// the id a get_profile listing holds for it. Elements are matched by local name, in any namespace.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "com/combstr.h"
#include "com/comptr.h"
#include "xml/dom.h"

namespace mirelto {

// The text as a document; null when it does not parse.
CComPtr<IXMLDOMDocument> ParsedDocument(const CComBSTR& text);

// The text of the element's first child of that local name, empty without one.
std::u16string ChildText(IXMLDOMNode* element, const char16_t* localName);

// The id element of an add reply's body, empty without one or when the reply does not parse.
std::string NewProfileId(const CComBSTR& reply);

// The first id a get_profile reply lists under the display name that is not among held (the ids the
// copier's other profiles hold); empty when none or when the reply does not parse.
std::string ListedProfileId(const CComBSTR& reply, std::u16string_view name,
                            const std::vector<std::u16string>& held);

} // namespace mirelto
