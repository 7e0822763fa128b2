/*
 * Builds a small tree of COM objects: an application makes a services collection, and the
 * collection makes services. The ids and the properties callback given to the application are
 * copied down into the collection, and the callback from there into each service, so no object
 * points back to its maker. Objects are made anew at each request, so two requests for the same id
 * give two different objects. Properties come from the callback, which is told the element path;
 * without a callback the answer is E_NOTIMPL.
 */
#include "test_application.h"

#include "XBSDKLib_dispatch.h"
#include "com/combstr.h"
#include "com/comobject.h"
#include "com/comvariant.h"
#include "com/dispatch_impl.h"
#include "com/objectroot.h"

namespace ulvenic::testing {
namespace {

// A new object without a reference.
template <class T>
CComObjectNoLock<T>* Make() {
    // The reference count is still zero here, so the caller must take the first reference, through
    // a CComPtr or QueryInterface, before the object is passed on.
    return new CComObjectNoLock<T>();
}

class TestService : public CComObjectRootEx<CComSingleThreadModel>, public IDispatchImpl<IVarnoXBService> {
public:
    BEGIN_COM_MAP(TestService)
    COM_INTERFACE_ENTRY(IVarnoXBService)
    COM_INTERFACE_ENTRY(IDispatch)
    END_COM_MAP()

    HRESULT get_ID(BSTR* id) override { return CComBSTR(std::u16string_view(id_)).CopyTo(id); }
    // For the id "web" the callback gets
    // "/casperon/services/service[@serviceID='web']/properties". The joined string is a temporary
    // that lives until the callback returns, so a callback that keeps the path must copy it.
    HRESULT get_Properties(IVarnoXBProperties** properties) override {
        return properties_ ? properties_(u"/casperon/services/service[@serviceID='" + id_ + u"']/properties",
                                         properties)
                           : E_NOTIMPL;
    }
    HRESULT get_url(BSTR*) override { return E_NOTIMPL; }
    HRESULT Start() override { return E_NOTIMPL; }
    HRESULT Stop() override { return E_NOTIMPL; }
    HRESULT Status(QvrServiceStatus*) override { return E_NOTIMPL; }
    HRESULT get_Parent(IDispatch**) override { return E_NOTIMPL; }
    HRESULT get_visible(VARIANT_BOOL*) override { return E_NOTIMPL; }
    HRESULT put_visible(VARIANT_BOOL) override { return E_NOTIMPL; }

    std::u16string id_;
    // An empty std::function tests false, which is how get_Properties tells that no properties
    // were given.
    PropertiesMaker properties_;
};

// Holds ids, not service objects, and offers neither a count nor an enumerator, so a caller
// reaches a service only by knowing its id.
class TestServices : public CComObjectRootEx<CComSingleThreadModel>, public IDispatchImpl<IVarnoXBServices> {
public:
    BEGIN_COM_MAP(TestServices)
    COM_INTERFACE_ENTRY(IVarnoXBServices)
    COM_INTERFACE_ENTRY(IDispatch)
    END_COM_MAP()

    HRESULT get_Item(VARIANT index, IVarnoXBService** service) override {
        *service = nullptr;
        // A position such as a VT_I4 index fails just as an unknown id does, and the out pointer
        // is already null by then.
        if (index.vt != VT_BSTR)
            return E_INVALIDARG;
        for (const std::u16string& id : ids_) {
            // The match is exact, case included, so "Web" does not find "web". Detach then gives
            // the new service's reference to the caller without raising the count again.
            if (id == tessaly::com::view(index.bstrVal)) {
                *service = MakeTestService(id, properties_).Detach();
                return S_OK;
            }
        }
        return E_INVALIDARG;
    }
    HRESULT get_Count(LONG*) override { return E_NOTIMPL; }
    HRESULT get__NewEnum(IUnknown**) override { return E_NOTIMPL; }
    HRESULT get_Properties(IVarnoXBProperties** properties) override {
        return properties_ ? properties_(u"/casperon/services/properties", properties) : E_NOTIMPL;
    }
    HRESULT get_Parent(IDispatch**) override { return E_NOTIMPL; }

    std::vector<std::u16string> ids_;
    PropertiesMaker properties_;
};

class TestApplication : public CComObjectRootEx<CComSingleThreadModel>, public IDispatchImpl<IVarnoCasperon> {
public:
    BEGIN_COM_MAP(TestApplication)
    COM_INTERFACE_ENTRY(IVarnoCasperon)
    COM_INTERFACE_ENTRY(IDispatch)
    END_COM_MAP()

    HRESULT CreateInstance(VARIANT, VARIANT, VARIANT, IDispatch**) override { return E_NOTIMPL; }
    HRESULT get_Services(IVarnoXBServices** services) override {
        CComObjectNoLock<TestServices>* made = Make<TestServices>();
        // Copied, not moved, because the application must still have its ids and callback for the
        // next get_Services call.
        made->ids_ = ids_;
        made->properties_ = properties_;
        // QueryInterface takes the object's first reference, and that one belongs to the caller.
        return made->QueryInterface(IID_IVarnoXBServices, reinterpret_cast<void**>(services));
    }
    HRESULT Save(VARIANT, VARIANT_BOOL) override { return E_NOTIMPL; }
    // The top of every Parent chain.
    HRESULT get_Parent(IDispatch** parent) override {
        *parent = nullptr;
        // Success with a null parent tells a caller walking upwards that the chain ends here; a
        // failure code would look like a broken link instead.
        return S_OK;
    }
    HRESULT AddCommunityString(BSTR, VARIANT) override { return E_NOTIMPL; }
    HRESULT RemoveCommunityString(VARIANT, VARIANT) override { return E_NOTIMPL; }
    HRESULT GetCommunityStrings(VARIANT*, VARIANT*) override { return E_NOTIMPL; }
    HRESULT get_ConfigData(VARIANT*) override { return E_NOTIMPL; }
    HRESULT get_Snapshot(IVarnoXBSnapshot**) override { return E_NOTIMPL; }
    HRESULT put_Snapshot(IVarnoXBSnapshot*) override { return E_NOTIMPL; }
    HRESULT get_Version(BSTR* version) override { return CComBSTR(u"3.2.10.0").CopyTo(version); }

    std::vector<std::u16string> ids_;
    PropertiesMaker properties_;
};

} // namespace

// The fields are filled before the pointer is returned, since Make passes no constructor
// arguments. The CComPtr raises the count from zero to one and so becomes the first owner.
CComPtr<IVarnoXBService> MakeTestService(std::u16string id, PropertiesMaker properties) {
    CComObjectNoLock<TestService>* made = Make<TestService>();
    made->id_ = std::move(id);
    made->properties_ = std::move(properties);
    return CComPtr<IVarnoXBService>(made);
}

CComPtr<IVarnoCasperon> MakeTestApplication(std::vector<std::u16string> serviceIds) {
    // The empty braces become an empty PropertiesMaker, so get_Properties on the collection and
    // its services answers E_NOTIMPL.
    return MakeTestApplication(std::move(serviceIds), {});
}

CComPtr<IVarnoCasperon> MakeTestApplication(std::vector<std::u16string> serviceIds,
                                            PropertiesMaker properties) {
    CComObjectNoLock<TestApplication>* made = Make<TestApplication>();
    made->ids_ = std::move(serviceIds);
    made->properties_ = std::move(properties);
    return CComPtr<IVarnoCasperon>(made);
}

} // namespace ulvenic::testing
