/*
 * Looks up one attribute by name and hands out its text, its node or both. The outs are cleared
 * first and filled only after the last check, so a false answer leaves them null.
 */
#include "property_element/select_attribute_value.h"

#include "com/combstr.h"
#include "com/comerror.h"
#include "com/comptr.h"
#include "com/comvariant.h"

namespace ulvenic {

using tessaly::com::throwIfFailed;

bool SelectAttributeValue(IXMLDOMNode* node, const char16_t* name, BSTR* text, IXMLDOMNode** attribute) {
    if (text)
        *text = nullptr;
    if (attribute)
        *attribute = nullptr;
    if (!node || !name || (!text && !attribute))
        return false;
    CComPtr<IXMLDOMNamedNodeMap> attributes;
    throwIfFailed(node->get_attributes(&attributes));
    CComPtr<IXMLDOMNode> found;
    // getNamedItem reports a missing attribute with S_FALSE, a success code, so the comparison is
    // with S_OK.
    if (!attributes || attributes->getNamedItem(CComBSTR(name), &found) != S_OK || !found)
        return false;
    CComVariant value;
    throwIfFailed(found->get_nodeValue(&value));
    if (value.vt != VT_BSTR)
        return false;
    // Ownership passes to the caller, who must free the string and release the node.
    if (text)
        *text = CComBSTR(tessaly::com::view(value.bstrVal)).Detach();
    if (attribute)
        *attribute = found.Detach();
    return true;
}

} // namespace ulvenic
