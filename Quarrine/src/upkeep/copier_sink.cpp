/*
 * Receives one copier's connection-point events through a hand-written IDispatch and turns them
 * into progress rows and a final result. Advise must connect the sink first, because the handlers
 * ask the held copier for its name and address. Invoke unpacks the event arguments and calls the
 * matching handler, which writes to the shared g_pSaveDialog or, on completion, to
 * g_pProfileUpdate. Both globals may be null, and the handlers then skip that work. m_bSaved
 * carries the news of a saved profile from one event to the completion that ends the operation.
 */
#include "upkeep/copier_sink.h"

#include <string_view>
#include <utility>

#include "com/combstr.h"
#include "com/comerror.h"
#include "com/comobject.h"
#include "com/comvariant.h"
#include "com/connectionpoint.h"
#include "tray/system_tray.h"
#include "upkeep/fail_record.h"
#include "upkeep/profile_update.h"
#include "upkeep/save_dialog.h"

namespace quarrine {

using tessaly::com::ComError;
using tessaly::com::throwIfFailed;

namespace {

constexpr UINT kNoOperation = 722; // 722 + the opcode: its status text
constexpr UINT kFailed = 730;
// Indexed directly by opcode, so the order must stay in step with the range from
// qvrProfileOpcode_Noop to qvrProfileOpcode_Del.
constexpr const char* kOpcodeTexts[] = {"No Operation is Performed", "Added", "Updated", "Deleted"};

// The dispatch names of the copier events.
constexpr std::pair<std::u16string_view, DISPID> kDispatchNames[] = {
    {u"New Profile", 1},
    {u"Update Profile", 2},
    {u"DeleteProfile", 3},
    {u"GetProfilesFromStorageComplete", 4},
    {u"GetProfilesFromStorageProgress", 5},
    {u"Save Profile", 6},
    {u"Save Storage", 7},
    {u"Get Storage", 8},
    {u"Save Error", 9},
    {u"Save Complete", 10},
};

// The argument at that position of the event's declared order (rgvarg holds them last first), as vt.
CComVariant Argument(const DISPPARAMS* params, UINT position, VARTYPE vt) {
    // Must come before the subtraction below, which is unsigned and would wrap for a position past
    // the end.
    if (!params || position >= params->cArgs)
        throw ComError(DISP_E_BADPARAMCOUNT);
    // With three arguments, position 0 reads rgvarg[2] and position 2 reads rgvarg[0].
    const VARIANT& given = params->rgvarg[params->cArgs - 1 - position];
    CComVariant value;
    // VT_VARIANT asks for the value in its own type; VariantCopyInd also follows a by-reference
    // argument, so the copy does not point into the caller's memory.
    if (vt == VT_VARIANT) {
        throwIfFailed(VariantCopyInd(&value, &given));
        return value;
    }
    // Coerces instead of insisting on the exact type, so a caller that sends a short still yields
    // a VT_I4; a value that cannot be converted throws.
    throwIfFailed(VariantChangeType(&value, &given, 0, vt));
    return value;
}

long Long(const DISPPARAMS* params, UINT position) {
    return Argument(params, position, VT_I4).lVal;
}

} // namespace

CComPtr<CCopierSink> CCopierSink::Create() {
    CComObject<CCopierSink>* made = nullptr;
    throwIfFailed(CComObject<CCopierSink>::CreateInstance(&made));
    return CComPtr<CCopierSink>(made);
}

// Covers a sink dropped while still connected; after an explicit Unadvise this second call does
// nothing.
CCopierSink::~CCopierSink() {
    Unadvise();
}

HRESULT CCopierSink::Advise(IVarnoXBCopier* copier) {
    // A sink has room for one cookie, so the old connection is cut before m_dwCookie is
    // overwritten, even when the new copier is null.
    Unadvise();
    if (!copier)
        return E_POINTER;
    CComPtr<IConnectionPointContainer> container;
    HRESULT hr = copier->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&container));
    CComPtr<IConnectionPoint> point;
    if (SUCCEEDED(hr))
        hr = container->FindConnectionPoint(DIID__IVarnoXBCopierEvents, &point);
    if (SUCCEEDED(hr))
        hr = point->Advise(static_cast<IDispatch*>(this), &m_dwCookie);
    // Held only once the connection stands: after a failed step m_pCopier stays null and Unadvise
    // has nothing to undo.
    if (SUCCEEDED(hr))
        m_pCopier = copier;
    return hr;
}

