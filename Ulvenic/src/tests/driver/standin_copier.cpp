// A stand-in copier as an in-process library, registered in the tests as XBSDK.VarnoXBCopiers: the object
// that the application object makes for a copiers element is one copier (the element's first copier child,
// made with its profiles element when missing), as a driver's copier object is to its copier profiles
// collection. Its Profiles is the store's copier profiles collection on that copier; GetResourceUrl gives the
// templates of this library ("-EMBED", "-LINK"). The copier element's attributes steer and record it:
// - events: every FireProfileEvent call, appended as "<type>:<name>;";
// - refuse: a type whose notifications are refused (E_ACCESSDENIED);
// - reenter: a type on whose notification the copier, once, makes a new profile of that name itself through
//   its Profiles (New, saved to the copier) before it answers;
// - noevents="true": the copier lacks _IVarnoXBInternalCopierEvents;
// - addressing="dns": the host addressing mode is by DNS name, else by address;
// - templates="gone": the template URLs name resources the library does not have.
// Alias, written as "<attribute>=<value>", sets one of them (an empty value removes it).
#include <string>

#include "UlvenicInternal.h"
#include "XBSDKInternal.h"
#include "XBSDKLib.h"
#include "XBSDKLib_dispatch.h"
#include "XmlDom.h"
#include "com/comobject.h"
#include "com/comptr.h"
#include "com/comvariant.h"
#include "com/dispatch_impl.h"
#include "com/module.h"
#include "com/objectroot.h"
#include "framework/attributes.h"
#include "test_driver.h"

