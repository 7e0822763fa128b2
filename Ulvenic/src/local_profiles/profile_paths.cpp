#include "local_profiles/profile_paths.h"

#include "property_element/select_attribute_value.h"
#include "xml/xpath_literal.h"

namespace ulvenic::local_profiles {

using tessaly::com::ComError;
using tessaly::com::throwIfFailed;
using tessaly::xml::quoteXPathLiteral;

std::u16string ItemPath(std::u16string_view name) {
    return u"profileitem[@name=" + quoteXPathLiteral(name) + u"]";
}

std::u16string AnyItemPath(std::u16string_view name) {
    return u"/casperon/profiles/" + ItemPath(name);
}

std::u16string ProfileDataPath(std::u16string_view name) {
    return std::u16string(kProfileData) + u"/profile[@name=" + quoteXPathLiteral(name) + u"]";
}

CComPtr<IXMLDOMNode> Select(IXMLDOMNode* node, std::u16string_view xpath) {
    CComPtr<IXMLDOMNode> found;
    throwIfFailed(node->selectSingleNode(CComBSTR(xpath), &found));
    return found;
}

CComPtr<IXMLDOMNode> SelectRequired(IXMLDOMNode* node, std::u16string_view xpath) {
    CComPtr<IXMLDOMNode> found = Select(node, xpath);
    if (!found)
        throw ComError(TLB_QVR_E_XML_ERR);
    return found;
}

std::vector<CComPtr<IXMLDOMNode>> ChildrenOf(IXMLDOMNode* node) {
    std::vector<CComPtr<IXMLDOMNode>> children;
    CComPtr<IXMLDOMNode> child;
    throwIfFailed(node->get_firstChild(&child));
    while (child) {
        children.push_back(child);
        CComPtr<IXMLDOMNode> next;
        throwIfFailed(child->get_nextSibling(&next));
        child = next;
    }
    return children;
}

CComBSTR NameOf(IXMLDOMNode* node) {
    CComBSTR name;
    if (!SelectAttributeValue(node, u"name", &name, nullptr))
        throw ComError(TLB_QVR_E_XML_ERR);
    return name;
}

CComPtr<IXMLDOMNode> CopyOf(IXMLDOMNode* node, bool deep) {
    CComPtr<IXMLDOMNode> copy;
    throwIfFailed(node->cloneNode(deep ? VARIANT_TRUE : VARIANT_FALSE, &copy));
    if (!copy)
        throw ComError(TLB_QVR_E_XML_ERR);
    return copy;
}

void Append(IXMLDOMNode* parent, IXMLDOMNode* child) {
    CComPtr<IXMLDOMNode> appended;
    if (FAILED(parent->appendChild(child, &appended)))
        throw ComError(TLB_QVR_E_XML_ERR);
}

void Detach(IXMLDOMNode* node) {
    CComPtr<IXMLDOMNode> parent;
    if (FAILED(node->get_parentNode(&parent)) || !parent)
        return;
    CComPtr<IXMLDOMNode> removed;
    parent->removeChild(node, &removed);
}

} // namespace ulvenic::local_profiles
