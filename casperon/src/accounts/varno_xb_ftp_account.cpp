/*
 * Reads and changes one FTP account directly in its XML element. Each member that touches the
 * account selects the element afresh from the document node and path kept by OnConstruct, so no
 * state of the account is cached here. Bodies run inside Run and signal failure by throwing.
 * Setters compare with the stored value first, write the attribute or child element next and
 * announce last, so receivers find the new state in the document and an unchanged value causes no
 * announcement.
 */
#include "accounts/varno_xb_ftp_account.h"

#include <optional>
#include <vector>

#include "accounts/account_folder.h"
#include "com/comerror.h"
#include "com/comsafearray.h"
#include "com/comvariant.h"
#include "document/document_nodes.h"
#include "framework/attributes.h"
#include "framework/stored_text.h"
#include "objects/bound_element.h"
#include "objects/document_object.h"
#include "objects/member_failure.h"
#include "objects/node_selection.h"
#include "service/account_notifications.h"
#include "service/dir_permissions.h"
#include "service/stored_password.h"
#include "xml/xpath_literal.h"

namespace casperon {

using tessaly::com::ComError;
using tessaly::com::throwIfFailed;

namespace {

// The home folder is the directory entry with alias "/", directly below directorylist.
constexpr char16_t kHomeDirectory[] = u"directorylist/directory[@alias='/']";
// Counted in UTF-16 units as SysStringLen gives them: 259 passes and 260 is refused, for the
// folder in put_HomeDir and the alias in RemoveUserDir.
constexpr UINT kFolderLimit = 259;
constexpr UINT kAddedLimit = 260;

// The stored password's text; none when its protection does not open.
std::optional<std::string> ReadablePassword(std::string_view stored) {
    // Only a ComError turns into none; other exceptions go on to the caller.
    try {
        return ReadStoredPassword(stored);
    } catch (const ComError&) {
        return std::nullopt;
    }
}

// The alias becomes an XPath literal, so quotes or brackets in it are compared as text and cannot
// change the expression. The alias docs gives a predicate such as directory[@alias='docs'].
std::u16string AliasPredicate(std::u16string_view alias) {
    return u"directory[@alias=" + tessaly::xml::quoteXPathLiteral(alias) + u"]";
}

std::string Utf8Of(BSTR text) {
    return tessaly::com::toUtf8(tessaly::com::view(text));
}

// Detach gives up ownership: the caller of the COM member frees the string.
BSTR NewText(std::string_view text) {
    BSTR made = CComBSTR(text).Detach();
    if (!made)
        throw std::bad_alloc();
    return made;
}

} // namespace

HRESULT CVarnoXBFTPAccount::InterfaceSupportsErrorInfo(REFIID riid) {
    return riid == IID_IVarnoXBFTPAccount ? S_OK : S_FALSE;
}

HRESULT CVarnoXBFTPAccount::OnConstruct() {
    node_ = m_spDocument;
    path_ = m_bstrPath;
    return S_OK;
}

// Common frame of the members. The work returns S_OK or throws; the object and interface passed
// along identify the call whose failure RunMember handles.
template <class Work>
HRESULT CVarnoXBFTPAccount::Run(Work&& work) {
    return RunMember<Reporter>({static_cast<IVarnoXBFTPAccount*>(this), IID_IVarnoXBFTPAccount},
                               std::forward<Work>(work));
}

CComPtr<IXMLDOMNode> CVarnoXBFTPAccount::Element() const {
    return BoundElement(node_, path_);
}

CComPtr<IXMLDOMNode> CVarnoXBFTPAccount::AliasDirectory(IXMLDOMNode* user, std::u16string_view alias) const {
    auto directory = SelectNode(user, u"directorylist//" + AliasPredicate(alias));
    if (!directory)
        throw MemberFailure(TLB_QVR_E_NOTFOUND_DIR, tessaly::com::toUtf8(alias));
    return directory;
}

// The new object is bound to the same node and path with this account as its parent, so it reads
// what the element holds at that moment. Call it only after the document has been changed.
void CVarnoXBFTPAccount::Announce(std::u16string_view changeId) {
    CComPtr<IVarnoXBFTPAccount> value;
    try {
        value = CreateDocumentObject<IVarnoXBFTPAccount>(CLSID_VarnoXBFTPAccount, node_, path_.view(),
                                                         static_cast<IVarnoXBFTPAccount*>(this));
    } catch (const ComError&) {
        throw MemberFailure(E_FAIL);
    }
    // What the walk leaves on the thread is the receivers' own report.
    SetErrorInfo(0, nullptr);
    if (!AnnounceChange(CComBSTR(changeId), CComVariant(static_cast<IDispatch*>(value.p)), TRUE))
        throw MemberFailure(E_UNEXPECTED, std::nullopt, 0, ReportMode::Follow);
}

// The out value is cleared before anything can fail, so a failed call leaves null and not an old
// pointer. The element is looked up before the pointer check, so an account that is gone is
// reported ahead of E_POINTER.
HRESULT CVarnoXBFTPAccount::get_User(BSTR* user) {
    if (user)
        *user = nullptr;
    return Run([&]() -> HRESULT {
        const auto element = Element();
        if (!user)
            throw MemberFailure(E_POINTER);
        *user = NewText(QVR::DecodeStoredText(QVR::GetAttributeValue(element, "name")));
        return S_OK;
    });
}

// Unlike put_Password, a stored password that does not open is a failure here, since
// ReadStoredPassword's ComError is not caught.
HRESULT CVarnoXBFTPAccount::get_Password(BSTR* password) {
    if (password)
        *password = nullptr;
    return Run([&]() -> HRESULT {
        const auto element = Element();
        if (!password)
            throw MemberFailure(E_POINTER);
        *password = NewText(ReadStoredPassword(QVR::GetAttributeValue(element, "password")));
        return S_OK;
    });
}

HRESULT CVarnoXBFTPAccount::put_Password(BSTR password) {
    return Run([&]() -> HRESULT {
        const auto element = Element();
        const std::string wanted = Utf8Of(password);
        // The comparison is on the plain text. A stored password that does not open gives none,
        // which equals no text, even an empty one, so it is replaced.
        if (ReadablePassword(QVR::GetAttributeValue(element, "password")) == wanted)
            return S_OK;
        QVR::SetNodeAttribute(element, "password", StorePassword(wanted));
        Announce(kAccountChanged);
        Announce(kPasswordChanged);
        return S_OK;
    });
}

HRESULT CVarnoXBFTPAccount::get_HomeDir(BSTR* folder) {
    if (folder)
        *folder = nullptr;
    return Run([&]() -> HRESULT {
        const auto element = Element();
        if (!folder)
            throw MemberFailure(E_POINTER);
        // An account without a home entry answers S_OK with a null string.
        const auto home = SelectNode(element, kHomeDirectory);
        if (home)
            *folder = NewText(QVR::GetAttributeValue(home, "name"));
        return S_OK;
    });
}

HRESULT CVarnoXBFTPAccount::put_HomeDir(BSTR folder) {
    return Run([&]() -> HRESULT {
        const auto element = Element();
        const auto refuse = [&] {
            return MemberFailure(TLB_QVR_E_NOTFOUND_DIR, Utf8Of(folder), E_INVALIDARG);
        };
        const UINT length = SysStringLen(folder);
        // SysStringLen gives 0 for a null string, so null is refused like an empty one.
        if (length < 1 || length > kFolderLimit)
            throw refuse();
        const auto normalized = NormalizeFolder(tessaly::com::view(folder), true);
        if (!normalized)
            throw refuse();
        const auto home = SelectNode(element, kHomeDirectory);
        // Unlike the getter, the setter needs an existing home entry with a name attribute; it
        // does not create one.
        const auto current = home ? AttributeOf(home, u"name") : std::nullopt;
        if (!current)
            throw MemberFailure(E_UNEXPECTED);
        // Both sides are in stored form: "/srv/in/" is normalized to "/srv/in" and, if that is
        // stored already, nothing is written or announced.
        if (*current == *normalized)
            return S_OK;
        QVR::SetNodeAttribute(home, "name", *normalized);
        Announce(kAccountChanged);
        return S_OK;
    });
}

HRESULT CVarnoXBFTPAccount::get_Parent(IDispatch** parent) {
    // Only the null pointer goes through Run, to be reported; otherwise the result of
    // GetParentObject is returned as it is.
    if (!parent)
        return Run([]() -> HRESULT { throw MemberFailure(E_POINTER); });
    return GetParentObject(IID_IDispatch, reinterpret_cast<void**>(parent));
}

HRESULT CVarnoXBFTPAccount::GetUserDirPermissions(BSTR alias, LONG* perms) {
    if (perms)
        *perms = 0;
    return Run([&]() -> HRESULT {
        // Checked before the element and the pointer, so a missing alias decides the result when
        // several things are wrong.
        if (SysStringLen(alias) == 0)
            throw MemberFailure(TLB_QVR_E_REQUIRED_DIR);
        const auto element = Element();
        if (!perms)
            throw MemberFailure(E_POINTER);
        *perms = ReadDirPermissions(AliasDirectory(element, tessaly::com::view(alias)));
        return S_OK;
    });
}

HRESULT CVarnoXBFTPAccount::SetUserDirPermissions(BSTR alias, LONG perms) {
    return Run([&]() -> HRESULT {
        const auto element = Element();
        const auto directory = AliasDirectory(element, tessaly::com::view(alias));
        // Setting the permissions the directory already has succeeds without a write or an
        // announcement.
        if (ReadDirPermissions(directory) == perms)
            return S_OK;
        WriteDirPermissions(directory, perms);
        Announce(kAccountChanged);
        return S_OK;
    });
}

HRESULT CVarnoXBFTPAccount::RemoveUserDir(BSTR alias) {
    return Run([&]() -> HRESULT {
        const UINT length = SysStringLen(alias);
        if (length < 1 || length > kFolderLimit)
            throw MemberFailure(E_INVALIDARG);
        // The home entry cannot be removed, because put_HomeDir fails without it.
        if (tessaly::com::view(alias) == u"/")
            throw MemberFailure(TLB_QVR_E_REQUIRED_DIR);
        const auto element = Element();
        const auto notFound = [&] {
            return MemberFailure(TLB_QVR_E_NOTFOUND_DIR, Utf8Of(alias));
        };
        const auto list = SelectNode(element, u"directorylist");
        if (!list)
            throw notFound();
        // Looks only at direct children of the list, not at any depth as AliasDirectory does,
        // because removeChild accepts only a child of the node it is called on.
        const auto directory = SelectNode(list, AliasPredicate(tessaly::com::view(alias)));
        if (!directory)
            throw notFound();
        CComPtr<IXMLDOMNode> removed;
        throwIfFailed(list->removeChild(directory, &removed));
        Announce(kAccountChanged);
        return S_OK;
    });
}

HRESULT CVarnoXBFTPAccount::AddUserDir(BSTR alias, BSTR folder, LONG perms) {
    return Run([&]() -> HRESULT {
        const UINT aliasLength = SysStringLen(alias);
        const UINT folderLength = SysStringLen(folder);
        if (aliasLength < 1 || aliasLength > kAddedLimit || folderLength < 1 || folderLength > kAddedLimit)
            throw MemberFailure(E_INVALIDARG);
        const auto element = Element();
        const auto invalid = [&] {
            return MemberFailure(TLB_QVR_E_INVALID_DIR, Utf8Of(alias));
        };
        // The alias "/" is reserved for the home entry, which put_HomeDir changes.
        if (tessaly::com::view(alias) == u"/")
            throw invalid();
        const auto normalized = NormalizeFolder(tessaly::com::view(folder), true);
        if (!normalized)
            throw invalid();
        // Duplicates are sought in the form that will be stored, so two aliases that become the
        // same text by conversion count as one.
        const std::string converted = tessaly::com::toUtf8(ConvertedText(tessaly::com::view(alias)));
        for (const auto& directory : SelectNodes(element, u"directorylist/directory")) {
            // An existing entry without an alias attribute stops the call before anything has been
            // added.
            const auto present = AttributeOf(directory, u"alias");
            if (!present)
                throw MemberFailure(E_UNEXPECTED);
            if (*present == converted)
                throw MemberFailure(TLB_QVR_E_DUPLICATE_DIR, Utf8Of(alias));
        }
        CComPtr<IXMLDOMNode> directory;
        try {
            const auto document = OwnerDocument(element);
            // The list is created with the first directory if the account has none yet.
            auto list = SelectNode(element, u"directorylist");
            if (!list)
                list = AppendElement(document, element, "directorylist");
            directory = AppendElement(document, list, "directory");
            QVR::SetNodeAttribute(directory, "name", *normalized);
            QVR::SetNodeAttribute(directory, "alias", converted);
        } catch (const ComError&) {
            throw MemberFailure(E_UNEXPECTED);
        }
        // Permissions of 0 are stored as qvrFtpDirPermissions_Upload; another value is passed on
        // as given.
        WriteDirPermissions(directory, perms == 0 ? qvrFtpDirPermissions_Upload : perms);
        Announce(kAccountChanged);
        return S_OK;
    });
}

// Fills parallel arrays: index i in each stands for the same directory entry. Only aliases is
// required; folders and perms may be null and are then left out.
HRESULT CVarnoXBFTPAccount::GetUserDirList(VARIANT* folders, VARIANT* perms, VARIANT* aliases) {
    // VariantInit sets the variants to empty without releasing earlier contents, so callers must
    // not pass variants that still own something.
    for (VARIANT* out : {folders, perms, aliases})
        if (out)
            VariantInit(out);
    return Run([&]() -> HRESULT {
        if (!aliases)
            throw MemberFailure(E_POINTER);
        const auto element = Element();
        const auto directories = SelectNodes(element, u"directorylist/directory");
        const auto count = static_cast<ULONG>(directories.size());
        CComSafeArray<BSTR> aliasArray(count);
        CComSafeArray<BSTR> folderArray;
        CComSafeArray<LONG> permArray;
        if (folders)
            throwIfFailed(folderArray.Create(count));
        if (perms)
            throwIfFailed(permArray.Create(count));
        for (ULONG i = 0; i < count; ++i) {
            const LONG at = static_cast<LONG>(i);
            const CComBSTR alias = QVR::GetAttributeText(directories[i], "alias");
            throwIfFailed(aliasArray.SetAt(at, alias));
            if (folders)
                throwIfFailed(folderArray.SetAt(at, QVR::GetAttributeText(directories[i], "name")));
            if (!perms)
                continue;
            // An empty alias matters only when permissions are wanted, since they are looked up by
            // alias.
            if (alias.Length() == 0)
                throw MemberFailure(TLB_QVR_E_REQUIRED_DIR);
            // Reads through the same lookup as GetUserDirPermissions, so both give the same answer
            // for an alias, even if two entries share it.
            throwIfFailed(permArray.SetAt(at, ReadDirPermissions(AliasDirectory(element, alias.view()))));
        }
        // The arrays are handed over only after the loop, so a failure at some entry leaves the
        // caller's variants empty and not partly filled.
        aliases->vt = VT_ARRAY | VT_BSTR;
        aliases->parray = aliasArray.Detach();
        if (folders) {
            folders->vt = VT_ARRAY | VT_BSTR;
            folders->parray = folderArray.Detach();
        }
        if (perms) {
            perms->vt = VT_ARRAY | VT_I4;
            perms->parray = permArray.Detach();
        }
        return S_OK;
    });
}

} // namespace casperon
