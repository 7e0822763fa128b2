/*
 * Implements creation, saving, snapshots and connection counting over one XML document and a
 * registry of named objects. A creation request first looks for a registered object; otherwise an
 * element is ensured in the document, for a new collection or one named by a data file, and the
 * class's own factory binds an object to that element's path. Creation failures add to an error
 * chain while the original code is returned. Saving first has the flows collection write itself
 * into the document, and restoring a snapshot replaces the document's content and drops
 * registrations the snapshot lacks.
 */
#include "application/varno_casperon.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <filesystem>

#include "XBSDKInternal.h"
#include "com/combstr.h"
#include "com/comerror.h"
#include "com/comobject.h"
#include "com/comvariant.h"
#include "com/runtime.h"
#include "config/config_prop_bag.h"
#include "errors/report.h"
#include "framework/attributes.h"
#include "persistence/collection_file.h"
#include "snapshot/snapshot.h"

namespace casperon {

namespace {

// Counted in UTF-16 units of the caller's name: 256 is accepted, 257 is refused.
constexpr std::size_t kMaxObjectName = 256;

struct CollectionKind {
    std::string_view fragment;
    std::string_view element;
};
// Each fragment is searched for anywhere in the upper-cased ProgID and the first match wins, so
// "XBSDK.VarnoXBCopiers.1" selects "copiers". Fragments must therefore be upper case.
constexpr std::array<CollectionKind, 3> kKinds{{
    {"VARNOXBCOPIERS", "copiers"},
    {"VARNOXBLOCALPROFILES", "profiles"},
    {"VARNOXBFLOW", "flows"},
}};

struct KnownCollection {
    const CLSID* clsid;
    const IID* iid;
};
const std::array<KnownCollection, 3> kKnownCollections{{
    {&CLSID_VarnoXBCopiers, &IID_IVarnoXBCopiers},
    {&CLSID_VarnoXBLocalProfiles, &IID_IVarnoXBProfiles},
    {&CLSID_VarnoXBFlows, &IID_IVarnoXBFlows},
}};

// Whether the object is a collection of the class the caller means.
bool IsKnownCollectionObject(REFCLSID clsid, IDispatch* object) {
    // The class picks the interface the object must answer. A class that is not in the table gives
    // false whatever the object is, so a new collection kind needs an entry here before its
    // registered objects can be found by ProgID.
    for (const auto& known : kKnownCollections) {
        if (*known.clsid != clsid)
            continue;
        CComPtr<IUnknown> answered;
        return SUCCEEDED(object->QueryInterface(*known.iid, reinterpret_cast<void**>(&answered)));
    }
    return false;
}

// The VARIANT's conversion to a text; an argument left out (VT_ERROR) does not convert.
HRESULT TextOf(const VARIANT& value, CComBSTR& text) {
    CComVariant converted;
    if (const HRESULT hr = VariantChangeType(&converted, &value, 0, VT_BSTR); FAILED(hr))
        return hr;
    // The copy takes the length explicitly, so a text with embedded nulls is not cut short. The
    // converted VARIANT frees its own string.
    text = CComBSTR(static_cast<int>(SysStringLen(converted.bstrVal)), converted.bstrVal);
    return S_OK;
}

std::string Upper(std::string text) {
    // The parameter is unsigned because std::toupper is undefined for negative values, which the
    // bytes of non-ASCII UTF-8 text can be where char is signed.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return text;
}

HRESULT Report(HRESULT hr) {
    QVR::ReportError(hr, CLSID_VarnoCasperon, IID_IVarnoCasperon);
    return hr;
}

// The report of a failed call into another component: its own errors come first in the chain.
HRESULT ReportAfter(const InnerCall& failed, HRESULT hr) {
    QVR::ReportErrorAfter(failed.Call(), hr, CLSID_VarnoCasperon, IID_IVarnoCasperon);
    return hr;
}

} // namespace

std::atomic<bool>& EndingSession() {
    // A function-local static is initialised on first use, so callers need no start-up order.
    static std::atomic<bool> ending{false};
    return ending;
}

std::string ProductVersion() {
    std::string_view text = TESSALY_PRODUCT_VERSION;
    std::string version;
    for (int part = 0; part < 4; ++part) {
        const auto dot = text.find('.');
        const std::string_view number = text.substr(0, dot);
        version += (part ? "." : "") + std::to_string(number.empty() ? 0 : std::stoi(std::string(number)));
        text = dot == std::string_view::npos ? std::string_view() : text.substr(dot + 1);
    }
    return version;
}

// persistence_ and community_ are handed document_, so it must stay declared before them in the
// class.
CVarnoCasperon::CVarnoCasperon()
    : document_(ProductVersion()),
      persistence_(document_, ProductVersion(), static_cast<IVarnoCasperon*>(this), EndingSession()),
      community_(document_) {}

QVR::FailedCall InnerCall::Call() const {
    return {object, iid};
}

// Makes two reports. The first puts the general creation error after the errors of the failed
// inner call. The second names this object as the failed call, so that the specific code joins the
// same chain behind the general one.
HRESULT CVarnoCasperon::ReportCreateInstance(HRESULT hr, const InnerCall& failed) {
    QVR::ReportErrorAfter(failed.Call(), TLB_QVR_E_CREATEINSTANCE, CLSID_VarnoCasperon, IID_IVarnoCasperon);
    const QVR::FailedCall creation{static_cast<IVarnoCasperon*>(this), IID_IVarnoCasperon};
    QVR::ReportErrorAfter(creation, hr, CLSID_VarnoCasperon, IID_IVarnoCasperon);
    return hr;
}

HRESULT CVarnoCasperon::InterfaceSupportsErrorInfo(REFIID riid) {
    return riid == IID_IVarnoCasperon || riid == IID_IPersistFile ? S_OK : S_FALSE;
}

HRESULT CVarnoCasperon::RegisterXBObject(BSTR name, IDispatch* object) {
    if (!name || !object)
        return E_INVALIDARG;
    return registry_.RegisterXBObject(name, object);
}

HRESULT CVarnoCasperon::GetClassID(CLSID* clsid) {
    if (!clsid)
        return E_FAIL;
    *clsid = CLSID_VarnoCasperon;
    return S_OK;
}

DWORD CVarnoCasperon::AddConnection(DWORD type, DWORD) {
    // Weak connections are not counted and answer 0.
    return (type & EXTCONN_STRONG) ? ++connections_ : 0;
}

DWORD CVarnoCasperon::ReleaseConnection(DWORD type, DWORD, BOOL lastReleaseCloses) {
    // The zero test keeps an unmatched release from wrapping the unsigned count round to its
    // maximum.
    if (!(type & EXTCONN_STRONG) || connections_ == 0)
        return 0;
    // When the count reaches zero and the caller allows closing, remote clients are cut off first
    // and only then is the callback run. Without lastReleaseCloses the count still drops, but
    // nothing is closed.
    if (--connections_ == 0 && lastReleaseCloses) {
        CoDisconnectObject(static_cast<IVarnoCasperon*>(this), 0);
        if (lastReleased_)
            lastReleased_();
    }
    return connections_;
}

// Has three outcomes: S_OK with the object, S_FALSE when the name is not registered and the caller
// may go on to create, and a failure when the ProgID is unknown or the name belongs to an object
// of another kind. An empty ProgID accepts whatever is registered.
HRESULT CVarnoCasperon::FindRegisteredCollection(BSTR name, const CComBSTR& progId, IDispatch** object) {
    CComPtr<IDispatch> found;
    if (registry_.GetXBObject(name, &found) != S_OK)
        return S_FALSE;
    if (progId.Length() > 0) {
        CLSID clsid{};
        if (const HRESULT hr = CLSIDFromProgID(progId, &clsid); FAILED(hr))
            return hr;
        if (!IsKnownCollectionObject(clsid, found))
            return TLB_QVR_E_INVALIDOBJTYPE;
    }
    *object = found.Detach();
    return S_OK;
}

HRESULT CVarnoCasperon::CreateCollection(const CComBSTR& progId, std::string_view element,
                                         const std::string& name, IDispatch** object, InnerCall& failed) {
    try {
        // The element must exist before the factory runs, because the new object is given only the
        // document root and a path to find it by. ComError is turned into its HRESULT here.
        document_.EnsureCollectionNode(element, name);
    } catch (const tessaly::com::ComError& error) {
        return error.hr();
    }
    CLSID clsid{};
    if (const HRESULT hr = CLSIDFromProgID(progId, &clsid); FAILED(hr))
        return hr;
    // The class's own factory interface is used instead of plain COM creation because the object
    // needs the root, its path and this parent at construction.
    CComPtr<IVarnoXBClassFactory> factory;
    if (const HRESULT hr =
            CoGetClassObject(clsid, CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER,
                             nullptr, IID_IVarnoXBClassFactory, reinterpret_cast<void**>(&factory));
        FAILED(hr))
        return hr;
    CComPtr<IDispatch> created;
    const CComBSTR path(ApplicationDocument::CollectionPath(element, name));
    if (const HRESULT hr = factory->CreateInstance(
            nullptr, document_.root(), path, static_cast<IVarnoCasperon*>(this), name.empty() ? FALSE : TRUE,
            IID_IDispatch, reinterpret_cast<void**>(&created));
        FAILED(hr)) {
        // Filled only when the factory's own call fails. Earlier failures leave it empty, and the
        // report then has no inner errors to place first.
        failed = {CComPtr<IUnknown>(factory.p), IID_IVarnoXBClassFactory};
        return hr;
    }
    *object = created.Detach();
    return S_OK;
}

HRESULT CVarnoCasperon::CreateInstance(VARIANT progIdArgument, VARIANT nameArgument, VARIANT source,
                                       IDispatch** object) {
    CComBSTR progId, callerName;
    // A failed conversion reports just the general creation error and returns the conversion's
    // code; the failures further down go through ReportCreateInstance and add their own code to
    // the chain.
    if (const HRESULT hr = TextOf(progIdArgument, progId); FAILED(hr)) {
        QVR::ReportError(TLB_QVR_E_CREATEINSTANCE, CLSID_VarnoCasperon, IID_IVarnoCasperon);
        return hr;
    }
    if (const HRESULT hr = TextOf(nameArgument, callerName); FAILED(hr)) {
        QVR::ReportError(TLB_QVR_E_CREATEINSTANCE, CLSID_VarnoCasperon, IID_IVarnoCasperon);
        return hr;
    }
    const std::string upper = Upper(progId.utf8());
    // A flows ProgID with text before the class name gets the fixed element name "flows", whatever
    // name the caller passed. In "XBSDK.VarnoXBFlows" the match is at position 6; a match at
    // position 0 does not count.
    const auto flows = upper.find("VARNOXBFLOWS");
    const std::string name = flows != std::string::npos && flows > 0 ? "flows" : callerName.utf8();
    if (!object)
        return ReportCreateInstance(E_POINTER);
    *object = nullptr;
    if (callerName.Length() > kMaxObjectName)
        return ReportCreateInstance(TLB_QVR_E_INVALIDOBJLENGTH);
    // An empty name skips the lookup, so an unnamed request goes straight to creation.
    if (!name.empty()) {
        const HRESULT found = FindRegisteredCollection(callerName, progId, object);
        if (found == S_OK)
            return S_OK;
        if (FAILED(found))
            return ReportCreateInstance(found);
    }
    CComPtr<IDispatch> created;
    InnerCall failed;
    // Only a non-empty string selects the file path. Any other VARIANT type is treated as no
    // source, not as an error.
    if (source.vt == VT_BSTR && SysStringLen(source.bstrVal) > 0) {
        if (const HRESULT hr = CreateInstanceFromFile(progId, callerName, source.bstrVal, &created, failed);
            FAILED(hr))
            return ReportCreateInstance(hr, failed);
    } else {
        const auto kind = std::find_if(kKinds.begin(), kKinds.end(), [&](const CollectionKind& k) {
            return upper.find(k.fragment) != std::string::npos;
        });
        if (kind == kKinds.end())
            return ReportCreateInstance(TLB_QVR_E_INVALIDPROGID);
        if (const HRESULT hr = CreateCollection(progId, kind->element, name, &created, failed); FAILED(hr))
            return ReportCreateInstance(hr, failed);
    }
    // The object is handed out only if it carries the creatable marker. This also catches the null
    // object that CreateInstanceFromFile leaves, with S_OK, for a collection without a name.
    CComPtr<IUnknown> marker;
    if (!created || FAILED(created->QueryInterface(IID__IVarnoXBCreateableObjectMarker,
                                                   reinterpret_cast<void**>(&marker))))
        return ReportCreateInstance(TLB_QVR_E_INVALIDOBJ);
    *object = created.Detach();
    return S_OK;
}

HRESULT CVarnoCasperon::CreateInstanceFromFile(const CComBSTR& progId, const CComBSTR& name, BSTR file,
                                               IDispatch** object, InnerCall& failed) {
    const std::string path = tessaly::com::toUtf8(tessaly::com::view(file));
    if (!std::filesystem::is_regular_file(path))
        return TLB_QVR_E_FILENOTFOUND;
    CComPtr<IXMLDOMNode> collection;
    if (const HRESULT hr = OpenCollectionInFile(path, progId.utf8(), name.utf8(), collection); FAILED(hr))
        return hr;
    CComBSTR kindText;
    if (const HRESULT hr = collection->get_nodeName(&kindText); FAILED(hr))
        return hr;
    const std::string kind = kindText.utf8();
    // From here on the name stored in the file counts, not the one the caller gave. The caller's
    // name only helped to choose the collection within the file.
    const std::string fileName = QVR::GetAttributeValue(collection, "name");
    CComPtr<IDispatch> registered;
    // An object already registered under that name is returned as it is, and the file's content is
    // not loaded into it. With a ProgID it must also be of the matching kind.
    if (const CComBSTR registeredName(fileName); registry_.GetXBObject(registeredName, &registered) == S_OK) {
        if (progId.Length() > 0) {
            CLSID clsid{};
            if (const HRESULT hr = CLSIDFromProgID(progId, &clsid); FAILED(hr))
                return hr;
            if (!IsKnownCollectionObject(clsid, registered))
                return TLB_QVR_E_INVALIDOBJTYPE;
        }
        *object = registered.Detach();
        return S_OK;
    }
    try {
        CComPtr<IXMLDOMNode> present;
        if (const HRESULT hr = document_.root()->selectSingleNode(
                CComBSTR(ApplicationDocument::CollectionPath(kind, fileName)), &present);
            FAILED(hr))
            return hr;
        // An element that exists without a registered object is refused, so loading does not mix
        // the file's content into it.
        if (present)
            return E_INVALIDARG;
    } catch (const tessaly::com::ComError& error) {
        return error.hr();
    }
    if (fileName.empty())
        return S_OK;
    // The class follows from the element name found in the file. Only profiles and copiers can be
    // loaded this way; a flows element ends in E_INVALIDARG.
    const char16_t* const kindProgId = kind.find("profiles") != std::string::npos
                                           ? u"XBSDK.VarnoXBLocalProfiles"
                                       : kind.find("copiers") != std::string::npos ? u"XBSDK.VarnoXBCopiers"
                                                                                   : nullptr;
    if (!kindProgId)
        return E_INVALIDARG;
    // Comparing class ids instead of texts accepts any ProgID that resolves to the same class.
    if (progId.Length() > 0) {
        CLSID given{}, expected{};
        if (FAILED(CLSIDFromProgID(progId, &given)) || FAILED(CLSIDFromProgID(kindProgId, &expected)) ||
            given != expected)
            return TLB_QVR_E_INVALIDPROGID;
    }
    CComPtr<IDispatch> created;
    if (const HRESULT hr = CreateCollection(CComBSTR(kindProgId), kind, fileName, &created, failed);
        FAILED(hr))
        return hr;
    // The object is first created on its new element and then filled through IPersistFile, so the
    // file's data lands in this document.
    CComPtr<IPersistFile> persist;
    if (const HRESULT hr = created->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&persist));
        FAILED(hr))
        return hr;
    if (const HRESULT hr = persist->Load(file, STGM_WRITE); FAILED(hr)) {
        failed = {CComPtr<IUnknown>(persist.p), IID_IPersistFile};
        return hr;
    }
    *object = created.Detach();
    return S_OK;
}

