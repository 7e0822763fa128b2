/*
 * Finds a user element in two nested searches, first for the service and then among that service's
 * users. Names are compared in code and never spliced into the XPath expression, so a quote
 * character in service or storedUser cannot change what is selected.
 */
#include "form/transfer_account.h"

#include "com/combstr.h"
#include "com/comerror.h"
#include "framework/attributes.h"

namespace QVR::detail {
namespace {

// The first node of the selection for which found(node) holds; null for none.
template <class Found>
CComPtr<IXMLDOMNode> firstOf(IXMLDOMNode* context, const char16_t* expression, Found found) {
    CComPtr<IXMLDOMNodeList> nodes;
    tessaly::com::throwIfFailed(context->selectNodes(CComBSTR(std::u16string_view(expression)), &nodes));
    LONG count = 0;
    tessaly::com::throwIfFailed(nodes->get_length(&count));
    for (LONG i = 0; i < count; ++i) {
        CComPtr<IXMLDOMNode> node;
        tessaly::com::throwIfFailed(nodes->get_item(i, &node));
        // A null item is skipped, and the walk stops at the first match, so document order decides
        // between duplicate names.
        if (node && found(node.p))
            return node;
    }
    return nullptr;
}

} // namespace

CComPtr<IXMLDOMNode> FindTransferAccount(IXMLDOMDocument* applicationDocument, std::string_view service,
                                         std::string_view storedUser) {
    // A null document counts as nothing found, while a failing DOM call still throws.
    if (!applicationDocument)
        return nullptr;
    const CComPtr<IXMLDOMNode> serviceNode =
        firstOf(applicationDocument, u"casperon/services/service",
                [&](IXMLDOMNode* node) { return GetAttributeValue(node, "name") == service; });
    if (!serviceNode)
        return nullptr;
    return firstOf(serviceNode, u"users/user",
                   [&](IXMLDOMNode* node) { return GetAttributeValue(node, "name") == storedUser; });
}

} // namespace QVR::detail
