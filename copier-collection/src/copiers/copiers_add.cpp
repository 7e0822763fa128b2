// Add and Cancel of a copier collection: the device a text or copier object names, listed again when the
// document knows it, else validated through the validator manager, synchronously or with a cookie and the
// answer as an event.
#include <string>

#include "com/combstr.h"
#include "com/comerror.h"
#include "com/comobject.h"
#include "com/cookie.h"
#include "copiers/add_validation.h"
#include "copiers/copiers.h"
#include "errors/error_object.h"
#include "errors/messages.h"
#include "errors/report.h"
#include "framework/attributes.h"
#include "framework/com_guard.h"
#include "net/host_lookup.h"
#include "validation/discovery_classes.h"
#include "validation/validation_record.h"

namespace quellin {

using tessaly::com::ComError;
using tessaly::com::throwIfFailed;

// Failures thrown inside AddCopier and those it returns both come out of CatchHResult as one
// result, so this is the single place that reports them as error information.
HRESULT CVarnoXBCopiers::Add(VARIANT copier, VARIANT_BOOL async, VARIANT_BOOL forceValidation, LONG* cookie) {
    const HRESULT hr = QVR::CatchHResult(
        [&] { return AddCopier(copier, async != VARIANT_FALSE, forceValidation != VARIANT_FALSE, cookie); });
    if (FAILED(hr))
        QVR::ReportError(hr, CLSID_VarnoXBCopiers, IID_IVarnoXBCopiers);
    return hr;
}

HRESULT CVarnoXBCopiers::AddCopier(const VARIANT& copier, bool async, bool forceValidation, LONG* cookie) {
    // The cookie pointer is required even for a synchronous Add. It is zeroed before any other
    // check, so a caller that gets a failure reads 0 and not its own old value.
    if (!cookie)
        return E_POINTER;
    *cookie = 0;
    if (copier.vt == VT_DISPATCH)
        return AddCopierObject(copier.pdispVal, async, cookie);
    if (copier.vt != VT_BSTR)
        return E_INVALIDARG;
    const NewCopier named = Named(tessaly::com::toUtf8(tessaly::com::view(copier.bstrVal)));
    // The text is resolved before this search, so a host name finds a copier stored under its
    // address. A known copier is listed without contacting the device; forceValidation skips the
    // search.
    if (!forceValidation)
        if (const CComPtr<IXMLDOMNode> known = FindCopierOfAddress(CollectionElement(), named.address)) {
            AddKnown(known, async, cookie);
            return S_OK;
        }
    if (async) {
        *cookie = StartValidation(named);
        return S_OK;
    }
    QVR::OwnedValidationRecord validated;
    throwIfFailed(ValidateAddress(named.address, validated.record));
    AddValidated(named, validated.record);
    return S_OK;
}

NewCopier CVarnoXBCopiers::Named(const std::string& text) {
    if (text.empty())
        throw ComError(TLB_QVR_E_BLANKIP, "no address");
    if (tessaly::net::parseIPv4(text))
        return {text, {}};
    const auto entry = tessaly::net::lookupHost(text);
    if (!entry || entry->addresses.empty())
        throw ComError(TLB_QVR_E_INVALIDDNS, "the name resolves to no address");
    return {tessaly::net::formatIPv4(entry->addresses.front()), text};
}

HRESULT CVarnoXBCopiers::AddCopierObject(IDispatch* object, bool async, LONG* cookie) {
    CComPtr<IVarnoXBCopier> other;
    CComBSTR id;
    if (!object || FAILED(object->QueryInterface(IID_IVarnoXBCopier, reinterpret_cast<void**>(&other))))
        return E_INVALIDARG;
    if (FAILED(other->get_ID(&id)) || id.Length() == 0)
        return TLB_QVR_E_INVALIDOBJ;
    // The search goes by id in this collection's document, so it does not matter which collection
    // the object came from. forceValidation is not passed here: a copier object is listed without
    // validation.
    const CComPtr<IXMLDOMNode> known = FindCopierOfId(CollectionElement(), id.utf8());
    if (!known)
        return TLB_QVR_E_INVALIDOBJ;
    AddKnown(known, async, cookie);
    return S_OK;
}

void CVarnoXBCopiers::AddKnown(IXMLDOMNode* copier, bool async, LONG* cookie) {
    CComPtr<IVarnoCasperon> application;
    throwIfFailed(GetParent(&application));
    ListKnownCopier(CollectionElement(), application, copier);
    // This cookie never enters adds_, because the work is already done; passing it to Cancel gives
    // E_INVALIDARG.
    if (async)
        *cookie = tessaly::com::nextCookie();
    Fire_OnNewCopier(QVR::GetAttributeText(copier, "ip"));
}

LONG CVarnoXBCopiers::StartValidation(const NewCopier& copier) {
    if (!manager_)
        throwIfFailed(CoCreateInstance(CLSID_ValidatorMgr, nullptr, CLSCTX_INPROC_SERVER, IID_IValidatorAsync,
                                       reinterpret_cast<void**>(&manager_)));
    CComObject<CAddValidation>* made = nullptr;
    throwIfFailed(CComObject<CAddValidation>::CreateInstance(&made));
    const CComPtr<IValidatorCallback> callback(made);
    const LONG cookie = tessaly::com::nextCookie();
    made->Attach(this, cookie, copier);
    {
        const std::lock_guard lock(addsLock_);
        // The entry must exist before ValidateAsync is called, since CompleteAdd can run on
        // another thread before that call returns and drops a cookie it does not find. Zero stands
        // for a validation number not yet known. The lock is not held over the call, so a
        // completion is free to take it.
        adds_[cookie] = 0;
    }
    LONG validation = 0;
    const HRESULT hr = manager_->ValidateAsync(copier.address.c_str(), nullptr, callback, &validation);
    const std::lock_guard lock(addsLock_);
    if (FAILED(hr)) {
        adds_.erase(cookie);
        throw ComError(hr, "the validation did not start");
    }
    // The Add may have completed or been cancelled by now. Writing through operator[] would bring
    // its entry back for good, so the number is stored only where the entry still exists.
    if (const auto running = adds_.find(cookie); running != adds_.end())
        running->second = validation;
    return cookie;
}

void CVarnoXBCopiers::CompleteAdd(LONG cookie, const NewCopier& copier, const ValidationRecord* record) {
    {
        const std::lock_guard lock(addsLock_);
        // Erasing the entry settles the race with CancelAdd: whichever finds it first wins, and
        // the other does nothing. The lock ends with this block because AddValidated raises
        // events, and a sink that calls Cancel on this thread would deadlock on the mutex.
        if (adds_.erase(cookie) == 0)
            return;
    }
    HRESULT hr = record ? S_OK : E_OUTOFMEMORY;
    if (record && !QVR::IsValidationRecordValid(record))
        hr = TLB_QVR_E_IPUNREACHABLE;
    if (SUCCEEDED(hr))
        hr = QVR::CatchHResult([&] {
            AddValidated(copier, *record);
            return S_OK;
        });
    if (FAILED(hr))
        FireAddError(copier.address, hr);
}

void CVarnoXBCopiers::FireAddError(const std::string& ip, HRESULT hr) {
    std::string description = QVR::GetHResultMessage(hr, {}).value_or(std::string());
    // Trailing blanks and line ends are cut, so a message "No answer. \n" reaches the sink as "No
    // answer."; a result without a message gives an empty description.
    while (!description.empty() && (description.back() == ' ' || description.back() == '\n'))
        description.pop_back();
    CComPtr<IVarnoXBError> error;
    error.Attach(
        QVR::CreateVarnoXBError(&CLSID_VarnoXBCopiers, description.c_str(), &IID_IVarnoXBCopiers, hr));
    CComVariant value(static_cast<IDispatch*>(error.p));
    Fire_OnAddCopierError(CComBSTR(std::string_view(ip)), value);
}

bool CVarnoXBCopiers::CancelAdd(LONG cookie) {
    LONG validation = 0;
    {
        const std::lock_guard lock(addsLock_);
        const auto running = adds_.find(cookie);
        if (running == adds_.end())
            return false;
        validation = running->second;
        adds_.erase(running);
    }
    // The manager is called outside the lock. With a number still at zero there is nothing to
    // cancel by, and the erased entry alone keeps the answer silent.
    if (manager_ && validation)
        manager_->Cancel(validation);
    return true;
}

HRESULT CVarnoXBCopiers::Cancel(LONG cookie) {
    return CancelAdd(cookie) ? S_OK : E_INVALIDARG;
}

} // namespace quellin
