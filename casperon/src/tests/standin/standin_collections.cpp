// Stand-ins for the copier collection (XBSDK.VarnoXBCopiers), the flows collection (XBSDK.VarnoXBFlows), the
// PC's profiles (XBSDK.VarnoXBLocalProfiles) and the services collection's class object
// (XBSDK.VarnoXBServices) as an in-process library. Each binds to the
// element it is given and registers by name; the flows persist nothing (and refuse to when their element has
// refuse="persist") and answer DefaultFlow with "flows object <n>", n counting the flows objects of the
// process. The copier collection offers one copier per `copier` child, finds one by its attribute `ip`, and
// its IPersistFile::Load notes the file and the mode in the attributes `loadedfrom` and `mode`, or refuses a
// file whose name begins with "refused". A collection named "unmade" is refused by its class object, and the
// services class object refuses every creation. Each refusal leaves error information of its own (source
// "StandIn.Collections"). A copier answers from its element's attributes (blocked, status, profiles, todel);
// DeleteProfilesFromMFP counts its calls in `deletions` and, unless `hang` is "true", finishes a little later
// on the thread's queue: `todel` becomes "false" and `deleted` "true". A copier is busy (IBusy) while its
// GetProfilesFromStorage calls back the filter it was given; each busy answer counts in `turnedaway`, which
// ProfilesCountToDel reports. Alias, Name and DNSName are the attributes `alias`, `name` and `dnsname`; the
// copier's property "location" is its attribute `location`. The profiles of a copier and the PC's profiles
// enumerate the `profile` children of their element; a profile's properties are its attributes, "flow"
// being a flow object whose ID is the attribute's text.
#include <glib.h>

#include <string>

#include "XBSDKInternal.h"
#include "XBSDKLib.h"
#include "XBSDKLib_dispatch.h"
#include "XmlDom.h"
#include "com/comobject.h"
#include "com/comptr.h"
#include "com/comvariant.h"
#include "com/dispatch_impl.h"
#include "com/enumimpl.h"
#include "com/module.h"
#include "com/objectroot.h"
#include "com/persist.h"
#include "framework/attributes.h"
#include "standin_flows.h"
#include "xml/xpath_literal.h"

