// CVarnoXBService: the FTP receive service, a document object on the service element. It keeps the FTP
// server's settings in its element, finds or starts the FTP server object and keeps the two in step, hands
// the changes clients make to properties, accounts and filters on to the server, and republishes the
// server's events to its own clients.
#pragma once

#include <memory>
#include <string>

#include "XBSDKInternal.h"
#include "XBSDKLib.h"
#include "XBSDKLib_dispatch.h"
#include "application/varno_casperon.h"
#include "com/comcoclass.h"
#include "com/dispatch_impl.h"
#include "com/persist.h"
#include "errors/error_reporter.h"
#include "framework/class_factory.h"
#include "framework/notify_impl.h"
#include "framework/object_base.h"
#include "service/ftp_simple_sink.h"
#include "service/service_events.h"
#include "service/service_internal.h"

namespace casperon {

class CVarnoXBService : public CComObjectRootEx<CComSingleThreadModel>,
                        public CComCoClass<CVarnoXBService, &CLSID_VarnoXBService>,
                        public IDispatchImpl<IVarnoXBService>,
                        public QVR::IVarnoXBNotifyImpl<CVarnoXBService>,
                        public _IVarnoXBPropertyObjectMarker,
                        public IPersist,
                        public IConnectionPointContainerImpl<CVarnoXBService>,
                        public QVR::CXBObjectBase<CVarnoXBService>,
                        public IVarnoXBServiceInternal,
                        public CProxy_IVarnoXBServiceEvents<CVarnoXBService> {
public:
    using Reporter = QVR::CVarnoXBErrReporter<CVarnoXBService, &CLSID_VarnoXBService, &IID_IVarnoXBService>;

    DECLARE_CASPERON_REGISTRY(u"XBSDK.VarnoXBService.1", u"XBSDK.VarnoXBService", u"VarnoXBService Class")
    DECLARE_CLASSFACTORY_EX(QVR::CXBClassFactory<CVarnoXBService>)

    BEGIN_COM_MAP(CVarnoXBService)
    COM_INTERFACE_ENTRY(IVarnoXBService)
    COM_INTERFACE_ENTRY(IDispatch)
    COM_INTERFACE_ENTRY(IConnectionPointContainer)
    COM_INTERFACE_ENTRY(_IVarnoXBPropertyObjectMarker)
    COM_INTERFACE_ENTRY(IPersist)
    COM_INTERFACE_ENTRY(IExternalConnection)
    COM_INTERFACE_ENTRY(IVarnoXBNotify)
    END_COM_MAP()
    BEGIN_CONNECTION_POINT_MAP(CVarnoXBService)
    CONNECTION_POINT_ENTRY(DIID__IVarnoXBServiceEvents)
    END_CONNECTION_POINT_MAP()

    CVarnoXBService();
    ~CVarnoXBService();

    // IVarnoXBService
    HRESULT get_ID(BSTR* id) override;
    HRESULT get_Properties(IVarnoXBProperties** properties) override;
    HRESULT get_url(BSTR* url) override;
    HRESULT Start() override;
    HRESULT Stop() override;
    HRESULT Status(QvrServiceStatus* status) override;
    HRESULT get_Parent(IDispatch** parent) override;
    HRESULT get_visible(VARIANT_BOOL* visible) override;
    HRESULT put_visible(VARIANT_BOOL visible) override;

    // IVarnoXBNotify
    HRESULT OnBeforeChange(BSTR name, VARIANT value) override;
    HRESULT OnAfterChange(BSTR name, VARIANT value) override;
    HRESULT OnLoadNotify(BOOL* skipChildren) override;
    HRESULT OnSaveNotify(BOOL* skipChildren) override;

    // _IVarnoXBPropertyObjectMarker
    HRESULT GetObjectRef(BSTR* objectRef) override;
    // IPersist
    HRESULT GetClassID(CLSID* clsid) override;

    // The object base's hooks.
    HRESULT OnConstruct() override;
    void OnRelease() override;

    // IVarnoXBServiceInternal: each fires the service event of the server's and answers S_OK.
    HRESULT OnFTPStart() override;
    HRESULT OnFTPStop() override;
    HRESULT OnFTPUserConnected(BSTR ip, BSTR user, VARIANT data) override;
    HRESULT OnFTPUserDisconnected(BSTR user) override;
    HRESULT OnFTPBeginDataTransfer(BSTR ip, LONG mode, LONG type, VARIANT data) override;
    HRESULT OnFTPDataTransferComplete(BSTR ip, LONG bytes) override;
    HRESULT OnFTPError(BSTR text, LONG code) override;

    // The connection point's registrations, handed on: the first advise finds or starts the server and puts
    // the event sink on it; an unadvise takes it away once no registration is left on the element.
    HRESULT AdviseServer();
    void UnadviseServer();

    // The service element's subtree and the bridge to the server (all throw ComError).
    HRESULT RefreshServiceData();
    HRESULT GetServerObject();
    bool PushProperties();
    bool PullProperties();
    bool PushUsers();
    bool PullUsers();
    HRESULT PushFilterList(LONG type, LONG mode);
    HRESULT PullFilterList(LONG type, LONG mode);
    HRESULT PullIpFilterList(LONG mode) { return PullFilterList(qvrFtpFilterType_ips, mode); }
    HRESULT PushExtensionLists();
    HRESULT PushIpLists();
    HRESULT PullExtensionLists();
    HRESULT PullIpLists();
    HRESULT SetServerSecurityMode(LONG type, LONG mode);
    bool PushAccountChange(BSTR identifier, const VARIANT& value);
    bool SetServerStringProperty(std::u16string_view name, std::u16string_view text);
    bool GetPropertyText(std::u16string_view name, CComBSTR& text);
    bool SetPropertyText(std::u16string_view name, const VARIANT& value);
    // The stored password of the user with the stored name; empty when there is none.
    std::string GetUserPassword(std::string_view storedName);

    // The host identity (load) and the previous values (save, on the copy being saved).
    HRESULT UpdateHostAddress(BOOL* skipChildren);
    HRESULT CommitPreviousValues(BOOL* skipChildren);

private:
    CComPtr<IXMLDOMElement> Element() const;
    // The element of the filter list of type and mode; E_INVALIDARG or TLB_QVR_E_INVALIDFILTERTYPE thrown.
    CComPtr<IXMLDOMNode> FilterList(LONG type, LONG mode) const;
    HRESULT FindRunningServer(CComPtr<IVarnoQuarrine>& server);
    void SynchroniseWithServer();
    HRESULT PushEverything();

    // The usage count in the count element: -1 when it is missing.
    LONG ReadUsageCount() const;
    LONG WriteUsageCount(LONG count);
    bool RaiseUsageCount();
    bool LowerUsageCount();

    CComPtr<IVarnoQuarrine> server_;
    std::unique_ptr<CVarnoXBFTPSimpleSink> sink_;
};

} // namespace casperon
