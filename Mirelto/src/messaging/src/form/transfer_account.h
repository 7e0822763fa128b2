// The FTP account of a transfer service in the application document.
#pragma once

#include <string_view>

#include "XmlDom.h"
#include "com/comptr.h"

namespace QVR::detail {

// The user element of the first service named service whose stored name equals storedUser exactly, found by
// walking the users; null when there is none. DOM failures throw ComError.
CComPtr<IXMLDOMNode> FindTransferAccount(IXMLDOMDocument* applicationDocument, std::string_view service,
                                         std::string_view storedUser);

} // namespace QVR::detail