HRESULT CVarnoCasperon::get_Services(IVarnoXBServices** services) {
    if (!services)
        return E_POINTER;
    *services = nullptr;
    CComPtr<IXMLDOMNode> element;
    if (const HRESULT hr = document_.root()->selectSingleNode(CComBSTR(u"/casperon/services"), &element);
        FAILED(hr))
        return Report(hr);
    // The default services are added on first access, because the factory call below needs an
    // element at this path.
    if (!element)
        if (const HRESULT hr = document_.AddDefaultServices(); FAILED(hr))
            return Report(hr);
    CComPtr<IVarnoXBClassFactory> factory;
    if (const HRESULT hr = CoGetClassObject(
            CLSID_VarnoXBServices, CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER, nullptr,
            IID_IVarnoXBClassFactory, reinterpret_cast<void**>(&factory));
        FAILED(hr))
        return Report(hr);
    CComPtr<IDispatch> created;
    if (const HRESULT hr = factory->CreateInstance(nullptr, document_.root(), CComBSTR(u"/casperon/services"),
                                                   static_cast<IVarnoCasperon*>(this), FALSE, IID_IDispatch,
                                                   reinterpret_cast<void**>(&created));
        FAILED(hr))
        return ReportAfter({CComPtr<IUnknown>(factory.p), IID_IVarnoXBClassFactory}, hr);
    return created->QueryInterface(IID_IVarnoXBServices, reinterpret_cast<void**>(services));
}

