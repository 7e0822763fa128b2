/*
 * Manages the set of FTP accounts below a users element: lookup, enumeration, adding and removing.
 * The members work on the document through the node and path kept by OnConstruct and hold no list
 * of their own, so each call sees the current children. Names are compared in stored form, and
 * account objects are created on demand with a path that selects the user by that name. Adding
 * announces after the element is in the tree, removing announces while it is still there, so in
 * both cases the announced account can be read.
 */
#include "accounts/varno_xb_ftp_accounts.h"

#include <vector>

#include "accounts/account_folder.h"
#include "accounts/account_in_use.h"
#include "com/comerror.h"
#include "com/comvariant.h"
#include "document/document_nodes.h"
#include "framework/attributes.h"
#include "framework/stored_text.h"
#include "objects/bound_element.h"
#include "objects/collection_items.h"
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

// In UTF-16 units: Add accepts home folders of 1 to 260.
constexpr UINT kHomeFolderLimit = 260;

// The form in which a name stands in the document. A name from a caller must pass through here
// before it is compared with a name attribute, while one read from the attribute already has this
// form and must not be encoded again.
std::string StoredName(std::u16string_view name) {
    return QVR::EncodeStoredText(tessaly::com::toUtf8(name));
}

// The failure of a member whose table answers E_FAIL for it, reported with its own code.
MemberFailure Failed(HRESULT reported, std::optional<std::string> insert = std::nullopt) {
    return MemberFailure(reported, std::move(insert), E_FAIL);
}

} // namespace

HRESULT CVarnoXBFTPAccounts::InterfaceSupportsErrorInfo(REFIID riid) {
    return riid == IID_IVarnoXBFTPAccounts || riid == IID__IVarnoXBPropertyObjectMarker ? S_OK : S_FALSE;
}

HRESULT CVarnoXBFTPAccounts::OnConstruct() {
    node_ = m_spDocument;
    path_ = m_bstrPath;
    return S_OK;
}

CComPtr<IXMLDOMNode> CVarnoXBFTPAccounts::Element() const {
    return BoundElement(node_, path_);
}

// Takes a name in stored form. With the path P and the name scan1 the result is like
// P/user[@name='scan1'], the path a new account object is bound to.
std::u16string CVarnoXBFTPAccounts::AccountPath(std::string_view storedName) const {
    return std::u16string(path_.view()) + u"/user[@name=" +
           tessaly::xml::quoteXPathLiteral(tessaly::com::toUtf16(storedName)) + u"]";
}

// The account's parent is this collection. The caller chooses the code that replaces a ComError:
// E_UNEXPECTED in Remove, E_FAIL elsewhere.
CComPtr<IVarnoXBFTPAccount> CVarnoXBFTPAccounts::CreateAccount(std::string_view storedName, HRESULT failed) {
    try {
        return CreateDocumentObject<IVarnoXBFTPAccount>(
            CLSID_VarnoXBFTPAccount, node_, AccountPath(storedName), static_cast<IVarnoXBFTPAccounts*>(this));
    } catch (const ComError&) {
        throw MemberFailure(failed);
    }
}

void CVarnoXBFTPAccounts::Announce(std::u16string_view changeId, IVarnoXBFTPAccount* account) {
    // What the walk leaves on the thread is the receivers' own report.
    SetErrorInfo(0, nullptr);
    if (!AnnounceChange(CComBSTR(changeId), CComVariant(static_cast<IDispatch*>(account)), TRUE))
        throw MemberFailure(E_UNEXPECTED, std::nullopt, 0, ReportMode::Follow);
}

// The order matters: the account object finds its element by path, so it must be created and
// announced before removeChild, after which the path selects nothing. If the announcement fails,
// the exception leaves the user in the document.
void CVarnoXBFTPAccounts::RemoveAnnounced(IXMLDOMNode* users, IXMLDOMNode* user, HRESULT failed) {
    const auto account = CreateAccount(QVR::GetAttributeValue(user, "name"), failed);
    Announce(kAccountRemoved, account);
    CComPtr<IXMLDOMNode> removed;
    throwIfFailed(users->removeChild(user, &removed));
}

HRESULT CVarnoXBFTPAccounts::get_Item(VARIANT index, IVarnoXBFTPAccount** account) {
    if (account)
        *account = nullptr;
    const QVR::FailedCall self{static_cast<IVarnoXBFTPAccounts*>(this), IID_IVarnoXBFTPAccounts};
    return RunMember<Reporter>(
        self,
        [&]() -> HRESULT {
            // Called only for its check: it throws when the users element is gone, and so comes
            // before the pointer check.
            Element();
            if (!account)
                throw MemberFailure(E_POINTER);
            // FindItem gets two ways to the user: the list of all user elements, and a direct
            // selection by name. A name from the caller is encoded first, as the document stores
            // it.
            const auto user = FindItem(
                ReadItemIndex(index),
                [&] {
                    CComPtr<IXMLDOMNode> users;
                    throwIfFailed(node_->selectSingleNode(path_, &users));
                    if (!users)
                        throw MemberFailure(E_FAIL);
                    return SelectNodes(users, u"user");
                },
                [&](const ItemIndex& item) { return SelectNode(node_, AccountPath(StoredName(item.name))); },
                E_FAIL);
            *account = CreateAccount(QVR::GetAttributeValue(user, "name"), E_FAIL).Detach();
            return S_OK;
        },
        {.returned = E_FAIL});
}