namespace {

// An absent attribute and an empty one look the same to the code below: both come back as empty
// text.
std::string Attribute(IXMLDOMNode* element, std::string_view name) {
    return QVR::GetAttributeValue(element, name);
}

// As usual with ATL's CreateInstance, the object comes back with no reference counted yet. The
// caller must take the first one at once, through a CComPtr, a CComVariant or a QueryInterface,
// and then fill in the public members, because nothing can be passed at construction.
template <class T>
CComObject<T>* Made() {
    CComObject<T>* made = nullptr;
    CComObject<T>::CreateInstance(&made);
    return made;
}

// The flow object of a profile's "flow" property: its ID alone.
class StandInProfileFlow : public CComObjectRootEx<CComSingleThreadModel>,
                           public IDispatchImpl<IVarnoXBFlow> {
public:
    BEGIN_COM_MAP(StandInProfileFlow)
    COM_INTERFACE_ENTRY(IVarnoXBFlow)
    COM_INTERFACE_ENTRY(IDispatch)
    END_COM_MAP()

    HRESULT get_ID(VARIANT* value) override {
        // Detach hands the string over to the caller's VARIANT, so the temporary does not free it
        // and the caller must clear it.
        return CComVariant(CComBSTR(std::string_view(id))).Detach(value);
    }
    HRESULT get_Property(BSTR, VARIANT*) override { return E_NOTIMPL; }
    HRESULT put_Property(BSTR, VARIANT) override { return E_NOTIMPL; }
    HRESULT Execute(BSTR, BSTR, LONG, LONG, VARIANT_BOOL, IUnknown*) override { return E_NOTIMPL; }
    HRESULT DisplayWindow(LONG, BSTR, VARIANT_BOOL) override { return E_NOTIMPL; }
    HRESULT GetHTMLDisplay(LONG, BSTR, BSTR*) override { return E_NOTIMPL; }
    HRESULT GetProperties(BSTR, VARIANT*, VARIANT*) override { return E_NOTIMPL; }
    HRESULT SetProperties(VARIANT, VARIANT) override { return E_NOTIMPL; }
    HRESULT GetCaps(qvrFlowCaps*) override { return E_NOTIMPL; }
    HRESULT get_Parent(IDispatch**) override { return E_NOTIMPL; }
    HRESULT GetOutputFilePath(BSTR*) override { return E_NOTIMPL; }

    // Filled by StandInProperties::get_Item right after the object is made.
    std::string id;
};

// A property: the value it was made with.
class StandInProperty : public CComObjectRootEx<CComSingleThreadModel>,
                        public IDispatchImpl<IVarnoXBProperty> {
public:
    BEGIN_COM_MAP(StandInProperty)
    COM_INTERFACE_ENTRY(IVarnoXBProperty)
    COM_INTERFACE_ENTRY(IDispatch)
    END_COM_MAP()

    HRESULT get_Value(VARIANT* out) override { return VariantCopy(out, &value); }
    HRESULT put_Value(VARIANT) override { return E_NOTIMPL; }
    HRESULT get_Name(BSTR*) override { return E_NOTIMPL; }
    HRESULT get_Status(QvrPropStatus*) override { return E_NOTIMPL; }
    HRESULT get_Options(LONG*) override { return E_NOTIMPL; }
    HRESULT get_Default(VARIANT*) override { return E_NOTIMPL; }
    HRESULT get_Type(QvrPropType*) override { return E_NOTIMPL; }
    HRESULT get_Parent(IDispatch**) override { return E_NOTIMPL; }

    // Either text or a flow object. get_Value hands out a copy by VariantCopy, so the caller gets
    // a string or reference of its own, and must pass an initialised VARIANT because VariantCopy
    // clears its target first.
    CComVariant value;
};

// The properties of an element: the text of the attribute of the property's name, missing without one; for
// a profile, "flow" is the flow object whose ID is that text.
class StandInProperties : public CComObjectRootEx<CComSingleThreadModel>,
                          public IDispatchImpl<IVarnoXBProperties> {
public:
    BEGIN_COM_MAP(StandInProperties)
    COM_INTERFACE_ENTRY(IVarnoXBProperties)
    COM_INTERFACE_ENTRY(IDispatch)
    END_COM_MAP()

    HRESULT get_Item(VARIANT index, IVarnoXBProperty** property) override {
        // Items are found by name alone; a numeric index is refused.
        if (index.vt != VT_BSTR)
            return E_INVALIDARG;
        const std::string name = tessaly::com::toUtf8(tessaly::com::view(index.bstrVal));
        const std::string text = Attribute(element, name);
        // An attribute that is present but empty is refused too: flow="" gives E_INVALIDARG, just
        // as no flow attribute does.
        if (text.empty())
            return E_INVALIDARG;
        auto* made = Made<StandInProperty>();
        // Takes the first reference before the value is filled in; Detach below passes that same
        // reference on to the caller.
        CComPtr<IVarnoXBProperty> held(made);
        // Both conditions matter: a copier's properties come through here as well, and there an
        // attribute called "flow" stays plain text.
        if (ofProfile && name == "flow") {
            auto* flow = Made<StandInProfileFlow>();
            flow->id = text;
            // The cast selects the variant's object form, which counts the first reference to the
            // flow; from here on the property keeps the flow alive.
            made->value = CComVariant(static_cast<IDispatch*>(flow));
        } else {
            made->value = CComVariant(CComBSTR(std::string_view(text)));
        }
        *property = held.Detach();
        return S_OK;
    }
    HRESULT get_Count(LONG*) override { return E_NOTIMPL; }
    HRESULT get__NewEnum(IUnknown**) override { return E_NOTIMPL; }
    HRESULT get_Parent(IDispatch**) override { return E_NOTIMPL; }

    CComPtr<IXMLDOMNode> element;
    // StandInProfile sets this; StandInCopier leaves it false for its own properties.
    bool ofProfile = false;
};

// One `profile` element. It serves nothing but its properties, and makes a new properties object
// at each call, which reads the attributes when an item is asked for, so later changes to the
// element show up.
class StandInProfile : public CComObjectRootEx<CComSingleThreadModel>, public IDispatchImpl<IVarnoXBProfile> {
public:
    BEGIN_COM_MAP(StandInProfile)
    COM_INTERFACE_ENTRY(IVarnoXBProfile)
    COM_INTERFACE_ENTRY(IDispatch)
    END_COM_MAP()

