// CVarnoXBFTPAccount: one account of the FTP receive service, a document object on a user element below the
// service's users: its name, password, home folder and further folders under aliases with their permissions.
// Every change is announced to the objects above it, so that the service hands it on to the FTP server
// within the call.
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

class CVarnoXBFTPAccount : public CComObjectRootEx<CComSingleThreadModel>,
                           public QVR::CXBObjectBase<CVarnoXBFTPAccount>,
                           public CComCoClass<CVarnoXBFTPAccount, &CLSID_VarnoXBFTPAccount>,
                           public ISupportErrorInfo,
                           public IDispatchImpl<IVarnoXBFTPAccount> {
public:
    using Reporter =
        QVR::CVarnoXBErrReporter<CVarnoXBFTPAccount, &CLSID_VarnoXBFTPAccount, &IID_IVarnoXBFTPAccount>;

    DECLARE_CASPERON_REGISTRY(u"XBSDK.VarnoXBFTPAccount.1", u"XBSDK.VarnoXBFTPAccount",
                              u"VarnoXBFTPAccount Class")
    DECLARE_CLASSFACTORY_EX(QVR::CXBClassFactory<CVarnoXBFTPAccount>)
    DECLARE_NOT_AGGREGATABLE(CVarnoXBFTPAccount)

    BEGIN_COM_MAP(CVarnoXBFTPAccount)
    COM_INTERFACE_ENTRY(IVarnoXBFTPAccount)
    COM_INTERFACE_ENTRY(IDispatch)
    COM_INTERFACE_ENTRY(ISupportErrorInfo)
    COM_INTERFACE_ENTRY(IExternalConnection)
    END_COM_MAP()

    // ISupportErrorInfo
    HRESULT InterfaceSupportsErrorInfo(REFIID riid) override;

    // IVarnoXBFTPAccount
    HRESULT get_User(BSTR* user) override;
    HRESULT get_Password(BSTR* password) override;
    HRESULT put_Password(BSTR password) override;
    HRESULT get_HomeDir(BSTR* folder) override;
    HRESULT put_HomeDir(BSTR folder) override;
    HRESULT get_Parent(IDispatch** parent) override;
    HRESULT GetUserDirPermissions(BSTR alias, LONG* perms) override;
    HRESULT SetUserDirPermissions(BSTR alias, LONG perms) override;
    HRESULT RemoveUserDir(BSTR alias) override;
    HRESULT AddUserDir(BSTR alias, BSTR folder, LONG perms) override;
    HRESULT GetUserDirList(VARIANT* folders, VARIANT* perms, VARIANT* aliases) override;

    // Takes its own reference to the document node and its own copy of the path.
    HRESULT OnConstruct() override;

private:
    template <class Work>
    HRESULT Run(Work&& work);
    // The user element; TLB_QVR_E_INVALIDOBJ (thrown) when the path selects none.
    CComPtr<IXMLDOMNode> Element() const;
    // The first directory with the alias at any depth below directorylist; TLB_QVR_E_NOTFOUND_DIR (thrown).
    CComPtr<IXMLDOMNode> AliasDirectory(IXMLDOMNode* user, std::u16string_view alias) const;
    // An after-change announcement with a new account object on the same element as its value; E_FAIL
    // (thrown) without that object, E_UNEXPECTED after the walk's own reports when it fails.
    void Announce(std::u16string_view changeId);

    CComPtr<IXMLDOMNode> node_;
    CComBSTR path_;
};

} // namespace casperon