namespace {

using QVR::GetAttributeValue;
using QVR::SetNodeAttribute;

// Keeps its settings and its record in attributes of the copier element, not in members. A test
// can so prepare and check them through the document, and they go when the document's content is
// replaced. The members only say where that element is and who the parent is.
class StandInCopier : public CComObjectRootEx<CComSingleThreadModel>,
                      public IDispatchImpl<IVarnoXBCopier>,
                      public _IVarnoXBCreateableObjectMarker,
                      public _IVarnoXBInternalCopierEvents,
                      public IVarnoXBCopierInternal {
public:
    BEGIN_COM_MAP(StandInCopier)
    COM_INTERFACE_ENTRY(IVarnoXBCopier)
    COM_INTERFACE_ENTRY(IDispatch)
    COM_INTERFACE_ENTRY(_IVarnoXBCreateableObjectMarker){
        // The delegate entry sends a query for this interface through Events, so whether the
        // copier has it is decided at each query from the noevents attribute and not fixed by the
        // map.
        _ATL_INTMAP_ENTRY::Kind::Delegate, &IID__IVarnoXBInternalCopierEvents, nullptr,
        [](void* p, REFIID, void** ppv) -> HRESULT {
            return static_cast<StandInCopier*>(p)->Events(ppv);
        }},
        COM_INTERFACE_ENTRY(IVarnoXBCopierInternal) END_COM_MAP()

        // _IVarnoXBInternalCopierEvents
        HRESULT FireProfileEvent(LONG type, BSTR name) override {
        const std::string text = CComBSTR(tessaly::com::view(name)).utf8();
        // The call is recorded before it is judged, so a refused notification shows up in events
        // too. With "1:A;" already there, type 2 for "P" leaves "1:A;2:P;".
        SetAttribute("events", Attribute("events") + std::to_string(type) + ":" + text + ";");
        // The attribute is compared with the type in decimal; a missing one reads as empty text
        // and matches no type.
        if (Attribute("refuse") == std::to_string(type))
            return E_ACCESSDENIED;
        if (Attribute("reenter") == std::to_string(type)) {
            // Cleared before New is called: a notification that New raises on this copier then no
            // longer matches, so the copier does not enter itself again and again.
            SetAttribute("reenter", "");
            CComPtr<IVarnoXBProfiles> profiles;
            if (FAILED(get_Profiles(&profiles)))
                return E_FAIL;
            // The result of New is the answer to the notification, so a failing New looks to the
            // caller like a refusal.
            return profiles->New(name, qvrProfileType_Desktop, VARIANT_TRUE, CComVariant());
        }
        return S_OK;
    }

    // IVarnoXBCopierInternal
    HRESULT GetResourceUrl(BSTR name, BSTR type, BSTR* url) override {
        if (!url)
            return E_POINTER;
        // Works on a copy, as the suffix must not change the caller's string. With
        // templates="gone" the name "-EMBED" becomes "-EMBED-GONE".
        CComBSTR resource(name);
        if (Attribute("templates") == "gone")
            resource += u"-GONE";
        *url = ulvenic::testing::DriverResourceUrl(resource, type).Detach();
        return S_OK;
    }
    HRESULT SetHostAddressingMode(QvrHostAddressingMode mode) override {
        // Any mode other than the DNS name is stored as "ip".
        SetAttribute("addressing", mode == qvrHostAddressingMode_DnsName ? "dns" : "ip");
        return S_OK;
    }
    // Reads the attribute back; anything but "dns", a missing attribute included, counts as
    // addressing by IP.
    HRESULT GetHostAddressingMode(QvrHostAddressingMode* mode) override {
        if (!mode)
            return E_POINTER;
        *mode = Attribute("addressing") == "dns" ? qvrHostAddressingMode_DnsName : qvrHostAddressingMode_IP;
        return S_OK;
    }

    // IVarnoXBCopier
    HRESULT get_Profiles(IVarnoXBProfiles** profiles) override {
        CComPtr<IVarnoXBClassFactory> factory;
        // Goes through COM activation, so the store's copier profiles class has to be registered
        // when a test gets here; otherwise that error is returned.
        const HRESULT hr = CoGetClassObject(CLSID_VarnoXBCopierProfiles, CLSCTX_INPROC_SERVER, nullptr,
                                            IID_IVarnoXBClassFactory, reinterpret_cast<void**>(&factory));
        if (FAILED(hr))
            return hr;
        // path_ leads to the copiers element. With "/casperon/copiers" the collection gets
        // "/casperon/copiers/copier/profiles".
        CComBSTR path(path_);
        path += u"/copier/profiles";
        return factory->CreateInstance(nullptr, root, path, static_cast<IVarnoXBCopier*>(this), FALSE,
                                       IID_IVarnoXBProfiles, reinterpret_cast<void**>(profiles));
    }
    HRESULT get_Parent(IDispatch** parent) override {
        if (!parent)
            return E_POINTER;
        *parent = nullptr;
        // Without an application the answer is S_OK with a null parent, so callers have to check
        // the pointer too.
        return application ? application->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(parent))
                           : S_OK;
    }
    HRESULT get_Name(BSTR* name) override {
        *name = CComBSTR(std::string_view(Attribute("name"))).Detach();
        return S_OK;
    }
    // From here on, the members of the interface other than put_Alias answer E_NOTIMPL and leave
    // their out parameters untouched, so a caller must not read those after the failure.
    HRESULT GetProfilesFromStorage(VARIANT, QvrProfileType, IVarnoXBPropertyBag*, VARIANT_BOOL,
                                   LONG*) override {
        return E_NOTIMPL;
    }
    HRESULT get_ProfilesCountToDel(LONG*) override { return E_NOTIMPL; }
    HRESULT get_Blocked(VARIANT_BOOL*) override { return E_NOTIMPL; }
    HRESULT get_Status(VARIANT_BOOL, LONG, QvrCopierStatus*) override { return E_NOTIMPL; }
    HRESULT get_ProfilesToDel(VARIANT_BOOL*) override { return E_NOTIMPL; }
    HRESULT DeleteProfilesFromMFP(VARIANT, BSTR, VARIANT_BOOL, LONG*) override { return E_NOTIMPL; }
    HRESULT get_ip(BSTR*) override { return E_NOTIMPL; }
    HRESULT put_ip(BSTR) override { return E_NOTIMPL; }
    HRESULT Cancel(LONG) override { return E_NOTIMPL; }
    HRESULT SaveProfilesToStorage(VARIANT, BSTR, VARIANT_BOOL, LONG*) override { return E_NOTIMPL; }
    // Sets an attribute of the copier element through the public interface, so a test can steer
    // the copier without reaching for the document.
    HRESULT put_Alias(BSTR setting) override {
        const std::string text = CComBSTR(tessaly::com::view(setting)).utf8();
        // The first "=" splits the setting, and later ones belong to the value: "reenter=a=b" sets
        // reenter to "a=b", and "refuse=" removes refuse. Text without "=" is refused.
        const auto equals = text.find('=');
        if (equals == std::string::npos)
            return E_INVALIDARG;
        // A missing copier element goes unnoticed here: SetAttribute then does nothing and the
        // answer is still S_OK.
        SetAttribute(text.substr(0, equals), text.substr(equals + 1));
        return S_OK;
    }
    HRESULT get_Alias(BSTR*) override { return E_NOTIMPL; }
    HRESULT get_DNSName(BSTR*) override { return E_NOTIMPL; }
    HRESULT put_DNSName(BSTR) override { return E_NOTIMPL; }
    HRESULT get_PropertiesAsXML(BSTR*) override { return E_NOTIMPL; }
    HRESULT get_Properties(IVarnoXBProperties**) override { return E_NOTIMPL; }
    HRESULT get_Stylesheet(VARIANT_BOOL, BSTR*) override { return E_NOTIMPL; }
    HRESULT get_Autodetected(VARIANT_BOOL*) override { return E_NOTIMPL; }
    HRESULT get_SaveToStorageError(VARIANT*, VARIANT*, LONG*) override { return E_NOTIMPL; }
    HRESULT get_DNSPrimary(VARIANT_BOOL, VARIANT*, VARIANT_BOOL*) override { return E_NOTIMPL; }
    HRESULT get_DNSSecondary(VARIANT_BOOL, VARIANT*, VARIANT_BOOL*) override { return E_NOTIMPL; }
    HRESULT get_LogonRequired(BSTR, VARIANT_BOOL*) override { return E_NOTIMPL; }
    HRESULT Logon(BSTR, BSTR) override { return E_NOTIMPL; }
    HRESULT get_ProfilesModified(VARIANT_BOOL*) override { return E_NOTIMPL; }
    HRESULT get_ID(BSTR*) override { return E_NOTIMPL; }
    HRESULT get_ProfilesModifiedCount(LONG*) override { return E_NOTIMPL; }
    HRESULT get_Failcount(BSTR*) override { return E_NOTIMPL; }
    HRESULT put_Failcount(BSTR) override { return E_NOTIMPL; }
    HRESULT get_FirstFailTime(BSTR*) override { return E_NOTIMPL; }
    HRESULT put_FirstFailTime(BSTR) override { return E_NOTIMPL; }
    HRESULT get_CurFailTime(BSTR*) override { return E_NOTIMPL; }
    HRESULT put_CurFailTime(BSTR) override { return E_NOTIMPL; }
    HRESULT put_Blocked(VARIANT_BOOL) override { return E_NOTIMPL; }
    HRESULT ValidateCopier(BSTR) override { return E_NOTIMPL; }

