// What the stand-in collections share: the error information a refusal leaves, and for the flows collections:
// registered under their name while they live, error information for their interface, and none of the
// collection's methods but persisting and the default flow, which each stand-in answers its own way.
#pragma once

#include "XBSDKInternal.h"
#include "XBSDKLib.h"
#include "XBSDKLib_dispatch.h"
#include "com/combstr.h"
#include "com/comptr.h"
#include "com/dispatch_impl.h"
#include "com/errorinfo.h"
#include "com/objectroot.h"

namespace casperon::testing {

// Leaves the stand-in's own error information (source "StandIn.Collections") on the thread and answers hr.
inline HRESULT Refuse(const char16_t* description, HRESULT hr) {
    CComPtr<ICreateErrorInfo> created;
    if (SUCCEEDED(CreateErrorInfo(&created))) {
        created->SetSource(CComBSTR(u"StandIn.Collections"));
        created->SetDescription(CComBSTR(description));
        CComQIPtr<IErrorInfo> info(created.p);
        SetErrorInfo(0, info);
    }
    return hr;
}

// Registry holds the registry: a reference, or a plain pointer where the registry outlives the collection.
template <class Registry>
class StandInFlowsBase : public CComObjectRootEx<CComSingleThreadModel>,
                         public IDispatchImpl<IVarnoXBFlows>,
                         public ISupportErrorInfo,
                         public _IVarnoXBCreateableObjectMarker {
public:
    BEGIN_COM_MAP(StandInFlowsBase)
    COM_INTERFACE_ENTRY(IVarnoXBFlows)
    COM_INTERFACE_ENTRY(IDispatch)
    COM_INTERFACE_ENTRY(ISupportErrorInfo)
    COM_INTERFACE_ENTRY(_IVarnoXBCreateableObjectMarker)
    END_COM_MAP()

    HRESULT InterfaceSupportsErrorInfo(REFIID riid) override {
        return riid == IID_IVarnoXBFlows ? S_OK : S_FALSE;
    }
    void FinalRelease() {
        if (registry)
            registry->RevokeXBObject(name);
    }
    HRESULT get_Item(VARIANT, IVarnoXBFlow**) override { return E_NOTIMPL; }
    HRESULT get_Count(LONG*) override { return E_NOTIMPL; }
    HRESULT get__NewEnum(IUnknown**) override { return E_NOTIMPL; }
    HRESULT New(BSTR, IVarnoXBFlow**) override { return E_NOTIMPL; }
    HRESULT Save(BSTR, VARIANT_BOOL) override { return E_NOTIMPL; }
    HRESULT Remove(VARIANT) override { return E_NOTIMPL; }
    HRESULT RemoveAll() override { return E_NOTIMPL; }
    HRESULT put_DefaultFlow(VARIANT) override { return E_NOTIMPL; }
    HRESULT get_Parent(IDispatch**) override { return E_NOTIMPL; }

    Registry registry{};
    CComBSTR name;
};

} // namespace casperon::testing
