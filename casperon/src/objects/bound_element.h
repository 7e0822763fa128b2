// The element a document object is bound to, found anew from its node and path.
#pragma once

#include "XmlDom.h"
#include "com/combstr.h"
#include "com/comptr.h"

namespace casperon {

// TLB_QVR_E_INVALIDOBJ (thrown as MemberFailure) when the path selects no element; a failed selection throws
// its code.
CComPtr<IXMLDOMNode> BoundElement(IXMLDOMNode* node, const CComBSTR& path);

} // namespace casperon