    HRESULT get_Properties(IVarnoXBProperties** properties) override {
        auto* made = Made<StandInProperties>();
        made->element = element;
        made->ofProfile = true;
        // QueryInterface counts the first reference, which belongs to the caller.
        return made->QueryInterface(IID_IVarnoXBProperties, reinterpret_cast<void**>(properties));
    }
    HRESULT get_Name(BSTR*) override { return E_NOTIMPL; }
    HRESULT get_PropertiesAsXML(BSTR*) override { return E_NOTIMPL; }
    HRESULT get_Stylesheet(VARIANT_BOOL, BSTR*) override { return E_NOTIMPL; }
    HRESULT get_Type(QvrProfileType*) override { return E_NOTIMPL; }
    HRESULT get_Parent(IDispatch**) override { return E_NOTIMPL; }
    HRESULT get_Opcode(QvrProfileOpcode*) override { return E_NOTIMPL; }
    HRESULT put_Opcode(QvrProfileOpcode) override { return E_NOTIMPL; }
    HRESULT get_errNb(BSTR*) override { return E_NOTIMPL; }

    CComPtr<IXMLDOMNode> element;
};

using ItemEnum = CComObject<CComEnum<IEnumVARIANT, &IID_IEnumVARIANT, VARIANT, _Copy<VARIANT>>>;

// The enumeration of the items, held by their owner.
HRESULT Enumeration(std::vector<CComVariant>& items, IUnknown* owner, IUnknown** enumerator) {
    // Needs a reference before it is used further, as CreateInstance counts none; held takes it
    // and Detach gives it to the caller.
    ItemEnum* made = nullptr;
    ItemEnum::CreateInstance(&made);
    CComPtr<IUnknown> held(static_cast<IEnumVARIANT*>(made));
    made->Init(items.data(), items.data() + items.size(), owner);
    *enumerator = held.Detach();
    return S_OK;
}

// Serves two owners: a copier's get_Profiles, which sets both count and element, and the PC's
// profiles below, for which the factory sets the element alone. Count and enumeration are
// independent of each other: a copier with profiles="3" and a single `profile` child reports 3 and
// enumerates one.
class StandInProfiles : public CComObjectRootEx<CComSingleThreadModel>,
                        public IDispatchImpl<IVarnoXBProfiles> {
public:
    BEGIN_COM_MAP(StandInProfiles)
    COM_INTERFACE_ENTRY(IVarnoXBProfiles)
    COM_INTERFACE_ENTRY(IDispatch)
    END_COM_MAP()

    HRESULT get_Count(LONG* value) override {
        *value = count;
        return S_OK;
    }
    HRESULT get_Item(VARIANT, IVarnoXBProfile**) override { return E_NOTIMPL; }
    // One profile per `profile` child of the element.
    HRESULT get__NewEnum(IUnknown** enumerator) override {
        CComPtr<IXMLDOMNodeList> nodes;
        LONG length = 0;
        // The XPath is relative to the element and matches direct children alone. No match is no
        // error: the length is 0 and the enumeration is empty.
        if (!element || FAILED(element->selectNodes(CComBSTR(u"profile"), &nodes)) ||
            FAILED(nodes->get_length(&length)))
            return E_FAIL;
        std::vector<CComVariant> profiles;
        for (LONG i = 0; i < length; ++i) {
            auto* profile = Made<StandInProfile>();
            nodes->get_item(i, &profile->element);
            // The variant takes the first reference to the new profile, so the profile belongs to
            // the list from here.
            profiles.emplace_back(static_cast<IDispatch*>(profile));
        }
        return Enumeration(profiles, static_cast<IVarnoXBProfiles*>(this), enumerator);
    }
    HRESULT Add(IVarnoXBProfile*, VARIANT_BOOL) override { return E_NOTIMPL; }
    HRESULT Remove(VARIANT) override { return E_NOTIMPL; }
    HRESULT RemoveAll() override { return E_NOTIMPL; }
    HRESULT get_Parent(IDispatch**) override { return E_NOTIMPL; }
    HRESULT Save(BSTR, VARIANT_BOOL) override { return E_NOTIMPL; }
    HRESULT Copy(IVarnoXBProfile*, BSTR, VARIANT_BOOL, VARIANT) override { return E_NOTIMPL; }
    HRESULT New(BSTR, QvrProfileType, VARIANT_BOOL, VARIANT) override { return E_NOTIMPL; }

    // Taken from the copier's `profiles` attribute, never from the number of children; it stays 0
    // for the PC's profiles.
    LONG count = 0;
    CComPtr<IXMLDOMNode> element;
};

// The PC's profiles, bound to their element and registered by name.
class StandInLocalProfiles : public StandInProfiles, public _IVarnoXBCreateableObjectMarker {
public:
    // The chain entry passes requests on to the base class's map, which is where IVarnoXBProfiles
    // and IDispatch are answered.
    BEGIN_COM_MAP(StandInLocalProfiles)
    COM_INTERFACE_ENTRY(_IVarnoXBCreateableObjectMarker)
    COM_INTERFACE_ENTRY_CHAIN(StandInProfiles)
    END_COM_MAP()

