// A document object class built on the framework's templates, a plain one without notifications, a fake
// application object keeping the named registry and the external connections, and an event sink.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "TestItem_dispatch.h"
#include "XBSDKLib_dispatch.h"
#include "com/comcoclass.h"
#include "com/dispatch_impl.h"
#include "framework/attributes.h"
#include "framework/class_factory.h"
#include "framework/connection_point.h"
#include "framework/notify_impl.h"
#include "framework/object_base.h"

namespace testobjects {

// The two class ids differ only in their last byte, 0x10 here and 0x11 below. CComCoClass ties
// each to its class, so a further test class needs a value of its own.
inline constexpr CLSID CLSID_TestItem{
    0x3C9E1F52, 0x6A0B, 0x4D27, {0x9E, 0x84, 0x51, 0xB7, 0xC2, 0xD0, 0xA6, 0x10}};
inline constexpr CLSID CLSID_PlainItem{
    0x3C9E1F52, 0x6A0B, 0x4D27, {0x9E, 0x84, 0x51, 0xB7, 0xC2, 0xD0, 0xA6, 0x11}};

// What the objects did, in order: "construct:a", "release:a", "load:a", "save:a", "before:a:port", ...
inline std::vector<std::string> journal;

// The application object: the top of every Parent chain, with the registry of named objects (no references
// held) and the count of strong external connections. It lives as long as its test and counts references
// only to show that none is left.
class FakeApplication final : public IDispatchImpl<IVarnoCasperon>,
                              public IVarnoXBRegisterInternal,
                              public IExternalConnection {
public:
    // The object has several IUnknown bases, so each branch names the one it converts to. IUnknown
    // is answered with the IVarnoCasperon pointer whichever interface is asked, which COM needs
    // for comparing identities.
    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        if (riid == IID_IUnknown || riid == IID_IDispatch || riid == __uuidof(IVarnoCasperon))
            *ppv = static_cast<IVarnoCasperon*>(this);
        else if (riid == __uuidof(IVarnoXBRegisterInternal))
            *ppv = static_cast<IVarnoXBRegisterInternal*>(this);
        else if (riid == IID_IExternalConnection)
            *ppv = static_cast<IExternalConnection*>(this);
        else
            *ppv = nullptr;
        if (!*ppv)
            return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return ++references; }
    // Reaching zero deletes nothing, so the object can be a local or a member of its test. The
    // count is unsigned: one Release too many wraps it round to a huge value.
    ULONG Release() override { return --references; }

    // A null parent with S_OK, not an error, marks the end of the chain for code that climbs it.
    HRESULT get_Parent(IDispatch** parent) override {
        *parent = nullptr;
        return S_OK;
    }
    // This method and the other E_NOTIMPL ones leave their out parameters unwritten, so a caller
    // has to look at the result before it reads them.
    HRESULT CreateInstance(VARIANT, VARIANT, VARIANT, IDispatch**) override { return E_NOTIMPL; }
    HRESULT get_Services(IVarnoXBServices**) override { return E_NOTIMPL; }
    HRESULT Save(VARIANT, VARIANT_BOOL) override { return E_NOTIMPL; }
    HRESULT AddCommunityString(BSTR, VARIANT) override { return E_NOTIMPL; }
    HRESULT RemoveCommunityString(VARIANT, VARIANT) override { return E_NOTIMPL; }
    HRESULT GetCommunityStrings(VARIANT*, VARIANT*) override { return E_NOTIMPL; }
    HRESULT get_ConfigData(VARIANT*) override { return E_NOTIMPL; }
    HRESULT get_Snapshot(IVarnoXBSnapshot**) override { return E_NOTIMPL; }
    HRESULT put_Snapshot(IVarnoXBSnapshot*) override { return E_NOTIMPL; }
    HRESULT get_Version(BSTR*) override { return E_NOTIMPL; }

    // The out pointer is cleared before the checks, so a failed lookup leaves null. A found object
    // gets a reference that the caller must release, although the registry itself holds none.
    HRESULT GetXBObject(BSTR name, IDispatch** object) override {
        *object = nullptr;
        if (!name)
            return E_INVALIDARG;
        const auto found = registry.find(std::u16string(tessaly::com::view(name)));
        if (found == registry.end())
            return TLB_QVR_E_NOTEXIST;
        *object = found->second;
        (*object)->AddRef();
        return S_OK;
    }
    // emplace does not replace: a second object under a taken name gets TLB_QVR_E_ALREADYEXISTS
    // and the first stays. Since no reference is taken, an object must be revoked before it is
    // destroyed, or GetXBObject would call AddRef on a dead pointer.
    HRESULT RegisterXBObject(BSTR name, IDispatch* object) override {
        if (!name || !object)
            return E_INVALIDARG;
        return registry.emplace(std::u16string(tessaly::com::view(name)), object).second
                   ? S_OK
                   : TLB_QVR_E_ALREADYEXISTS;
    }
    HRESULT RevokeXBObject(BSTR name) override {
        if (!name)
            return E_INVALIDARG;
        return registry.erase(std::u16string(tessaly::com::view(name))) ? S_OK : TLB_QVR_E_NOTEXIST;
    }
    // S_FALSE also passes SUCCEEDED, so callers must compare with S_OK to learn whether the name
    // is there. Names are compared exactly, including their case.
    HRESULT IsXBObjectRegistered(BSTR name) override {
        return !name                                                      ? E_INVALIDARG
               : registry.count(std::u16string(tessaly::com::view(name))) ? S_OK
                                                                          : S_FALSE;
    }
    HRESULT EnumerateXBObject(VARIANT*) override { return E_NOTIMPL; }

