// Building elements of the application document: plain elements, text elements and property elements with
// their attributes in the order every reader of the document expects. DOM failures throw ComError.
#pragma once

#include <string_view>

#include "XmlDom.h"
#include "com/comptr.h"

namespace casperon {

// The node's owner document; E_FAIL for a node without one.
CComPtr<IXMLDOMDocument> OwnerDocument(IXMLDOMNode* node);
CComPtr<IXMLDOMNode> CreateElement(IXMLDOMDocument* document, std::string_view name);
// The appended element.
CComPtr<IXMLDOMNode> AppendElement(IXMLDOMDocument* document, IXMLDOMNode* parent, std::string_view name);
CComPtr<IXMLDOMNode> AppendTextElement(IXMLDOMDocument* document, IXMLDOMNode* parent, std::string_view name,
                                       std::string_view text);

struct PropertyElement {
    std::string_view name;
    std::string_view type;
    std::string_view access = "READONLY";
    std::string_view notifyOnLoad = "false";
    std::string_view notifyBeforeChange = "false";
    std::string_view notifyAfterChange = "false";
    std::string_view persist = "true";
    std::string_view value;
    std::string_view defaultValue; // no default element when empty
};

// A property element with option "REQUIRED" and status "OK", then its value and default, as the last child
// of properties.
CComPtr<IXMLDOMNode> AppendProperty(IXMLDOMDocument* document, IXMLDOMNode* properties,
                                    const PropertyElement& fields);

// The progid, objectref and fileref (empty) attributes of an OBJECT property's value and default.
void SetObjectReference(IXMLDOMNode* property, std::string_view progId, std::string_view objectRef);

} // namespace casperon