    void FinalRelease() {
        // The factory sets registry just for an object it registered, so an unnamed one has no
        // entry to take back.
        if (registry)
            registry->RevokeXBObject(name);
    }

    // A counted reference, so that the registry is still there when FinalRelease revokes the name.
    // The factory sets it together with name.
    CComPtr<IVarnoXBRegisterInternal> registry;
    CComBSTR name;
};

// The copier keeps no state besides its element: the busy flag and the counters are attributes.
// The collection makes a new copier object at each request, so this is what lets two objects for
// the same element agree, and what lets a later object see what an earlier one did.
class StandInCopier : public CComObjectRootEx<CComSingleThreadModel>,
                      public IDispatchImpl<IVarnoXBCopier>,
                      public IBusy {
public:
    BEGIN_COM_MAP(StandInCopier)
    COM_INTERFACE_ENTRY(IVarnoXBCopier)
    COM_INTERFACE_ENTRY(IDispatch)
    COM_INTERFACE_ENTRY(IBusy)
    END_COM_MAP()

    HRESULT IsBusy(LONG* busy) override {
        *busy = Attribute(element, "busy") == "true";
        // Counts the times a caller was told to wait; an answer of not busy leaves the counter
        // alone. With no attribute yet, the first busy answer writes "1" and the next "2".
        if (*busy)
            QVR::SetNodeAttribute(element, "turnedaway", std::to_string(Count("turnedaway") + 1));
        return S_OK;
    }
    HRESULT GetProfilesFromStorage(VARIANT, QvrProfileType, IVarnoXBPropertyBag* filter, VARIANT_BOOL,
                                   LONG* cookie) override {
        // The filter is the one thing this method works with, so a call without it is refused
        // before the element is touched.
        if (!filter)
            return E_INVALIDARG;
        // Must come before the call to the filter: code that runs inside ReadProperty and asks
        // this copier, or another object for the same element, finds it busy.
        QVR::SetNodeAttribute(element, "busy", "true");
        QvrPropFilterType type{};
        CComVariant value;
        // The type and value read are dropped; the call itself and its result are what count. The
        // result is kept rather than returned here, so that a failing filter also gets the busy
        // flag reset and the cookie set before the caller sees the failure.
        const HRESULT hr = filter->ReadProperty(CComBSTR(u"copier"), &type, &value);
        QVR::SetNodeAttribute(element, "busy", "false");
        *cookie = 1;
        return hr;
    }
    HRESULT get_ProfilesCountToDel(LONG* count) override {
        *count = Count("turnedaway");
        return S_OK;
    }

    HRESULT get_Blocked(VARIANT_BOOL* blocked) override {
        *blocked = Attribute(element, "blocked") == "true" ? VARIANT_TRUE : VARIANT_FALSE;
        return S_OK;
    }
    HRESULT get_Status(VARIANT_BOOL now, LONG interval, QvrCopierStatus* status) override {
        // One form of the question is answered, now as VARIANT_FALSE with an interval of -1. Other
        // arguments give E_INVALIDARG and leave status unwritten.
        if (now != VARIANT_FALSE || interval != -1)
            return E_INVALIDARG;
        *status = static_cast<QvrCopierStatus>(std::stoi("0" + Attribute(element, "status")));
        return S_OK;
    }
    HRESULT get_Profiles(IVarnoXBProfiles** profiles) override {
        auto* made = Made<StandInProfiles>();
        // The leading "0" turns a missing attribute into 0, as explained at Count.
        made->count = std::stoi("0" + Attribute(element, "profiles"));
        // The profiles share the copier's own element, so their enumeration finds the `profile`
        // children of the copier.
        made->element = element;
        return made->QueryInterface(IID_IVarnoXBProfiles, reinterpret_cast<void**>(profiles));
    }
    HRESULT get_ProfilesToDel(VARIANT_BOOL* toDelete) override {
        *toDelete = Attribute(element, "todel") == "true" ? VARIANT_TRUE : VARIANT_FALSE;
        return S_OK;
    }
    HRESULT DeleteProfilesFromMFP(VARIANT storage, BSTR profile, VARIANT_BOOL async, LONG* cookie) override {
        // Accepts one kind of request: no storage, no single profile, and asynchronous.
        // SysStringLen is 0 for a null BSTR as well as for an empty one, so both pass as no
        // profile. A refused call is not counted in `deletions`.
        if (storage.vt != VT_EMPTY || SysStringLen(profile) != 0 || async != VARIANT_TRUE)
            return E_INVALIDARG;
        // Counted before the check for `hang`, so a deletion that never finishes counts too. A
        // missing attribute reads as "0" and becomes "1"; "1" reads as "01" and becomes "2".
        QVR::SetNodeAttribute(element, "deletions",
                              std::to_string(std::stoi("0" + Attribute(element, "deletions")) + 1));
        *cookie = 1;
        // The caller sees the same success and cookie as for a working deletion, but no timer
        // starts, so `todel` keeps its value and `deleted` is not written.
        if (Attribute(element, "hang") == "true")
            return S_OK;
        // Fires after about 100 milliseconds, so the method has returned, with `todel` unchanged
        // by it, before the deletion is seen to finish.
        GSource* done = g_timeout_source_new(100);
        // The source gets its own reference to the element, detached from a temporary CComPtr, and
        // not a pointer to the copier, so the copier may be released while the timer is pending.
        // The last function releases that reference when GLib destroys the source, whether the
        // timer has fired or its context went away first.
        g_source_set_callback(
            done,
            [](gpointer data) -> gboolean {
                auto* node = static_cast<IXMLDOMElement*>(data);
                QVR::SetNodeAttribute(node, "todel", "false");
                QVR::SetNodeAttribute(node, "deleted", "true");
                // Makes the timer fire once: GLib destroys the source, which also runs the release
                // function.
                return G_SOURCE_REMOVE;
            },
            CComPtr<IXMLDOMElement>(element).Detach(),
            [](gpointer data) { static_cast<IXMLDOMElement*>(data)->Release(); });
        // The context is that of the calling thread, or GLib's global default if the thread has
        // pushed none. The callback runs when that context is iterated, so a caller that never
        // runs its main loop does not see the deletion finish.
        GMainContext* context = g_main_context_ref_thread_default();
        g_source_attach(done, context);
        // The context holds its own reference to an attached source, so both local references can
        // go without stopping the timer.
        g_source_unref(done);
        g_main_context_unref(context);
        return S_OK;
    }

    HRESULT get_ip(BSTR*) override { return E_NOTIMPL; }
    HRESULT put_ip(BSTR) override { return E_NOTIMPL; }
    HRESULT Cancel(LONG) override { return E_NOTIMPL; }
    HRESULT SaveProfilesToStorage(VARIANT, BSTR, VARIANT_BOOL, LONG*) override { return E_NOTIMPL; }
    HRESULT get_Name(BSTR* name) override { return Text("name", name); }
    HRESULT put_Alias(BSTR) override { return E_NOTIMPL; }
    HRESULT get_Alias(BSTR* alias) override { return Text("alias", alias); }
    HRESULT get_DNSName(BSTR* name) override { return Text("dnsname", name); }
    HRESULT put_DNSName(BSTR) override { return E_NOTIMPL; }
    HRESULT get_PropertiesAsXML(BSTR*) override { return E_NOTIMPL; }
    HRESULT get_Properties(IVarnoXBProperties** properties) override {
        auto* made = Made<StandInProperties>();
        // ofProfile stays false here, so each property of a copier is plain text.
        made->element = element;
        return made->QueryInterface(IID_IVarnoXBProperties, reinterpret_cast<void**>(properties));
    }
    HRESULT get_Stylesheet(VARIANT_BOOL, BSTR*) override { return E_NOTIMPL; }
    HRESULT get_Autodetected(VARIANT_BOOL*) override { return E_NOTIMPL; }
    HRESULT get_SaveToStorageError(VARIANT*, VARIANT*, LONG*) override { return E_NOTIMPL; }
    HRESULT get_DNSPrimary(VARIANT_BOOL, VARIANT*, VARIANT_BOOL*) override { return E_NOTIMPL; }
    HRESULT get_DNSSecondary(VARIANT_BOOL, VARIANT*, VARIANT_BOOL*) override { return E_NOTIMPL; }
    HRESULT get_LogonRequired(BSTR, VARIANT_BOOL*) override { return E_NOTIMPL; }
    HRESULT Logon(BSTR, BSTR) override { return E_NOTIMPL; }
    HRESULT get_Parent(IDispatch**) override { return E_NOTIMPL; }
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

    // Must be set right after creation, before any method is called. It is an element rather than
    // a node because the deletion timer carries it as an IXMLDOMElement pointer.
    CComPtr<IXMLDOMElement> element;

private:
    // The "0" in front keeps std::stoi from throwing on a missing attribute: "" becomes "0" and
    // gives 0, while "12" becomes "012" and still gives 12, as the base is ten. A negative text
    // such as "-3" becomes "0-3" and gives 0, because reading stops at the sign. The number must
    // fit an int.
    int Count(std::string_view attribute) { return std::stoi("0" + Attribute(element, attribute)); }
    // A missing attribute is no error: the caller gets S_OK and text of length 0. The caller owns
    // the string.
    HRESULT Text(std::string_view attribute, BSTR* text) {
        *text = CComBSTR(std::string_view(Attribute(element, attribute))).Detach();
        return S_OK;
    }
};

// Bound by its factory to one collection element, whose `copier` children it reads afresh at each
// request. Load reads no copiers from the file: it records the call on the element, and the
// copiers offered stay those children.
class StandInCopiers : public CComObjectRootEx<CComSingleThreadModel>,
                       public IDispatchImpl<IVarnoXBCopiers>,
                       public _IVarnoXBCreateableObjectMarker,
                       public ISupportErrorInfo,
                       public IPersistFile {
public:
    BEGIN_COM_MAP(StandInCopiers)
    COM_INTERFACE_ENTRY(IVarnoXBCopiers)
    COM_INTERFACE_ENTRY(IDispatch)
    COM_INTERFACE_ENTRY(_IVarnoXBCreateableObjectMarker)
    COM_INTERFACE_ENTRY(ISupportErrorInfo)
    COM_INTERFACE_ENTRY(IPersistFile)
    END_COM_MAP()

    HRESULT InterfaceSupportsErrorInfo(REFIID riid) override {
        // Error information is vouched for on IPersistFile alone, which is where Load refuses. A
        // caller that follows the COM rules asks this before it trusts the error object on the
        // thread.
        return riid == IID_IPersistFile ? S_OK : S_FALSE;
    }
    HRESULT Load(LPCOLESTR file, DWORD mode) override {
        const std::string path = tessaly::com::toUtf8(file);
        // Looks at the last path component: in "/lists/refused.xml" the last slash is at 6, so the
        // name starts at 7. Without a slash, rfind gives npos, npos + 1 wraps to 0, and the whole
        // text is the name. A folder called "refused" does not trigger the refusal.
        if (path.substr(path.rfind('/') + 1).starts_with("refused"))
            return casperon::testing::Refuse(u"The stand-in copier list refuses this file.",
                                             STG_E_ACCESSDENIED);
        // Written for an accepted file alone, so after a refusal both attributes still describe
        // the last accepted load, if there was one. The path is recorded in full.
        QVR::SetNodeAttribute(element, "loadedfrom", tessaly::com::toUtf8(file));
        // The mode is written as a decimal number, so 2 becomes "2".
        QVR::SetNodeAttribute(element, "mode", std::to_string(mode));
        return S_OK;
    }
    HRESULT GetClassID(CLSID* clsid) override {
        *clsid = CLSID_VarnoXBCopiers;
        return S_OK;
    }
    // S_FALSE is how IPersistFile says that there are no unsaved changes.
    HRESULT IsDirty() override { return S_FALSE; }
    HRESULT Save(LPCOLESTR, BOOL) override { return E_NOTIMPL; }
    HRESULT SaveCompleted(LPCOLESTR) override { return E_NOTIMPL; }
    HRESULT GetCurFile(LPOLESTR*) override { return E_NOTIMPL; }

    // Runs once the last reference is gone. An unnamed collection has no registry and revokes
    // nothing.
    void FinalRelease() {
        if (registry)
            registry->RevokeXBObject(name);
    }

    HRESULT get__NewEnum(IUnknown** enumerator) override {
        CComPtr<IXMLDOMNodeList> nodes;
        LONG length = 0;
        if (FAILED(element->selectNodes(CComBSTR(u"copier"), &nodes)) || FAILED(nodes->get_length(&length)))
            return E_FAIL;
        std::vector<CComVariant> copiers;
        for (LONG i = 0; i < length; ++i) {
            CComPtr<IXMLDOMNode> node;
            nodes->get_item(i, &node);
            auto* copier = Made<StandInCopier>();
            // The list yields plain nodes, while the copier needs the element interface.
            node->QueryInterface(IID_IXMLDOMElement, reinterpret_cast<void**>(&copier->element));
            // The variant takes the first reference to the copier.
            copiers.emplace_back(static_cast<IDispatch*>(static_cast<IVarnoXBCopier*>(copier)));
        }
        // The class inherits IUnknown along several paths, so the cast has to name one of them.
        return Enumeration(copiers, static_cast<IVarnoXBCopiers*>(this), enumerator);
    }
    HRESULT get_Item(VARIANT index, IVarnoXBCopier** copier) override {
        if (index.vt != VT_BSTR)
            return E_INVALIDARG;
        CComPtr<IXMLDOMNode> node;
        // The given text is quoted as an XPath literal, so quotation marks inside it stay part of
        // the value compared and cannot end the expression early.
        const std::u16string path =
            u"copier[@ip=" + tessaly::xml::quoteXPathLiteral(tessaly::com::view(index.bstrVal)) + u"]";
        // selectSingleNode reports no match as S_FALSE with a null node, which FAILED lets
        // through, hence the second test. If several copiers share an `ip`, the first in document
        // order is used.
        if (FAILED(element->selectSingleNode(CComBSTR(path), &node)) || !node)
            return E_INVALIDARG;
        auto* made = Made<StandInCopier>();
        node->QueryInterface(IID_IXMLDOMElement, reinterpret_cast<void**>(&made->element));
        return made->QueryInterface(IID_IVarnoXBCopier, reinterpret_cast<void**>(copier));
    }
    HRESULT Add(VARIANT, VARIANT_BOOL, VARIANT_BOOL, LONG*) override { return E_NOTIMPL; }
    HRESULT Remove(VARIANT) override { return E_NOTIMPL; }
    HRESULT RemoveAll() override { return E_NOTIMPL; }
    HRESULT AutoDetect(VARIANT_BOOL, LONG*) override { return E_NOTIMPL; }
    HRESULT Cancel(LONG) override { return E_NOTIMPL; }
    HRESULT get_Count(LONG*) override { return E_NOTIMPL; }
    HRESULT get_Parent(IDispatch**) override { return E_NOTIMPL; }

    CComPtr<IXMLDOMNode> element;
    CComPtr<IVarnoXBRegisterInternal> registry;
    CComBSTR name;
};

// The base class supplies the interface map, the revoking of the name and the answer that error
// information is set for IVarnoXBFlows, which is what lets a caller pick up the refusal below.
class StandInFlows : public casperon::testing::StandInFlowsBase<CComPtr<IVarnoXBRegisterInternal>> {
public:
    HRESULT PersistFlowsToXML() override {
        return Attribute(element, "refuse") == "persist"
                   ? casperon::testing::Refuse(u"The stand-in flows refuse to persist.", E_FAIL)
                   : S_OK;
    }
    HRESULT get_DefaultFlow(VARIANT* flow) override {
        const CComVariant text(tessaly::com::toUtf16("flows object " + std::to_string(serial)).c_str());
        // Copies, because text frees its own string on return; the caller must pass an initialised
        // VARIANT and clear it later.
        return VariantCopy(flow, &text);
    }

