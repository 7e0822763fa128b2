/*
 * Keeps the adapter inventory as nic elements in the document and hands out adapter objects bound
 * to them by MAC address. Construction creates a client, fills the document if no earlier
 * collection of the process has done so, and subscribes to status changes. A later change arrives
 * in WmiUpdateAdapterStatus, which writes the new state into the matching element and fires the
 * event when the adapter is the host's own. The host's address comes from the hostid property,
 * reached through the parent application. The lookup members read the elements, not the client.
 */
#include "adapters/varno_xb_adapters.h"

#include <vector>

#include "adapters/adapter_status.h"
#include "com/comerror.h"
#include "com/comvariant.h"
#include "document/document_nodes.h"
#include "errors/registered_names.h"
#include "framework/attributes.h"
#include "framework/locale.h"
#include "objects/bound_element.h"
#include "objects/collection_items.h"
#include "objects/document_object.h"
#include "objects/member_failure.h"
#include "objects/node_selection.h"
#include "os/event_log.h"
#include "xml/xpath_literal.h"

namespace casperon {

using tessaly::com::ComError;
using tessaly::com::throwIfFailed;

namespace {

// The text that tells that the inventory gave no adapter.
constexpr UINT kNoAdapters = 748;

// Set once a collection of this process has been made: its nic elements serve every later one.
bool adaptersBuilt = false;

// A nic element for the record, built apart from the document.
CComPtr<IXMLDOMNode> NicElement(IXMLDOMDocument* document, const NicInfo& record) {
    // The id keeps the record's spelling of the address, and NicPath later has to match that
    // spelling exactly.
    const auto nic = CreateElement(document, "nic");
    QVR::SetNodeAttribute(nic, "id", record.mac);
    // The record's number is looked up as a QvrAdapterStatus value, so the numbering in NicInfo
    // and the enumeration must agree; a number in neither gives an empty attribute.
    QVR::SetNodeAttribute(nic, "connectionstatus", AdapterStatusText(record.mediaState));
    QVR::SetNodeAttribute(nic, "removeonsave", "true");
    const auto properties = AppendElement(document, nic, "properties");
    const auto property = [&](std::string_view name, std::string_view type, std::string_view value) {
        AppendProperty(document, properties,
                       {.name = name, .type = type, .persist = "false", .value = value, .defaultValue = {}});
    };
    // CVarnoXBAdapter reads displayname and ip back by these exact names, so a change here needs
    // the same change there.
    property("displayname", "STRING", record.displayName);
    property("ip", "STRING", record.ip);
    property("staticIP", "BOOLEAN", record.staticAddress ? "true" : "false");
    return nic;
}

// Casperon shows nothing: what it would tell the user goes to the event log.
void LogEmptyInventory() {
    // If the text resource is missing, the event is still written, with an empty string.
    tessaly::os::reportEvent(QVR::ClassSourceName(CLSID_VarnoXBAdapters), EVENTLOG_WARNING_TYPE, 0,
                             TLB_QVR_I_GENERIC_STRING,
                             {std::string(QVR::ModuleLocale().Resources().string(kNoAdapters).value_or(""))});
}

} // namespace

CVarnoXBAdapters::CVarnoXBAdapters() = default;
CVarnoXBAdapters::~CVarnoXBAdapters() = default;

HRESULT CVarnoXBAdapters::InterfaceSupportsErrorInfo(REFIID riid) {
    return riid == IID_IVarnoXBAdapters || riid == IID__IVarnoXBPropertyObjectMarker ? S_OK : S_FALSE;
}

CComPtr<IXMLDOMNode> CVarnoXBAdapters::Element() const {
    return BoundElement(node_, path_);
}

// The XPath comparison is by exact text: an element with id 00:1A:2B is not found by 00:1a:2b or
// 001A2B. Pass the id as the element stores it; SameMacAddress is the tolerant comparison.
std::u16string CVarnoXBAdapters::NicPath(std::string_view mac) const {
    return std::u16string(path_.view()) + u"/nic[@id=" +
           tessaly::xml::quoteXPathLiteral(tessaly::com::toUtf16(mac)) + u"]";
}

// Callers pass an id just read from a nic element, so the path leads back to that element. A COM
// error during creation is replaced by E_FAIL, whatever its own code was.
CComPtr<IVarnoXBAdapter> CVarnoXBAdapters::CreateAdapterObject(std::string_view mac) {
    try {
        return CreateDocumentObject<IVarnoXBAdapter>(CLSID_VarnoXBAdapter, node_, NicPath(mac),
                                                     static_cast<IVarnoXBAdapters*>(this));
    } catch (const ComError&) {
        throw MemberFailure(E_FAIL);
    }
}

// Walks from the parent application over its services and their properties to hostid. A failing
// step throws, so callers need a catching frame around the call.
std::string CVarnoXBAdapters::GetHostId() {
    CComPtr<IVarnoCasperon> application;
    throwIfFailed(GetParent(&application));
    CComPtr<IVarnoXBServices> services;
    throwIfFailed(application->get_Services(&services));
    CComPtr<IVarnoXBProperties> properties;
    throwIfFailed(services->get_Properties(&properties));
    // A successful call may still leave this pointer null, and it is dereferenced next.
    if (!properties)
        throw ComError(E_FAIL);
    CComPtr<IVarnoXBProperty> property;
    throwIfFailed(properties->get_Item(CComVariant(u"hostid"), &property));
    CComVariant value, text;
    throwIfFailed(property->get_Value(&value));
    // The conversion accepts a property value held in another type, since the code below reads the
    // string member of the variant.
    throwIfFailed(VariantChangeType(&text, &value, 0, VT_BSTR));
    return tessaly::com::toUtf8(tessaly::com::view(text.bstrVal));
}

// The flag is set after the whole build has succeeded. When an inventory or subscription fails,
// the next collection therefore enumerates again.
HRESULT CVarnoXBAdapters::OnConstruct() {
    node_ = m_spDocument;
    path_ = m_bstrPath;
    const HRESULT hr = WmiBuildAdapters();
    if (SUCCEEDED(hr))
        adaptersBuilt = true;
    return hr;
}

// The client was constructed with a reference to this collection, so it is ended here and not left
// to the destructor.
void CVarnoXBAdapters::OnRelease() {
    client_.reset();
}

HRESULT CVarnoXBAdapters::WmiBuildAdapters() {
    return QVR::CatchHResult([&] {
        // Throws when the path selects no element, before a client is created.
        const auto nics = Element();
        // Created even when the elements already exist, because the subscription belongs to this
        // collection and not to the process.
        client_ = std::make_unique<CWbemAdapterClient>(*this);
        // The nic elements go into the document in one step, after the watch is set up: a failed build
        // leaves none behind.
        CComPtr<IXMLDOMDocumentFragment> built;
        if (!adaptersBuilt) {
            std::vector<NicInfo> inventory;
            client_->EnumerateAdapters(inventory);
            const auto document = OwnerDocument(nics);
            throwIfFailed(document->createDocumentFragment(&built));
            // A record that fails with a COM error costs one adapter, not the inventory. Other
            // exceptions, such as a failed allocation, leave the loop and end the build.
            for (const auto& record : inventory) {
                try {
                    CComPtr<IXMLDOMNode> appended;
                    throwIfFailed(built->appendChild(NicElement(document, record), &appended));
                } catch (const ComError&) {
                    // the record is left out; the next one is tried
                }
            }
            // An empty inventory is a warning and not a failure: the collection is still
            // constructed, with no adapters in it.
            if (inventory.empty())
                LogEmptyInventory();
        }
        if (!client_->Subscribe())
            return E_UNEXPECTED;
        // Appending a fragment moves its children under the target and leaves the fragment itself
        // out. With three records built, the adapters element gains three nic children in this one
        // call.
        if (built) {
            CComPtr<IXMLDOMNode> appended;
            throwIfFailed(nics->appendChild(built, &appended));
        }
        return S_OK;
    });
}

void CVarnoXBAdapters::WmiUpdateAdapterStatus(QvrAdapterStatus status, std::string_view mac) {
    // The sinks are called while this apartment serves other calls: a client's last release must not end
    // the collection before the event has gone to every sink.
    const CComPtr<IVarnoXBAdapters> alive(this);
    // The result is dropped, so a failure in here ends this one update and does not reach the code
    // that delivered the notification.
    QVR::CatchHResult([&] {
        CComPtr<IXMLDOMNode> nics;
        if (!node_ || FAILED(node_->selectSingleNode(path_, &nics)) || !nics)
            return S_OK;
        // Here the address must match the stored id exactly. An adapter that is not in the
        // inventory is ignored: no element is added and no event fires.
        const auto nic = SelectNode(
            nics, u"nic[@id=" + tessaly::xml::quoteXPathLiteral(tessaly::com::toUtf16(mac)) + u"]");
        if (!nic)
            return S_OK;
        // Written before the event fires, so a sink that reads ConnectionStatus from its handler
        // gets the new state. The write also stands if GetHostId throws on the next line.
        QVR::SetNodeAttribute(nic, "connectionstatus", AdapterStatusText(status));
        if (SameMacAddress(mac, GetHostId()))
            Fire_OnAdapterStatusChange(tessaly::com::toUtf16(mac), status, CComVariant());
        return S_OK;
    });
}

HRESULT CVarnoXBAdapters::get_Item(VARIANT index, IVarnoXBAdapter** adapter) {
    const QVR::FailedCall self{static_cast<IVarnoXBAdapters*>(this), IID_IVarnoXBAdapters};
    return RunMember<Reporter>(self, [&]() -> HRESULT {
        // Resolved ahead of the pointer check, so a collection whose element is gone reports that
        // error even when the caller also passed null.
        const auto nics = Element();
        if (!adapter)
            throw MemberFailure(E_POINTER);
        *adapter = nullptr;
        // FindItem receives both ways of searching: the list of nic elements, and the lookup by id
        // for an index given as text. The element found supplies its id, and the new object is
        // bound to that id, not to a position, so it keeps meaning the same adapter if the order
        // changes.
        const auto nic = FindItem(
            ReadItemIndex(index), [&] { return SelectNodes(nics, u"nic"); },
            [&](const ItemIndex& item) { return SelectNode(node_, NicPath(item.text)); });
        *adapter = CreateAdapterObject(QVR::GetAttributeValue(nic, "id")).Detach();
        return S_OK;
    });
}

HRESULT CVarnoXBAdapters::get__NewEnum(IUnknown** enumerator) {
    const QVR::FailedCall self{static_cast<IVarnoXBAdapters*>(this), IID_IVarnoXBAdapters};
    return RunMember<Reporter>(self,
                               [&]() -> HRESULT {
                                   // Called for its exception alone; the nodes are selected by
                                   // full path below.
                                   Element();
                                   if (!enumerator)
                                       throw MemberFailure(E_POINTER);
                                   *enumerator = nullptr;
                                   *enumerator =
                                       EnumerateObjects(
                                           SelectNodes(node_, std::u16string(path_.view()) + u"/nic"),
                                           [&](IXMLDOMNode* nic) {
                                               // Uses the same creation step as get_Item, so
                                               // enumerated objects have the same path form and
                                               // parent.
                                               return CComPtr<IDispatch>(
                                                   CreateAdapterObject(QVR::GetAttributeValue(nic, "id")).p);
                                           },
                                           static_cast<IVarnoXBAdapters*>(this))
                                           .Detach();
                                   return S_OK;
                               },
                               {.returned = E_FAIL, .reported = E_FAIL});
}

HRESULT CVarnoXBAdapters::get_Count(LONG* count) {
    const QVR::FailedCall self{static_cast<IVarnoXBAdapters*>(this), IID_IVarnoXBAdapters};
    return RunMember<Reporter>(self,
                               [&]() -> HRESULT {
                                   if (!count)
                                       throw MemberFailure(E_POINTER);
                                   // Without this call, a missing adapters element would look like
                                   // a collection with a count of 0.
                                   Element();
                                   *count = static_cast<LONG>(
                                       SelectNodes(node_, std::u16string(path_.view()) + u"/nic").size());
                                   return S_OK;
                               },
                               {.returned = E_FAIL});
}

HRESULT CVarnoXBAdapters::get_QVRAdapter(IVarnoXBAdapter** adapter) {
    const QVR::FailedCall self{static_cast<IVarnoXBAdapters*>(this), IID_IVarnoXBAdapters};
    return RunMember<Reporter>(self, [&]() -> HRESULT {
        Element();
        if (!adapter)
            throw MemberFailure(E_POINTER);
        *adapter = nullptr;
        // Read once ahead of the loop, since each reading walks the whole chain of objects from
        // the parent.
        const std::string hostId = GetHostId();
        for (const auto& nic : SelectNodes(node_, std::u16string(path_.view()) + u"/nic")) {
            const std::string id = QVR::GetAttributeValue(nic, "id");
            // The tolerant comparison lets an id of 00:1A:2B:3C:4D:5E match a hostid of
            // 001a2b3c4d5e. The object is then created from id, because the path needs the
            // element's own spelling.
            if (SameMacAddress(id, hostId)) {
                *adapter = CreateAdapterObject(id).Detach();
                // The first match wins. When none matches, the call succeeds with a null adapter,
                // so callers must test the pointer as well as the result.
                break;
            }
        }
        return S_OK;
    });
}

HRESULT CVarnoXBAdapters::get_Parent(IDispatch** parent) {
    const QVR::FailedCall self{static_cast<IVarnoXBAdapters*>(this), IID_IVarnoXBAdapters};
    return RunMember<Reporter>(self, [&]() -> HRESULT {
        // An adapters element that no longer exists makes even the parent unavailable through this
        // member.
        Element();
        if (!parent)
            throw MemberFailure(E_POINTER);
        return GetParentObject(IID_IDispatch, reinterpret_cast<void**>(parent));
    });
}

HRESULT CVarnoXBAdapters::GetObjectRef(BSTR* objectRef) {
    // This check sits outside RunMember and returns its code directly, unlike the other members,
    // which throw E_POINTER inside it.
    if (!objectRef)
        return E_INVALIDARG;
    *objectRef = nullptr;
    const QVR::FailedCall self{static_cast<IVarnoXBAdapters*>(this), IID_IVarnoXBAdapters};
    return RunMember<Reporter>(self, [&]() -> HRESULT {
        // The reference text is fixed and takes nothing from the element; the call makes an
        // invalid collection fail, with the output still null. The %id% part is returned
        // literally, not filled in here.
        Element();
        *objectRef = CComBSTR(u"/casperon/services/properties/property [@name=%id%]").Detach();
        if (!*objectRef)
            throw std::bad_alloc();
        return S_OK;
    });
}

} // namespace casperon