void CCopierSink::Unadvise() {
    if (m_pCopier && m_dwCookie) {
        CComPtr<IConnectionPointContainer> container;
        CComPtr<IConnectionPoint> point;
        if (SUCCEEDED(m_pCopier->QueryInterface(IID_IConnectionPointContainer,
                                                reinterpret_cast<void**>(&container))) &&
            SUCCEEDED(container->FindConnectionPoint(DIID__IVarnoXBCopierEvents, &point)))
            point->Unadvise(m_dwCookie);
    }
    // Cleared even when the connection point could not be found again, so the sink can be advised
    // anew and a repeated call is harmless.
    m_dwCookie = 0;
    m_pCopier.Release();
}

// Both strings are written on failure too, so callers must check the result before using them.
HRESULT CCopierSink::ScannerOf(std::string& name, std::string& address) {
    if (!m_pCopier)
        return E_POINTER;
    CComBSTR alias, ip;
    HRESULT hr = m_pCopier->get_Alias(&alias);
    if (SUCCEEDED(hr) && alias.Length() == 0) {
        // A zero-length alias can still own an allocated string; it is let go before the variable
        // serves as an out parameter again.
        alias.Empty();
        hr = m_pCopier->get_Name(&alias);
    }
    if (SUCCEEDED(hr))
        hr = m_pCopier->get_ip(&ip);
    name = alias.utf8();
    address = ip.utf8();
    return hr;
}

HRESULT CCopierSink::OnSaveProfile(BSTR profileName, QvrProfileOpcode opcode, long) {
    // Set before the dialog is looked at, because the completion needs it also when no dialog is
    // open.
    m_bSaved = true;
    // An opcode outside the known range falls back to entry 0, which keeps the table access in
    // bounds. Index 2 pairs text 724 with "Updated".
    const int index = opcode >= qvrProfileOpcode_Noop && opcode <= qvrProfileOpcode_Del ? opcode : 0;
    const std::string status =
        CSystemTray::Text(kNoOperation + static_cast<UINT>(index), kOpcodeTexts[index]);
    if (!g_pSaveDialog)
        return S_OK;
    std::string name, address;
    if (const HRESULT hr = ScannerOf(name, address); FAILED(hr))
        return hr;
    g_pSaveDialog->AddProfileResult(name, address, tessaly::com::toUtf8(tessaly::com::view(profileName)),
                                    status, true, CComVariant());
    return S_OK;
}

HRESULT CCopierSink::OnSaveProfilesToStorageProgress(BSTR profileName, long, long, long) {
    if (g_pSaveDialog)
        g_pSaveDialog->StepProgress(tessaly::com::toUtf8(tessaly::com::view(profileName)));
    return S_OK;
}

// Does not touch m_bSaved: an operation with errors alone is recorded as failed, one that also
// saved a profile as a success.
HRESULT CCopierSink::OnSaveProfilesToStorageError(BSTR profileName, const VARIANT& error) {
    CComPtr<IVarnoXBError> object;
    if (error.vt == VT_DISPATCH && error.pdispVal)
        error.pdispVal->QueryInterface(IID_IVarnoXBError, reinterpret_cast<void**>(&object));
    else if (error.vt == VT_UNKNOWN && error.punkVal)
        error.punkVal->QueryInterface(IID_IVarnoXBError, reinterpret_cast<void**>(&object));
    // The query results above are not looked at; a null object stands for a wrong type, a null
    // pointer and a missing interface alike.
    if (!object)
        return E_INVALIDARG;
    LONG code = 0;
    CComBSTR description;
    HRESULT hr = object->get_ErrorCode(&code);
    if (SUCCEEDED(hr))
        hr = object->get_Description(&description);
    if (FAILED(hr))
        return hr;
    // Code 5 with the description "Busy" gives "Failed 5-Busy" when the text reads "Failed".
    const std::string status =
        CSystemTray::Text(kFailed, "Failed") + " " + std::to_string(code) + "-" + description.utf8();
    if (!g_pSaveDialog)
        return S_OK;
    std::string name, address;
    if (hr = ScannerOf(name, address); FAILED(hr))
        return hr;
    g_pSaveDialog->AddProfileResult(name, address, tessaly::com::toUtf8(tessaly::com::view(profileName)),
                                    status, false, error);
    return S_OK;
}

