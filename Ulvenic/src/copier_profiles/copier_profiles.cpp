/*
 * Edits the profile elements of one copier's collection inside a shared XML document, where an
 * opcode attribute on each element records the pending change. Add, New and Copy build an element
 * from a template or a clone, give it its name, host identity and flow, and hand it to
 * AppendProfileNode, which picks the opcode, fires the copier event and puts the element in place.
 * Removal marks an element DELETE or takes it out, and the reading methods pass over marked ones.
 * The helpers throw, and the public methods run their bodies inside Frame. The edits reach only
 * the document and the copier's events; Save is refused.
 */
#include "copier_profiles/copier_profiles.h"

#include <cstdint>
#include <vector>

#include "com/comerror.h"
#include "com/comvariant.h"
#include "com/enumvariantimpl.h"
#include "dom/dom_steps.h"
#include "framework/com_guard.h"
#include "profile/create_profile_object.h"
#include "profile_creation/collection_steps.h"
#include "profile_creation/new_profile_element.h"
#include "profile_creation/profile_names.h"
#include "profile_creation/template_profile.h"
#include "profile_flow/profile_flow.h"
#include "property_element/select_attribute_value.h"
#include "scan_directory/fix_directory_token.h"
#include "xml/xpath_literal.h"

namespace ulvenic {

using tessaly::com::ComError;
using tessaly::com::throwIfFailed;

namespace {

// In XPath a comparison with a missing attribute is false, so a profile without an opcode is left
// out as well.
constexpr char16_t kVisibleProfiles[] = u"profile[@opcode != \"DELETE\"]";
constexpr char16_t kLinkValue[] = u"properties/property[@name='link']/value";
constexpr char16_t kLinkedValues[] = u"properties/property[@access='LINKED']/value";
constexpr char16_t kLinkProperty[] = u"properties/property[@name=\"link\"]";
// Starts with a slash because it is appended to the local profile's own path, while the link paths
// above are relative to a profile element.
constexpr char16_t kLocalFlowValue[] = u"/properties/property[@name='flow']/value";

// A save flag counts as set only as VARIANT_TRUE.
bool IsSet(VARIANT_BOOL flag) {
    // VARIANT_TRUE is -1, so a caller that passes a plain 1 is taken as not asking for a save.
    return flag == VARIANT_TRUE;
}

// The text of the existing attribute becomes value; none throws 0x82151104.
void SetExistingAttribute(IXMLDOMNode* element, const char16_t* name, std::u16string_view value) {
    CComPtr<IXMLDOMNode> attribute;
    if (!SelectAttributeValue(element, name, nullptr, &attribute) || !attribute)
        throw ComError(TLB_QVR_E_XML_ERR);
    throwIfFailed(attribute->put_text(CComBSTR(value)));
}

// A failed lookup throws, while a null text becomes an empty string, so callers can take the view
// or length without a null test.
CComBSTR RequiredAttribute(IXMLDOMNode* element, const char16_t* name) {
    CComBSTR text;
    if (!SelectAttributeValue(element, name, &text, nullptr))
        throw ComError(TLB_QVR_E_XML_ERR);
    return text ? text : CComBSTR(u"");
}

// A null object and one that is not an XML node both end as E_INVALIDARG.
CComPtr<IXMLDOMNode> NodeOf(IDispatch* object) {
    CComPtr<IXMLDOMNode> node;
    if (!object || FAILED(object->QueryInterface(&node)) || !node)
        throw ComError(E_INVALIDARG);
    return node;
}

} // namespace

// Returns null when nothing has the name. With withDeleted an element marked DELETE is returned
// too, which the replacing methods need so that a name never gets a second element; the other
// callers treat a marked profile as absent.
CComPtr<IXMLDOMNode> CVarnoXBCopierProfiles::FindProfileNode(IXMLDOMNode* collection,
                                                             std::u16string_view name, bool withDeleted) {
    const std::u16string path = u"profile[@name=" + tessaly::xml::quoteXPathLiteral(name) + u"]";
    CComPtr<IXMLDOMNode> profile = Select(collection, path);
    if (!profile || withDeleted)
        return profile;
    if (RequiredAttribute(profile, u"opcode").view() == u"DELETE")
        return nullptr;
    return profile;
}

// The full path of a profile, from which CreateProfileObject makes its object. The name is quoted
// as an XPath literal because it may itself contain quotes.
std::u16string CVarnoXBCopierProfiles::ProfilePath(std::u16string_view name) const {
    return std::u16string(m_bstrPath.view()) + u"/profile[@name = " + tessaly::xml::quoteXPathLiteral(name) +
           u"]";
}

// A string index is a profile name and anything else must convert to a position, so the string "2"
// looks for a profile called 2. On success name holds the profile's name, which callers use for
// the object path or the removal event.
CComPtr<IXMLDOMNode> CVarnoXBCopierProfiles::FindItem(IXMLDOMNode* collection, const VARIANT& index,
                                                      CComBSTR& name) {
    CComVariant key;
    // Resolves a by-reference argument first, so that the type test below sees the value's own
    // type.
    throwIfFailed(VariantCopyInd(&key, &index));
    if (key.vt != VT_BSTR) {
        CComVariant position;
        if (FAILED(VariantChangeType(&position, &key, 0, VT_I4)))
            RaiseAfter<CVarnoXBCopierProfiles>(Self(), E_INVALIDARG, E_INVALIDARG);
        CComPtr<IXMLDOMNodeList> visible;
        throwIfFailed(collection->selectNodes(CComBSTR(kVisibleProfiles), &visible));
        LONG count = 0;
        throwIfFailed(visible->get_length(&count));
        // Positions count from 1 over the visible profiles, while the node list counts from 0.
        // With A, B marked DELETE and C, the list is A, C: position 2 reads item 1, which is C,
        // and position 3 is out of range.
        if (position.lVal < 1 || position.lVal > count)
            RaiseAfter<CVarnoXBCopierProfiles>(Self(), TLB_QVR_E_PROFS_ITEM_IDX_OUTRANGE, E_INVALIDARG,
                                               static_cast<std::int64_t>(position.lVal));
        CComPtr<IXMLDOMNode> item;
        throwIfFailed(visible->get_item(position.lVal - 1, &item));
        name = RequiredAttribute(item, u"name");
        return item;
    }
    CComBSTR normalised;
    // The lookup compares names exactly, so the caller's name gets the same normalising that New
    // and Copy apply before they store one.
    if (!NormaliseProfileName(key.bstrVal, &normalised))
        RaiseAfter<CVarnoXBCopierProfiles>(Self(), E_INVALIDARG, E_INVALIDARG);
    CComPtr<IXMLDOMNode> item = FindProfileNode(collection, normalised.view(), false);
    if (!item)
        throw ComError(TLB_QVR_E_NOTEXIST);
    name = normalised;
    return item;
}

HRESULT CVarnoXBCopierProfiles::CreateProfileObject(BSTR path, IVarnoXBProfile** profile) {
    return ulvenic::CreateProfileObject(ProfileKind::Copier, Self(), m_spDocument, path, profile);
}

// Turns a failed HRESULT into an exception, and treats success without an object as a failure too,
// so the result is never null.
CComPtr<IVarnoXBProfile> CVarnoXBCopierProfiles::ProfileObject(const CComBSTR& name) {
    CComPtr<IVarnoXBProfile> profile;
    const HRESULT hr = CreateProfileObject(CComBSTR(std::u16string_view(ProfilePath(name.view()))), &profile);
    if (FAILED(hr))
        throw ComError(hr);
    if (!profile)
        throw ComError(TLB_QVR_E_OBJCREATION);
    return profile;
}

// The events interface comes from the parent object. Without it the call raises, so a collection
// whose parent lacks the interface cannot be changed through the methods that ask for it.
CComPtr<_IVarnoXBInternalCopierEvents> CVarnoXBCopierProfiles::CopierEvents() {
    CComPtr<_IVarnoXBInternalCopierEvents> events;
    if (GetParentObject(IID__IVarnoXBInternalCopierEvents, reinterpret_cast<void**>(&events)) != S_OK ||
        !events)
        RaiseAfter<CVarnoXBCopierProfiles>(Self(), TLB_QVR_E_FAIL_COPIER_NO_EVENT_IFT, E_NOINTERFACE);
    return events;
}

void CVarnoXBCopierProfiles::RemoveProfileNode(IXMLDOMNode* collection, IXMLDOMNode* profile,
                                               const CComBSTR& name) {
    // The lambda gathers the different failures into one hr, so that callers see a single removal
    // error whatever step failed.
    const HRESULT hr = QVR::CatchHResult([&] {
        if (!collection || !profile || name.Length() == 0)
            return E_INVALIDARG;
        const CComBSTR opcode = RequiredAttribute(profile, u"opcode");
        // Event 3 announces a removal and goes out before the tree changes, so a failing event
        // leaves the element as it was.
        throwIfFailed(CopierEvents()->FireProfileEvent(3, name));
        // An element still marked ADD leaves the tree at once. One with another opcode, NOOP or
        // UPDATE for example, stays as a DELETE mark that the visible list skips and a lookup with
        // withDeleted still finds.
        if (opcode.view() == u"ADD") {
            CComPtr<IXMLDOMNode> removed;
            throwIfFailed(collection->removeChild(profile, &removed));
        } else {
            SetExistingAttribute(profile, u"opcode", u"DELETE");
        }
        return S_OK;
    });
    if (FAILED(hr))
        RaiseAfter<CVarnoXBCopierProfiles>(Self(), TLB_QVR_E_FAIL_REMOVE_CPRPROF_BY_MARK_ATT,
                                           TLB_QVR_E_XML_ERR);
}

// Gives the finished element its opcode and its place in the collection. Callers do this after the
// element is complete, so an earlier failure in building it leaves the collection unchanged.
void CVarnoXBCopierProfiles::AppendProfileNode(IXMLDOMNode* collection, IXMLDOMNode* element,
                                               const CComBSTR& name, bool save) {
    const HRESULT hr = QVR::CatchHResult([&] {
        // Fetched first, so that a missing events interface stops the call before the opcode is
        // written.
        const CComPtr<_IVarnoXBInternalCopierEvents> events = CopierEvents();
        // Elements marked DELETE count here. If a NOOP profile is removed and its name added
        // again, the marked element is found and the new one becomes UPDATE; if an ADD profile is
        // removed, it is gone and the name is new again.
        const bool replaces = FindProfileNode(collection, name.view(), true) != nullptr;
        // The save flag matters only for a new name: ADD when it is set, NOOP when not. An
        // existing name gives UPDATE either way.
        SetExistingAttribute(element, u"opcode", replaces ? u"UPDATE" : save ? u"ADD" : u"NOOP");
        // Event 2 tells of a replacement and event 1 of a new profile. A failure here keeps the
        // element out of the collection.
        throwIfFailed(events->FireProfileEvent(replaces ? 2 : 1, name));
        // The driver may have changed the collection while it was told: whatever holds the name now goes.
        if (const CComPtr<IXMLDOMNode> old = FindProfileNode(collection, name.view(), true)) {
            CComPtr<IXMLDOMNode> replaced;
            throwIfFailed(collection->replaceChild(element, old, &replaced));
        } else {
            Append(collection, element);
        }
        return S_OK;
    });
    if (FAILED(hr))
        RaiseAfter<CVarnoXBCopierProfiles>(Self(), TLB_QVR_E_FAIL_ADD_COPPROF_NODE, TLB_QVR_E_XML_ERR);
}

// The suffix picks the template: "-EMBED" for a self-contained profile, "-LINK" for one tied to a
// local profile. The parent copier supplies the address, and an empty one counts as a failure.
CComBSTR CVarnoXBCopierProfiles::GetTemplateUrl(std::u16string_view suffix) {
    if (suffix.empty())
        throw ComError(E_INVALIDARG);
    CComPtr<IVarnoXBCopierInternal> copier;
    if (GetParentObject(IID_IVarnoXBCopierInternal, reinterpret_cast<void**>(&copier)) != S_OK || !copier)
        RaiseAfter<CVarnoXBCopierProfiles>(Self(), TLB_QVR_E_FAIL_CPR_NO_INTERNAL_ITF,
                                           TLB_QVR_E_FAIL_CPR_NO_INTERNAL_ITF);
    CComBSTR url;
    if (FAILED(copier->GetResourceUrl(CComBSTR(suffix), CComBSTR(u"xml"), &url)) || url.Length() == 0)
        RaiseAfter<CVarnoXBCopierProfiles>(Self(), TLB_QVR_E_FAIL_GET_COPIER_PROF_TEMP_URL,
                                           TLB_QVR_E_FAIL_GET_COPIER_PROF_TEMP_URL);
    return url;
}

// Returns a copy, so that the name, identity and flow written later do not go into the element the
// loader returned.
CComPtr<IXMLDOMNode> CVarnoXBCopierProfiles::TemplateCopy(std::u16string_view suffix, QvrProfileType type) {
    const CComBSTR url = GetTemplateUrl(suffix);
    CComPtr<IXMLDOMNode> element;
    if (!LoadTemplateProfile(url.view(), type, &element, nullptr) || !element)
        throw ComError(TLB_QVR_E_XML_ERR);
    return CopyOf(element, true);
}

// The limit is read from the embedded Desktop template, for linked profiles as well, since Add
// uses it too. defaultMaxNameLength stands unless the load writes another value.
LONG CVarnoXBCopierProfiles::TemplateNameLength() {
    const CComBSTR url = GetTemplateUrl(u"-EMBED");
    LONG length = defaultMaxNameLength;
    if (!LoadTemplateProfile(url.view(), qvrProfileType_Desktop, nullptr, &length))
        throw ComError(TLB_QVR_E_XML_ERR);
    return length;
}

// Normalises before checking, so the length limit applies to the name that will be stored and not
// to the caller's spelling.
CComBSTR CVarnoXBCopierProfiles::NewProfileName(BSTR name) {
    CComBSTR normalised;
    if (!NormaliseProfileName(name, &normalised))
        RaiseAfter<CVarnoXBCopierProfiles>(Self(), E_INVALIDARG, E_INVALIDARG);
    if (!CheckProfileName(normalised.view(), TemplateNameLength()))
        throw ComError(E_INVALIDARG);
    return normalised;
}

void CVarnoXBCopierProfiles::SetName(IXMLDOMNode* element, const CComBSTR& name) {
    SetExistingAttribute(element, u"name", name.view());
}

// Ties a copy of the link template to the local profile of that name: the name attribute, the link
// property's value and the objectref of each LINKED value all receive it. The last of these is how
// linked values point into the local profile.
void CVarnoXBCopierProfiles::LinkToLocalProfile(const CComBSTR& name, IXMLDOMNode* element) {
    const HRESULT hr = QVR::CatchHResult([&] {
        SetName(element, name);
        throwIfFailed(SelectRequired(element, kLinkValue)->put_text(name));
        CComPtr<IXMLDOMNodeList> linked;
        throwIfFailed(element->selectNodes(CComBSTR(kLinkedValues), &linked));
        for (CComPtr<IXMLDOMNode> value; linked->nextNode(&value) == S_OK && value; value.Release()) {
            CComPtr<IXMLDOMNode> attribute;
            CComBSTR reference;
            if (!SelectAttributeValue(value, u"objectref", &reference, &attribute) || !attribute)
                throw ComError(TLB_QVR_E_XML_ERR);
            std::u16string text(reference.view());
            constexpr std::u16string_view placeholder = u"%name%";
            std::size_t at = text.find(placeholder);
            // An objectref without the placeholder is an error, because it would not refer to the
            // local profile by name.
            if (at == std::u16string::npos)
                throw ComError(TLB_QVR_E_XML_ERR);
            // The search resumes behind the inserted name. With "a/%name%/b" and "Scan", the
            // replacement is at 2 and the next search starts at 6, so a name that itself contains
            // %name% is not expanded again and the loop ends.
            for (; at != std::u16string::npos; at = text.find(placeholder, at + name.Length()))
                text.replace(at, placeholder.size(), name.view());
            throwIfFailed(attribute->put_text(CComBSTR(std::u16string_view(text))));
        }
        return S_OK;
    });
    if (FAILED(hr))
        RaiseAfter<CVarnoXBCopierProfiles>(Self(), TLB_QVR_E_FAIL_FIX_LINK_BY_PROF_NAME, TLB_QVR_E_XML_ERR);
}

// The template decides which properties exist and the source supplies values where it has them. If
// the template has A and B and the source has B and C, the result keeps the template's A, takes
// the source's B and drops C.
CComPtr<IXMLDOMNode> CVarnoXBCopierProfiles::BuildEmbedFromSource(IXMLDOMNode* source, QvrProfileType type) {
    CComPtr<IXMLDOMNode> element;
    const HRESULT hr = QVR::CatchHResult([&] {
        element = TemplateCopy(u"-EMBED", type);
        CComPtr<IXMLDOMNodeList> properties;
        throwIfFailed(element->selectNodes(CComBSTR(u"properties/property"), &properties));
        for (CComPtr<IXMLDOMNode> property; properties->nextNode(&property) == S_OK && property;
             property.Release()) {
            const CComBSTR name = RequiredAttribute(property, u"name");
            const CComPtr<IXMLDOMNode> own = Select(
                source, u"properties/property[@name=" + tessaly::xml::quoteXPathLiteral(name.view()) + u"]");
            if (!own)
                continue;
            CComPtr<IXMLDOMNode> parent, inserted, removed;
            throwIfFailed(property->get_parentNode(&parent));
            // The source's property goes in before the template's one is removed, because
            // insertBefore needs that node still in the parent as its reference; this also keeps
            // the property order.
            throwIfFailed(parent->insertBefore(CopyOf(own, true), CComVariant(property.p), &inserted));
            throwIfFailed(parent->removeChild(property, &removed));
        }
        return S_OK;
    });
    if (FAILED(hr))
        RaiseAfter<CVarnoXBCopierProfiles>(Self(), TLB_QVR_E_FAIL_CREATE_LINK_PROF_NODE, TLB_QVR_E_XML_ERR);
    return element;
}

void CVarnoXBCopierProfiles::WriteFlowToken(IXMLDOMNode* element, BSTR flowId) {
    if (!SetDirectoryFlowId(element, flowId))
        throw ComError(TLB_QVR_E_XML_ERR);
}

// Leaves the clone in flow without adding it to the document's flows; the caller passes it to
// AddFlow once the profile is in place. The result is three-way: negative fails, zero leaves the
// directory token alone, and positive writes the clone's id into it.
void CVarnoXBCopierProfiles::SetClonedFlow(IXMLDOMNode* element, CComPtr<IXMLDOMNode>& flow) {
    CComBSTR id;
    const int cloned = CloneProfileFlow(m_spDocument, element, Flows(), flow, &id);
    if (cloned < 0)
        throw ComError(TLB_QVR_E_XML_ERR);
    if (cloned > 0)
        WriteFlowToken(element, id);
}

// A null flow means that nothing was cloned and is accepted, so callers need no test of their own.
void CVarnoXBCopierProfiles::AddFlow(IXMLDOMNode* flow) {
    if (flow)
        Append(SelectRequired(m_spDocument, u"/casperon/flows"), flow);
}

// Makes a self-contained copier profile out of a local one. It works on a clone of the local
// element, so the local profile keeps its own name and values, and it leaves the collection
// untouched: the element is the result and the flow clone comes back through flow.
CComPtr<IXMLDOMNode> CVarnoXBCopierProfiles::EmbeddedCopyOfLocal(IVarnoXBProfile* local, const CComBSTR& name,
                                                                 CComPtr<IXMLDOMNode>& flow) {
    QvrProfileType type = qvrProfileType_Unknown;
    throwIfFailed(local->get_Type(&type));
    CComPtr<IVarnoXBProfileInternal> internal;
    throwIfFailed(local->QueryInterface(&internal));
    CComPtr<IDispatch> copy;
    throwIfFailed(internal->CloneElement(&copy));
    const CComPtr<IXMLDOMNode> element = BuildEmbedFromSource(NodeOf(copy), type);
    SetName(element, name);
    if (!ApplyHostIdentity(element))
        throw ComError(TLB_QVR_E_XML_ERR);
    SetClonedFlow(element, flow);
    return element;
}

HRESULT CVarnoXBCopierProfiles::get_Item(VARIANT index, IVarnoXBProfile** profile) {
    return Frame(0, [&] {
        if (!profile)
            RaiseAfter<CVarnoXBCopierProfiles>(Self(), E_POINTER, E_POINTER);
        *profile = nullptr;
        CComBSTR name;
        // Only the name is needed here; the node itself is dropped, since the profile object is
        // made from a path.
        FindItem(CollectionElement(), index, name);
        *profile = ProfileObject(name).Detach();
        return S_OK;
    });
}

HRESULT CVarnoXBCopierProfiles::get_Count(LONG* count) {
    return Frame(TLB_QVR_E_PROFS_FAIL_COUNT, [&] {
        if (!count)
            RaiseAfter<CVarnoXBCopierProfiles>(Self(), E_POINTER, E_POINTER);
        *count = 0;
        // Counts with the same expression that FindItem indexes, so the positions 1 to count are
        // the valid ones.
        CComPtr<IXMLDOMNodeList> visible;
        throwIfFailed(CollectionElement()->selectNodes(CComBSTR(kVisibleProfiles), &visible));
        return visible->get_length(count);
    });
}

HRESULT CVarnoXBCopierProfiles::get__NewEnum(IUnknown** enumerator) {
    return Frame(TLB_QVR_E_PROFS_FAIL_GET_ENUMERATOR, [&] {
        if (!enumerator)
            RaiseAfter<CVarnoXBCopierProfiles>(Self(), E_POINTER, E_POINTER);
        *enumerator = nullptr;
        CComPtr<IXMLDOMNodeList> visible;
        throwIfFailed(CollectionElement()->selectNodes(CComBSTR(kVisibleProfiles), &visible));
        std::vector<CComVariant> profiles;
        // The objects are made up front, one for each visible node, so a single profile whose
        // object cannot be made fails the whole call.
        for (CComPtr<IXMLDOMNode> node; visible->nextNode(&node) == S_OK && node; node.Release())
            profiles.emplace_back(static_cast<IDispatch*>(ProfileObject(RequiredAttribute(node, u"name")).p));
        CComPtr<IEnumVARIANT> made;
        throwIfFailed(tessaly::com::makeEnumVariant(profiles.data(), profiles.data() + profiles.size(),
                                                    nullptr, &made));
        if (FAILED(made->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(enumerator))))
            return E_NOINTERFACE;
        return S_OK;
    });
}

