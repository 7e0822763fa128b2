// CVarnoXBFTPAccounts: the accounts of the FTP receive service, a document object on the service's users
// element. It lists, finds, adds and removes user elements and hands out account objects for them; adding
// and removing is announced to the objects above it, so that the service updates the FTP server within the
// call.
#pragma once

#include <string>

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

class CVarnoXBFTPAccounts : public CComObjectRootEx<CComSingleThreadModel>,
                            public _IVarnoXBPropertyObjectMarker,
                            public QVR::CXBObjectBase<CVarnoXBFTPAccounts>,
                            public CComCoClass<CVarnoXBFTPAccounts, &CLSID_VarnoXBFTPAccounts>,
                            public ISupportErrorInfo,
                            public IDispatchImpl<IVarnoXBFTPAccounts> {
public:
    using Reporter =
        QVR::CVarnoXBErrReporter<CVarnoXBFTPAccounts, &CLSID_VarnoXBFTPAccounts, &IID_IVarnoXBFTPAccounts>;

    DECLARE_CASPERON_REGISTRY(u"XBSDK.VarnoXBFTPAccounts.1", u"XBSDK.VarnoXBFTPAccounts",
                              u"VarnoXBFTPAccounts Class")
    DECLARE_CLASSFACTORY_EX(QVR::CXBClassFactory<CVarnoXBFTPAccounts>)
    DECLARE_NOT_AGGREGATABLE(CVarnoXBFTPAccounts)

    BEGIN_COM_MAP(CVarnoXBFTPAccounts)
    COM_INTERFACE_ENTRY(IVarnoXBFTPAccounts)
    COM_INTERFACE_ENTRY(IDispatch)
    COM_INTERFACE_ENTRY(ISupportErrorInfo)
    COM_INTERFACE_ENTRY(_IVarnoXBPropertyObjectMarker)
    COM_INTERFACE_ENTRY(IExternalConnection)
    END_COM_MAP()

    // ISupportErrorInfo
    HRESULT InterfaceSupportsErrorInfo(REFIID riid) override;

    // IVarnoXBFTPAccounts
    HRESULT get_Item(VARIANT index, IVarnoXBFTPAccount** account) override;
    HRESULT get__NewEnum(IUnknown** enumerator) override;
    HRESULT Add(BSTR user, BSTR homeFolder, LONG perms, BSTR password) override;
    HRESULT Remove(VARIANT user) override;
    HRESULT RemoveAll() override;
    HRESULT get_Count(LONG* count) override;
    HRESULT get_Parent(IDispatch** parent) override;

    // _IVarnoXBPropertyObjectMarker
    HRESULT GetObjectRef(BSTR* objectRef) override;

    // Takes its own reference to the document node and its own copy of the path.
    HRESULT OnConstruct() override;

private:
    // The users element; TLB_QVR_E_INVALIDOBJ (thrown) when the path selects none.
    CComPtr<IXMLDOMNode> Element() const;
    // The path of the account with that stored name.
    std::u16string AccountPath(std::string_view storedName) const;
    // A new account object for the stored name, with this collection as parent; failed (thrown) without one.
    CComPtr<IVarnoXBFTPAccount> CreateAccount(std::string_view storedName, HRESULT failed);
    // The account-added or account-removed announcement; E_UNEXPECTED (thrown) after the walk's own reports
    // when it fails or is refused.
    void Announce(std::u16string_view changeId, IVarnoXBFTPAccount* account);
    // The removal of one user element, announced first: the element goes only after the announcement. failed
    // is the code when no account object results.
    void RemoveAnnounced(IXMLDOMNode* users, IXMLDOMNode* user, HRESULT failed);

    CComPtr<IXMLDOMNode> node_;
    CComBSTR path_;
};

} // namespace casperon
