// CVarnoXBAdapter: one of the PC's Ethernet adapters, a document object on its nic element: its MAC, media
// state, address, name and properties.
#pragma once

#include "XBSDKInternal.h"
#include "XBSDKLib.h"
#include "XBSDKLib_dispatch.h"
#include "com/comcoclass.h"
#include "com/dispatch_impl.h"
#include "com/errorinfo.h"
#include "errors/error_reporter.h"
#include "framework/class_factory.h"
#include "framework/object_base.h"
#include "server/class_registration.h"

namespace casperon {

class CVarnoXBAdapter : public CComObjectRootEx<CComSingleThreadModel>,
                        public QVR::CXBObjectBase<CVarnoXBAdapter>,
                        public CComCoClass<CVarnoXBAdapter, &CLSID_VarnoXBAdapter>,
                        public ISupportErrorInfo,
                        public IDispatchImpl<IVarnoXBAdapter> {
public:
    using Reporter = QVR::CVarnoXBErrReporter<CVarnoXBAdapter, &CLSID_VarnoXBAdapter, &IID_IVarnoXBAdapter>;

    DECLARE_CASPERON_REGISTRY(u"XBSDK.VarnoXBAdapter.1", u"XBSDK.VarnoXBAdapter", u"VarnoXBAdapter Class")
    DECLARE_CLASSFACTORY_EX(QVR::CXBClassFactory<CVarnoXBAdapter>)
    DECLARE_NOT_AGGREGATABLE(CVarnoXBAdapter)

    BEGIN_COM_MAP(CVarnoXBAdapter)
    COM_INTERFACE_ENTRY(IVarnoXBAdapter)
    COM_INTERFACE_ENTRY(IDispatch)
    COM_INTERFACE_ENTRY(ISupportErrorInfo)
    COM_INTERFACE_ENTRY(IExternalConnection)
    END_COM_MAP()

    // ISupportErrorInfo
    HRESULT InterfaceSupportsErrorInfo(REFIID riid) override;

    // IVarnoXBAdapter
    HRESULT get_ID(BSTR* id) override;
    HRESULT get_Properties(IVarnoXBProperties** properties) override;
    HRESULT get_Parent(IDispatch** parent) override;
    HRESULT get_ConnectionStatus(QvrAdapterStatus* status) override;
    HRESULT get_ip(BSTR* ip) override;
    HRESULT get_DisplayName(BSTR* name) override;

    HRESULT OnConstruct() override;

private:
    template <class Work>
    HRESULT Run(Work&& work);
    // The nic element; TLB_QVR_E_INVALIDOBJ (thrown) when the path selects no element.
    CComPtr<IXMLDOMNode> Element() const;
    // The text of a property's value; empty when the element lacks it.
    HRESULT PropertyText(std::u16string_view name, BSTR* text);

    CComPtr<IXMLDOMNode> node_;
    CComBSTR path_;
};

} // namespace casperon