    // Called by the interface map during QueryInterface, so it has to keep that method's rules: a
    // null pointer on refusal, and a reference for the caller on success.
    HRESULT Events(void** ppv) {
        *ppv = nullptr;
        if (Attribute("noevents") == "true")
            return E_NOINTERFACE;
        *ppv = static_cast<_IVarnoXBInternalCopierEvents*>(this);
        // The reference belongs to the caller, who releases it like that of any other queried
        // interface.
        AddRef();
        return S_OK;
    }

    // Set by the factory after construction and needed before the first call that looks at an
    // attribute, since Copier starts its search from root and path_.
    CComPtr<IXMLDOMNode> root;
    // The parent given to the factory; it may be null, which get_Parent allows for.
    CComPtr<IUnknown> application;
    // Path of the copiers element, without the "/copier" step that the methods add.
    CComBSTR path_;

private:
    // The copier element, found anew: the document's content may have been replaced.
    CComPtr<IXMLDOMNode> Copier() const {
        CComPtr<IXMLDOMNode> copier;
        CComBSTR path(path_);
        path += u"/copier";
        // The result needs no check: on a failure or without a match the pointer stays null, and
        // both callers test for that.
        root->selectSingleNode(path, &copier);
        return copier;
    }
    // A missing element reads like a missing attribute, as empty text, so the comparisons in the
    // methods above fall to their default.
    std::string Attribute(std::string_view name) const {
        const CComPtr<IXMLDOMNode> copier = Copier();
        return copier ? GetAttributeValue(copier, name) : std::string();
    }
    void SetAttribute(const std::string& name, const std::string& value) {
        CComPtr<IXMLDOMElement> element;
        if (const CComPtr<IXMLDOMNode> copier = Copier(); !copier || FAILED(copier->QueryInterface(&element)))
            return;
        // Empty text removes the attribute instead of storing an empty one, so the element looks
        // as if the setting had never been made.
        if (value.empty())
            element->removeAttribute(CComBSTR(std::string_view(name)));
        else
            SetNodeAttribute(element, name, value);
    }
};

