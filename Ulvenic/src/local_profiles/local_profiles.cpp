/*
 * Implements the collection of local profiles over the application's DOM document. A collection
 * holds items that name profiles, while the data of a profile sits in the profiledata container,
 * where items in several collections can refer to it. The public methods run their bodies in Frame
 * and check their arguments before they change the document. FindItem turns a position or name
 * into an item, and ProfileObject makes the object for a name. New and Copy build their elements
 * first and insert them through AddAll, all or none; Remove and RemoveAll also drop the data once
 * no item names it.
 */
#include "local_profiles/local_profiles.h"

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "com/comerror.h"
#include "com/comvariant.h"
#include "com/enumvariantimpl.h"
#include "framework/com_guard.h"
#include "local_profiles/profile_paths.h"
#include "profile/create_profile_object.h"
#include "profile/profile_element.h"
#include "profile/profile_keywords.h"
#include "profile_creation/collection_steps.h"
#include "profile_creation/new_profile_element.h"
#include "profile_creation/profile_names.h"
#include "profile_creation/template_profile.h"
#include "property_element/select_attribute_value.h"
#include "xml/xpath_literal.h"

namespace ulvenic {

using local_profiles::AnyItemPath;
using local_profiles::ItemPath;
using local_profiles::ProfileDataPath;
using tessaly::com::ComError;
using tessaly::com::throwIfFailed;

namespace {

// The leading // searches the whole document, so links from profiles outside this collection count
// too.
constexpr char16_t kLinkValues[] = u"//profile/properties/property[@name=\"link\"]/value";

// Whether a file can be written under the name: it names no folder, and its folder takes new files.
bool CanBeWritten(const std::string& file) {
    const std::filesystem::path path(file);
    // With an error_code the test does not throw; a path that cannot be examined counts as no
    // folder and is left to the access test.
    std::error_code error;
    if (std::filesystem::is_directory(path, error))
        return false;
    // A bare name has no parent path: "a.xml" tests ".", while "/data/a.xml" tests "/data". Making
    // a file in a folder takes both write and search permission on it.
    const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : ".";
    return ::access(folder.c_str(), W_OK | X_OK) == 0;
}

} // namespace

// Finds an item by position or by name and hands back the profile's name with it. A string is
// taken as a name, so "2" looks for a profile called 2, while the number 2 means the second item.
CComPtr<IXMLDOMNode> CVarnoXBLocalProfiles::FindItem(IXMLDOMNode* collection, const VARIANT& index,
                                                     CComBSTR& name) {
    CComVariant key;
    // Script callers may pass the index by reference; VariantCopyInd resolves that, so the type
    // test below sees the value's own type.
    throwIfFailed(VariantCopyInd(&key, &index));
    if (key.vt != VT_BSTR) {
        CComVariant position;
        if (FAILED(VariantChangeType(&position, &key, 0, VT_I4)))
            local_profiles::Raise(Self(), E_INVALIDARG, E_INVALIDARG);
        const auto children = ChildrenOf(collection);
        // Positions start at 1. With three children, 1 to 3 are accepted and 3 reads children[2],
        // while 0 and 4 are refused. The test against 1 comes first, so a negative number is not
        // cast to a huge unsigned one.
        if (position.lVal < 1 || static_cast<std::size_t>(position.lVal) > children.size())
            local_profiles::Raise(Self(), TLB_QVR_E_PROFS_ITEM_IDX_OUTRANGE, E_INVALIDARG,
                                  static_cast<std::int64_t>(position.lVal));
        const CComPtr<IXMLDOMNode> item = children[static_cast<std::size_t>(position.lVal) - 1];
        name = local_profiles::NameOf(item);
        return item;
    }
    CComBSTR normalised;
    if (!NormaliseProfileName(key.bstrVal, &normalised))
        local_profiles::Raise(Self(), E_INVALIDARG, E_INVALIDARG);
    // The search uses the normalised name, and the caller gets that form back, not the spelling it
    // passed.
    CComPtr<IXMLDOMNode> item = Select(collection, ItemPath(normalised.view()));
    if (!item)
        throw ComError(TLB_QVR_E_NOTEXIST);
    name = normalised;
    return item;
}

// Makes the object from the path of the profile's data, not from a node.
CComPtr<IVarnoXBProfile> CVarnoXBLocalProfiles::ProfileObject(const CComBSTR& name) {
    const std::u16string path = ProfileDataPath(name.view());
    // The node is not used; the call throws when the data is missing, before an object is made for
    // a path that leads nowhere.
    SelectRequired(m_spDocument, path);
    CComPtr<IVarnoXBProfile> profile;
    if (FAILED(CreateProfileObject(ProfileKind::Local, Self(), m_spDocument,
                                   CComBSTR(std::u16string_view(path)), &profile)) ||
        !profile)
        throw ComError(TLB_QVR_E_OBJCREATION);
    return profile;
}

// A profile must stay while another one links to it, unless the linking profile is itself marked
// for deletion. Every link value equal to the name is looked at, and the first one in a profile
// with another opcode settles the answer as false.
bool CVarnoXBLocalProfiles::IsProfileRemovable(const CComBSTR& name) {
    const std::u16string linking =
        std::u16string(kLinkValues) + u"[.=" + tessaly::xml::quoteXPathLiteral(name.view()) + u"]";
    CComPtr<IXMLDOMNodeList> values;
    throwIfFailed(m_spDocument->selectNodes(CComBSTR(std::u16string_view(linking)), &values));
    for (CComPtr<IXMLDOMNode> value; values->nextNode(&value) == S_OK && value; value.Release()) {
        CComPtr<IXMLDOMNode> profile = value;
        // Three steps up lead from the value through property and properties to the profile
        // element that holds the link.
        for (int level = 0; level < 3 && profile; ++level) {
            CComPtr<IXMLDOMNode> parent;
            throwIfFailed(profile->get_parentNode(&parent));
            profile = parent;
        }
        CComBSTR opcode;
        // A linking profile without an opcode is an error, not a permission to remove.
        if (!profile || !SelectAttributeValue(profile, u"opcode", &opcode, nullptr))
            throw ComError(TLB_QVR_E_XML_ERR);
        if (OpcodeFromKeyword(opcode.utf8()) != qvrProfileOpcode_Del)
            return false;
    }
    return true;
}

// Takes the item out of the collection, and the profile data with it when this was the last item
// of that name. Callers ask IsProfileRemovable first; no link is checked here.
void CVarnoXBLocalProfiles::RemoveProfileItem(IXMLDOMNode* collection, IXMLDOMNode* item,
                                              const CComBSTR& name) {
    CComPtr<IXMLDOMNode> removed;
    throwIfFailed(collection->removeChild(item, &removed));
    // The item is already gone, so a match is another listing that still needs the data. With a
    // profile listed twice, the first removal drops just its item and the second drops the data as
    // well.
    if (Select(m_spDocument, AnyItemPath(name.view())))
        return;
    const CComPtr<IXMLDOMNode> profile = SelectRequired(m_spDocument, ProfileDataPath(name.view()));
    const CComPtr<IXMLDOMNode> container = SelectRequired(m_spDocument, local_profiles::kProfileData);
    CComPtr<IXMLDOMNode> gone;
    throwIfFailed(container->removeChild(profile, &gone));
}

// Inserts the pairs of parent and child in the given order. If one fails, those already inserted
// are detached and the same exception goes on, so the document does not keep half a profile.
void CVarnoXBLocalProfiles::AddAll(
    const std::vector<std::pair<CComPtr<IXMLDOMNode>, CComPtr<IXMLDOMNode>>>& nodes) {
    std::vector<CComPtr<IXMLDOMNode>> added;
    try {
        for (const auto& [parent, child] : nodes) {
            Append(parent, child);
            // Recorded after Append, so the cleanup does not touch a child that was refused.
            added.push_back(child);
        }
    } catch (...) {
        for (const auto& node : added)
            Detach(node);
        throw;
    }
}

// The result is set to null before the search, so a failed lookup does not leave the caller a
// stale pointer. Detach passes the reference to the caller, who has to release it.
HRESULT CVarnoXBLocalProfiles::get_Item(VARIANT index, IVarnoXBProfile** profile) {
    return Frame(0, [&] {
        if (!profile)
            local_profiles::Raise(Self(), E_POINTER, E_POINTER);
        *profile = nullptr;
        CComBSTR name;
        FindItem(CollectionElement(), index, name);
        *profile = ProfileObject(name).Detach();
        return S_OK;
    });
}

// Counts the child nodes that FindItem indexes, so each position from 1 to the count is valid
// there.
HRESULT CVarnoXBLocalProfiles::get_Count(LONG* count) {
    return Frame(TLB_QVR_E_PROFS_FAIL_COUNT, [&] {
        if (!count)
            local_profiles::Raise(Self(), E_POINTER, E_POINTER);
        *count = 0;
        *count = static_cast<LONG>(ChildrenOf(CollectionElement()).size());
        return S_OK;
    });
}

// Makes the profile objects for all items at once, so later changes to the list of items do not
// show in the enumerator. One item without profile data fails the whole call.
HRESULT CVarnoXBLocalProfiles::get__NewEnum(IUnknown** enumerator) {
    return Frame(TLB_QVR_E_PROFS_FAIL_GET_ENUMERATOR, [&] {
        if (!enumerator)
            local_profiles::Raise(Self(), E_POINTER, E_POINTER);
        *enumerator = nullptr;
        std::vector<CComVariant> profiles;
        for (const auto& item : ChildrenOf(CollectionElement()))
            profiles.emplace_back(static_cast<IDispatch*>(ProfileObject(local_profiles::NameOf(item)).p));
        CComPtr<IEnumVARIANT> made;
        throwIfFailed(tessaly::com::makeEnumVariant(profiles.data(), profiles.data() + profiles.size(),
                                                    nullptr, &made));
        if (FAILED(made->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(enumerator))))
            return E_NOINTERFACE;
        return S_OK;
    });
}