HRESULT CVarnoXBFTPAccounts::get__NewEnum(IUnknown** enumerator) {
    if (enumerator)
        *enumerator = nullptr;
    const QVR::FailedCall self{static_cast<IVarnoXBFTPAccounts*>(this), IID_IVarnoXBFTPAccounts};
    return RunMember<Reporter>(
        self,
        [&]() -> HRESULT {
            // Without this check a missing users element would look like an empty collection.
            Element();
            if (!enumerator)
                throw MemberFailure(E_POINTER);
            *enumerator = EnumerateObjects(
                              SelectNodes(node_, std::u16string(path_.view()) + u"/user"),
                              [&](IXMLDOMNode* user) {
                                  // The pointer takes its own reference before the temporary
                                  // returned by CreateAccount releases its one.
                                  return CComPtr<IDispatch>(
                                      CreateAccount(QVR::GetAttributeValue(user, "name"), E_FAIL).p);
                              },
                              static_cast<IVarnoXBFTPAccounts*>(this))
                              .Detach();
            return S_OK;
        },
        {.returned = E_FAIL, .reported = E_FAIL});
}

// The arguments are checked and the folder is normalized before the first change to the tree, so a
// refused call leaves no partial user behind.
HRESULT CVarnoXBFTPAccounts::Add(BSTR user, BSTR homeFolder, LONG perms, BSTR password) {
    const QVR::FailedCall self{static_cast<IVarnoXBFTPAccounts*>(this), IID_IVarnoXBFTPAccounts};
    return RunMember<Reporter>(
        self,
        [&]() -> HRESULT {
            const std::string storedName = StoredName(tessaly::com::view(user));
            const std::string storedPassword =
                StorePassword(tessaly::com::toUtf8(tessaly::com::view(password)));
            // Tested after encoding, on the text that would be stored.
            if (storedName.empty())
                throw MemberFailure(TLB_QVR_E_REQUIRED_USER);
            const UINT length = SysStringLen(homeFolder);
            if (length == 0 || length > kHomeFolderLimit)
                throw MemberFailure(TLB_QVR_E_INVALID_DIR);
            const auto users = Element();
            // Compares stored forms, so the new name is found equal exactly when its path would
            // select an existing user.
            if (SelectNode(users, u"user[@name=" +
                                      tessaly::xml::quoteXPathLiteral(tessaly::com::toUtf16(storedName)) +
                                      u"]")) {
                // A duplicate is answered by its code alone: what an earlier call left on the
                // thread is cleared, and the mode asks for no report.
                SetErrorInfo(0, nullptr);
                throw MemberFailure(TLB_QVR_E_DUPLICATE_USER, std::nullopt, 0, ReportMode::None);
            }
            // The anonymous account's home folder need not exist.
            const auto folder = NormalizeFolder(tessaly::com::view(homeFolder), storedName != "anonymous");
            if (!folder)
                throw MemberFailure(E_INVALIDARG);
            const auto document = OwnerDocument(users);
            // The element gets its attributes before it is appended, so it never stands in the
            // tree without a name.
            const auto element = CreateElement(document, "user");
            QVR::SetNodeAttribute(element, "name", storedName);
            QVR::SetNodeAttribute(element, "password", storedPassword);
            QVR::SetNodeAttribute(element, "notifyafterchange", "true");
            CComPtr<IXMLDOMNode> appended;
            throwIfFailed(users->appendChild(element, &appended));
            const auto list = AppendElement(document, element, "directorylist");
            // This entry is the home folder: CVarnoXBFTPAccount finds it by the alias "/". It too
            // is completed, permissions included, before it joins the list.
            const auto directory = CreateElement(document, "directory");
            QVR::SetNodeAttribute(directory, "name", *folder);
            QVR::SetNodeAttribute(directory, "alias", "/");
            WriteDirPermissions(directory, perms);
            CComPtr<IXMLDOMNode> home;
            throwIfFailed(list->appendChild(directory, &home));
            // Comes last, because the account object is selected by its path and receivers may
            // read its home folder.
            Announce(kAccountAdded, CreateAccount(storedName, E_FAIL));
            return S_OK;
        },
        {.returned = E_FAIL, .reported = E_FAIL});
}

