// CVarnoCasperon: the one application object. It owns the application document, the table of named objects
// and the document's persistence, creates the named collections of the other components on elements of
// the document, and counts the strong connections that keep the server running.
#pragma once

#include <atomic>
#include <functional>

#include "XBSDKLib.h"
#include "XBSDKLib_dispatch.h"
#include "com/comclassfactory.h"
#include "com/comcoclass.h"
#include "com/dispatch_impl.h"
#include "com/errorinfo.h"
#include "com/externalconnection.h"
#include "com/objectroot.h"
#include "com/persist.h"
#include "com/registration.h"
#include "community/community_strings.h"
#include "document/application_document.h"
#include "errors/error_infos.h"
#include "persistence/document_persistence.h"
#include "registry/object_registry.h"
#include "server/class_registration.h"

namespace casperon {

// Set when the session ends, never cleared: saves then make no ".bak" copy.
std::atomic<bool>& EndingSession();

// "3.2.10.0": the product version as four numbers.
std::string ProductVersion();

// A call into another component that failed, held for the report that follows it.
struct InnerCall {
    CComPtr<IUnknown> object;
    IID iid{};
    QVR::FailedCall Call() const;
};

class CVarnoCasperon : public CComObjectRootEx<CComSingleThreadModel>,
                       public CComCoClass<CVarnoCasperon, &CLSID_VarnoCasperon>,
                       public ISupportErrorInfo,
                       public IVarnoXBRegisterInternal,
                       public IPersistFile,
                       public IExternalConnection,
                       public IDispatchImpl<IVarnoCasperon> {
public:
    CVarnoCasperon();

    DECLARE_CASPERON_REGISTRY(u"XBSDK.VarnoCasperon.1", u"XBSDK.VarnoCasperon", u"VarnoCasperon Class")
    DECLARE_CLASSFACTORY_SINGLETON(CVarnoCasperon)
    // The one object lives in its class factory; it is never made apart from it.
    using _CreatorClass = CComCreator<CComObjectCached<CVarnoCasperon>>;

    BEGIN_COM_MAP(CVarnoCasperon)
    COM_INTERFACE_ENTRY(IVarnoCasperon)
    COM_INTERFACE_ENTRY(IDispatch)
    COM_INTERFACE_ENTRY(ISupportErrorInfo)
    COM_INTERFACE_ENTRY(IVarnoXBRegisterInternal)
    COM_INTERFACE_ENTRY(IPersistFile)
    COM_INTERFACE_ENTRY(IExternalConnection)
    END_COM_MAP()

    // Called when the last strong connection goes with lastReleaseCloses set.
    void OnLastConnectionReleased(std::function<void()> callback) { lastReleased_ = std::move(callback); }
    ApplicationDocument& Document() noexcept { return document_; }

    // ISupportErrorInfo
    HRESULT InterfaceSupportsErrorInfo(REFIID riid) override;

    // IVarnoXBRegisterInternal
    HRESULT GetXBObject(BSTR name, IDispatch** object) override {
        return registry_.GetXBObject(name, object);
    }
    HRESULT RegisterXBObject(BSTR name, IDispatch* object) override;
    HRESULT RevokeXBObject(BSTR name) override { return registry_.RevokeXBObject(name); }
    HRESULT IsXBObjectRegistered(BSTR name) override { return registry_.IsXBObjectRegistered(name); }
    HRESULT EnumerateXBObject(VARIANT* names) override { return registry_.EnumerateXBObject(names); }

    // IPersistFile
    HRESULT GetClassID(CLSID* clsid) override;
    HRESULT IsDirty() override { return S_OK; }
    HRESULT Load(LPCOLESTR fileName, DWORD) override { return persistence_.Load(fileName); }
    HRESULT Save(LPCOLESTR fileName, BOOL remember) override { return persistence_.Save(fileName, remember); }
    HRESULT SaveCompleted(LPCOLESTR) override { return S_OK; }
    HRESULT GetCurFile(LPOLESTR* fileName) override { return persistence_.GetCurFile(fileName); }

    // IExternalConnection
    DWORD AddConnection(DWORD type, DWORD reserved) override;
    DWORD ReleaseConnection(DWORD type, DWORD reserved, BOOL lastReleaseCloses) override;

    // IVarnoCasperon
    HRESULT CreateInstance(VARIANT progId, VARIANT name, VARIANT source, IDispatch** object) override;
    HRESULT get_Services(IVarnoXBServices** services) override;
    HRESULT Save(VARIANT fileName, VARIANT_BOOL overwrite) override;
    HRESULT get_Parent(IDispatch** parent) override;
    HRESULT AddCommunityString(BSTR value, VARIANT type) override { return community_.Add(value, type); }
    HRESULT RemoveCommunityString(VARIANT value, VARIANT type) override {
        return community_.Remove(value, type);
    }
    HRESULT GetCommunityStrings(VARIANT* strings, VARIANT* types) override {
        return community_.Get(strings, types);
    }
    HRESULT get_ConfigData(VARIANT* data) override;
    HRESULT get_Snapshot(IVarnoXBSnapshot** snapshot) override;
    HRESULT put_Snapshot(IVarnoXBSnapshot* snapshot) override;
    HRESULT get_Version(BSTR* version) override;

private:
    // 0x82150428, then the failure's own code in the same chain, after the errors of the failed call into
    // another component when there was one; answers hr.
    HRESULT ReportCreateInstance(HRESULT hr, const InnerCall& failed = {});
    HRESULT CreateCollection(const CComBSTR& progId, std::string_view element, const std::string& name,
                             IDispatch** object, InnerCall& failed);
    HRESULT FindRegisteredCollection(BSTR name, const CComBSTR& progId, IDispatch** object);
    // A collection opened from another data file: bound to a new element of its kind and name, filled
    // through its IPersistFile. S_OK without an object for a collection without a name.
    HRESULT CreateInstanceFromFile(const CComBSTR& progId, const CComBSTR& name, BSTR file,
                                   IDispatch** object, InnerCall& failed);

    ApplicationDocument document_;
    ObjectRegistry registry_;
    DocumentPersistence persistence_;
    CommunityStrings community_;
    ULONG connections_ = 0;
    std::function<void()> lastReleased_;
};

} // namespace casperon