// Lists a profile that the document already knows in this collection too. The item is copied from
// an existing listing, and the profile data is neither copied nor changed.
HRESULT CVarnoXBLocalProfiles::Add(IVarnoXBProfile* profile, VARIANT_BOOL) {
    return Frame(TLB_QVR_E_FAIL_ADD_PROFS, [&] {
        if (!profile)
            local_profiles::Raise(Self(), E_INVALIDARG, E_INVALIDARG);
        if (!IsLocalProfilePath(profile))
            local_profiles::Raise(Self(), TLB_QVR_E_LPROFS_ADD_COPPROF, E_INVALIDARG);
        CComBSTR name;
        throwIfFailed(profile->get_Name(&name));
        const CComPtr<IXMLDOMNode> collection = CollectionElement();
        // This looks in one collection, whereas the search below covers the document: a name may
        // be listed in several collections, but once in each.
        if (Select(collection, ItemPath(name.view())))
            throw ComError(TLB_QVR_E_ADD_PROF_DUP_NAME);
        const CComPtr<IXMLDOMNode> listed = Select(m_spDocument, AnyItemPath(name.view()));
        if (!listed)
            local_profiles::Raise(Self(), TLB_QVR_E_FAIL_ADD_PROF_NOTEXIST, E_INVALIDARG, name.utf8());
        Append(collection, CopyOf(listed, true));
        return S_OK;
    });
}

