/*
 * Finds out by one XPath query over the copiers' profiles whether an account is still referred to,
 * taking the user name from the account's element and the service from the element two levels
 * above it.
 */
#include "accounts/account_in_use.h"

#include "com/combstr.h"
#include "com/comerror.h"
#include "com/comptr.h"
#include "framework/attributes.h"
#include "xml/xpath_literal.h"

namespace casperon {

using tessaly::com::throwIfFailed;
using tessaly::xml::quoteXPathLiteral;

std::string ServiceIdOf(IXMLDOMNode* users) {
    CComPtr<IXMLDOMNode> service;
    throwIfFailed(users->get_parentNode(&service));
    DOMNodeType type = NODE_INVALID;
    // A parent that is the document node itself is no element and gives the empty id too.
    if (!service || FAILED(service->get_nodeType(&type)) || type != NODE_ELEMENT)
        return {};
    return QVR::GetAttributeValue(service, "serviceID");
}

bool IsAccountInUse(IXMLDOMNode* document, IXMLDOMNode* user) {
    CComPtr<IXMLDOMNode> users;
    throwIfFailed(user->get_parentNode(&users));
    if (!users)
        throw tessaly::com::ComError(E_UNEXPECTED);
    // The path is relative, so the node passed as document must be the parent of the casperon
    // element. Both names are compared in their stored form.
    const std::string expression = "casperon/copierdata/copier/profiles[profile/properties/"
                                   "property[@name='transfer_service_user']/value[.=" +
                                   quoteXPathLiteral(QVR::GetAttributeValue(user, "name")) +
                                   "] and profile/properties/property[@name='transfer_service']/value[.=" +
                                   quoteXPathLiteral(ServiceIdOf(users)) + "]]";
    CComPtr<IXMLDOMNode> found;
    throwIfFailed(document->selectSingleNode(CComBSTR(expression), &found));
    return found != nullptr;
}

} // namespace casperon
