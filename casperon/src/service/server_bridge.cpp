// The bridge between the service element and the FTP server object: finding or starting the server, and
// properties, users and filter lists in both directions.
#include <chrono>

#include "com/comerror.h"
#include "com/remoting/activeobjects.h"
#include "com/runtime.h"
#include "com/safearray.h"
#include "document/document_nodes.h"
#include "framework/attributes.h"
#include "framework/stored_text.h"
#include "objects/node_selection.h"
#include "service/account_notifications.h"
#include "service/dir_permissions.h"
#include "service/ftp_records.h"
#include "service/stored_password.h"
#include "service/varno_xb_service.h"
#include "xml/xpath_literal.h"

namespace casperon {

using tessaly::com::ComError;
using tessaly::com::throwIfFailed;

namespace {

// All four contexts are allowed, so COM may use whichever form of the server is registered, in
// this process or outside it.
constexpr DWORD kServerContext =
    CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER;
// A server whose start could not be confirmed is looked for this long, this often.
constexpr std::chrono::milliseconds kStartingServerBound{60000};
// In milliseconds: a bound of 60000 with pauses of 250 allows at most about 240 looks.
constexpr DWORD kStartingServerPause = 250;

std::string TextOf(IXMLDOMNode* node) {
    CComBSTR text;
    throwIfFailed(node->get_text(&text));
    return text.utf8();
}

// The caller owns the result. A failed allocation throws, because a null BSTR reads as empty text
// and the server would receive a blank name or password.
BSTR AllocText(std::string_view text) {
    BSTR allocated = CComBSTR(text).Detach();
    if (!allocated)
        throw std::bad_alloc();
    return allocated;
}

// Copies by the BSTR's stored length rather than up to the first null character, so embedded nulls
// survive. The caller owns the copy.
BSTR CopyText(BSTR text) {
    return CComBSTR(static_cast<int>(SysStringLen(text)), text).Detach();
}

// The element of a SAFEARRAY of BSTR (or of LONG) at index.
template <class T>
T ArrayElement(SAFEARRAY* array, LONG index) {
    // SafeArrayGetElement copies a BSTR, so the caller owns the returned string and the array
    // keeps its own.
    T value{};
    throwIfFailed(SafeArrayGetElement(array, &index, &value));
    return value;
}

// The type must match exactly: an array of variants or one passed by reference is refused with
// E_INVALIDARG. The returned array still belongs to the variant.
SAFEARRAY* ArrayOf(const VARIANT& value, VARTYPE type) {
    if (value.vt != (VT_ARRAY | type) || !value.parray)
        throw ComError(E_INVALIDARG);
    return value.parray;
}

// The allowed list, then the excluded one; the first failure is reported and answered as failed.
template <class Step>
HRESULT ForBothModes(Step step, HRESULT failed) {
    // A failure in the allowed list ends the loop, so the excluded list is then not touched.
    for (const LONG mode : {qvrFtpSecurityMode_Allow, qvrFtpSecurityMode_Deny})
        if (const HRESULT hr = step(mode); FAILED(hr))
            return CVarnoXBService::Reporter::ReportErrorRet(hr, failed);
    return S_OK;
}

} // namespace

// Fills server_, which the push and pull methods here use without a test, so this must succeed
// before they run. A server found by the first two looks is used as it stands, with nothing pushed
// to it. One that was created, or that turned up during the long wait, is given the element's
// whole configuration.
HRESULT CVarnoXBService::GetServerObject() {
    if (server_)
        return S_OK;
    const HRESULT hr = QVR::CatchHResult([&] {
        const auto findActive = [&] {
            CComPtr<IUnknown> active;
            // Both steps must succeed: an active object that lacks IVarnoQuarrine counts as not
            // found and leaves server_ empty.
            return SUCCEEDED(GetActiveObject(CLSID_VarnoXBQuarrine, nullptr, &active)) &&
                   SUCCEEDED(active->QueryInterface(IID_IVarnoQuarrine, reinterpret_cast<void**>(&server_)));
        };
        for (int attempt = 0; attempt < 2; ++attempt) {
            if (findActive())
                return S_OK;
            // A pause follows each of the two misses, so a server that is just registering itself
            // gets time before a second one is requested.
            tessaly::com::waitServingApartment(1000);
        }
        CComPtr<IVarnoQuarrine> created;
        HRESULT result = CoCreateInstance(CLSID_VarnoXBQuarrine, nullptr, kServerContext, IID_IVarnoQuarrine,
                                          reinterpret_cast<void**>(&created));
        // Only this code leads to the long wait; other creation failures leave the branch
        // untouched and are thrown below.
        if (result == CO_E_SERVER_EXEC_FAILURE) {
            // The server may still be starting: it is looked for while other callers are served.
            const auto deadline = std::chrono::steady_clock::now() + kStartingServerBound;
            while (!server_ && std::chrono::steady_clock::now() < deadline) {
                if (!findActive())
                    tessaly::com::waitServingApartment(kStartingServerPause);
            }
            // If the deadline passes without a server, result keeps CO_E_SERVER_EXEC_FAILURE and
            // is thrown.
            if (server_)
                result = S_OK;
        } else if (SUCCEEDED(result)) {
            server_ = created;
        }
        throwIfFailed(result);
        return PushEverything();
    });
    return FAILED(hr) ? Reporter::ReportErrorRet(hr, hr) : hr;
}

// Sends properties, users, extension lists and address lists in that order and stops at the first
// failure, so what was sent before it stays on the server. Exceptions from the steps pass through
// to the caller's CatchHResult.
HRESULT CVarnoXBService::PushEverything() {
    if (!PushProperties())
        return TLB_QVR_E_FTPFAILEDTOSETPROPS;
    if (!PushUsers())
        return TLB_QVR_E_FTPFAILEDTOSETUSERS;
    if (const HRESULT hr = PushExtensionLists(); FAILED(hr))
        return hr;
    return PushIpLists();
}

// Sends only the READWRITE properties, so hostip or staticIP never go out. False means that there
// were none or that one could not be read, and then nothing was sent; a refusal by the server
// throws instead.
bool CVarnoXBService::PushProperties() {
    const auto properties = SelectNodes(Element(), u"./properties/property[@access=\"READWRITE\"]");
    if (properties.empty())
        return false;
    FtpRecords<tagFTPPROPERTY> records(properties.size());
    for (std::size_t i = 0; i < properties.size(); ++i) {
        const CComBSTR name = QVR::GetAttributeText(properties[i], "name");
        CComBSTR text;
        if (!GetPropertyText(name.view(), text))
            return false;
        records[i].bstrPropName = CopyText(name);
        records[i].vValue.vt = VT_BSTR;
        // Detach passes the string on to the record. Otherwise text would free it at the end of
        // this pass, before SetProps reads it.
        records[i].vValue.bstrVal = text.Detach();
    }
    throwIfFailed(server_->SetProps(static_cast<LONG>(records.size()), records.get()));
    return true;
}

bool CVarnoXBService::PullProperties() {
    LONG count = 0;
    FtpRecords<tagFTPPROPERTY> records;
    throwIfFailed(server_->GetAllProps(&count, records.Receive()));
    // The count is known only after the call, so the records are told how many elements they hold
    // before they are walked. A negative count is taken as zero.
    records.Received(static_cast<std::size_t>(std::max<LONG>(count, 0)));
    bool written = true;
    // Records that the server marked with an error are skipped. A value that cannot be written
    // turns the result to false, but the remaining ones are still tried.
    for (const auto& record : records)
        if (record.lErr == 0 && !SetPropertyText(tessaly::com::view(record.bstrPropName), record.vValue))
            written = false;
    return written;
}

// Sends one property to the server without touching the element. The result is true whenever it
// returns, since a failure throws.
bool CVarnoXBService::SetServerStringProperty(std::u16string_view name, std::u16string_view text) {
    FtpRecords<tagFTPPROPERTY> record(1);
    record[0].bstrPropName = CComBSTR(name).Detach();
    record[0].vValue.vt = VT_BSTR;
    record[0].vValue.bstrVal = CComBSTR(text).Detach();
    throwIfFailed(server_->SetProps(1, record.get()));
    return true;
}

// Sends all users in one call, each with its directories. An element without users is a success
// and leaves the server's users alone.
bool CVarnoXBService::PushUsers() {
    const auto users = SelectNodes(Element(), u"users/*");
    if (users.empty())
        return true;
    FtpRecords<tagFTPUSER> records(users.size());
    for (std::size_t i = 0; i < users.size(); ++i) {
        records[i].bstrUserName = AllocText(QVR::DecodeStoredText(QVR::GetAttributeValue(users[i], "name")));
        records[i].bstrPassword = AllocText(ReadStoredPassword(QVR::GetAttributeValue(users[i], "password")));
        const auto directories = SelectNodes(users[i], u"directorylist/*");
        // A user without directories keeps the record's initial directory fields and is still
        // sent.
        if (directories.empty())
            continue;
        FtpRecords<tagFTPDIR> dirs(directories.size());
        for (std::size_t j = 0; j < directories.size(); ++j) {
            dirs[j].bstrDir = AllocText(QVR::GetAttributeValue(directories[j], "name"));
            dirs[j].bstrAlias = AllocText(QVR::GetAttributeValue(directories[j], "alias"));
            dirs[j].perms = ReadDirPermissions(directories[j]);
        }
        records[i].nSize = static_cast<UINT>(dirs.size());
        // The user record takes over the directory array here. Without Release, dirs would free it
        // at the end of this pass while the record still pointed to it.
        records[i].rgDirs = dirs.Release();
    }
    throwIfFailed(server_->AddUsers(static_cast<UINT>(records.size()), records.get()));
    return true;
}

// Merges the server's users into the element. A user of the same name is replaced as a whole,
// directories included, and users that the server does not know stay. False means that the element
// has no users node.
bool CVarnoXBService::PullUsers() {
    const auto element = Element();
    CComPtr<IXMLDOMNode> users;
    throwIfFailed(element->selectSingleNode(CComBSTR(u"users"), &users));
    if (!users)
        return false;
    UINT count = 0;
    FtpRecords<tagFTPUSER> records;
    throwIfFailed(server_->GetUsers(&count, records.Receive()));
    records.Received(count);
    const auto document = OwnerDocument(element);
    for (const auto& record : records) {
        // The element holds names in encoded form, so the server's plain name is encoded before it
        // is searched for or stored.
        const std::string name =
            QVR::EncodeStoredText(tessaly::com::toUtf8(tessaly::com::view(record.bstrUserName)));
        if (name.empty())
            continue;
        CComPtr<IXMLDOMNode> present;
        throwIfFailed(users->selectSingleNode(
            CComBSTR("user[@name=" + tessaly::xml::quoteXPathLiteral(name) + "]"), &present));
        if (present) {
            CComPtr<IXMLDOMNode> removed;
            throwIfFailed(users->removeChild(present, &removed));
        }
        const auto user = CreateElement(document, "user");
        QVR::SetNodeAttribute(user, "name", name);
        QVR::SetNodeAttribute(user, "password",
                              StorePassword(tessaly::com::toUtf8(tessaly::com::view(record.bstrPassword))));
        QVR::SetNodeAttribute(user, "notifyafterchange", "true");
        const auto list = AppendElement(document, user, "directorylist");
        // The pointer is tested as well as the count, so a record that claims directories without
        // an array adds none.
        for (UINT i = 0; i < record.nSize && record.rgDirs; ++i) {
            const tagFTPDIR& dir = record.rgDirs[i];
            const auto directory = AppendElement(document, list, "directory");
            QVR::SetNodeAttribute(directory, "name", tessaly::com::toUtf8(tessaly::com::view(dir.bstrDir)));
            QVR::SetNodeAttribute(directory, "alias",
                                  tessaly::com::toUtf8(tessaly::com::view(dir.bstrAlias)));
            WriteDirPermissions(directory, dir.perms);
        }
        CComPtr<IXMLDOMNode> appended;
        // The user joins the document only here, once its attributes and directories are complete.
        throwIfFailed(users->appendChild(user, &appended));
    }
    return true;
}

// Makes the server's list equal to the element's by removing what it holds and then adding the
// element's items. An unknown type or mode is returned as it is, without a report; later failures
// are reported and answered with one common code.
HRESULT CVarnoXBService::PushFilterList(LONG type, LONG mode) {
    CComPtr<IXMLDOMNode> list;
    if (const HRESULT hr = QVR::CatchHResult([&] {
            list = FilterList(type, mode);
            return S_OK;
        });
        FAILED(hr))
        return hr;
    const HRESULT hr = QVR::CatchHResult([&] {
        FtpFilterRecord present;
        // The server's present list is read first, for two uses: it says what to remove, and it
        // can be put back if adding fails.
        throwIfFailed(server_->GetFTPFilters(static_cast<QvrFtpFilterType>(type),
                                             static_cast<QvrFtpSecurityMode>(mode), present.get()));
        if (present->nSize > 0)
            throwIfFailed(server_->RemoveFTPFilters(present.get()));
        // A missing list counts as an empty one. In both cases the old items have already been
        // removed, so the server ends with an empty list.
        const auto items = list ? SelectNodes(list, u"*") : std::vector<CComPtr<IXMLDOMNode>>();
        if (items.empty())
            return S_OK;
        FtpRecords<BSTR> texts(items.size());
        for (std::size_t i = 0; i < items.size(); ++i)
            texts[i] = AllocText(TextOf(items[i]));
        // The filter only borrows the strings; texts still owns them and must outlive the call.
        tagFTPFILTER filter{static_cast<QvrFtpSecurityMode>(mode), static_cast<QvrFtpFilterType>(type),
                            static_cast<UINT>(texts.size()), texts.get()};
        const HRESULT added = server_->AddFTPFilters(&filter);
        // The server never stays without its list: what it held goes back.
        if (FAILED(added) && present->nSize > 0)
            server_->AddFTPFilters(present.get());
        return added;
    });
    if (SUCCEEDED(hr))
        return S_OK;
    Reporter::ReportError(hr);
    return TLB_QVR_E_FAILTOUPDATEFILTERSINFTP;
}

// Adds to the element what only the server has and removes nothing. If the element holds TIF and
// PDF and the server answers PDF and PNG, the result is TIF, PDF and PNG.
HRESULT CVarnoXBService::PullFilterList(LONG type, LONG mode) {
    const HRESULT hr = QVR::CatchHResult([&] {
        const auto list = FilterList(type, mode);
        if (!list)
            return E_FAIL;
        FtpFilterRecord pulled;
        throwIfFailed(server_->GetFTPFilters(static_cast<QvrFtpFilterType>(type),
                                             static_cast<QvrFtpSecurityMode>(mode), pulled.get()));
        std::vector<std::string> present;
        for (const auto& item : SelectNodes(list, u"*"))
            present.push_back(TextOf(item));
        const auto document = OwnerDocument(list);
        for (UINT i = 0; i < pulled->nSize && pulled->bstrFilterItem; ++i) {
            const std::string text = tessaly::com::toUtf8(tessaly::com::view(pulled->bstrFilterItem[i]));
            if (std::find(present.begin(), present.end(), text) != present.end())
                continue;
            AppendTextElement(document, list, type == qvrFtpFilterType_ips ? "ip" : "fileext", text);
            // Remembering the new text keeps an item that the server lists twice from being
            // appended twice. The comparison is exact, so "pdf" and "PDF" are two items.
            present.push_back(text);
        }
        return S_OK;
    });
    return FAILED(hr) ? Reporter::ReportErrorRet(hr, hr) : hr;
}

HRESULT CVarnoXBService::PushExtensionLists() {
    return ForBothModes([&](LONG mode) { return PushFilterList(qvrFtpFilterType_exts, mode); },
                        TLB_QVR_E_FAILTOUPDATEFILTERSINFTP);
}

HRESULT CVarnoXBService::PushIpLists() {
    return ForBothModes([&](LONG mode) { return PushFilterList(qvrFtpFilterType_ips, mode); },
                        TLB_QVR_E_FAILTOUPDATEFILTERSINFTP);
}

HRESULT CVarnoXBService::PullExtensionLists() {
    return ForBothModes([&](LONG mode) { return PullFilterList(qvrFtpFilterType_exts, mode); },
                        TLB_QVR_E_FTPFAILEDTOGETFILTERS);
}

HRESULT CVarnoXBService::PullIpLists() {
    // Addresses go through PullIpFilterList, while extensions use PullFilterList directly.
    return ForBothModes([&](LONG mode) { return PullIpFilterList(mode); }, TLB_QVR_E_FTPFAILEDTOGETFILTERS);
}

// A mode other than allow or deny is refused before the server is called and without a report.
HRESULT CVarnoXBService::SetServerSecurityMode(LONG type, LONG mode) {
    if (mode != qvrFtpSecurityMode_Allow && mode != qvrFtpSecurityMode_Deny)
        return E_INVALIDARG;
    const HRESULT hr = server_->SetFilterSecurityMode(static_cast<QvrFtpFilterType>(type),
                                                      static_cast<QvrFtpSecurityMode>(mode));
    return FAILED(hr) ? Reporter::ReportErrorRet(hr, TLB_QVR_E_FAILTOUPDATEFTPFILTERMODE) : S_OK;
}

// Passes a single account's change on to the server: a removal calls RemoveUsers, the other
// account changes call AddUsers. False means that the value or the identifier is no account change
// and nothing was sent; failures after that throw.
bool CVarnoXBService::PushAccountChange(BSTR identifier, const VARIANT& value) {
    const std::u16string_view change = tessaly::com::view(identifier);
    if (value.vt != VT_DISPATCH || !value.pdispVal || !IsAccountChange(change))
        return false;
    const bool removed = change == kAccountRemoved;
    CComPtr<IVarnoXBFTPAccount> account;
    throwIfFailed(value.pdispVal->QueryInterface(IID_IVarnoXBFTPAccount, reinterpret_cast<void**>(&account)));
    CComBSTR user;
    throwIfFailed(account->get_User(&user));
    // The password comes from the element, not from the account object. It is looked up under the
    // encoded name, the form in which the element stores names, and then read back from its stored
    // form.
    const std::string password = ReadStoredPassword(GetUserPassword(QVR::EncodeStoredText(user.utf8())));
    CComVariant paths, perms, aliases;
    throwIfFailed(account->GetUserDirList(&paths, &perms, &aliases));
    SAFEARRAY* const aliasArray = ArrayOf(aliases, VT_BSTR);
    // The alias array's bounds serve for all three arrays, so paths and perms must cover the same
    // indexes. Bounds of 1 and 3 give three directories, with index 1 going into dirs[0]; an upper
    // bound below the lower gives none.
    LONG lower = 0, upper = -1;
    throwIfFailed(SafeArrayGetLBound(aliasArray, 1, &lower));
    throwIfFailed(SafeArrayGetUBound(aliasArray, 1, &upper));
    FtpRecords<tagFTPUSER> record(1);
    if (upper >= lower) {
        FtpRecords<tagFTPDIR> dirs(static_cast<std::size_t>(upper - lower + 1));
        for (LONG i = lower; i <= upper; ++i) {
            tagFTPDIR& dir = dirs[static_cast<std::size_t>(i - lower)];
            dir.bstrAlias = ArrayElement<BSTR>(aliasArray, i);
            dir.bstrDir = ArrayElement<BSTR>(ArrayOf(paths, VT_BSTR), i);
            dir.perms = ArrayElement<LONG>(ArrayOf(perms, VT_I4), i);
        }
        record[0].nSize = static_cast<UINT>(dirs.size());
        record[0].rgDirs = dirs.Release();
    }
    // Detach empties user, so this has to come after the password look-up above, which still needs
    // the name.
    record[0].bstrUserName = user.Detach();
    record[0].bstrPassword = AllocText(password);
    throwIfFailed(removed ? server_->RemoveUsers(1, record.get()) : server_->AddUsers(1, record.get()));
    return true;
}

} // namespace casperon
