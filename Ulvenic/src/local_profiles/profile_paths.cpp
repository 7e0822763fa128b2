/*
 * Builds the XPath texts that look up list items and profile data by name, one item step serving
 * both the relative and the absolute form, and reads a node's name.
 */
#include "local_profiles/profile_paths.h"

#include "property_element/select_attribute_value.h"
#include "xml/xpath_literal.h"

namespace ulvenic::local_profiles {

using tessaly::com::ComError;
using tessaly::xml::quoteXPathLiteral;

std::u16string ItemPath(std::u16string_view name) {
    return u"profileitem[@name=" + quoteXPathLiteral(name) + u"]";
}

std::u16string AnyItemPath(std::u16string_view name) {
    // Starting at the root makes the context node's place irrelevant.
    return u"/casperon/profiles/" + ItemPath(name);
}

std::u16string ProfileDataPath(std::u16string_view name) {
    return std::u16string(kProfileData) + u"/profile[@name=" + quoteXPathLiteral(name) + u"]";
}

CComBSTR NameOf(IXMLDOMNode* node) {
    CComBSTR name;
    if (!SelectAttributeValue(node, u"name", &name, nullptr))
        throw ComError(TLB_QVR_E_XML_ERR);
    return name;
}

} // namespace ulvenic::local_profiles