HRESULT CVarnoXBLocalProfiles::Remove(VARIANT profile) {
    return Frame(TLB_QVR_E_FAIL_REMOVE_A_PROF, [&] {
        const CComPtr<IXMLDOMNode> collection = CollectionElement();
        CComBSTR name;
        const CComPtr<IXMLDOMNode> item = FindItem(collection, profile, name);
        // The links are checked before anything is removed, so a refusal leaves both item and data
        // in place.
        if (!IsProfileRemovable(name))
            local_profiles::Raise(Self(), TLB_QVR_E_REFERENCEEXISTS, TLB_QVR_E_REFERENCEEXISTS);
        RemoveProfileItem(collection, item, name);
        return S_OK;
    });
}

// Removes what can be removed and passes over profiles that are still linked, so the call can
// succeed with items left in the collection.
HRESULT CVarnoXBLocalProfiles::RemoveAll() {
    return Frame(TLB_QVR_E_FAIL_REMOVE_ALL_PROF, [&] {
        const CComPtr<IXMLDOMNode> collection = CollectionElement();
        // ChildrenOf returns a finished list, so removing items does not disturb the walk. Links
        // are looked up anew for each item, so a profile becomes removable when the data of its
        // last linking profile went earlier in the same walk.
        for (const auto& item : ChildrenOf(collection)) {
            const CComBSTR name = local_profiles::NameOf(item);
            if (IsProfileRemovable(name))
                RemoveProfileItem(collection, item, name);
        }
        return S_OK;
    });
}