// Adds a link to a local profile, not a copy of it; Copy is the way to get an independent one.
// Profiles that are not local are refused.
HRESULT CVarnoXBCopierProfiles::Add(IVarnoXBProfile* profile, VARIANT_BOOL saveToCopier) {
    return Frame(0, [&] {
        if (!profile)
            RaiseAfter<CVarnoXBCopierProfiles>(Self(), E_INVALIDARG, E_INVALIDARG);
        if (!IsLocalProfilePath(profile))
            RaiseAfter<CVarnoXBCopierProfiles>(Self(), TLB_QVR_E_COPPROFS_ADD_COPPROF, E_INVALIDARG);
        CComBSTR name;
        throwIfFailed(profile->get_Name(&name));
        // The name is checked but not normalised, because the link must carry the local profile's
        // name exactly as it stands.
        if (!CheckProfileName(name.view(), TemplateNameLength()))
            throw ComError(E_INVALIDARG);
        const CComPtr<IXMLDOMNode> collection = CollectionElement();
        // A profile marked DELETE does not count as a duplicate, so a removed name can be added
        // again.
        if (FindProfileNode(collection, name.view(), false))
            throw ComError(TLB_QVR_E_ADD_PROF_DUP_NAME);
        QvrProfileType type = qvrProfileType_Unknown;
        throwIfFailed(profile->get_Type(&type));
        const CComPtr<IXMLDOMNode> element = TemplateCopy(u"-LINK", type);
        LinkToLocalProfile(name, element);
        if (!ApplyHostIdentity(element))
            throw ComError(TLB_QVR_E_XML_ERR);
        CComPtr<IVarnoXBProfileInternal> internal;
        throwIfFailed(profile->QueryInterface(&internal));
        CComBSTR localPath;
        throwIfFailed(internal->GetXPath(&localPath));
        // The flow id is read from the local profile's element in the same document, and an empty
        // one leaves the template's directory token as it is.
        const CComBSTR flowId =
            TextOf(SelectRequired(m_spDocument, std::u16string(localPath.view()) + kLocalFlowValue));
        if (flowId.Length() > 0)
            WriteFlowToken(element, flowId);
        AppendProfileNode(collection, element, name, IsSet(saveToCopier));
        return S_OK;
    });
}