// The class object: it lives as long as the library and offers IVarnoXBClassFactory only.
class StandInCopierFactory final : public IVarnoXBClassFactory {
public:
    // Hands out the pointer without counting it, which is sound only because the single instance
    // is a static object.
    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        *ppv = riid == IID_IUnknown || riid == IID_IVarnoXBClassFactory ? this : nullptr;
        return *ppv ? S_OK : E_NOINTERFACE;
    }
    // The constant counts keep callers that look at them from taking the object for dead; nothing
    // is deleted when they release it.
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }
    HRESULT LockServer(BOOL) override { return S_OK; }
    // Makes a copier for the element at path, searched from context, which has to be a DOM node.
    // The outer object and the flag are ignored, and parent becomes the copier's application.
    HRESULT CreateInstance(IUnknown*, IUnknown* context, BSTR path, IUnknown* parent, BOOL, REFIID riid,
                           void** ppv) override {
        *ppv = nullptr;
        CComPtr<IXMLDOMNode> root, copiers, copier;
        // A path without a match gives S_FALSE, not a failure, hence the comparison with S_OK.
        if (!context || FAILED(context->QueryInterface(IID_IXMLDOMNode, reinterpret_cast<void**>(&root))) ||
            root->selectSingleNode(path, &copiers) != S_OK || !copiers)
            return E_INVALIDARG;
        // Only a missing copier child is made; one that exists is taken as it is, whatever it
        // contains.
        if (copiers->selectSingleNode(CComBSTR(u"copier"), &copier) != S_OK) {
            CComPtr<IXMLDOMDocument> document;
            CComPtr<IXMLDOMElement> made, profiles;
            CComPtr<IXMLDOMNode> added, inner;
            // The new element gets its profiles child before it is attached, and attaching comes
            // last. If an earlier step fails, the document has not changed.
            if (FAILED(root->get_ownerDocument(&document)) ||
                FAILED(document->createElement(CComBSTR(u"copier"), &made)) ||
                FAILED(document->createElement(CComBSTR(u"profiles"), &profiles)) ||
                FAILED(made->appendChild(profiles, &inner)) || FAILED(copiers->appendChild(made, &added)))
                return E_FAIL;
        }
        CComObject<StandInCopier>* object = nullptr;
        CComObject<StandInCopier>::CreateInstance(&object);
        // A newly created CComObject has no references yet. This pointer takes the first one, so
        // the object goes away by itself if the query at the end fails.
        CComPtr<IUnknown> held(static_cast<IVarnoXBCopier*>(object));
        // The members are filled before the query below, because a query for the events interface
        // already reads the element's attributes.
        object->root = root;
        object->application = parent;
        object->path_ = path;
        return held->QueryInterface(riid, ppv);
    }
};

// One static object serves every request for the class object.
StandInCopierFactory copierFactory;

} // namespace

// COM's entry point into the library, found by its unmangled name; it knows the copiers class and
// no other.
extern "C" HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, void** ppv) {
    if (clsid == CLSID_VarnoXBCopiers)
        return copierFactory.QueryInterface(riid, ppv);
    return CLASS_E_CLASSNOTAVAILABLE;
}

// Nothing here counts the live objects, so the library always says that it is in use. Unloading it
// would take the code and the static factory from under pointers still held.
extern "C" HRESULT DllCanUnloadNow() {
    return S_FALSE;
}