// Getting the flows collection through CreateInstance reuses the normal lookup and creation. Its
// failures have already been reported there, so they are returned without a second report.
HRESULT CVarnoCasperon::Save(VARIANT fileName, VARIANT_BOOL overwrite) {
    CComBSTR file;
    if (const HRESULT hr = TextOf(fileName, file); FAILED(hr))
        return Report(hr);
    CComPtr<IDispatch> collection;
    if (const HRESULT hr =
            CreateInstance(CComVariant(u"XBSDK.VarnoXBFlows"), CComVariant(), CComVariant(), &collection);
        FAILED(hr))
        return hr;
    CComPtr<IVarnoXBFlows> flows;
    if (const HRESULT hr = collection->QueryInterface(IID_IVarnoXBFlows, reinterpret_cast<void**>(&flows));
        FAILED(hr))
        return Report(hr);
    // Must come before SaveWithBackup, which writes the document: flows state not yet put into the
    // XML would be absent from the file.
    if (const HRESULT hr = flows->PersistFlowsToXML(); FAILED(hr))
        return ReportAfter({CComPtr<IUnknown>(flows.p), IID_IVarnoXBFlows}, hr);
    // VARIANT_TRUE is -1, so another non-zero value such as 1 counts as no overwrite.
    return persistence_.SaveWithBackup(file, overwrite == VARIANT_TRUE);
}