    CComPtr<IXMLDOMNode> element;
    // The first object gets 1, and a number is not used again after its object is gone. Two
    // answers of "flows object 1" therefore come from the same object, and "flows object 2" shows
    // that a second one was made.
    int serial = ++made;

private:
    static inline int made = 0;
};

// A class object that lives as long as the library and says that it sets error information.
class StandInClassObject : public IVarnoXBClassFactory, public ISupportErrorInfo {
public:
    virtual ~StandInClassObject() = default;
    // Hands out the pointer without counting it, which fits the fixed counts below. Each interface
    // needs its own cast, as the two bases sit at different addresses in the object.
    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        if (riid == IID_IUnknown || riid == IID_IVarnoXBClassFactory)
            *ppv = static_cast<IVarnoXBClassFactory*>(this);
        else if (riid == IID_ISupportErrorInfo)
            *ppv = static_cast<ISupportErrorInfo*>(this);
        else
            *ppv = nullptr;
        return *ppv ? S_OK : E_NOINTERFACE;
    }
    // Constant counts: Release never reports 0 and deletes nothing, as the class objects are
    // static and not on the heap.
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }
    HRESULT LockServer(BOOL) override { return S_OK; }
    HRESULT InterfaceSupportsErrorInfo(REFIID riid) override {
        // Covers the interface whose CreateInstance refuses with error information.
        return riid == IID_IVarnoXBClassFactory ? S_OK : S_FALSE;
    }
};

