/*
 * Builds in-process COM objects for the unit tests: an application that answers from a
 * TestApplicationState, and a collection that writes down the status changes fired at it. Each
 * factory creates the object, points it at the test's own data and then queries for the interface
 * it returns. The objects hold plain pointers and read the data when called, so later changes by
 * the test are seen, and the data must outlive the objects. The application passes its state
 * pointer on to the configuration bags it hands out.
 */
#include "test_application.h"

#include "XBSDKLib_dispatch.h"
#include "com/combstr.h"
#include "com/comobject.h"
#include "com/comvariant.h"
#include "com/dispatch_impl.h"
#include "com/objectroot.h"
#include "com/persist.h"

namespace mirelto::testing {
namespace {

class TestConfigBag : public CComObjectRootEx<CComSingleThreadModel>, public IPropertyBag {
public:
    BEGIN_COM_MAP(TestConfigBag)
    COM_INTERFACE_ENTRY(IPropertyBag)
    END_COM_MAP()

    HRESULT Read(LPCOLESTR name, VARIANT* value, IErrorLog*) override {
        // The name is compared exactly, letter case included. An unset pingTimeOut is answered
        // like an unknown name, which lets a test play a configuration without the value.
        if (std::u16string_view(name) != u"PingTimeOut" || !state->pingTimeOut)
            return E_INVALIDARG;
        // The type a caller may have asked for in vt is overwritten: the value comes as VT_UINT,
        // and the caller has to convert it.
        value->vt = VT_UINT;
        value->uintVal = *state->pingTimeOut;
        return S_OK;
    }
    HRESULT Write(LPCOLESTR, VARIANT*) override { return E_NOTIMPL; }

    // Not owned, and it must be set before the first Read, which uses it unchecked.
    TestApplicationState* state = nullptr;
};

class TestApplicationObject : public CComObjectRootEx<CComSingleThreadModel>,
                              public IDispatchImpl<IVarnoCasperon>,
                              public IVarnoXBRegisterInternal {
public:
    BEGIN_COM_MAP(TestApplicationObject)
    COM_INTERFACE_ENTRY(IVarnoCasperon)
    COM_INTERFACE_ENTRY(IDispatch)
    COM_INTERFACE_ENTRY(IVarnoXBRegisterInternal)
    END_COM_MAP()

    HRESULT get_ConfigData(VARIANT* data) override {
        // CreateInstance hands over the bag with a reference count of zero. The QueryInterface
        // below takes the first reference, which then belongs to the caller through the variant.
        CComObject<TestConfigBag>* bag = nullptr;
        CComObject<TestConfigBag>::CreateInstance(&bag);
        bag->state = state;
        // VT_UNKNOWN and not VT_DISPATCH, as the bag's interface map has no IDispatch.
        data->vt = VT_UNKNOWN;
        return bag->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&data->punkVal));
    }
    HRESULT GetXBObject(BSTR name, IDispatch** object) override {
        // Names match exactly. An unknown one is refused without writing to the output pointer.
        const auto found = state->registered.find(std::u16string(tessaly::com::view(name)));
        if (found == state->registered.end())
            return E_INVALIDARG;
        // CopyTo adds a reference for the caller, while the map keeps its own.
        return found->second.CopyTo(object);
    }
    HRESULT CreateInstance(VARIANT, VARIANT, VARIANT, IDispatch**) override { return E_NOTIMPL; }
    HRESULT get_Services(IVarnoXBServices**) override { return E_NOTIMPL; }
    HRESULT Save(VARIANT, VARIANT_BOOL) override { return E_NOTIMPL; }
    HRESULT get_Parent(IDispatch**) override { return E_NOTIMPL; }
    HRESULT AddCommunityString(BSTR, VARIANT) override { return E_NOTIMPL; }
    HRESULT RemoveCommunityString(VARIANT, VARIANT) override { return E_NOTIMPL; }
    HRESULT GetCommunityStrings(VARIANT*, VARIANT*) override { return E_NOTIMPL; }
    HRESULT get_Snapshot(IVarnoXBSnapshot**) override { return E_NOTIMPL; }
    HRESULT put_Snapshot(IVarnoXBSnapshot*) override { return E_NOTIMPL; }
    HRESULT get_Version(BSTR*) override { return E_NOTIMPL; }
    HRESULT RegisterXBObject(BSTR, IDispatch*) override { return E_NOTIMPL; }
    HRESULT RevokeXBObject(BSTR) override { return E_NOTIMPL; }
    HRESULT IsXBObjectRegistered(BSTR) override { return E_NOTIMPL; }
    HRESULT EnumerateXBObject(VARIANT*) override { return E_NOTIMPL; }

    TestApplicationState* state = nullptr;
};

// Can be passed around as a plain IDispatch, but Invoke is refused, so the status change arrives
// only through a query for _IVarnoXBInternalCopiersEvents.
class AnnouncedCollection : public CComObjectRootEx<CComSingleThreadModel>,
                            public IDispatch,
                            public _IVarnoXBInternalCopiersEvents {
public:
    BEGIN_COM_MAP(AnnouncedCollection)
    COM_INTERFACE_ENTRY(IDispatch)
    COM_INTERFACE_ENTRY(_IVarnoXBInternalCopiersEvents)
    END_COM_MAP()

    HRESULT FireStatusChange(BSTR ip, LONG status) override {
        calls->push_back(CComBSTR(tessaly::com::view(ip)).utf8() + " " + std::to_string(status));
        return S_OK;
    }
    HRESULT GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
        return E_NOTIMPL;
    }

    std::vector<std::string>* calls = nullptr;
};

} // namespace

CComPtr<IVarnoCasperon> MakeTestApplication(TestApplicationState& state) {
    // The NoLock variant is not counted in the module's lock count. It starts without references,
    // and the QueryInterface below takes the first one for the returned pointer.
    auto* made = new CComObjectNoLock<TestApplicationObject>();
    made->state = &state;
    CComPtr<IVarnoCasperon> application;
    made->QueryInterface(IID_IVarnoCasperon, reinterpret_cast<void**>(&application));
    return application;
}

CComPtr<IDispatch> MakeAnnouncedCollection(std::vector<std::string>& calls) {
    CComObject<AnnouncedCollection>* made = nullptr;
    CComObject<AnnouncedCollection>::CreateInstance(&made);
    made->calls = &calls;
    CComPtr<IDispatch> collection;
    made->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&collection));
    return collection;
}

} // namespace mirelto::testing
