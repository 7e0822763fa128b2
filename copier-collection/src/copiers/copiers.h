// CVarnoXBCopiers (XBSDK.VarnoXBCopiers): one named list of copiers, a live view on one copiers element of
// the application document. Its references are counted atomically: an asynchronous Add holds it from the
// validator manager's threads. The list holds ids only (copieritem elements); a copier's data lives once
// under copierdata, whichever lists name it. The items are the copiers' drivers, made for their elements.
#pragma once

#include <map>
#include <mutex>
#include <string>

#include "XBSDKDiscovery.h"
#include "XBSDKInternal.h"
#include "XBSDKLib.h"
#include "XBSDKLib_dispatch.h"
#include "com/comcoclass.h"
#include "com/connectionpointimpl.h"
#include "com/dispatch_impl.h"
#include "com/objectroot.h"
#include "copiers/copier_adder.h"
#include "copiers/copiers_events.h"
#include "framework/class_factory.h"
#include "framework/object_base.h"

namespace quellin {

class CVarnoXBCopiers : public CComObjectRootEx<CComMultiThreadModel>,
                        public CComCoClass<CVarnoXBCopiers, &CLSID_VarnoXBCopiers>,
                        public IDispatchImpl<IVarnoXBCopiers>,
                        public ISupportErrorInfo,
                        public _IVarnoXBCreateableObjectMarker,
                        public _IVarnoXBInternalCopiersEvents,
                        public IConnectionPointContainerImpl<CVarnoXBCopiers>,
                        public CProxy_IVarnoXBCopiersEvents<CVarnoXBCopiers>,
                        public QVR::CXBObjectBase<CVarnoXBCopiers> {
public:
    DECLARE_REGISTRY_TABLE(.progId = u"XBSDK.VarnoXBCopiers.1",
                           .versionIndependentProgId = u"XBSDK.VarnoXBCopiers",
                           .description = u"VarnoXBCopiers Class")
    DECLARE_CLASSFACTORY_EX(QVR::CXBClassFactory<CVarnoXBCopiers>)
    BEGIN_COM_MAP(CVarnoXBCopiers)
    COM_INTERFACE_ENTRY(IVarnoXBCopiers)
    COM_INTERFACE_ENTRY(IDispatch)
    COM_INTERFACE_ENTRY(ISupportErrorInfo)
    COM_INTERFACE_ENTRY(_IVarnoXBCreateableObjectMarker)
    COM_INTERFACE_ENTRY(_IVarnoXBInternalCopiersEvents)
    COM_INTERFACE_ENTRY(IConnectionPointContainer)
    COM_INTERFACE_ENTRY(IExternalConnection)
    END_COM_MAP()
    BEGIN_CONNECTION_POINT_MAP(CVarnoXBCopiers)
    CONNECTION_POINT_ENTRY(DIID__IVarnoXBCopiersEvents)
    END_CONNECTION_POINT_MAP()

    // ISupportErrorInfo
    HRESULT InterfaceSupportsErrorInfo(REFIID riid) override {
        return riid == IID_IVarnoXBCopiers ? S_OK : S_FALSE;
    }

    // IVarnoXBCopiers
    HRESULT get_Item(VARIANT index, IVarnoXBCopier** copier) override;
    HRESULT get__NewEnum(IUnknown** enumerator) override;
    HRESULT Add(VARIANT copier, VARIANT_BOOL async, VARIANT_BOOL forceValidation, LONG* cookie) override;
    HRESULT Remove(VARIANT copier) override;
    HRESULT RemoveAll() override;
    HRESULT AutoDetect(VARIANT_BOOL async, LONG* cookie) override;
    HRESULT Cancel(LONG cookie) override;
    HRESULT get_Count(LONG* count) override;
    HRESULT get_Parent(IDispatch** parent) override;

    // _IVarnoXBInternalCopiersEvents: a driver's status change, raised as OnStatusChange.
    HRESULT FireStatusChange(BSTR ip, LONG status) override {
        return Fire_OnStatusChange(ip, static_cast<QvrCopierStatus>(status));
    }

    // Adds the device of a validated record to this collection (ListValidatedCopier) and tells the sinks
    // OnNewCopier; Add and AutoDetect add through here. Throws ComError.
    CComPtr<IVarnoXBCopier> AddValidated(const NewCopier& copier, const ValidationRecord& record);

    // Completes the asynchronous Add of cookie with the validator manager's record (null when it could not be
    // kept): the copier added (OnNewCopier), else OnAddCopierError with an error object; nothing when that
    // Add was cancelled.
    void CompleteAdd(LONG cookie, const NewCopier& copier, const ValidationRecord* record);

    HRESULT OnConstruct() override { return Init(); }
    void OnRelease() override { Term(); }
    IUnknown* Self() { return _GetRawUnknown(); }

private:
    // The collection's element; E_UNEXPECTED raised without one.
    CComPtr<IXMLDOMNode> CollectionElement();
    // A listed copier: its item and its copier element.
    struct Listed {
        CComPtr<IXMLDOMNode> item;
        CComPtr<IXMLDOMNode> copier;
    };
    // The listed copiers in the order of the items; an item whose copier element is missing is none.
    std::vector<Listed> ListedCopiers();
    // The one index names: a position 1..Count, an address compared exactly, or a copier object of any
    // collection by its address; E_INVALIDARG raised for none.
    Listed FindListed(const VARIANT& index);
    // Takes the item out of the list, the copier element too when no other list names it, and tells the
    // sinks.
    void RemoveListed(const Listed& listed);
    // The driver of a copier element, with the application object as its parent.
    CComPtr<IVarnoXBCopier> Driver(IXMLDOMNode* copier);

    // Add (copiers_add.cpp): what it names, the device of a dotted address or of a host name's first
    // address (TLB_QVR_E_BLANKIP for an empty text, TLB_QVR_E_INVALIDDNS for a name that resolves to none),
    // or the element of a copier object of any collection (TLB_QVR_E_INVALIDOBJ when it has gone).
    HRESULT AddCopier(const VARIANT& copier, bool async, bool forceValidation, LONG* cookie);
    static NewCopier Named(const std::string& text);
    HRESULT AddCopierObject(IDispatch* object, bool async, LONG* cookie);
    // Lists a copier the document holds and tells the sinks; a cookie for an asynchronous Add.
    void AddKnown(IXMLDOMNode* copier, bool async, LONG* cookie);
    // Starts the validation of an asynchronous Add; its cookie.
    LONG StartValidation(const NewCopier& copier);
    // Takes a running Add out and stops its validation; false for no such Add.
    bool CancelAdd(LONG cookie);
    void FireAddError(const std::string& ip, HRESULT hr);

    std::mutex addsLock_;
    std::map<LONG, LONG> adds_; // the running Adds: their cookies and the validator manager's
    CComPtr<IValidatorAsync> manager_;
};

} // namespace quellin