// Clears the result pointer and refuses without looking at any argument, so this happens whatever
// the context, path or parent.
class RefusingFactory final : public StandInClassObject {
public:
    HRESULT CreateInstance(IUnknown*, IUnknown*, BSTR, IUnknown*, BOOL, REFIID, void** ppv) override {
        *ppv = nullptr;
        return casperon::testing::Refuse(u"The stand-in class object refuses to create.", E_FAIL);
    }
};

// Collection must offer the members element, registry and name; Interface is the path by which it
// is turned into an IDispatch for the registry. Objects made with named set are shared by name,
// others are new at each call.
template <class Collection, class Interface>
class StandInFactory final : public StandInClassObject {
public:
    HRESULT CreateInstance(IUnknown*, IUnknown* context, BSTR path, IUnknown* parent, BOOL named, REFIID riid,
                           void** ppv) override {
        CComPtr<IXMLDOMNode> root, element;
        CComPtr<IVarnoXBRegisterInternal> registry;
        // The path is evaluated from the context node, and the parent must be the registry, even
        // for an unnamed object. Comparing with S_OK also catches S_FALSE, the answer for a path
        // that matches nothing.
        if (!context || FAILED(context->QueryInterface(IID_IXMLDOMNode, reinterpret_cast<void**>(&root))) ||
            root->selectSingleNode(path, &element) != S_OK || !parent ||
            FAILED(parent->QueryInterface(IID_IVarnoXBRegisterInternal, reinterpret_cast<void**>(&registry))))
            return E_INVALIDARG;
        const CComBSTR name = QVR::GetAttributeText(element, "name");
        // Tested before the registry is asked and whether or not named is set, so an "unmade"
        // collection is refused each time.
        if (name.view() == u"unmade")
            return casperon::testing::Refuse(u"The stand-in class object refuses to create.", E_FAIL);
        CComPtr<IDispatch> found;
        // A live object of that name is returned as it is and stays bound to the element it was
        // first made for, even if this call's path leads to another element of the same name.
        if (named && registry->GetXBObject(name, &found) == S_OK)
            return found->QueryInterface(riid, ppv);
        CComObject<Collection>* made = nullptr;
        CComObject<Collection>::CreateInstance(&made);
        // Takes the first reference, which keeps the object alive through the registration and
        // until the caller has its own.
        CComPtr<IDispatch> held(static_cast<Interface*>(made));
        made->element = element;
        // Registry and name are set for a registered object alone; FinalRelease relies on this to
        // know whether there is a name to revoke.
        if (named) {
            registry->RegisterXBObject(name, held);
            made->registry = registry;
            made->name = name;
        }
        // The caller gets its own reference, and held drops the factory's on return. If riid is
        // not supported, the error goes back to the caller.
        return held->QueryInterface(riid, ppv);
    }
};

