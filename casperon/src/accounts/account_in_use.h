// Whether a copier's profiles still deliver with an FTP account of a service.
#pragma once

#include <string>

#include "XmlDom.h"

namespace casperon {

// The serviceID of the users element's parent element; empty when it has none.
std::string ServiceIdOf(IXMLDOMNode* users);

// In use when one copier has a profile whose transfer_service_user is the user's stored name and a profile
// (the same or another) whose transfer_service is the service of the users element. A failed evaluation
// throws ComError.
bool IsAccountInUse(IXMLDOMNode* document, IXMLDOMNode* user);

} // namespace casperon
