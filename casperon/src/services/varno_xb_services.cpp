/*
 * Presents the services element of a document as a collection, asking the DOM again at each use
 * instead of keeping a list. OnConstruct has to run first, since it fills node_ and path_, which
 * the lookups share. For get_Item, FindService turns the index into an element and CreateService
 * has the class named by that element's GUID attribute build the object; get__NewEnum is built on
 * get_Count and get_Item. The private helpers throw on failure, and QVR::CatchHResult turns that
 * into an HRESULT before it reaches a COM caller.
 */
#include "services/varno_xb_services.h"

#include <vector>

#include "com/comerror.h"
#include "com/comvariant.h"
#include "com/enumvariantimpl.h"
#include "com/guidtext.h"
#include "document/application_document.h"
#include "document/document_nodes.h"
#include "framework/attributes.h"
#include "xml/xpath_literal.h"

namespace casperon {

using tessaly::com::ComError;
using tessaly::com::throwIfFailed;

namespace {

// A class object may come from a DLL, another local process or another machine.
constexpr DWORD kFactoryContext = CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER;

// Quoting the identifier as a literal keeps quotes or brackets in it from ending the predicate. An
// own path of /a and the identifier ftp give /a/service[@serviceID=...] with ftp quoted.
std::u16string ServicePath(const CComBSTR& own, std::u16string_view serviceId) {
    return std::u16string(own.view()) + u"/service[@serviceID=" + tessaly::xml::quoteXPathLiteral(serviceId) +
           u"]";
}

} // namespace

CVarnoXBServices::CVarnoXBServices() : mutex_(kDocumentMutexName) {}

HRESULT CVarnoXBServices::InterfaceSupportsErrorInfo(REFIID riid) {
    return riid == IID_IVarnoXBServices ? S_OK : S_FALSE;
}

HRESULT CVarnoXBServices::OnConstruct() {
    // Both members must be set before EnsureServiceElement, which looks up the services element
    // through them.
    node_ = m_spDocument;
    path_ = m_bstrPath;
    // The result is dropped on purpose of the flow: when the default element can't be added,
    // construction still succeeds.
    QVR::CatchHResult([&] {
        EnsureServiceElement();
        return S_OK;
    });
    return S_OK;
}

void CVarnoXBServices::EnsureServiceElement() {
    const auto services = ServicesElement();
    if (!services)
        return;
    CComPtr<IXMLDOMDocument> document;
    throwIfFailed(services->get_ownerDocument(&document));
    // Whatever the first child is, it counts as content. A services element that holds just a
    // properties child therefore gets no default service.
    CComPtr<IXMLDOMNode> first;
    throwIfFailed(services->get_firstChild(&first));
    if (first)
        return;
    // The lock lasts until the function returns, so creating and appending the element both happen
    // under it. If it isn't owned, the document stays unchanged.
    const tessaly::os::NamedMutexLock lock(mutex_);
    if (!lock.owned())
        return;
    const auto service = CreateElement(document, "service");
    // The attributes are set before appendChild, so the element enters the tree with its
    // identifier in place.
    QVR::SetNodeAttribute(service, "serviceID", "ftp");
    QVR::SetNodeAttribute(service, "name", "ftp");
    CComPtr<IXMLDOMNode> appended;
    throwIfFailed(services->appendChild(service, &appended));
}

// Null means either that there is no node_ or that the path matches nothing; a query without a
// match succeeds, so throwIfFailed lets it through. Callers must test the result.
CComPtr<IXMLDOMNode> CVarnoXBServices::ServicesElement() const {
    CComPtr<IXMLDOMNode> services;
    if (node_)
        throwIfFailed(node_->selectSingleNode(path_, &services));
    return services;
}

HRESULT CVarnoXBServices::get_Count(LONG* count) {
    if (!count)
        return E_POINTER;
    const HRESULT hr = QVR::CatchHResult([&] {
        // A missing services element is a failure, while an existing one without service children
        // counts as zero.
        const auto services = ServicesElement();
        if (!services)
            return E_FAIL;
        CComPtr<IXMLDOMNodeList> list;
        throwIfFailed(services->selectNodes(CComBSTR(u"service"), &list));
        return list->get_length(count);
    });
    return FAILED(hr) ? Reporter::ReportErrorRet(TLB_QVR_E_SERVSGETCOUNT, TLB_QVR_E_SERVSGETCOUNT) : hr;
}

// An integer is a position starting at 1 and a string is a serviceID. No other type is converted,
// and the string "2" looks for the identifier 2, not for the second service.
CComPtr<IXMLDOMNode> CVarnoXBServices::FindService(const VARIANT& index) const {
    CComPtr<IXMLDOMNode> element;
    if (index.vt == VT_I2 || index.vt == VT_I4) {
        // Both integer widths become VT_I4, so the range checks can read lVal alone.
        CComVariant position;
        throwIfFailed(VariantChangeType(&position, &index, 0, VT_I4));
        if (position.lVal < 1)
            throw ComError(TLB_QVR_E_OUT_OF_BOUNDS);
        const auto services = ServicesElement();
        if (!services)
            throw ComError(E_FAIL);
        CComPtr<IXMLDOMNodeList> list;
        // The query picks direct service children, so a properties or nics element before them
        // doesn't shift the positions.
        throwIfFailed(services->selectNodes(CComBSTR(u"service"), &list));
        LONG length = 0;
        throwIfFailed(list->get_length(&length));
        if (position.lVal > length)
            throw ComError(TLB_QVR_E_OUT_OF_BOUNDS);
        // DOM lists start at 0: with three services, position 3 reads item 2, and position 4 has
        // already been refused.
        throwIfFailed(list->get_item(position.lVal - 1, &element));
    } else if (index.vt == VT_BSTR) {
        // The identifier is a literal value, never a part of the query.
        throwIfFailed(node_->selectSingleNode(CComBSTR(ServicePath(path_, tessaly::com::view(index.bstrVal))),
                                              &element));
    } else {
        throw ComError(E_INVALIDARG);
    }
    // An identifier that matches nothing ends here, because selectSingleNode reports no failure
    // for it.
    if (!element)
        throw ComError(E_FAIL);
    return element;
}

// The new object gets a path by serviceID even when its element was found by position, so the path
// doesn't depend on the order of the services.
HRESULT CVarnoXBServices::CreateService(IXMLDOMNode* element, IVarnoXBService** service) {
    CLSID clsid{};
    throwIfFailed(CLSIDFromString(QVR::GetAttributeText(element, "GUID"), &clsid));
    const CComBSTR path(ServicePath(path_, QVR::GetAttributeText(element, "serviceID").view()));
    CComPtr<IVarnoXBClassFactory> factory;
    throwIfFailed(CoGetClassObject(clsid, kFactoryContext, nullptr, IID_IVarnoXBClassFactory,
                                   reinterpret_cast<void**>(&factory)));
    return factory->CreateInstance(nullptr, node_, path, static_cast<IVarnoXBServices*>(this), TRUE,
                                   IID_IVarnoXBService, reinterpret_cast<void**>(service));
}

HRESULT CVarnoXBServices::get_Item(VARIANT index, IVarnoXBService** service) {
    if (!service)
        return E_POINTER;
    *service = nullptr;
    // The temporary pointer from FindService lives until the whole expression ends, which keeps
    // the element alive throughout CreateService.
    const HRESULT hr = QVR::CatchHResult([&] { return CreateService(FindService(index), service); });
    if (SUCCEEDED(hr))
        return hr;
    if (hr == TLB_QVR_E_OUT_OF_BOUNDS)
        Reporter::ReportError(TLB_QVR_E_OUT_OF_BOUNDS);
    // Both reports reach the caller's chain, the cause first.
    const QVR::FailedCall item{static_cast<IVarnoXBServices*>(this), IID_IVarnoXBServices};
    Reporter::ReportErrorAfter(item, TLB_QVR_E_SERVSCREATEINSTANCE);
    // The caller receives the code of the cause; TLB_QVR_E_SERVSCREATEINSTANCE goes just to the
    // error report.
    return hr;
}

HRESULT CVarnoXBServices::get__NewEnum(IUnknown** enumerator) {
    if (!enumerator)
        return E_POINTER;
    *enumerator = nullptr;
    LONG count = 0;
    if (const HRESULT hr = get_Count(&count); FAILED(hr))
        return hr;
    return QVR::CatchHResult([&] {
        // The slots start as VT_EMPTY, and a service that can't be created leaves its slot so. If
        // the second of three fails, the enumerator still has three items, with the middle one
        // empty.
        std::vector<CComVariant> items(static_cast<std::size_t>(count));
        for (LONG i = 1; i <= count; ++i) {
            CComPtr<IVarnoXBService> service;
            if (SUCCEEDED(get_Item(CComVariant(static_cast<SHORT>(i)), &service)))
                items[static_cast<std::size_t>(i - 1)] = CComVariant(static_cast<IDispatch*>(service.p));
        }
        CComPtr<IEnumVARIANT> made;
        throwIfFailed(tessaly::com::makeEnumVariant(items.data(), items.data() + items.size(),
                                                    static_cast<IVarnoXBServices*>(this), &made));
        *enumerator = made.Detach();
        return S_OK;
    });
}

HRESULT CVarnoXBServices::get_Properties(IVarnoXBProperties** properties) {
    if (!properties)
        return S_OK;
    *properties = nullptr;
    if (!node_)
        return E_FAIL;
    return QVR::CatchHResult([&] {
        CComPtr<IVarnoXBClassFactory> factory;
        throwIfFailed(CoGetClassObject(CLSID_VarnoXBProperties, kFactoryContext, nullptr,
                                       IID_IVarnoXBClassFactory, reinterpret_cast<void**>(&factory)));
        CComPtr<IDispatch> created;
        throwIfFailed(factory->CreateInstance(
            nullptr, node_, CComBSTR(std::u16string(path_.view()) + u"/properties"),
            static_cast<IVarnoXBServices*>(this), FALSE, IID_IDispatch, reinterpret_cast<void**>(&created)));
        // The caller's reference comes from this query; the one in created is released on return.
        return created->QueryInterface(IID_IVarnoXBProperties, reinterpret_cast<void**>(properties));
    });
}

HRESULT CVarnoXBServices::get_Parent(IDispatch** parent) {
    if (!parent)
        return E_POINTER;
    return GetParentObject(IID_IDispatch, reinterpret_cast<void**>(parent));
}

} // namespace casperon
