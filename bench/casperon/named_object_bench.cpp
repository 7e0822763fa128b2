// Creating and finding named collections through the application object once 1,000 or 10,000 of them exist:
// the element of each in the document, its object built on the framework's templates and its entry in the
// application object's table of names. The time per call should not grow with the count.
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "XBSDKLib_dispatch.h"
#include "application/varno_casperon.h"
#include "com/comcoclass.h"
#include "com/comvariant.h"
#include "com/dispatch_impl.h"
#include "com/runtime.h"
#include "framework/class_factory.h"
#include "framework/object_base.h"
#include "framework/registry_string.h"

namespace {

// A copier collection that is nothing but a named document object.
class BenchCopiers : public CComObjectRootEx<CComSingleThreadModel>,
                     public CComCoClass<BenchCopiers, &CLSID_VarnoXBCopiers>,
                     public IDispatchImpl<IVarnoXBCopiers>,
                     public _IVarnoXBCreateableObjectMarker,
                     public QVR::CXBObjectBase<BenchCopiers> {
public:
    DECLARE_CLASSFACTORY_EX(QVR::CXBClassFactory<BenchCopiers>)
    BEGIN_COM_MAP(BenchCopiers)
    COM_INTERFACE_ENTRY(IVarnoXBCopiers)
    COM_INTERFACE_ENTRY(IDispatch)
    COM_INTERFACE_ENTRY(_IVarnoXBCreateableObjectMarker)
    COM_INTERFACE_ENTRY(IExternalConnection)
    END_COM_MAP()

    HRESULT get_Parent(IDispatch** parent) override {
        return GetParentObject(IID_IDispatch, reinterpret_cast<void**>(parent));
    }
    HRESULT get_Item(VARIANT, IVarnoXBCopier**) override { return E_NOTIMPL; }
    HRESULT get__NewEnum(IUnknown**) override { return E_NOTIMPL; }
    HRESULT Add(VARIANT, VARIANT_BOOL, VARIANT_BOOL, LONG*) override { return E_NOTIMPL; }
    HRESULT Remove(VARIANT) override { return E_NOTIMPL; }
    HRESULT RemoveAll() override { return E_NOTIMPL; }
    HRESULT AutoDetect(VARIANT_BOOL, LONG*) override { return E_NOTIMPL; }
    HRESULT Cancel(LONG) override { return E_NOTIMPL; }
    HRESULT get_Count(LONG*) override { return E_NOTIMPL; }
};

// The application object of a data root of its own, with count named collections made through it.
class NamedCollections {
public:
    explicit NamedCollections(int count) {
        CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        HKEY key = nullptr;
        RegCreateKey(HKEY_CLASSES_ROOT, CComBSTR(std::string_view("XBSDK.VarnoXBCopiers\\CLSID")), &key);
        RegCloseKey(key);
        QVR::WriteRegistryString(HKEY_CLASSES_ROOT, "XBSDK.VarnoXBCopiers\\CLSID", "",
                                 "{1C8DFEBF-6CC2-4FE0-8171-C15FCCA77CA8}");
        CoRegisterClassObject(CLSID_VarnoXBCopiers, static_cast<IVarnoXBClassFactory*>(factory_.get()),
                              CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie_);
        application_ = std::make_unique<CComObjectGlobal<casperon::CVarnoCasperon>>();
        for (int i = 0; i < count; ++i)
            held_.push_back(Create("copiers" + std::to_string(i)));
    }
    ~NamedCollections() {
        held_.clear();
        application_.reset();
        CoRevokeClassObject(cookie_);
        CoUninitialize();
    }
    NamedCollections(const NamedCollections&) = delete;
    NamedCollections& operator=(const NamedCollections&) = delete;

    CComPtr<IDispatch> Create(const std::string& name) {
        CComPtr<IDispatch> collection;
        application_->CreateInstance(CComVariant(u"XBSDK.VarnoXBCopiers"), CComVariant(CComBSTR(name)),
                                     CComVariant(), &collection);
        return collection;
    }

private:
    std::unique_ptr<CComObjectGlobal<QVR::CXBClassFactory<BenchCopiers>>> factory_ =
        std::make_unique<CComObjectGlobal<QVR::CXBClassFactory<BenchCopiers>>>();
    DWORD cookie_ = 0;
    std::unique_ptr<CComObjectGlobal<casperon::CVarnoCasperon>> application_;
    std::vector<CComPtr<IDispatch>> held_;
};

// A new named collection (its element, object and entry), released again (entry and empty element go).
void BM_NamedObjectCreate(benchmark::State& state) {
    NamedCollections collections(static_cast<int>(state.range(0)));
    for (auto _ : state)
        if (!collections.Create("extra"))
            state.SkipWithError("creation failed");
}
BENCHMARK(BM_NamedObjectCreate)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

// An existing collection asked for by its name.
void BM_NamedObjectLookUp(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    NamedCollections collections(count);
    const std::string name = "copiers" + std::to_string(count / 2);
    for (auto _ : state)
        if (!collections.Create(name))
            state.SkipWithError("look-up failed");
}
BENCHMARK(BM_NamedObjectLookUp)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

} // namespace
