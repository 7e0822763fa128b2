// The address and extension filters of the FTP server object.
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "XBSDKLib_proxy.h"
#include "application/quarrine_app.h"
#include "com/combstr.h"
#include "server/varno_xb_quarrine.h"

namespace quarrine {

namespace {

using tessaly::com::remoting::allocArray;
using tessaly::com::remoting::freeArray;
using tessaly::ftp::CSecurityManager;

bool IsKnownType(LONG type) {
    return type == qvrFtpFilterType_exts || type == qvrFtpFilterType_ips;
}

// The operation on one list item, by type and mode; null when that list takes none.
using ItemOperation = void (*)(CSecurityManager&, const std::string&);

// Type and mode must both match one of the four pairs. Any other value gives null, which
// ForEachItem takes as nothing to do, so AddFTPFilters still answers S_OK for it.
ItemOperation AddOperation(LONG type, LONG mode) {
    if (type == qvrFtpFilterType_exts && mode == qvrFtpSecurityMode_Allow)
        return [](CSecurityManager& s, const std::string& item) {
            s.AddAllowedExtension(item);
        };
    if (type == qvrFtpFilterType_exts && mode == qvrFtpSecurityMode_Deny)
        return [](CSecurityManager& s, const std::string& item) {
            s.AddExcludedExtension(item);
        };
    if (type == qvrFtpFilterType_ips && mode == qvrFtpSecurityMode_Allow)
        return [](CSecurityManager& s, const std::string& item) {
            s.AddAllowedIPAddress(item);
        };
    if (type == qvrFtpFilterType_ips && mode == qvrFtpSecurityMode_Deny)
        return [](CSecurityManager& s, const std::string& item) {
            s.AddExcludedIPAddress(item);
        };
    return nullptr;
}

// Every mode but allow removes from the excluded list of its type: the service replaces that list too.
ItemOperation RemoveOperation(LONG type, LONG mode) {
    // For extensions, a mode that is neither allow nor deny counts as deny. The address branches
    // test for deny explicitly, so there the same mode gives null and nothing is removed.
    const bool allowed = mode == qvrFtpSecurityMode_Allow;
    if (type == qvrFtpFilterType_exts)
        return allowed ? [](CSecurityManager& s, const std::string& item) { s.RemoveAllowedExtension(item); }
                       : [](CSecurityManager& s, const std::string& item) { s.RemoveExcludedExtension(item); };
    if (type == qvrFtpFilterType_ips && allowed)
        return [](CSecurityManager& s, const std::string& item) {
            s.RemoveAllowedIPAddress(item);
        };
    if (type == qvrFtpFilterType_ips && mode == qvrFtpSecurityMode_Deny)
        return [](CSecurityManager& s, const std::string& item) {
            s.RemoveExcludedIPAddress(item);
        };
    return nullptr;
}

// A null operation or a null array ends the work without an error. The loop goes by nSize alone,
// so the array must hold at least that many strings; each is converted to UTF-8 before the
// operation gets it.
void ForEachItem(const tagFTPFILTER& filter, ItemOperation operation, CSecurityManager& security) {
    if (!operation || !filter.bstrFilterItem)
        return;
    for (UINT i = 0; i < filter.nSize; ++i)
        operation(security, tessaly::com::toUtf8(tessaly::com::view(filter.bstrFilterItem[i])));
}

tessaly::ftp::QvrFtpFilterType EngineType(LONG type) {
    // Every type other than addresses becomes extensions here, so a caller has to refuse unknown
    // types first, as GetFTPFilters does with IsKnownType.
    return type == qvrFtpFilterType_ips ? tessaly::ftp::qvrFtpFilterType_ips
                                        : tessaly::ftp::qvrFtpFilterType_exts;
}

} // namespace

HRESULT CVarnoXBQuarrine::AddFTPFilters(tagFTPFILTER* filter) {
    // Placed before the argument check, so that a refused call is followed by the idle work as
    // well.
    AfterCall();
    if (!filter)
        return E_INVALIDARG;
    try {
        // Items are applied one by one: when memory runs out at the third, the first two stay in
        // the list although the answer is E_OUTOFMEMORY.
        ForEachItem(*filter, AddOperation(filter->Type, filter->mode), app_->Server().Security());
        return S_OK;
    } catch (const std::bad_alloc&) {
        app_->Logger().Log("CVarnoXBQuarrine::AddFTPFilters() - Inside catch");
        return E_OUTOFMEMORY;
    }
}

HRESULT CVarnoXBQuarrine::RemoveFTPFilters(tagFTPFILTER* filter) {
    AfterCall();
    // Zero items are refused only for a known type. An unknown type with nSize 0 passes, gets a
    // null operation and answers S_OK.
    if (!filter || (IsKnownType(filter->Type) && filter->nSize == 0))
        return E_INVALIDARG;
    try {
        ForEachItem(*filter, RemoveOperation(filter->Type, filter->mode), app_->Server().Security());
        return S_OK;
    } catch (const std::bad_alloc&) {
        app_->Logger().Log("CVarnoXBQuarrine::RemoveFTPFilters() - Inside catch");
        return E_OUTOFMEMORY;
    }
}

HRESULT CVarnoXBQuarrine::GetFTPFilters(QvrFtpFilterType type, QvrFtpSecurityMode mode,
                                        tagFTPFILTER* filter) {
    tessaly::ftp::CFTPLogger& log = app_->Logger();
    if (!filter) {
        log.Log("CVarnoXBQuarrine::GetFTPFilters() - Invalid pFilters");
        return E_POINTER;
    }
    if (!IsKnownType(type)) {
        log.Log("CVarnoXBQuarrine::GetFTPFilters() - Invalid qvrFtpFilterType");
        return E_INVALIDARG;
    }
    if (mode != qvrFtpSecurityMode_Allow && mode != qvrFtpSecurityMode_Deny) {
        log.Log("CVarnoXBQuarrine::GetFTPFilters() - Invalid qvrFtpSecurityMode");
        return E_INVALIDARG;
    }
    try {
        // A local object holds both lists, so the reference below stays valid and the size cannot
        // change between the allocation and the fill.
        const tessaly::ftp::FilterLists lists = app_->Server().Security().Get(EngineType(type));
        const std::vector<std::string>& list =
            mode == qvrFtpSecurityMode_Allow ? lists.allowed : lists.excluded;
        // An empty extension list leaves the record as it came.
        if (type == qvrFtpFilterType_exts && list.empty())
            return S_OK;
        // Stays null for an empty address list, the one empty list that gets this far.
        BSTR* items = nullptr;
        if (!list.empty() && FAILED(allocArray(list.size(), items)))
            throw std::bad_alloc();
        // The count is captured because freeArray needs it beside the pointer.
        const auto release = [n = list.size()](BSTR* p) {
            freeArray(p, n);
        };
        // Owns the array until the record takes it: if making a string throws, the array goes back
        // through freeArray. With a null pointer the deleter is not run.
        std::unique_ptr<BSTR, decltype(release)> held(items, release);
        // Detach passes the string to the array; without it the temporary would free the string at
        // the end of the statement.
        for (std::size_t i = 0; i < list.size(); ++i)
            items[i] = CComBSTR(std::string_view(list[i])).Detach();
        // The record is written only after every string exists, so a failure leaves it as the
        // caller passed it.
        filter->mode = mode;
        filter->Type = type;
        filter->nSize = static_cast<UINT>(list.size());
        // For an empty address list nSize becomes 0 and bstrFilterItem keeps the caller's value,
        // so the reader has to go by nSize.
        if (items)
            filter->bstrFilterItem = held.release();
        return S_OK;
    } catch (const std::bad_alloc&) {
        log.Log("CVarnoXBQuarrine::GetFTPFilters() - Inside catch");
        return E_OUTOFMEMORY;
    }
}

HRESULT CVarnoXBQuarrine::SetFilterSecurityMode(QvrFtpFilterType type, QvrFtpSecurityMode mode) {
    AfterCall();
    // Addresses and extensions each have a mode of their own; setting one changes neither the
    // other nor the lists.
    CSecurityManager& security = app_->Server().Security();
    if (type == qvrFtpFilterType_ips)
        security.ipMode = mode;
    else if (type == qvrFtpFilterType_exts)
        security.extMode = mode;
    else
        return E_INVALIDARG;
    return S_OK;
}

HRESULT CVarnoXBQuarrine::GetFilterSecurityMode(QvrFtpFilterType type, QvrFtpSecurityMode* mode) {
    if (!mode)
        return E_POINTER;
    // Needed before the choice below, which would answer any unknown type with the extension mode.
    if (!IsKnownType(type))
        return E_INVALIDARG;
    const CSecurityManager& security = app_->Server().Security();
    *mode = static_cast<QvrFtpSecurityMode>(type == qvrFtpFilterType_ips ? security.ipMode.load()
                                                                         : security.extMode.load());
    return S_OK;
}

} // namespace quarrine
