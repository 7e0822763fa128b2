// A stand-in for the properties collection (XBSDK.VarnoXBProperties) as an in-process library: bound to a
// properties element, Item with a name gives its property, whose Value is the text of its value element.
#include "XBSDKInternal.h"
#include "XBSDKLib.h"
#include "XBSDKLib_dispatch.h"
#include "XmlDom.h"
#include "com/comobject.h"
#include "com/comptr.h"
#include "com/comvariant.h"
#include "com/dispatch_impl.h"
#include "com/module.h"
#include "com/objectroot.h"
#include "xml/xpath_literal.h"

namespace {

// One `property` element. The value is read from the document at each call, so a later change to
// it is seen.
class StandInProperty : public CComObjectRootEx<CComSingleThreadModel>,
                        public IDispatchImpl<IVarnoXBProperty> {
public:
    BEGIN_COM_MAP(StandInProperty)
    COM_INTERFACE_ENTRY(IVarnoXBProperty)
    COM_INTERFACE_ENTRY(IDispatch)
    END_COM_MAP()

    HRESULT get_Value(VARIANT* value) override {
        CComPtr<IXMLDOMNode> node;
        CComBSTR text;
        // A missing `value` child comes back as success with a null node, so both tests are
        // needed; either way the caller gets E_FAIL and its VARIANT is untouched.
        if (FAILED(element->selectSingleNode(CComBSTR(u"value"), &node)) || !node ||
            FAILED(node->get_text(&text)))
            return E_FAIL;
        // Treats the VARIANT as uninitialised and overwrites it without clearing, so a caller must
        // not pass one that still owns something.
        VariantInit(value);
        value->vt = VT_BSTR;
        // Ownership of the string passes to the caller.
        value->bstrVal = text.Detach();
        return S_OK;
    }
    HRESULT put_Value(VARIANT) override { return E_NOTIMPL; }
    HRESULT get_Name(BSTR*) override { return E_NOTIMPL; }
    HRESULT get_Status(QvrPropStatus*) override { return E_NOTIMPL; }
    HRESULT get_Options(LONG*) override { return E_NOTIMPL; }
    HRESULT get_Default(VARIANT*) override { return E_NOTIMPL; }
    HRESULT get_Type(QvrPropType*) override { return E_NOTIMPL; }
    HRESULT get_Parent(IDispatch**) override { return E_NOTIMPL; }

    CComPtr<IXMLDOMNode> element;
};

// Finds properties by name among the direct `property` children of its element and makes a new
// property object at each request.
class StandInProperties : public CComObjectRootEx<CComSingleThreadModel>,
                          public IDispatchImpl<IVarnoXBProperties> {
public:
    BEGIN_COM_MAP(StandInProperties)
    COM_INTERFACE_ENTRY(IVarnoXBProperties)
    COM_INTERFACE_ENTRY(IDispatch)
    END_COM_MAP()

    HRESULT get_Item(VARIANT index, IVarnoXBProperty** property) override {
        if (index.vt != VT_BSTR)
            return E_INVALIDARG;
        CComPtr<IXMLDOMNode> node;
        // Quoting the name as an XPath literal keeps quotation marks in it from ending the
        // expression early.
        const std::u16string path =
            u"property[@name=" + tessaly::xml::quoteXPathLiteral(tessaly::com::view(index.bstrVal)) + u"]";
        // A name that matches nothing gives S_FALSE and a null node, hence the second test. Of
        // several properties with the same name, the first in document order wins.
        if (FAILED(element->selectSingleNode(CComBSTR(path), &node)) || !node)
            return E_INVALIDARG;
        CComObject<StandInProperty>* made = nullptr;
        CComObject<StandInProperty>::CreateInstance(&made);
        // Counts the first reference, since CreateInstance leaves the count at zero; Detach below
        // passes it to the caller.
        CComPtr<IVarnoXBProperty> held(made);
        made->element = node;
        *property = held.Detach();
        return S_OK;
    }
    HRESULT get_Count(LONG*) override { return E_NOTIMPL; }
    HRESULT get__NewEnum(IUnknown**) override { return E_NOTIMPL; }
    HRESULT get_Parent(IDispatch**) override { return E_NOTIMPL; }

    CComPtr<IXMLDOMNode> element;
};

// Ignores the parent and the flag for named objects: nothing is registered, and each call makes a
// new collection.
class StandInFactory final : public IVarnoXBClassFactory {
public:
    virtual ~StandInFactory() = default;
    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        *ppv = riid == IID_IUnknown || riid == IID_IVarnoXBClassFactory ? this : nullptr;
        return *ppv ? S_OK : E_NOINTERFACE;
    }
    // Fixed counts, because the one factory is static and must never be deleted by a Release.
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }
    HRESULT LockServer(BOOL) override { return S_OK; }
    HRESULT CreateInstance(IUnknown*, IUnknown* context, BSTR path, IUnknown*, BOOL, REFIID riid,
                           void** ppv) override {
        CComPtr<IXMLDOMNode> root, element;
        // The path is evaluated from the context node; without a context, or when the path finds
        // nothing, the call ends in E_INVALIDARG.
        if (!context || FAILED(context->QueryInterface(IID_IXMLDOMNode, reinterpret_cast<void**>(&root))) ||
            root->selectSingleNode(path, &element) != S_OK || !element)
            return E_INVALIDARG;
        CComObject<StandInProperties>* made = nullptr;
        CComObject<StandInProperties>::CreateInstance(&made);
        CComPtr<IVarnoXBProperties> held(made);
        made->element = element;
        // The caller's reference is counted here, before held drops the first one on return.
        return held->QueryInterface(riid, ppv);
    }
};

StandInFactory factory;

} // namespace

extern "C" HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, void** ppv) {
    // An unsupported riid gives E_NOINTERFACE from the factory, a different class
    // CLASS_E_CLASSNOTAVAILABLE.
    return clsid == CLSID_VarnoXBProperties ? factory.QueryInterface(riid, ppv) : CLASS_E_CLASSNOTAVAILABLE;
}

extern "C" HRESULT DllCanUnloadNow() {
    // Refuses unloading, as the library does not track which of its objects are still in use.
    return S_FALSE;
}