HRESULT CVarnoCasperon::get_Parent(IDispatch** parent) {
    if (!parent)
        return E_POINTER;
    *parent = nullptr;
    return S_OK;
}

HRESULT CVarnoCasperon::get_ConfigData(VARIANT* data) {
    if (!data)
        return E_POINTER;
    VariantInit(data);
    CComObject<CConfigPropBag>* bag = nullptr;
    if (const HRESULT hr = CComObject<CConfigPropBag>::CreateInstance(&bag); FAILED(hr))
        return hr;
    if (!bag)
        return E_UNEXPECTED;
    // This reference passes to the caller with the VARIANT; clearing the VARIANT releases it.
    bag->AddRef();
    data->vt = VT_UNKNOWN;
    data->punkVal = static_cast<IPropertyBag*>(bag);
    return S_OK;
}

HRESULT CVarnoCasperon::get_Snapshot(IVarnoXBSnapshot** snapshot) {
    if (!snapshot)
        return E_POINTER;
    *snapshot = nullptr;
    CComBSTR xml;
    if (const HRESULT hr = document_.GetNodeXml(u"/", &xml); FAILED(hr))
        return hr;
    std::vector<CComBSTR> names;
    try {
        names = registry_.Names();
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    CComObject<CSnapshot>* object = nullptr;
    if (const HRESULT hr = CComObject<CSnapshot>::CreateInstance(&object); FAILED(hr))
        return hr;
    // Holds the new object while it is filled, so it is released if Fill throws. Detach then
    // passes that reference to the caller.
    CComPtr<IVarnoXBSnapshot> held(object);
    object->Fill(std::move(xml), std::move(names), ReadSnapshotKeys());
    *snapshot = held.Detach();
    return S_OK;
}

HRESULT CVarnoCasperon::put_Snapshot(IVarnoXBSnapshot* snapshot) {
    if (!snapshot)
        return E_POINTER;
    // Only this process's own snapshot class is accepted, since its stored XML and names are read
    // directly instead of through the interface.
    const auto* own = dynamic_cast<CSnapshot*>(snapshot);
    if (!own || !own->Xml())
        return E_INVALIDARG;
    // The text may have been replaced by the client: it must still be an application document.
    const auto check = CreateFreeThreadedDocument();
    VARIANT_BOOL parsed = VARIANT_FALSE;
    CComPtr<IXMLDOMElement> root;
    CComBSTR rootName;
    // The tests depend on their order: the root is fetched only after a successful parse and its
    // name read only once it is known to exist. The parsed flag is checked too, because loadXML
    // can answer a success code for malformed text.
    if (FAILED(check->loadXML(own->Xml(), &parsed)) || parsed != VARIANT_TRUE ||
        FAILED(check->get_documentElement(&root)) || !root || FAILED(root->get_nodeName(&rootName)) ||
        rootName.view() != u"casperon")
        return E_INVALIDARG;
    // Registrations are only removed, never brought back. With a and b registered and a snapshot
    // naming a and c, b is revoked and c stays unregistered.
    for (const auto& name : registry_.Names()) {
        const bool kept = std::any_of(own->Names().begin(), own->Names().end(), [&](const CComBSTR& taken) {
            return VarBstrCmp(taken, name, LOCALE_USER_DEFAULT, 0) == VARCMP_EQ;
        });
        if (!kept)
            registry_.RevokeXBObject(name);
    }
    return document_.ReplaceContent(own->Xml().view());
}

HRESULT CVarnoCasperon::get_Version(BSTR* version) {
    if (!version)
        return E_POINTER;
    *version = CComBSTR(ProductVersion()).Detach();
    return *version ? S_OK : E_OUTOFMEMORY;
}

} // namespace casperon
