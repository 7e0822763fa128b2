/*
 * Lets the save walk create objects by GUID from a class that exists in this process alone. A
 * SavedMarkClass registers one shared factory and revokes it when it goes; the factory makes
 * SavedMark objects, whose OnSaveHook edits the element the object belongs to. The registration
 * cookie is the one piece of state the guard keeps, and zero means not registered, so tests check
 * it before they save.
 */
#include "saved_mark.h"

#include "XmlDom.h"
#include "com/combstr.h"
#include "com/comobject.h"
#include "com/runtime.h"
#include "framework/class_factory.h"
#include "framework/notify_impl.h"
#include "framework/object_base.h"

namespace casperon::testing {
namespace {

class SavedMark : public CComObjectRootEx<CComSingleThreadModel>,
                  public IDispatch,
                  public QVR::CXBObjectBase<SavedMark>,
                  public QVR::IVarnoXBNotifyImpl<SavedMark> {
public:
    BEGIN_COM_MAP(SavedMark)
    COM_INTERFACE_ENTRY(IDispatch)
    COM_INTERFACE_ENTRY(IVarnoXBNotify)
    END_COM_MAP()

    HRESULT GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
        return E_NOTIMPL;
    }
    HRESULT OnBeforeChange(BSTR, VARIANT) override { return S_OK; }
    HRESULT OnAfterChange(BSTR, VARIANT) override { return S_OK; }
    // Each mark stands alone: an element without a value child still gets the attribute and the
    // blank.
    BOOL OnSaveHook() override {
        CComPtr<IXMLDOMElement> element;
        if (GetNode(&element) == S_OK) {
            SetAttribute(element, "saved", "yes");
            CComPtr<IXMLDOMNode> value;
            if (element->selectSingleNode(CComBSTR(u"value"), &value) == S_OK)
                value->put_text(CComBSTR(u"changed by the walk"));
            // White space that no parse of the copy drops any more.
            CComPtr<IXMLDOMDocument> document;
            CComPtr<IXMLDOMText> blank;
            CComPtr<IXMLDOMNode> appended;
            if (element->get_ownerDocument(&document) == S_OK &&
                document->createTextNode(CComBSTR(u" "), &blank) == S_OK)
                element->appendChild(blank, &appended);
        }
        return FALSE;
    }
};

// The factory is made on first use and lasts until the process ends, so it outlives each
// registration that points to it.
CComObjectGlobal<QVR::CXBClassFactory<SavedMark>>& Factory() {
    static CComObjectGlobal<QVR::CXBClassFactory<SavedMark>> factory;
    return factory;
}

} // namespace

SavedMarkClass::SavedMarkClass() {
    if (FAILED(CoRegisterClassObject(kSavedMarkClass, static_cast<IVarnoXBClassFactory*>(&Factory()),
                                     CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie_)))
        cookie_ = 0;
}

SavedMarkClass::~SavedMarkClass() {
    // A failed registration left zero here, and there is nothing to revoke.
    if (cookie_)
        CoRevokeClassObject(cookie_);
}

} // namespace casperon::testing
