// The in-process server of the DOM document and XML HTTP request classes: their class objects and
// registration.
#include "com/comclassfactory.h"
#include "com/module.h"
#include "xml/dom.h"
#include "xml/xmlhttp.h"

namespace {

class DomServerModule : public CAtlDllModuleT<DomServerModule> {};
// The one module object of the library, handed to the entry points at the end.
DomServerModule module;

// The creator behind the document class factories. The CLSID is fixed at compile time through its
// address, so the document classes share this code and differ in the id they pass to
// createDomDocument.
template <const CLSID* clsid>
struct DocumentCreator {
    static HRESULT CreateInstance(void* outer, REFIID riid, void** ppv) {
        if (!ppv) {
            return E_POINTER;
        }
        *ppv = nullptr;
        // A non-null outer asks for aggregation, which is refused. ppv is already null by then, so
        // the caller is left with no stale pointer.
        return outer ? CLASS_E_NOAGGREGATION : tessaly::xml::createDomDocument(*clsid, riid, ppv);
    }
};

// Holds no document code itself: it joins a class factory, the creator that factory uses and the
// registration values. The object a client gets comes from createDomDocument.
class FreeThreadedDocumentClass {
public:
    DECLARE_CLASSFACTORY()
    using _CreatorClass = DocumentCreator<&CLSID_FreeThreadedDOMDocument30>;
    DECLARE_REGISTRY_TABLE(.progId = u"Msxml2.FreeThreadedDOMDocument.3.0",
                           .versionIndependentProgId = u"Msxml2.FreeThreadedDOMDocument",
                           .description = u"Free-threaded XML DOM document",
                           .threadingModel = tessaly::com::ThreadingModel::Both, .implementedCategories = {},
                           .values = {})
};

class DocumentClass {
public:
    DECLARE_CLASSFACTORY()
    using _CreatorClass = DocumentCreator<&CLSID_DOMDocument>;
    DECLARE_REGISTRY_TABLE(.progId = u"Microsoft.XMLDOM.1.0", .versionIndependentProgId = u"Microsoft.XMLDOM",
                           .description = u"XML DOM document",
                           .threadingModel = tessaly::com::ThreadingModel::Both, .implementedCategories = {},
                           .values = {})
};

class VersionIndependentDocumentClass {
public:
    DECLARE_CLASSFACTORY()
    using _CreatorClass = DocumentCreator<&CLSID_DOMDocumentVersionIndependent>;
    // This ProgID carries no version, so there is no separate version-independent name to
    // register.
    DECLARE_REGISTRY_TABLE(.progId = u"Msxml2.DOMDocument", .versionIndependentProgId = nullptr,
                           .description = u"XML DOM document",
                           .threadingModel = tessaly::com::ThreadingModel::Both, .implementedCategories = {},
                           .values = {})
};

// Same contract as DocumentCreator, but createXmlHttpRequest takes no CLSID, so no template is
// needed.
struct XmlHttpCreator {
    static HRESULT CreateInstance(void* outer, REFIID riid, void** ppv) {
        if (!ppv) {
            return E_POINTER;
        }
        *ppv = nullptr;
        return outer ? CLASS_E_NOAGGREGATION : tessaly::xml::createXmlHttpRequest(riid, ppv);
    }
};

class XmlHttpClass {
public:
    DECLARE_CLASSFACTORY()
    using _CreatorClass = XmlHttpCreator;
    DECLARE_REGISTRY_TABLE(.progId = u"Msxml2.XMLHTTP.3.0", .versionIndependentProgId = u"Msxml2.XMLHTTP",
                           .description = u"XML HTTP request",
                           .threadingModel = tessaly::com::ThreadingModel::Both, .implementedCategories = {},
                           .values = {})
};

} // namespace

// Ties each CLSID to its class. For the documents it must be the id the class's creator passes on,
// or a client asking for one class would get a document made for another.
OBJECT_ENTRY_AUTO(CLSID_FreeThreadedDOMDocument30, FreeThreadedDocumentClass)
OBJECT_ENTRY_AUTO(CLSID_DOMDocument, DocumentClass)
OBJECT_ENTRY_AUTO(CLSID_DOMDocumentVersionIndependent, VersionIndependentDocumentClass)
OBJECT_ENTRY_AUTO(CLSID_XMLHTTP30, XmlHttpClass)

TESSALY_DLL_ENTRY_POINTS(module)
