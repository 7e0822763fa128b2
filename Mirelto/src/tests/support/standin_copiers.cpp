// A stand-in for the copier collection (XBSDK.VarnoXBCopiers), an in-process library that the application
// object loads: its class object binds a collection to the copiers element it is given and registers it by
// name. Item (an address) creates, as the copier collection does, the driver that the copier element of that
// address names in its GUID attribute, bound to the element with the application object as parent. Remove
// (an address) takes the copier element out of the document. FireStatusChange counts its calls in the
// collection element's attribute `announced` and keeps the last in `lastannounced` ("<ip> <status>").
#include <string>

#include "XBSDKInternal.h"
#include "XBSDKLib.h"
#include "XBSDKLib_dispatch.h"
#include "XmlDom.h"
#include "com/comobject.h"
#include "com/comptr.h"
#include "com/comvariant.h"
#include "com/dispatch_impl.h"
#include "com/guidtext.h"
#include "com/module.h"
#include "com/objectroot.h"
#include "framework/attributes.h"
#include "xml/xpath_literal.h"

namespace {

// The fields are public because the class object's CreateInstance fills them after construction
// and before it returns the object. element and application are set for each collection made
// there; registry and name are set just for one requested by name, and that difference decides
// what FinalRelease does.
class StandInCopiers : public CComObjectRootEx<CComSingleThreadModel>,
                       public IDispatchImpl<IVarnoXBCopiers>,
                       public _IVarnoXBCreateableObjectMarker,
                       public _IVarnoXBInternalCopiersEvents {
public:
    BEGIN_COM_MAP(StandInCopiers)
    COM_INTERFACE_ENTRY(IVarnoXBCopiers)
    COM_INTERFACE_ENTRY(IDispatch)
    COM_INTERFACE_ENTRY(_IVarnoXBCreateableObjectMarker)
    COM_INTERFACE_ENTRY(_IVarnoXBInternalCopiersEvents)
    END_COM_MAP()

    void FinalRelease() {
        // An unnamed collection has no registry and was never registered, so there is no name to
        // withdraw. A named one takes its name back here, before its memory goes, so that the
        // registry stops offering it.
        if (registry)
            registry->RevokeXBObject(name);
    }

    HRESULT get_Item(VARIANT index, IVarnoXBCopier** copier) override {
        if (!copier)
            return E_POINTER;
        *copier = nullptr;
        // CopierAt answers null both for an index that is not a string and for an address that no
        // copier element has, so the two cases end in the same E_INVALIDARG.
        const CComPtr<IXMLDOMNode> node = CopierAt(index);
        if (!node)
            return E_INVALIDARG;
        CLSID clsid{};
        // A GUID attribute that does not parse as a class id ends the call with the parser's own
        // error, before any class object is asked for.
        HRESULT hr = CLSIDFromString(QVR::GetAttributeText(node, "GUID"), &clsid);
        if (FAILED(hr))
            return hr;
        // The driver is made through this interface rather than the standard IClassFactory because
        // its CreateInstance also takes the context node, a path from that node and a parent
        // object.
        CComPtr<IVarnoXBClassFactory> factory;
        hr = CoGetClassObject(clsid, CLSCTX_INPROC_SERVER, nullptr, IID_IVarnoXBClassFactory,
                              reinterpret_cast<void**>(&factory));
        if (FAILED(hr))
            return hr;
        // The path self::node() selects the context node itself, so the driver is bound to exactly
        // the element found above. FALSE is the argument that CreateInstance calls named.
        return factory->CreateInstance(nullptr, node, CComBSTR(u"self::node()"), application, FALSE,
                                       IID_IVarnoXBCopier, reinterpret_cast<void**>(copier));
    }
    HRESULT Remove(VARIANT index) override {
        const CComPtr<IXMLDOMNode> node = CopierAt(index);
        CComPtr<IXMLDOMNode> parent, removed;
        // The DOM removes a node through its parent, so a node without one cannot be taken out and
        // is reported like an unknown address.
        if (!node || FAILED(node->get_parentNode(&parent)) || !parent)
            return E_INVALIDARG;
        return parent->removeChild(node, &removed);
    }
    HRESULT get_Count(LONG* count) override {
        CComPtr<IXMLDOMNodeList> copiers;
        // The path starts at the document root, so the count covers the copiers of the whole
        // document wherever element stands in it.
        if (!count || FAILED(element->selectNodes(CComBSTR(u"/casperon/copierdata/copier"), &copiers)))
            return E_FAIL;
        return copiers->get_length(count);
    }
    HRESULT FireStatusChange(BSTR ip, LONG status) override {
        // The leading zero lets a missing or empty attribute count as 0: "" becomes "0" and the
        // first call stores 1. A stored number keeps its value, as std::stoi reads base 10: "10"
        // becomes "010" and the next call stores 11.
        const int calls = std::stoi("0" + QVR::GetAttributeValue(element, "announced")) + 1;
        QVR::SetNodeAttribute(element, "announced", std::to_string(calls));
        QVR::SetNodeAttribute(element, "lastannounced",
                              tessaly::com::toUtf8(tessaly::com::view(ip)) + " " + std::to_string(status));
        return S_OK;
    }

    // The members from here to get_Parent answer E_NOTIMPL without touching their arguments, so a
    // caller's output variables keep the values they had.
    HRESULT get__NewEnum(IUnknown**) override { return E_NOTIMPL; }
    HRESULT Add(VARIANT, VARIANT_BOOL, VARIANT_BOOL, LONG*) override { return E_NOTIMPL; }
    HRESULT RemoveAll() override { return E_NOTIMPL; }
    HRESULT AutoDetect(VARIANT_BOOL, LONG*) override { return E_NOTIMPL; }
    HRESULT Cancel(LONG) override { return E_NOTIMPL; }
    HRESULT get_Parent(IDispatch**) override { return E_NOTIMPL; }

    CComPtr<IXMLDOMNode> element;
    CComPtr<IVarnoCasperon> application;
    CComPtr<IVarnoXBRegisterInternal> registry;
    CComBSTR name;

private:
    CComPtr<IXMLDOMNode> CopierAt(const VARIANT& index) const {
        // bstrVal is the valid member of the variant just for VT_BSTR, so an index of another
        // type, such as a number, has to stop here.
        if (index.vt != VT_BSTR)
            return nullptr;
        CComPtr<IXMLDOMNode> node;
        // The address is inserted as a quoted XPath literal, so a quotation mark inside it stays
        // part of the compared text. When nothing matches, node remains null, and the callers test
        // for that.
        element->selectSingleNode(
            CComBSTR(u"/casperon/copierdata/copier[@ip=" +
                     tessaly::xml::quoteXPathLiteral(tessaly::com::view(index.bstrVal)) + u"]"),
            &node);
        return node;
    }
};

// The class object, as long-lived as the library.
class StandInFactory final : public IVarnoXBClassFactory {
public:
    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        *ppv = riid == IID_IUnknown || riid == IID_IVarnoXBClassFactory
                   ? static_cast<IVarnoXBClassFactory*>(this)
                   : nullptr;
        // No reference is added on success, because the object is static and its count is a
        // constant.
        return *ppv ? S_OK : E_NOINTERFACE;
    }
    // AddRef and Release return fixed nonzero values: the object has static storage and must not
    // be deleted when a client lets go of it.
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }
    HRESULT LockServer(BOOL) override { return S_OK; }
    HRESULT CreateInstance(IUnknown*, IUnknown* context, BSTR path, IUnknown* parent, BOOL named, REFIID riid,
                           void** ppv) override {
        CComPtr<IXMLDOMNode> root, element;
        CComPtr<IVarnoCasperon> application;
        CComPtr<IVarnoXBRegisterInternal> registry;
        // selectSingleNode returns S_FALSE, a success code, when nothing matches, so the result is
        // compared with S_OK; FAILED would let a null element through.
        if (!context || FAILED(context->QueryInterface(IID_IXMLDOMNode, reinterpret_cast<void**>(&root))) ||
            root->selectSingleNode(path, &element) != S_OK || !parent ||
            FAILED(parent->QueryInterface(IID_IVarnoCasperon, reinterpret_cast<void**>(&application))) ||
            FAILED(parent->QueryInterface(IID_IVarnoXBRegisterInternal, reinterpret_cast<void**>(&registry))))
            return E_INVALIDARG;
        const CComBSTR name = QVR::GetAttributeText(element, "name");
        CComPtr<IDispatch> found;
        // A second named request gets the collection already registered under that name, which
        // keeps the element and application of its first binding.
        if (named && registry->GetXBObject(name, &found) == S_OK)
            return found->QueryInterface(riid, ppv);
        // An ATL object starts with a reference count of zero. held takes the first reference, so
        // the object is also destroyed if the QueryInterface at the end refuses riid.
        CComObject<StandInCopiers>* made = nullptr;
        CComObject<StandInCopiers>::CreateInstance(&made);
        CComPtr<IDispatch> held(static_cast<IVarnoXBCopiers*>(made));
        made->element = element;
        made->application = application;
        // registry and name are stored together with the registration, as FinalRelease needs both
        // to undo it.
        if (named) {
            registry->RegisterXBObject(name, held);
            made->registry = registry;
            made->name = name;
        }
        return held->QueryInterface(riid, ppv);
    }
};

StandInFactory factory;

} // namespace

extern "C" HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, void** ppv) {
    if (clsid == CLSID_VarnoXBCopiers)
        return factory.QueryInterface(riid, ppv);
    return CLASS_E_CLASSNOTAVAILABLE;
}

// S_FALSE keeps the library loaded, so the static class object and the code of living collections
// stay valid.
extern "C" HRESULT DllCanUnloadNow() {
    return S_FALSE;
}