    // The kind of connection is logged but does not affect the count. A call with EXTCONN_STRONG,
    // which is 1, logs "add:1" and returns the new total.
    DWORD AddConnection(DWORD extconn, DWORD) override {
        connections.push_back("add:" + std::to_string(extconn));
        return ++strong;
    }
    // lastReleaseCloses is only logged, and nothing is closed when the count reaches zero. A
    // strong release with FALSE logs "release:1:0".
    DWORD ReleaseConnection(DWORD extconn, DWORD, BOOL lastReleaseCloses) override {
        connections.push_back("release:" + std::to_string(extconn) + ":" + std::to_string(lastReleaseCloses));
        return --strong;
    }

    ULONG references = 0;
    std::map<std::u16string, IDispatch*> registry;
    DWORD strong = 0;
    std::vector<std::string> connections;
};

template <class T>
class CProxy_ITestItemEvents : public QVR::IXBConnectionPointImpl<T, &DIID__ITestItemEvents> {
public:
    // Sink::Invoke expects this same id 1 with exactly one argument and reads it from lVal, so
    // both must change together. FireEvent belongs to a base that depends on T, hence the explicit
    // this.
    HRESULT Fire_OnPing(LONG value) { return this->FireEvent(1, {CComVariant(static_cast<int>(value))}); }

protected:
    // Protected and not virtual, so nobody can delete an object through a pointer to this base.
    ~CProxy_ITestItemEvents() = default;
};

// Reads its behaviour from its element: fail="true" fails its construction (with error information
// "construction refused"), skip="true" skips the children
// in the walks, refuse="true" refuses a change it is asked about beforehand, add="path" adds, when told of
// the load, an element of its own class with the id "by-" and its own under the node the path selects.
class CTestItem : public CComObjectRootEx<CComSingleThreadModel>,
                  public CComCoClass<CTestItem, &CLSID_TestItem>,
                  public IDispatchImpl<ITestItem>,
                  public QVR::CXBObjectBase<CTestItem>,
                  public QVR::IVarnoXBNotifyImpl<CTestItem>,
                  public IConnectionPointContainerImpl<CTestItem>,
                  public CProxy_ITestItemEvents<CTestItem> {
public:
    // Deriving from an interface does not make it reachable: QueryInterface answers only what the
    // map below lists. IExternalConnection, IVarnoXBNotify and IConnectionPointContainer are in it
    // but not in the map of CPlainItem.
    DECLARE_CLASSFACTORY_EX(QVR::CXBClassFactory<CTestItem>)
    BEGIN_COM_MAP(CTestItem)
    COM_INTERFACE_ENTRY(ITestItem)
    COM_INTERFACE_ENTRY(IDispatch)
    COM_INTERFACE_ENTRY(IExternalConnection)
    COM_INTERFACE_ENTRY(IVarnoXBNotify)
    COM_INTERFACE_ENTRY(IConnectionPointContainer)
    END_COM_MAP()
    BEGIN_CONNECTION_POINT_MAP(CTestItem)
    CONNECTION_POINT_ENTRY(DIID__ITestItemEvents)
    END_CONNECTION_POINT_MAP()

    HRESULT get_Parent(IDispatch** parent) override {
        return GetParentObject(IID_IDispatch, reinterpret_cast<void**>(parent));
    }

    // The entry is made before the outcome is decided, so a refused construction shows in the
    // journal too.
    HRESULT OnConstruct() override {
        journal.push_back("construct:" + Attribute("id"));
        if (Attribute("fail") != "true")
            return Init();
        // The description is set through ICreateErrorInfo, but SetErrorInfo takes an IErrorInfo,
        // so the same object is queried for it. It then belongs to the calling thread, where the
        // creator can fetch it after E_ABORT. Init is not called on this path.
        CComPtr<ICreateErrorInfo> created;
        CreateErrorInfo(&created);
        created->SetDescription(CComBSTR(u"construction refused"));
        CComQIPtr<IErrorInfo> info(created.p);
        SetErrorInfo(0, info);
        return E_ABORT;
    }
    void OnRelease() override {
        journal.push_back("release:" + Attribute("id"));
        Term();
    }
    // An object with m_bNamed set logs "load:a:named" instead of "load:a". The new element is
    // added before the return, so it is already in the document when the caller acts on the
    // answer.
    BOOL OnLoadHook() override {
        journal.push_back("load:" + Attribute("id") + (m_bNamed ? ":named" : ""));
        if (const std::string under = Attribute("add"); !under.empty())
            AddElement(under);
        return Attribute("skip") == "true";
    }
    BOOL OnSaveHook() override {
        journal.push_back("save:" + Attribute("id"));
        return Attribute("skip") == "true";
    }
    // A refusal is S_FALSE, which is a success code, so a test with FAILED would miss it. The
    // refused change still leaves its "before" entry, while OnAfterChange has no attribute that
    // alters its answer.
    HRESULT OnBeforeChange(BSTR change, VARIANT) override {
        journal.push_back("before:" + Attribute("id") + ":" +
                          tessaly::com::toUtf8(tessaly::com::view(change)));
        return Attribute("refuse") == "true" ? S_FALSE : S_OK;
    }
    HRESULT OnAfterChange(BSTR change, VARIANT) override {
        journal.push_back("after:" + Attribute("id") + ":" +
                          tessaly::com::toUtf8(tessaly::com::view(change)));
        return S_OK;
    }

    LONG ObjRef() const { return m_vec.GetObjRef(); }

private:
    // The element is fetched anew on each call, so a hook sees attribute values changed since the
    // previous one.
    std::string Attribute(const char* name) const {
        CComPtr<IXMLDOMElement> element;
        GetNode(&element);
        return QVR::GetAttributeValue(element, name);
    }
    // The path is evaluated from the document, not from this element, and must select an existing
    // node because the result is used directly. Only GUID and id are set on the new element:
    // without an "add" of its own, its object adds nothing further and the chain ends after one
    // step.
    void AddElement(const std::string& under) const {
        CComPtr<IXMLDOMElement> element;
        GetNode(&element);
        CComPtr<IXMLDOMDocument> document;
        element->get_ownerDocument(&document);
        CComPtr<IXMLDOMNode> parent;
        document->selectSingleNode(CComBSTR(under), &parent);
        CComPtr<IXMLDOMElement> added;
        document->createElement(CComBSTR(u"added"), &added);
        QVR::SetNodeAttribute(added, "GUID", Attribute("GUID"));
        QVR::SetNodeAttribute(added, "id", "by-" + Attribute("id"));
        CComPtr<IXMLDOMNode> appended;
        parent->appendChild(added, &appended);
    }
};