HRESULT CVarnoXBLocalProfiles::get_Parent(IDispatch** parent) {
    return Frame(0, [&] {
        if (!parent)
            local_profiles::Raise(Self(), E_POINTER, E_POINTER);
        *parent = nullptr;
        const HRESULT hr = GetParentDispatch(parent);
        if (FAILED(hr))
            local_profiles::Raise(Self(), hr, hr);
        return S_OK;
    });
}

// Tests the target before the base class writes to it, so that an existing file and an unusable
// folder are each reported with a cause of their own.
HRESULT CVarnoXBLocalProfiles::Save(BSTR fileName, VARIANT_BOOL overwrite) {
    return Frame(TLB_QVR_E_FAIL_SAVE_PROFS_FILE, [&] {
        // SysStringLen gives 0 for a null BSTR too, so null and empty names are both refused.
        if (SysStringLen(fileName) == 0)
            local_profiles::Raise(Self(), E_INVALIDARG, E_INVALIDARG);
        const std::string file = tessaly::com::toUtf8(tessaly::com::view(fileName));
        std::error_code error;
        // The existing file matters just when the caller forbids overwriting; any value other than
        // VARIANT_FALSE allows it.
        if (overwrite == VARIANT_FALSE && std::filesystem::exists(file, error))
            local_profiles::Raise(Self(), TLB_QVR_E_FAIL_SAVE_FILE_ALREADY_EXIST, E_INVALIDARG, file);
        if (!CanBeWritten(file))
            local_profiles::Raise(Self(), TLB_QVR_E_FAIL_CREATE_FILE_SAVE_PROFS,
                                  TLB_QVR_E_FAIL_CREATE_FILE_SAVE_PROFS);
        return CXBPersistFileImpl::Save(fileName, TRUE);
    });
}

// Creates a desktop profile under a new name. Element and item are completed before AddAll puts
// them into the document, so a failure on the way adds neither of them.
HRESULT CVarnoXBLocalProfiles::New(BSTR name, QvrProfileType type, VARIANT_BOOL, VARIANT directory) {
    return Frame(TLB_QVR_E_FAIL_CREATE_PROF_IN_PROFS, [&] {
        CComBSTR normalised;
        if (!name || type != qvrProfileType_Desktop || !NormaliseProfileName(name, &normalised))
            local_profiles::Raise(Self(), E_INVALIDARG, E_INVALIDARG);
        // The rules apply to the normalised name, since that is the one that gets stored.
        if (!CheckProfileName(normalised.view(), GetMaxNameLength()))
            throw ComError(E_INVALIDARG);
        // The name must be free in the whole document, not just in this collection, because
        // profile data is found by name alone.
        if (Select(m_spDocument, AnyItemPath(normalised.view())))
            local_profiles::Raise(Self(), TLB_QVR_E_FAIL_CREATE_PROF_DUP_NAME, TLB_QVR_E_ALREADYEXISTS,
                                  normalised.utf8());
        const std::string folder = DirectoryArgument<CVarnoXBLocalProfiles>(Self(), directory);

        const CComPtr<IXMLDOMNode> collection = CollectionElement();
        CComPtr<IXMLDOMNode> element, item;
        // The order matters: the item is made from the element, and || stops at the first step
        // that fails, so no step works on a missing element.
        if (!CreateProfileElement(collection, nullptr, normalised, type, &element) ||
            !CreateProfileItem(collection, element, &item) || !CheckTransferService(element))
            throw ComError(TLB_QVR_E_XML_ERR);
        // Fetched before the insertion, so a missing container is found while nothing has been
        // added yet.
        const CComPtr<IXMLDOMNode> container = SelectRequired(m_spDocument, local_profiles::kProfileData);
        if (SetDefaultFlow(m_spDocument, element) < 0)
            throw ComError(TLB_QVR_E_XML_ERR);
        AddScanDirectory<CVarnoXBLocalProfiles>(Self(), element, folder);
        AddAll({{collection, item}, {container, element}});
        return S_OK;
    });
}

