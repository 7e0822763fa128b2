/*
 * Creates an empty DOM document for a class id, which decides its threading: free for the
 * free-threaded class, apartment for the other two.
 */
#include "xml/dom.h"

#include "boundary.h"
#include "document_object.h"
#include "xml/document.h"

namespace tessaly::xml {

HRESULT createDomDocument(REFCLSID clsid, REFIID iid, void** out) {
    if (!out) {
        return E_POINTER;
    }
    *out = nullptr;
    Threading threading = Threading::Apartment;
    if (clsid == CLSID_FreeThreadedDOMDocument30) {
        threading = Threading::Free;
    } else if (clsid != CLSID_DOMDocument && clsid != CLSID_DOMDocumentVersionIndependent) {
        return CLASS_E_CLASSNOTAVAILABLE;
    }
    // Building the Document is inside guarded too, so an exception from it does not cross into
    // COM.
    return com::guarded([&] { return com::createDocumentObject(Document(threading), iid, out); });
}

} // namespace tessaly::xml
