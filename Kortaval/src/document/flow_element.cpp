/*
 * Wraps DOM calls so that callers get plain values, null or an exception instead of result codes
 * to check one by one. Attribute reads rest on FindAttribute and child lookups on ChildNodes, and
 * the Required variants add a throw when nothing is found. A failed attribute write becomes
 * TLB_QVR_E_XML_ERR, while calls such as get_firstChild and appendChild hand their result to
 * throwIfFailed. The functions keep no state between calls.
 */
#include "document/flow_element.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <limits>
#include <memory>

#include "XBSDKLib.h"
#include "com/comerror.h"
#include "com/comvariant.h"
#include "com/guidtext.h"
#include "com/runtime.h"
#include "xml/xpath_literal.h"

namespace kortaval {
namespace {

using tessaly::com::ComError;
using tessaly::com::throwIfFailed;

// DOM failures on the flow element count as a failed XML step.
void CheckXml(HRESULT hr) {
    if (FAILED(hr))
        throw ComError(TLB_QVR_E_XML_ERR, "XML step failed");
}

} // namespace

bool FindAttribute(IXMLDOMElement* element, std::u16string_view name, CComBSTR* text) {
    CComVariant value;
    const HRESULT hr = element->getAttribute(CComBSTR(name), &value);
    throwIfFailed(hr);
    // A missing attribute is answered with S_FALSE, which is a success code and passes
    // throwIfFailed, so it has to be sorted out here.
    if (hr != S_OK || value.vt != VT_BSTR)
        return false;
    // text may be null when only the presence matters, as in SetExistingAttribute. Copying by
    // SysStringLen keeps the full length even if the text holds a null character.
    if (text)
        *text = CComBSTR(static_cast<int>(SysStringLen(value.bstrVal)), value.bstrVal);
    return true;
}

CComBSTR RequiredAttribute(IXMLDOMElement* element, std::u16string_view name) {
    CComBSTR text;
    // The & of a CComBSTR gives a BSTR*, so std::addressof is needed to pass the object itself.
    if (!FindAttribute(element, name, std::addressof(text)))
        throw ComError(TLB_QVR_E_XML_ERR, "missing attribute");
    // An empty text can be held as a null BSTR; callers get an allocated empty string in its
    // place.
    return text.m_str ? text : CComBSTR(u"");
}

void SetExistingAttribute(IXMLDOMElement* element, std::u16string_view name, std::u16string_view value) {
    if (!FindAttribute(element, name, nullptr))
        throw ComError(TLB_QVR_E_XML_ERR, "missing attribute");
    SetAttribute(element, name, value);
}

void SetAttribute(IXMLDOMElement* element, std::u16string_view name, std::u16string_view value) {
    CheckXml(element->setAttribute(CComBSTR(name), CComVariant(CComBSTR(value))));
}

std::vector<CComPtr<IXMLDOMNode>> ChildNodes(IXMLDOMNode* parent) {
    std::vector<CComPtr<IXMLDOMNode>> children;
    CComPtr<IXMLDOMNode> child;
    throwIfFailed(parent->get_firstChild(&child));
    while (child) {
        // The sibling is fetched first because the move below leaves child null. With the whole
        // list gathered before it returns, a caller such as RemoveAll can take nodes out of the
        // tree while it loops.
        CComPtr<IXMLDOMNode> next;
        throwIfFailed(child->get_nextSibling(&next));
        children.push_back(std::move(child));
        child = next;
    }
    return children;
}

std::vector<CComPtr<IXMLDOMElement>> ChildElements(IXMLDOMNode* parent, std::u16string_view name) {
    std::vector<CComPtr<IXMLDOMElement>> found;
    for (const auto& child : ChildNodes(parent)) {
        CComPtr<IXMLDOMElement> element;
        CComBSTR nodeName;
        // Text and comment nodes do not give IXMLDOMElement and are skipped without an error. The
        // order of the tests keeps get_nodeName from being called on a null element.
        if (SUCCEEDED(child->QueryInterface(&element)) && element &&
            SUCCEEDED(element->get_nodeName(&nodeName)) && nodeName.view() == name)
            found.push_back(element);
    }
    return found;
}

CComPtr<IXMLDOMElement> FindChildElement(IXMLDOMNode* parent, std::u16string_view name) {
    const auto found = ChildElements(parent, name);
    return found.empty() ? nullptr : found.front();
}

CComPtr<IXMLDOMElement> RequiredChildElement(IXMLDOMNode* parent, std::u16string_view name) {
    CComPtr<IXMLDOMElement> child = FindChildElement(parent, name);
    if (!child)
        throw ComError(TLB_QVR_E_XML_ERR, "missing child element");
    return child;
}

CComPtr<IXMLDOMElement> CreateElement(IXMLDOMNode* node, std::u16string_view name) {
    CComPtr<IXMLDOMDocument> document;
    throwIfFailed(node->get_ownerDocument(&document));
    // A document node has no owner document, so node must be something that belongs to a document.
    if (!document)
        throw ComError(E_UNEXPECTED, "no owner document");
    CComPtr<IXMLDOMElement> element;
    throwIfFailed(document->createElement(CComBSTR(name), &element));
    return element;
}

void AppendChild(IXMLDOMNode* parent, IXMLDOMNode* child) {
    CComPtr<IXMLDOMNode> appended;
    throwIfFailed(parent->appendChild(child, &appended));
}

void RemoveChild(IXMLDOMNode* parent, IXMLDOMNode* child) {
    CComPtr<IXMLDOMNode> removed;
    throwIfFailed(parent->removeChild(child, &removed));
}

CComBSTR TextOf(IXMLDOMNode* node) {
    CComBSTR text;
    throwIfFailed(node->get_text(&text));
    return text.m_str ? text : CComBSTR(u"");
}

LONG LeadingDecimal(std::u16string_view text) {
    std::string narrow;
    for (const char16_t c : text) {
        // Stopping here matters because the cast keeps only the low byte: U+0131 would turn into
        // 0x31, the digit 1. A text of 12 followed by such a character gives 12.
        if (c > 0x7F)
            break;
        narrow += static_cast<char>(c);
    }
    errno = 0;
    const long long value = std::strtoll(narrow.c_str(), nullptr, 10);
    // strtoll stops at the limits of long long, so a number of any length ends up in range after
    // the clamp: 3000000000 gives 2147483647.
    return static_cast<LONG>(
        std::clamp<long long>(value, std::numeric_limits<LONG>::min(), std::numeric_limits<LONG>::max()));
}

std::u16string Decimal(long long value) {
    const std::string text = std::to_string(value);
    // Digits and the minus sign are ASCII, so widening character by character gives the same text.
    return std::u16string(text.begin(), text.end());
}

std::u16string AttributeEquals(std::u16string_view attribute, std::u16string_view text) {
    // Only text is quoted. The attribute name goes in as it stands and must be a plain name chosen
    // by the code.
    return u"[@" + std::u16string(attribute) + u"=" + tessaly::xml::quoteXPathLiteral(text) + u"]";
}

bool ClassOfFlow(const CComBSTR& text, CLSID* clsid) {
    const CComBSTR given(text.m_str ? text : CComBSTR(u""));
    return SUCCEEDED(CLSIDFromString(given, clsid)) || SUCCEEDED(CLSIDFromProgID(given, clsid));
}

CComPtr<IXMLDOMNodeList> SelectNodes(IXMLDOMNode* from, std::u16string_view xpath) {
    CComPtr<IXMLDOMNodeList> nodes;
    throwIfFailed(from->selectNodes(CComBSTR(xpath), &nodes));
    if (!nodes)
        throw ComError(E_UNEXPECTED, "no node list");
    return nodes;
}

CComPtr<IXMLDOMElement> SelectElement(IXMLDOMNode* from, std::u16string_view xpath) {
    CComPtr<IXMLDOMNode> node;
    throwIfFailed(from->selectSingleNode(CComBSTR(xpath), &node));
    CComPtr<IXMLDOMElement> element;
    // When nothing matches, node stays null. A match that is not an element, such as an attribute,
    // also ends as null.
    if (node)
        node->QueryInterface(&element);
    return element;
}

CComPtr<IXMLDOMElement> ElementAt(IXMLDOMNodeList* nodes, LONG index) {
    CComPtr<IXMLDOMNode> node;
    // The index counts from 0, so a caller with positions from 1 subtracts first, as Select does.
    throwIfFailed(nodes->get_item(index, &node));
    CComPtr<IXMLDOMElement> element;
    if (node)
        node->QueryInterface(&element);
    return element;
}

LONG LengthOf(IXMLDOMNodeList* nodes) {
    LONG length = 0;
    throwIfFailed(nodes->get_length(&length));
    return length;
}

} // namespace kortaval
