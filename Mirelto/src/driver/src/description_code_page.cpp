/*
 * Determines the code page of a description document by passing its first child node to
 * CodePageOfDescription. A null document or one without children throws E_POINTER.
 */
#include "com/comerror.h"
#include "driver/copier_impl.h"
#include "messaging/charset.h"

namespace QVR {

UINT DescriptionCodePage(IXMLDOMDocument* description) {
    if (!description)
        throw tessaly::com::ComError(E_POINTER, "no description document");
    CComPtr<IXMLDOMNode> first;
    tessaly::com::throwIfFailed(description->get_firstChild(&first));
    if (!first)
        throw tessaly::com::ComError(E_POINTER, "an empty description document");
    return CodePageOfDescription(first);
}

} // namespace QVR