// A document object without IVarnoXBNotify.
class CPlainItem : public CComObjectRootEx<CComSingleThreadModel>,
                   public CComCoClass<CPlainItem, &CLSID_PlainItem>,
                   public IDispatchImpl<ITestItem>,
                   public QVR::CXBObjectBase<CPlainItem> {
public:
    DECLARE_CLASSFACTORY_EX(QVR::CXBClassFactory<CPlainItem>)
    BEGIN_COM_MAP(CPlainItem)
    COM_INTERFACE_ENTRY(ITestItem)
    COM_INTERFACE_ENTRY(IDispatch)
    END_COM_MAP()

    HRESULT get_Parent(IDispatch** parent) override {
        return GetParentObject(IID_IDispatch, reinterpret_cast<void**>(parent));
    }
    // Unlike CTestItem::OnConstruct this does not call Init. The "plain:" prefix tells the two
    // classes apart in the journal, and no other hook is overridden here, so this class logs only
    // its construction.
    HRESULT OnConstruct() override {
        CComPtr<IXMLDOMElement> element;
        GetNode(&element);
        journal.push_back("plain:" + QVR::GetAttributeValue(element, "id"));
        return S_OK;
    }
};

// Records every event it gets with the thread that ran it; onEvent runs inside the call.
class Sink : public CComObjectRootEx<CComMultiThreadModel>, public IDispatch {
public:
    // An event dispinterface has no methods beyond those of IDispatch, so the IDispatch pointer
    // serves for its id too. Without that entry a connection point that queries for the event
    // interface would be turned away.
    BEGIN_COM_MAP(Sink)
    COM_INTERFACE_ENTRY(IDispatch)
    COM_INTERFACE_ENTRY_IID(DIID__ITestItemEvents, IDispatch)
    END_COM_MAP()

    HRESULT GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    // An event with another id or argument count is recorded as -1 rather than dropped. Both
    // vectors grow before onEvent runs, so the callback can read values.back(), and equal indexes
    // belong to the same event.
    HRESULT Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*, UINT*) override {
        values.push_back(id == 1 && params->cArgs == 1 ? params->rgvarg[0].lVal : -1);
        threads.push_back(std::this_thread::get_id());
        if (onEvent)
            onEvent();
        return answer;
    }

    std::vector<LONG> values;
    std::vector<std::thread::id> threads;
    std::function<void()> onEvent;
    // Returned to the firer from each Invoke; a test sets a failure code here to play a sink that
    // fails.
    HRESULT answer = S_OK;
};

} // namespace testobjects
