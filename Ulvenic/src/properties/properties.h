// CVarnoXBProperties: the properties of one document object, a live view on the element whose children are
// its property elements. It counts them, hands out a new property object for one of them by position or by
// name, and enumerates a snapshot of them; it is the parent of every property object it makes.
#pragma once

#include "XBSDKLib.h"
#include "XBSDKLib_dispatch.h"
#include "com/comcoclass.h"
#include "com/dispatch_impl.h"
#include "com/objectroot.h"
#include "com/supporterrorinfoimpl.h"
#include "errors/error_reporter.h"
#include "framework/class_factory.h"
#include "framework/object_base.h"

namespace ulvenic {

class CVarnoXBProperties
    : public CComObjectRootEx<CComSingleThreadModel>,
      public CComCoClass<CVarnoXBProperties, &CLSID_VarnoXBProperties>,
      public IDispatchImpl<IVarnoXBProperties>,
      public ISupportErrorInfoImpl<&IID_IVarnoXBProperties>,
      public QVR::CXBObjectBase<CVarnoXBProperties>,
      public QVR::CVarnoXBErrReporter<CVarnoXBProperties, &CLSID_VarnoXBProperties, &IID_IVarnoXBProperties> {
public:
    DECLARE_REGISTRY_TABLE(.progId = u"XBSDK.VarnoXBProperties.1",
                           .versionIndependentProgId = u"XBSDK.VarnoXBProperties",
                           .description = u"VarnoXBProperties Class")
    DECLARE_CLASSFACTORY_EX(QVR::CXBClassFactory<CVarnoXBProperties>)
    BEGIN_COM_MAP(CVarnoXBProperties)
    COM_INTERFACE_ENTRY(IVarnoXBProperties)
    COM_INTERFACE_ENTRY(IDispatch)
    COM_INTERFACE_ENTRY(ISupportErrorInfo)
    COM_INTERFACE_ENTRY(IExternalConnection)
    END_COM_MAP()

    // IVarnoXBProperties
    HRESULT get_Item(VARIANT index, IVarnoXBProperty** property) override;
    HRESULT get_Count(LONG* count) override;
    HRESULT get__NewEnum(IUnknown** enumerator) override;
    HRESULT get_Parent(IDispatch** parent) override;

private:
    // Runs an operation's steps; a failure they give is followed by the operation's own report, summary.
    template <class Steps>
    HRESULT Frame(HRESULT summary, Steps steps);
    // The element whose children are the items (the context node for an empty path).
    CComPtr<IXMLDOMNode> CollectionElement();
    // A new property object bound to the item; a failure is reported and answered.
    HRESULT MakeProperty(IXMLDOMNode* item, CComPtr<IVarnoXBProperty>& property);
    // Reports a failure that follows the operation's earlier reports, and raises it.
    [[noreturn]] void RaiseAfter(HRESULT hr);
};

} // namespace ulvenic