// Works like New, but takes the element's content and type from the given profile and gives the
// copy a flow of its own when there is one to clone.
HRESULT CVarnoXBLocalProfiles::Copy(IVarnoXBProfile* profile, BSTR name, VARIANT_BOOL, VARIANT directory) {
    return Frame(TLB_QVR_E_FAIL_COPY_PROF_TO_PROFS, [&] {
        if (!profile)
            local_profiles::Raise(Self(), E_INVALIDARG, E_INVALIDARG);
        if (!IsLocalProfilePath(profile))
            local_profiles::Raise(Self(), TLB_QVR_E_LPROFS_ADD_COPPROF, E_INVALIDARG);
        if (!name)
            local_profiles::Raise(Self(), TLB_QVR_E_COPY_PROF_NOT_ASSIGN_NAME, E_INVALIDARG);
        CComBSTR normalised;
        if (!NormaliseProfileName(name, &normalised))
            local_profiles::Raise(Self(), E_INVALIDARG, E_INVALIDARG);
        if (!CheckProfileName(normalised.view(), GetMaxNameLength()))
            throw ComError(E_INVALIDARG);
        const std::string folder = DirectoryArgument<CVarnoXBLocalProfiles>(Self(), directory);
        if (Select(m_spDocument, AnyItemPath(normalised.view())))
            local_profiles::Raise(Self(), TLB_QVR_E_FAIL_CREATE_PROF_DUP_NAME, E_INVALIDARG,
                                  normalised.utf8());

        QvrProfileType type = qvrProfileType_Unknown;
        // The copy keeps the type of its source, so there is no type argument to check.
        throwIfFailed(profile->get_Type(&type));
        const CComPtr<IXMLDOMNode> collection = CollectionElement();
        CComPtr<IXMLDOMNode> element, item;
        if (!CreateProfileElement(collection, profile, normalised, type, &element))
            throw ComError(TLB_QVR_E_XML_ERR);
        AddScanDirectory<CVarnoXBLocalProfiles>(Self(), element, folder);
        if (!CreateProfileItem(collection, element, &item))
            throw ComError(TLB_QVR_E_XML_ERR);
        const CComPtr<IXMLDOMNode> container = SelectRequired(m_spDocument, local_profiles::kProfileData);
        CComPtr<IXMLDOMNode> flow;
        // A negative result is a failure; success with a null flow means that there is none to
        // insert.
        if (CloneProfileFlow(m_spDocument, element, Flows(), flow) < 0)
            throw ComError(TLB_QVR_E_XML_ERR);
        if (!flow) {
            AddAll({{collection, item}, {container, element}});
            return S_OK;
        }
        // The flows container is required just in this branch, so a document without one can still
        // take a copy that has no flow. The three nodes go in together: if the flow is refused,
        // item and element are taken out again.
        AddAll({{collection, item}, {container, element}, {SelectRequired(m_spDocument, u"flows"), flow}});
        return S_OK;
    });
}

} // namespace ulvenic
