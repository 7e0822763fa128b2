// What the stand-in flows collections share: registered under their name while they live, and none of the
// collection's methods but persisting and the default flow, which each stand-in answers its own way.
#pragma once

#include "XBSDKInternal.h"
#include "XBSDKLib.h"
#include "XBSDKLib_dispatch.h"
#include "com/combstr.h"
#include "com/dispatch_impl.h"
#include "com/objectroot.h"

namespace casperon::testing {

// Registry holds the registry: a reference, or a plain pointer where the registry outlives the collection.
template <class Registry>
class StandInFlowsBase : public CComObjectRootEx<CComSingleThreadModel>,
                         public IDispatchImpl<IVarnoXBFlows>,
                         public _IVarnoXBCreateableObjectMarker {
public:
    BEGIN_COM_MAP(StandInFlowsBase)
    COM_INTERFACE_ENTRY(IVarnoXBFlows)
    COM_INTERFACE_ENTRY(IDispatch)
    COM_INTERFACE_ENTRY(_IVarnoXBCreateableObjectMarker)
    END_COM_MAP()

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
