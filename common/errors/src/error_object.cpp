/*
 * Stores an error's texts and HRESULT in a COM object and builds such objects ready filled. The
 * factory goes through RecordErr, so its texts follow the same copying rules as those a caller
 * records.
 */
#include "errors/error_object.h"

#include "com/comobject.h"
#include "com/guidtext.h"

#include <memory>
#include <utility>

namespace QVR {
namespace {

// An empty or null text clears the field; anything else is copied up to its first NUL.
HRESULT keep(CComBSTR& field, BSTR text) {
    if (!text || !*text) {
        field.Empty();
        return S_OK;
    }
    // The copy is made before the field is touched, so a failed allocation leaves the old text in
    // place.
    BSTR copy = SysAllocString(text);
    if (!copy)
        return E_OUTOFMEMORY;
    field.Attach(copy);
    return S_OK;
}

} // namespace

HRESULT CVarnoXBError::get_ErrorCode(LONG* error) {
    if (!error)
        return E_POINTER;
    *error = errorCode_;
    return S_OK;
}

HRESULT CVarnoXBError::RecordErr(BSTR description, LONG errCode, BSTR iid, BSTR source, BSTR helpFile) {
    // CComBSTR overloads the & operator to reach the inner BSTR, so addressof is needed to point
    // at the object.
    const std::pair<CComBSTR*, BSTR> fields[] = {{std::addressof(description_), description},
                                                 {std::addressof(iid_), iid},
                                                 {std::addressof(source_), source},
                                                 {std::addressof(helpFile_), helpFile}};
    for (const auto& [field, text] : fields)
        if (const HRESULT hr = keep(*field, text); FAILED(hr))
            return hr;
    // Set last, so the old code stays when a text cannot be copied; fields earlier in the table
    // then already hold their new texts.
    errorCode_ = errCode;
    return S_OK;
}

IVarnoXBError* CreateVarnoXBError(const CLSID* clsid, const char* description, const IID* iid, HRESULT hr) {
    if (!clsid || *clsid == GUID_NULL || !description)
        return nullptr;
    CComObject<CVarnoXBError>* object = nullptr;
    if (FAILED(CComObject<CVarnoXBError>::CreateInstance(&object)))
        return nullptr;
    // CreateInstance returns the object without a reference. This one becomes the caller's, and on
    // failure the Release below destroys the object.
    object->AddRef();
    const CComBSTR text{std::string_view(description)};
    const CComBSTR iidText{std::u16string_view(tessaly::com::formatGuid16(iid ? *iid : GUID_NULL))};
    const CComBSTR source{std::u16string_view(tessaly::com::formatGuid16(*clsid))};
    if (FAILED(object->RecordErr(text, hr, iidText, source, nullptr))) {
        object->Release();
        return nullptr;
    }
    return object;
}

} // namespace QVR