HRESULT CVarnoXBCopierProfiles::Remove(VARIANT profile) {
    return Frame(TLB_QVR_E_FAIL_REMOVE_A_PROF, [&] {
        const CComPtr<IXMLDOMNode> collection = CollectionElement();
        CComBSTR name;
        // Positions shift after a removal: with three visible profiles, removing 1 makes the
        // former 2 the new 1.
        const CComPtr<IXMLDOMNode> item = FindItem(collection, profile, name);
        RemoveProfileNode(collection, item, name);
        return S_OK;
    });
}

HRESULT CVarnoXBCopierProfiles::RemoveAll() {
    return Frame(TLB_QVR_E_FAIL_REMOVE_ALL_PROF, [&] {
        const CComPtr<IXMLDOMNode> collection = CollectionElement();
        CComPtr<IXMLDOMNodeList> visible;
        throwIfFailed(collection->selectNodes(CComBSTR(kVisibleProfiles), &visible));
        // The nodes are collected before the first removal, because removing or marking them
        // changes what the expression selects. A failure partway leaves the earlier removals in
        // force.
        std::vector<CComPtr<IXMLDOMNode>> profiles;
        for (CComPtr<IXMLDOMNode> node; visible->nextNode(&node) == S_OK && node; node.Release())
            profiles.push_back(node);
        for (const auto& profile : profiles)
            RemoveProfileNode(collection, profile, RequiredAttribute(profile, u"name"));
        return S_OK;
    });
}

