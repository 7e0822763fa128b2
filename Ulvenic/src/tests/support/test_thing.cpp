/*
 * Implements three kinds of late-bound object for use as property values, and registers the one
 * that has a class. A thing answers its id, parent and path from what its base class holds, with
 * names first turned into DISPIDs and Invoke choosing by them. The other two have fixed answers
 * and read no document.
 */
#include "test_thing.h"

#include "com/comvariant.h"
#include "framework/attributes.h"

namespace ulvenic::testing {
namespace {

constexpr DISPID parentId = 1;

} // namespace

HRESULT TestThing::GetTypeInfoCount(UINT* count) {
    *count = 0;
    return S_OK;
}

HRESULT TestThing::GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) {
    // Any count but one gives an empty name, which matches neither property, so the lookup fails
    // without reading names.
    const std::u16string_view name = count == 1 ? std::u16string_view(names[0]) : std::u16string_view();
    if (name == u"Parent")
        ids[0] = parentId;
    else if (name == u"Path")
        ids[0] = thingPathId;
    else
        return DISP_E_UNKNOWNNAME;
    return S_OK;
}

HRESULT TestThing::Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS*, VARIANT* result, EXCEPINFO*,
                          UINT*) {
    if (!(flags & DISPATCH_PROPERTYGET) || !result)
        return DISP_E_MEMBERNOTFOUND;
    CComPtr<IXMLDOMElement> element;
    switch (id) {
    // The default property needs no name lookup. The id is read from the element at each call, so
    // a changed attribute shows at once.
    case DISPID_VALUE:
        GetNode(&element);
        return CComVariant(QVR::GetAttributeText(element, "id")).Detach(result);
    case parentId: {
        CComPtr<IDispatch> parent;
        // If no parent is set here, the pointer stays null and the caller gets a null object with
        // S_OK.
        GetParentObject(IID_IDispatch, reinterpret_cast<void**>(&parent));
        return CComVariant(parent.p).Detach(result);
    }
    case thingPathId:
        return CComVariant(m_bstrPath).Detach(result);
    default:
        return DISP_E_MEMBERNOTFOUND;
    }
}

// The %id% goes out as written; the thing's own id is not put in its place here.
HRESULT TestThing::GetObjectRef(BSTR* objectRef) {
    *objectRef = SysAllocString(u"/casperon/things/thing[@id='%id%']");
    return S_OK;
}

HRESULT TestThing::GetClassID(CLSID* clsid) {
    *clsid = CLSID_TestThing;
    return S_OK;
}

// COM must be initialised on the thread first. COM keeps its own reference to the factory, so the
// local pointer may go at the end. The cookie stays zero if the class object can't be registered,
// which the caller can test for.
DWORD RegisterTestThing() {
    tessaly::com::registerClass(
        CLSID_TestThing, *TestThing::GetRegistration(), tessaly::com::ServerKind::InProcess,
        tessaly::com::modulePathOf(reinterpret_cast<const void*>(&RegisterTestThing)), true);
    CComPtr<IUnknown> factory;
    TestThing::_ClassFactoryCreatorClass<true>::CreateInstance(nullptr, IID_IUnknown,
                                                               reinterpret_cast<void**>(&factory));
    DWORD cookie = 0;
    CoRegisterClassObject(CLSID_TestThing, factory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie);
    return cookie;
}

CComPtr<IDispatch> StrayObject::Make() {
    CComObject<StrayObject>* object = nullptr;
    CComObject<StrayObject>::CreateInstance(&object);
    return CComPtr<IDispatch>(object);
}

HRESULT StrayObject::GetTypeInfoCount(UINT* count) {
    *count = 0;
    return S_OK;
}

HRESULT StrayObject::Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS*, VARIANT* result, EXCEPINFO*, UINT*) {
    if (id != DISPID_VALUE || !result)
        return DISP_E_MEMBERNOTFOUND;
    return CComVariant(u"stray").Detach(result);
}

// Invoke and the name lookup come from StrayObject, so the default property is "stray" here too;
// the difference a caller can see is the marker interface.
CComPtr<IDispatch> MarkedObject::Make() {
    CComObject<MarkedObject>* object = nullptr;
    CComObject<MarkedObject>::CreateInstance(&object);
    return CComPtr<IDispatch>(static_cast<IDispatch*>(object));
}

HRESULT MarkedObject::GetObjectRef(BSTR* objectRef) {
    *objectRef = SysAllocString(u"/casperon/marked[@id='%id%']");
    return S_OK;
}

} // namespace ulvenic::testing
