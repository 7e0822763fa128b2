// CVarnoXBAdapters: the PC's Ethernet adapters, a document object on the services' nics element. The first
// collection of the process fills nics from the inventory; every collection watches the media events, which
// keep the nic elements' connectionstatus current and, for the adapter this PC identifies itself by, reach
// the collection's sinks as OnAdapterStatusChange.
#pragma once

#include <memory>
#include <string>

#include "XBSDKInternal.h"
#include "XBSDKLib.h"
#include "XBSDKLib_dispatch.h"
#include "adapters/adapters_events.h"
#include "adapters/nic_info.h"
#include "adapters/wbem_adapter_client.h"
#include "com/comcoclass.h"
#include "com/dispatch_impl.h"
#include "com/errorinfo.h"
#include "errors/error_reporter.h"
#include "framework/class_factory.h"
#include "framework/object_base.h"
#include "server/class_registration.h"

namespace casperon {

class CVarnoXBAdapters : public CComObjectRootEx<CComSingleThreadModel>,
                         public _IVarnoXBPropertyObjectMarker,
                         public QVR::CXBObjectBase<CVarnoXBAdapters>,
                         public CComCoClass<CVarnoXBAdapters, &CLSID_VarnoXBAdapters>,
                         public ISupportErrorInfo,
                         public IDispatchImpl<IVarnoXBAdapters>,
                         public IConnectionPointContainerImpl<CVarnoXBAdapters>,
                         public CProxy_IVarnoXBAdaptersEvents<CVarnoXBAdapters> {
public:
    using Reporter =
        QVR::CVarnoXBErrReporter<CVarnoXBAdapters, &CLSID_VarnoXBAdapters, &IID_IVarnoXBAdapters>;

    DECLARE_CASPERON_REGISTRY(u"XBSDK.VarnoXBAdapters.1", u"XBSDK.VarnoXBAdapters", u"VarnoXBAdapters Class")
    DECLARE_CLASSFACTORY_EX(QVR::CXBClassFactory<CVarnoXBAdapters>)
    DECLARE_NOT_AGGREGATABLE(CVarnoXBAdapters)

    BEGIN_COM_MAP(CVarnoXBAdapters)
    COM_INTERFACE_ENTRY(IVarnoXBAdapters)
    COM_INTERFACE_ENTRY(IDispatch)
    COM_INTERFACE_ENTRY(ISupportErrorInfo)
    COM_INTERFACE_ENTRY(_IVarnoXBPropertyObjectMarker)
    COM_INTERFACE_ENTRY(IConnectionPointContainer)
    COM_INTERFACE_ENTRY(IExternalConnection)
    END_COM_MAP()
    BEGIN_CONNECTION_POINT_MAP(CVarnoXBAdapters)
    CONNECTION_POINT_ENTRY(DIID__IVarnoXBAdaptersEvents)
    END_CONNECTION_POINT_MAP()

    CVarnoXBAdapters();
    ~CVarnoXBAdapters();

    // ISupportErrorInfo
    HRESULT InterfaceSupportsErrorInfo(REFIID riid) override;

    // IVarnoXBAdapters
    HRESULT get_Item(VARIANT index, IVarnoXBAdapter** adapter) override;
    HRESULT get__NewEnum(IUnknown** enumerator) override;
    HRESULT get_Count(LONG* count) override;
    HRESULT get_QVRAdapter(IVarnoXBAdapter** adapter) override;
    HRESULT get_Parent(IDispatch** parent) override;

    // _IVarnoXBPropertyObjectMarker
    HRESULT GetObjectRef(BSTR* objectRef) override;

    // Copies the node and path, builds the nic elements once per process and watches the media events; a
    // failure fails the creation.
    HRESULT OnConstruct() override;
    // The media events stop.
    void OnRelease() override;

    // A media event: the nic of that MAC gets the state, and the host's adapter's event goes to the sinks.
    // Failures end the update silently.
    void WmiUpdateAdapterStatus(QvrAdapterStatus status, std::string_view mac);

private:
    HRESULT WmiBuildAdapters();
    // The nics element; TLB_QVR_E_INVALIDOBJ (thrown) when the path selects no element.
    CComPtr<IXMLDOMNode> Element() const;
    std::u16string NicPath(std::string_view mac) const;
    // E_FAIL (thrown) when no adapter object results.
    CComPtr<IVarnoXBAdapter> CreateAdapterObject(std::string_view mac);
    // The services' hostid, found through the application object.
    std::string GetHostId();

    CComPtr<IXMLDOMNode> node_;
    CComBSTR path_;
    std::unique_ptr<CWbemAdapterClient> client_;
};

} // namespace casperon