HRESULT CVarnoXBCopierProfiles::get_Parent(IDispatch** parent) {
    return Frame(0, [&] {
        if (!parent)
            RaiseAfter<CVarnoXBCopierProfiles>(Self(), E_POINTER, E_POINTER);
        *parent = nullptr;
        return GetParentDispatch(parent);
    });
}

HRESULT CVarnoXBCopierProfiles::Save(BSTR, VARIANT_BOOL) {
    return Frame(0, [&] {
        // Raised whatever the arguments are; the return after it gives the lambda its HRESULT
        // type.
        RaiseAfter<CVarnoXBCopierProfiles>(Self(), TLB_QVR_E_COPPROFS_NO_SAVE, E_NOTIMPL);
        return S_OK;
    });
}

HRESULT CVarnoXBCopierProfiles::New(BSTR name, QvrProfileType type, VARIANT_BOOL saveToCopier,
                                    VARIANT directory) {
    return Frame(TLB_QVR_E_COPPROFS_NEW_PROF, [&] {
        if (!name || type != qvrProfileType_Desktop)
            RaiseAfter<CVarnoXBCopierProfiles>(Self(), E_INVALIDARG, E_INVALIDARG);
        const CComBSTR normalised = NewProfileName(name);
        const CComPtr<IXMLDOMNode> collection = CollectionElement();
        const std::string folder = DirectoryArgument<CVarnoXBCopierProfiles>(Self(), directory);
        // The duplicate test applies only when a folder is given. Without one, a profile that
        // already has the name is replaced by AppendProfileNode as an UPDATE.
        if (!folder.empty() && FindProfileNode(collection, normalised.view(), false))
            throw ComError(TLB_QVR_E_ADD_PROF_DUP_NAME);
        const CComPtr<IXMLDOMNode> element = TemplateCopy(u"-EMBED", type);
        SetName(element, normalised);
        if (!ApplyHostIdentity(element))
            throw ComError(TLB_QVR_E_XML_ERR);
        CComBSTR flowId;
        // As with a cloned flow, negative is a failure, zero needs no token and positive gives an
        // id to write.
        const int flow = SetDefaultFlow(m_spDocument, element, &flowId);
        if (flow < 0)
            throw ComError(TLB_QVR_E_XML_ERR);
        if (flow > 0)
            WriteFlowToken(element, flowId);
        AddScanDirectory<CVarnoXBCopierProfiles>(Self(), element, folder);
        AppendProfileNode(collection, element, normalised, IsSet(saveToCopier));
        return S_OK;
    });
}