// Accepts a name or an account object; other variant types are E_INVALIDARG. Either way the user
// is then looked up by name below this collection's path.
HRESULT CVarnoXBFTPAccounts::Remove(VARIANT user) {
    const QVR::FailedCall self{static_cast<IVarnoXBFTPAccounts*>(this), IID_IVarnoXBFTPAccounts};
    return RunMember<Reporter>(
        self,
        [&]() -> HRESULT {
            const auto users = Element();
            CComBSTR name;
            if (user.vt == VT_BSTR) {
                name = CComBSTR(tessaly::com::view(user.bstrVal));
                if (name.Length() == 0)
                    throw Failed(TLB_QVR_E_REQUIRED_ITEM);
            } else if (user.vt == VT_DISPATCH) {
                CComPtr<IVarnoXBFTPAccount> account;
                // The null test comes first, so QueryInterface is not called on a null pointer.
                if (!user.pdispVal || FAILED(user.pdispVal->QueryInterface(
                                          IID_IVarnoXBFTPAccount, reinterpret_cast<void**>(&account))))
                    throw Failed(TLB_QVR_E_REQUIRED_ITEM);
                // get_User gives the decoded name, so it can be encoded again below just like a
                // name passed as text.
                if (const HRESULT hr = account->get_User(&name); FAILED(hr))
                    throw MemberFailure(hr, std::nullopt, E_FAIL, ReportMode::Follow);
            } else {
                throw MemberFailure(E_INVALIDARG);
            }
            const auto element = SelectNode(node_, AccountPath(StoredName(name.view())));
            if (!element)
                throw Failed(TLB_QVR_E_NOTFOUND_USER, name.utf8());
            // An account that profiles still use is refused here, while RemoveAll passes over it
            // and goes on.
            if (IsAccountInUse(node_, element))
                throw Failed(TLB_QVR_E_USERACC_INUSE, name.utf8());
            RemoveAnnounced(users, element, E_UNEXPECTED);
            return S_OK;
        },
        {.returned = E_FAIL});
}

// Succeeds even if some users stay because they are in use; callers who need to know must ask for
// the count afterwards.
HRESULT CVarnoXBFTPAccounts::RemoveAll() {
    const QVR::FailedCall self{static_cast<IVarnoXBFTPAccounts*>(this), IID_IVarnoXBFTPAccounts};
    return RunMember<Reporter>(self, [&]() -> HRESULT {
        const auto users = Element();
        // The users are selected once, before the first removal. A failure ends the loop, and
        // users removed before it stay removed.
        for (const auto& user : SelectNodes(node_, std::u16string(path_.view()) + u"/user"))
            if (!IsAccountInUse(node_, user))
                RemoveAnnounced(users, user, E_FAIL);
        return S_OK;
    });
}

HRESULT CVarnoXBFTPAccounts::get_Count(LONG* count) {
    const QVR::FailedCall self{static_cast<IVarnoXBFTPAccounts*>(this), IID_IVarnoXBFTPAccounts};
    return RunMember<Reporter>(self,
                               [&]() -> HRESULT {
                                   // Separates a missing users element, which fails, from one
                                   // without users, which counts 0.
                                   Element();
                                   if (!count)
                                       throw MemberFailure(E_POINTER);
                                   *count = static_cast<LONG>(
                                       SelectNodes(node_, std::u16string(path_.view()) + u"/user").size());
                                   return S_OK;
                               },
                               {.returned = E_FAIL, .reported = E_FAIL});
}

HRESULT CVarnoXBFTPAccounts::get_Parent(IDispatch** parent) {
    const QVR::FailedCall self{static_cast<IVarnoXBFTPAccounts*>(this), IID_IVarnoXBFTPAccounts};
    return RunMember<Reporter>(self, [&]() -> HRESULT {
        // An object whose element is gone fails here, before its parent is asked for.
        Element();
        if (!parent)
            throw MemberFailure(E_POINTER);
        const HRESULT hr = GetParentObject(IID_IDispatch, reinterpret_cast<void**>(parent));
        throwIfFailed(hr);
        return S_OK;
    });
}

HRESULT CVarnoXBFTPAccounts::GetObjectRef(BSTR* objectRef) {
    // Answered directly, outside RunMember, so a null pointer gives a bare E_INVALIDARG.
    if (!objectRef)
        return E_INVALIDARG;
    *objectRef = nullptr;
    const QVR::FailedCall self{static_cast<IVarnoXBFTPAccounts*>(this), IID_IVarnoXBFTPAccounts};
    return RunMember<Reporter>(self, [&]() -> HRESULT {
        // The id is that of the element above users. For the serviceID ftp the text is like
        // /casperon/services/service[@serviceID='ftp']/%id%, where %id% is left in as it stands.
        const std::string reference = "/casperon/services/service[@serviceID=" +
                                      tessaly::xml::quoteXPathLiteral(ServiceIdOf(Element())) + "]/%id%";
        *objectRef = CComBSTR(reference).Detach();
        if (!*objectRef)
            throw std::bad_alloc();
        return S_OK;
    });
}

} // namespace casperon