// One static class object per collection class, alive until the library goes; DllGetClassObject
// hands out these very objects.
StandInFactory<StandInCopiers, IVarnoXBCopiers> copiersFactory;
StandInFactory<StandInFlows, IVarnoXBFlows> flowsFactory;
StandInFactory<StandInLocalProfiles, IVarnoXBProfiles> localProfilesFactory;
RefusingFactory servicesFactory;

} // namespace

// Chooses by class and leaves the check of riid to the class object, which answers to IUnknown,
// IVarnoXBClassFactory and ISupportErrorInfo and gives E_NOINTERFACE for the rest.
extern "C" HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, void** ppv) {
    if (clsid == CLSID_VarnoXBCopiers)
        return copiersFactory.QueryInterface(riid, ppv);
    if (clsid == CLSID_VarnoXBFlows)
        return flowsFactory.QueryInterface(riid, ppv);
    if (clsid == CLSID_VarnoXBLocalProfiles)
        return localProfilesFactory.QueryInterface(riid, ppv);
    if (clsid == CLSID_VarnoXBServices)
        return servicesFactory.QueryInterface(riid, ppv);
    return CLASS_E_CLASSNOTAVAILABLE;
}

extern "C" HRESULT DllCanUnloadNow() {
    // Keeps COM from unloading the library. Nothing here counts live objects, and a pending
    // deletion timer still points to code in it.
    return S_FALSE;
}
