// An in-process server for the activation tests: an "Apartment" widget in a category, and an aggregatable
// "Both" gadget.
#include <sys/syscall.h>
#include <unistd.h>

#include "com/comcoclass.h"
#include "com/dispatch.h"
#include "com/module.h"
#include "registry/registry.h"
#include "testserver.h"

namespace {

// The one instance is handed to TESSALY_DLL_ENTRY_POINTS at the end of the file, so it has to be
// defined ahead of that line.
class TestModule : public CAtlDllModuleT<TestModule> {};
TestModule _AtlModule;

constexpr CATID widgetCategories[] = {CATID_TestCounters};
constexpr tessaly::com::ClassValue widgetValues[] = {{u"Settings", u"Priority", REG_DWORD, nullptr, 7}};

// The single-thread model counts references without interlocked operations. That fits the
// Apartment threading model registered below, where calls reach the object on its own thread only.
class Widget : public CComObjectRootEx<CComSingleThreadModel>,
               public CComCoClass<Widget, &CLSID_TestWidget>,
               public ICounter,
               public IDispatch {
public:
    DECLARE_REGISTRY_TABLE(.progId = u"Tessaly.TestWidget.1",
                           .versionIndependentProgId = u"Tessaly.TestWidget", .description = u"Test widget",
                           .threadingModel = tessaly::com::ThreadingModel::Apartment,
                           .implementedCategories = widgetCategories, .values = widgetValues)
    DECLARE_NOT_AGGREGATABLE(Widget)
    BEGIN_COM_MAP(Widget)
    COM_INTERFACE_ENTRY(ICounter)
    COM_INTERFACE_ENTRY(IDispatch)
    END_COM_MAP()

    HRESULT Value(LONG* value) override {
        if (!value)
            return E_POINTER;
        *value = 42;
        return S_OK;
    }

    HRESULT GetTypeInfoCount(UINT* count) override {
        *count = 0;
        return S_OK;
    }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    // Names are not resolved, so a caller has to pass the DISPID constants of testserver.h to
    // Invoke directly.
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS*, VARIANT* result, EXCEPINFO*, UINT*) override {
        if (!result)
            return E_POINTER;
        result->vt = VT_I4;
        // Id 1 answers 42, the same number as Value; id 2 answers the kernel id of the thread
        // executing this call, which a caller can compare with its own to see whether the call
        // changed threads.
        if (id == DISPID_WIDGET_VALUE)
            result->lVal = 42;
        else if (id == DISPID_WIDGET_THREAD)
            result->lVal = static_cast<LONG>(syscall(SYS_gettid));
        else
            return DISP_E_MEMBERNOTFOUND;
        return S_OK;
    }
};

// Registered as Both, the object may be called from several threads at once, hence the
// multi-thread model with its interlocked reference count. Value reports the executing thread
// instead of a constant.
class Gadget : public CComObjectRootEx<CComMultiThreadModel>,
               public CComCoClass<Gadget, &CLSID_TestGadget>,
               public ICounter {
public:
    DECLARE_REGISTRY_TABLE(.progId = u"Tessaly.TestGadget.1", .description = u"Test gadget",
                           .threadingModel = tessaly::com::ThreadingModel::Both)
    BEGIN_COM_MAP(Gadget)
    COM_INTERFACE_ENTRY(ICounter)
    END_COM_MAP()

    HRESULT Value(LONG* value) override {
        if (!value)
            return E_POINTER;
        *value = static_cast<LONG>(syscall(SYS_gettid));
        return S_OK;
    }
};

// Each entry ties a CLSID to its class in the module's object map; a class without one could be
// neither created nor registered through the module.
OBJECT_ENTRY_AUTO(CLSID_TestWidget, Widget)
OBJECT_ENTRY_AUTO(CLSID_TestGadget, Gadget)

} // namespace

// This stands outside the unnamed namespace, because functions defined in there have internal
// linkage and could not be exported.
TESSALY_DLL_ENTRY_POINTS(_AtlModule)