// Copies a local profile, or one of this same collection, under a new name. A local source is
// rebuilt on the embedded template, while a source from the collection is cloned as it is and so
// stays linked if it was linked.
HRESULT CVarnoXBCopierProfiles::Copy(IVarnoXBProfile* profile, BSTR name, VARIANT_BOOL saveToCopier,
                                     VARIANT directory) {
    return Frame(TLB_QVR_E_FAIL_COPPROFS_COPY, [&] {
        if (!profile)
            RaiseAfter<CVarnoXBCopierProfiles>(Self(), E_INVALIDARG, E_INVALIDARG);
        if (!name)
            RaiseAfter<CVarnoXBCopierProfiles>(Self(), TLB_QVR_E_COPPROFS_COPY_NO_NAME,
                                               TLB_QVR_E_COPPROFS_COPY_NO_NAME);
        const bool local = IsLocalProfilePath(profile);
        CComPtr<IVarnoXBProfileInternal> internal;
        throwIfFailed(profile->QueryInterface(&internal));
        if (!local) {
            CComBSTR path;
            throwIfFailed(internal->GetXPath(&path));
            // A source that is not local must have this collection's path within its own; a
            // profile of another copier does not and is refused.
            if (!path || path.view().find(m_bstrPath.view()) == std::u16string_view::npos)
                RaiseAfter<CVarnoXBCopierProfiles>(Self(), TLB_QVR_E_COPPROFS_COPY_FROM_COPPROFS,
                                                   E_INVALIDARG);
        }
        const CComBSTR normalised = NewProfileName(name);
        const CComPtr<IXMLDOMNode> collection = CollectionElement();
        if (FindProfileNode(collection, normalised.view(), false))
            throw ComError(TLB_QVR_E_ADD_PROF_DUP_NAME);
        const std::string folder = DirectoryArgument<CVarnoXBCopierProfiles>(Self(), directory);

        CComPtr<IXMLDOMNode> element, flow;
        if (local) {
            element = EmbeddedCopyOfLocal(profile, normalised, flow);
        } else {
            CComPtr<IDispatch> copy;
            throwIfFailed(internal->CloneElement(&copy));
            element = NodeOf(copy);
            SetName(element, normalised);
            if (!ApplyHostIdentity(element))
                throw ComError(TLB_QVR_E_XML_ERR);
            // An embedded source gets a flow clone of its own, so the two profiles do not share
            // one. A linked source goes on using the local profile's flow: only its directory
            // token is adjusted, and flow stays null.
            if (!Select(element, kLinkProperty))
                SetClonedFlow(element, flow);
            else if (!FixDirectoryToken(element, u"flow"))
                throw ComError(TLB_QVR_E_XML_ERR);
        }
        AddScanDirectory<CVarnoXBCopierProfiles>(Self(), element, folder);
        AppendProfileNode(collection, element, normalised, IsSet(saveToCopier));
        // Added after the profile, so that a failure in AppendProfileNode does not leave a flow in
        // the document that no profile uses.
        AddFlow(flow);
        return S_OK;
    });
}

