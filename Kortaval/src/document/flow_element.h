// What the collection and the handler read and write on flow elements: required attributes and children,
// the decimal texts of counts, and the XPath steps that select a flow or a setting by a name from outside.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "XmlDom.h"
#include "com/combstr.h"
#include "com/comptr.h"
#include "com/guid.h"

namespace kortaval {

// The attribute's text; ComError(TLB_QVR_E_XML_ERR) when the element lacks it.
CComBSTR RequiredAttribute(IXMLDOMElement* element, std::u16string_view name);
// Whether the element has the attribute; its text in *text when it has.
bool FindAttribute(IXMLDOMElement* element, std::u16string_view name, CComBSTR* text);
// Gives an attribute the element already has a new text; ComError(TLB_QVR_E_XML_ERR) when it lacks it.
void SetExistingAttribute(IXMLDOMElement* element, std::u16string_view name, std::u16string_view value);
// Creates or replaces the attribute; DOM failures throw ComError(TLB_QVR_E_XML_ERR).
void SetAttribute(IXMLDOMElement* element, std::u16string_view name, std::u16string_view value);

// The child nodes of a node in document order, taken once.
std::vector<CComPtr<IXMLDOMNode>> ChildNodes(IXMLDOMNode* parent);
// The child elements of one name, in document order.
std::vector<CComPtr<IXMLDOMElement>> ChildElements(IXMLDOMNode* parent, std::u16string_view name);
// The first child element of that name, null when there is none.
CComPtr<IXMLDOMElement> FindChildElement(IXMLDOMNode* parent, std::u16string_view name);
// The same; ComError(TLB_QVR_E_XML_ERR) when there is none.
CComPtr<IXMLDOMElement> RequiredChildElement(IXMLDOMNode* parent, std::u16string_view name);
// A new element of the node's document, not yet in it.
CComPtr<IXMLDOMElement> CreateElement(IXMLDOMNode* node, std::u16string_view name);
void AppendChild(IXMLDOMNode* parent, IXMLDOMNode* child);
void RemoveChild(IXMLDOMNode* parent, IXMLDOMNode* child);
// The node's text; DOM failures throw ComError.
CComBSTR TextOf(IXMLDOMNode* node);

// The leading decimal number of a text as atol reads it (white space and a sign allowed, trailing
// characters ignored, no digits give 0), held to the range of a 32-bit number.
LONG LeadingDecimal(std::u16string_view text);
std::u16string Decimal(long long value);

// "[@<attribute>=<literal>]": the text compared as an XPath literal, whatever it holds.
std::u16string AttributeEquals(std::u16string_view attribute, std::u16string_view text);

// The class a flow element or New names: a CLSID in braces, else a registered ProgID; false for neither.
bool ClassOfFlow(const CComBSTR& text, CLSID* clsid);

// The nodes that an XPath selects from a node, in document order.
CComPtr<IXMLDOMNodeList> SelectNodes(IXMLDOMNode* from, std::u16string_view xpath);
// The first node that an XPath selects from a node as an element, null when it selects none.
CComPtr<IXMLDOMElement> SelectElement(IXMLDOMNode* from, std::u16string_view xpath);
// The element at a position of a node list, null for a node of another kind.
CComPtr<IXMLDOMElement> ElementAt(IXMLDOMNodeList* nodes, LONG index);
LONG LengthOf(IXMLDOMNodeList* nodes);

} // namespace kortaval
