/*
 * Reads single texts out of the copier description and profiles by XPath. Optional ones come back
 * null when absent, required ones throw, so the caller picks the function by whether it can go on
 * without the value.
 */
#include "form/form_entry.h"

#include <string>

#include "com/comerror.h"
#include "com/comptr.h"
#include "messaging/operation_keywords.h"

namespace QVR::detail {

CComBSTR FormEntryAttribute(IXMLDOMNode* description, LONG operation, bool deleteMode,
                            std::string_view attribute) {
    const std::string_view entry = FormOperationName(operation, deleteMode);
    if (entry.empty())
        return {};
    return SelectedText(
        description, CComBSTR("//COPIER/HTTPPROFILE/" + std::string(entry) + "/@" + std::string(attribute)));
}

CComBSTR SelectedText(IXMLDOMNode* node, const CComBSTR& expression) {
    CComPtr<IXMLDOMNode> found;
    if (!node || FAILED(node->selectSingleNode(expression, &found)) || !found)
        return {};
    CComBSTR text;
    if (FAILED(found->get_text(&text)))
        return {};
    // Keeps a node that is there but empty apart from the null that means nothing was found.
    return text ? text : CComBSTR(u"");
}

// Unlike SelectedText, this needs a non-null node.
CComBSTR RequiredAttribute(IXMLDOMNode* node, std::u16string_view expression) {
    CComPtr<IXMLDOMNode> found;
    tessaly::com::throwIfFailed(node->selectSingleNode(CComBSTR(expression), &found));
    if (!found)
        throw tessaly::com::ComError(E_POINTER, "a required attribute is missing");
    CComBSTR text;
    tessaly::com::throwIfFailed(found->get_text(&text));
    return text;
}

} // namespace QVR::detail