HRESULT CVarnoXBCopierProfiles::MakeEmbeddedCopy(IUnknown* localProfile, BSTR name, IDispatch** element,
                                                 IDispatch** flow) {
    // Tested outside Frame because both results are cleared before its body runs; flow stays null
    // when nothing was cloned.
    if (!element || !flow)
        return E_POINTER;
    *element = nullptr;
    *flow = nullptr;
    return Frame(0, [&] {
        CComPtr<IVarnoXBProfile> local;
        if (!localProfile || FAILED(localProfile->QueryInterface(&local)) || !name)
            throw ComError(E_INVALIDARG);
        CComPtr<IXMLDOMNode> flowCopy;
        // Neither the element nor the flow is put into the document here. ReplaceByEmbedded takes
        // the two results and does that.
        const CComPtr<IXMLDOMNode> copy = EmbeddedCopyOfLocal(local, CComBSTR(name), flowCopy);
        throwIfFailed(copy->QueryInterface(element));
        if (flowCopy)
            throwIfFailed(flowCopy->QueryInterface(flow));
        return S_OK;
    });
}

HRESULT CVarnoXBCopierProfiles::ReplaceByEmbedded(BSTR name, IDispatch* element, IDispatch* flow) {
    return Frame(0, [&] {
        const CComPtr<IXMLDOMNode> copy = NodeOf(element);
        const CComPtr<IXMLDOMNode> collection = CollectionElement();
        const CComPtr<_IVarnoXBInternalCopierEvents> events = CopierEvents();
        // The copier is told of a removal and then of a new profile, unlike the single event 2 of
        // AppendProfileNode. Both events precede the change, so if either fails the collection
        // stays as it was.
        throwIfFailed(events->FireProfileEvent(3, name));
        throwIfFailed(events->FireProfileEvent(1, name));
        // Elements marked DELETE are found too, so the copy takes their place and the name stays
        // unique. The opcode is not written here: the copy keeps the one it came with.
        if (const CComPtr<IXMLDOMNode> old = FindProfileNode(collection, tessaly::com::view(name), true)) {
            CComPtr<IXMLDOMNode> replaced;
            throwIfFailed(collection->replaceChild(copy, old, &replaced));
        } else {
            Append(collection, copy);
        }
        // The flow follows its profile, the same order as in Copy, and may be null.
        if (flow)
            AddFlow(NodeOf(flow));
        return S_OK;
    });
}

} // namespace ulvenic
