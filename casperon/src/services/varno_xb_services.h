// CVarnoXBServices: the services element of the application document as a collection of service objects,
// reached by position or by service identifier, with the properties of the services element.
#pragma once

#include "XBSDKInternal.h"
#include "XBSDKLib.h"
#include "XBSDKLib_dispatch.h"
#include "application/varno_casperon.h"
#include "com/comcoclass.h"
#include "com/dispatch_impl.h"
#include "com/errorinfo.h"
#include "errors/error_reporter.h"
#include "framework/class_factory.h"
#include "framework/object_base.h"
#include "os/named_mutex.h"

namespace casperon {

class CVarnoXBServices : public CComObjectRootEx<CComSingleThreadModel>,
                         public CComCoClass<CVarnoXBServices, &CLSID_VarnoXBServices>,
                         public ISupportErrorInfo,
                         public IDispatchImpl<IVarnoXBServices>,
                         public QVR::CXBObjectBase<CVarnoXBServices> {
public:
    using Reporter =
        QVR::CVarnoXBErrReporter<CVarnoXBServices, &CLSID_VarnoXBServices, &IID_IVarnoXBServices>;

    DECLARE_CASPERON_REGISTRY(u"XBSDK.VarnoXBServices.1", u"XBSDK.VarnoXBServices", u"VarnoXBServices Class")
    DECLARE_CLASSFACTORY_EX(QVR::CXBClassFactory<CVarnoXBServices>)

    BEGIN_COM_MAP(CVarnoXBServices)
    COM_INTERFACE_ENTRY(IVarnoXBServices)
    COM_INTERFACE_ENTRY(IDispatch)
    COM_INTERFACE_ENTRY(ISupportErrorInfo)
    COM_INTERFACE_ENTRY(IExternalConnection)
    END_COM_MAP()

    CVarnoXBServices();

    // ISupportErrorInfo
    HRESULT InterfaceSupportsErrorInfo(REFIID riid) override;

    // IVarnoXBServices
    HRESULT get_Item(VARIANT index, IVarnoXBService** service) override;
    HRESULT get_Count(LONG* count) override;
    HRESULT get__NewEnum(IUnknown** enumerator) override;
    HRESULT get_Properties(IVarnoXBProperties** properties) override;
    HRESULT get_Parent(IDispatch** parent) override;

    // Copies the node and path and adds the default service element to an empty services element.
    HRESULT OnConstruct() override;

private:
    CComPtr<IXMLDOMNode> ServicesElement() const;
    // The service element the index names; throws TLB_QVR_E_OUT_OF_BOUNDS, E_INVALIDARG or E_FAIL.
    CComPtr<IXMLDOMNode> FindService(const VARIANT& index) const;
    HRESULT CreateService(IXMLDOMNode* element, IVarnoXBService** service);
    void EnsureServiceElement();

    CComPtr<IXMLDOMNode> node_;
    CComBSTR path_;
    tessaly::os::NamedMutex mutex_;
};

} // namespace casperon