HRESULT CCopierSink::OnSaveProfilesToStorageComplete(long cookie) {
    // Recorded before anything else, since StartAsync asks HasCompleted whether the completion
    // overtook the entry in pending_.
    completed_ = cookie;
    if (!g_pProfileUpdate)
        return S_OK;
    if (m_pCopier && MeasuresEnabled()) {
        try {
            if (m_bSaved)
                ClearFailRecord(m_pCopier);
            else
                NoteFailTime(m_pCopier);
        } catch (const ComError& failure) {
            return failure.hr();
        }
    }
    // The next completion must be judged by its own saves only.
    m_bSaved = false;
    return g_pProfileUpdate->OperationComplete(cookie);
}

HRESULT CCopierSink::Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*, UINT*) {
    try {
        switch (id) {
        // The converted BSTR belongs to a temporary that lives until the handler returns; a
        // handler must copy what it wants to keep.
        case 6:
            return OnSaveProfile(Argument(params, 0, VT_BSTR).bstrVal,
                                 static_cast<QvrProfileOpcode>(Long(params, 1)),
                                 params->cArgs > 2 ? Long(params, 2) : 0);
        case 7:
            return OnSaveProfilesToStorageProgress(Argument(params, 0, VT_BSTR).bstrVal, Long(params, 1),
                                                   Long(params, 2), params->cArgs > 3 ? Long(params, 3) : 0);
        case 9:
            return OnSaveProfilesToStorageError(Argument(params, 0, VT_BSTR).bstrVal,
                                                Argument(params, 1, VT_VARIANT));
        case 10:
            return OnSaveProfilesToStorageComplete(params && params->cArgs > 0 ? Long(params, 0) : 0);
        // Known events that need no work are acknowledged, unlike an unknown id.
        case 1:
        case 2:
        case 3:
        case 4:
        case 5:
        case 8:
            return S_OK;
        default:
            return DISP_E_MEMBERNOTFOUND;
        }
    } catch (const ComError& failure) {
        // An exception must not cross the COM boundary, so a bad argument goes back to the event
        // source as its HRESULT.
        return failure.hr();
    }
}

HRESULT CCopierSink::GetTypeInfoCount(UINT* count) {
    if (!count)
        return E_POINTER;
    *count = 0;
    return S_OK;
}

HRESULT CCopierSink::GetTypeInfo(UINT, LCID, ITypeInfo**) {
    return E_NOTIMPL;
}

HRESULT CCopierSink::GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) {
    if (!names || !ids || count == 0)
        return E_POINTER;
    HRESULT hr = S_OK;
    // An unknown name does not stop the loop: "Save Error" followed by "x" gives 9 and
    // DISPID_UNKNOWN, with DISP_E_UNKNOWNNAME as the result. The comparison is case-sensitive.
    for (UINT i = 0; i < count; ++i) {
        ids[i] = DISPID_UNKNOWN;
        for (const auto& [name, id] : kDispatchNames)
            if (names[i] && name == std::u16string_view(names[i]))
                ids[i] = id;
        if (ids[i] == DISPID_UNKNOWN)
            hr = DISP_E_UNKNOWNNAME;
    }
    return hr;
}

} // namespace quarrine
