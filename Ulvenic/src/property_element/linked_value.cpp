/*
 * Follows a property that points at another one until an element is reached that is not LINKED.
 * Each hop builds a path from the value child and selects it from the same context node, not from
 * the element just reached.
 */
#include "property_element/linked_value.h"

#include <string_view>

#include "XBSDKLib.h"
#include "com/combstr.h"
#include "framework/attributes.h"
#include "property_element/child_element.h"
#include "property_element/keyword_tables.h"
#include "property_element/object_value.h"

namespace ulvenic {
namespace {

constexpr int maxLinkedHops = 8;

bool IsLinked(IXMLDOMNode* element) {
    return PropertyOptionKeywords.Number(QVR::GetAttributeValue(element, "access")) == qvrPropOpt_Linked;
}

// The property element a LINKED property's value refers to; null when the reference selects none.
CComPtr<IXMLDOMNode> LinkedTarget(IXMLDOMNode* element, IXMLDOMNode* context) {
    const CComPtr<IXMLDOMElement> value = FirstChildElement(element, u"value");
    const auto path = value ? ObjectValuePath(value) : std::nullopt;
    CComPtr<IXMLDOMNode> target;
    // A missing value child, a quote in the id, a template without the id token and a null context
    // all end here, as does S_FALSE, which selectSingleNode returns when nothing matches.
    if (!path || path->empty() || !context ||
        context->selectSingleNode(CComBSTR(std::u16string_view(*path)), &target) != S_OK)
        return nullptr;
    return target;
}

} // namespace

CComPtr<IXMLDOMNode> LinkedValueHolder(IXMLDOMNode* element, IXMLDOMNode* context) {
    CComPtr<IXMLDOMNode> current = element;
    // Hops 0 to 7 may each follow a reference; an element still LINKED after eight gives null,
    // which also ends a cycle.
    for (int hops = 0; current && IsLinked(current); ++hops)
        current = hops < maxLinkedHops ? LinkedTarget(current, context) : nullptr;
    return current;
}

} // namespace ulvenic
