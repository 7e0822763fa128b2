// Validation: the copier's validator run against an address, the device's identity compared with the
// copier's, and the fresh record handed to the driver's description loader.
#include "com/guidtext.h"
#include "driver/copier_core.h"
#include "driver/copier_identity.h"
#include "framework/attributes.h"
#include "validation/validation_record.h"

namespace QVR {
namespace {

// The validator's address buffer holds 259 characters.
constexpr std::size_t kMaxAddress = 259;

} // namespace

// Runs the validator and, only if type and identity both match, marks the copier validated and
// loads its description. On failure the copier's validated state is not touched.
HRESULT CCopierCore::ValidateCopier(BSTR address) {
    const std::string narrow = CComBSTR(tessaly::com::view(address)).utf8();
    // The size is counted in UTF-8 bytes after conversion, so non-ASCII text reaches the limit
    // with fewer characters.
    if (narrow.size() > kMaxAddress)
        return E_INVALIDARG;
    OwnedValidationRecord validated;
    const HRESULT hr = ValidateAtAddress(narrow, validated.record);
    if (FAILED(hr))
        return hr;
    return WithCopier([&](IXMLDOMNode* copier) {
        SetValidated(true, copier);
        LoadCopierDescription(&validated.record);
        return hr;
    });
}

// Fills the record and answers S_OK only if the device found is this copier.
HRESULT CCopierCore::ValidateAtAddress(const std::string& address, ValidationRecord& record) {
    CLSID validatorClass = GUID_NULL;
    HRESULT hr = GetValidatorClsid(&validatorClass);
    if (FAILED(hr))
        return hr;
    CComPtr<IValidator> validator;
    hr = CoCreateInstance(validatorClass, nullptr, CLSCTX_ALL, IID_IValidator,
                          reinterpret_cast<void**>(&validator));
    if (FAILED(hr))
        return hr;
    hr = validator->Validate(address.c_str(), nullptr, &record);
    validator.Release();
    if (FAILED(hr))
        return hr;
    // An unusable record means a device of another type; a usable one with a different identity
    // gives TLB_QVR_E_IPNOTSAMEDEVICE below.
    if (!IsValidationRecordValid(&record))
        return TLB_QVR_E_IPNOTOFTHISTYPE;
    const CComPtr<IXMLDOMNode> copier = CopierElement();
    if (!copier)
        return TLB_QVR_E_INVALIDOBJ;
    return CatchHResult([&] {
        const std::string id = GetAttributeValue(copier, "id");
        const std::string mac = GetAttributeValue(copier, "mac");
        // A copier whose id equals its mac is compared by the reported MAC address. Otherwise an
        // id is built from the record and address and compared instead.
        const std::string reported = mac != id ? MakeCopierId(record, address)
                                               : CComBSTR(tessaly::com::view(record.macAddress)).utf8();
        return reported == id ? S_OK : TLB_QVR_E_IPNOTSAMEDEVICE;
    });
}

HRESULT CCopierCore::GetValidatorClsid(CLSID* clsid) {
    if (!clsid)
        return E_INVALIDARG;
    *clsid = GUID_NULL;
    const CComPtr<IXMLDOMNode> copier = CopierElement();
    if (!copier)
        return E_FAIL;
    const CComBSTR text = GetAttributeText(copier, "guidval");
    // Text that is not a CLSID still returns S_OK with GUID_NULL, so the failure surfaces in
    // CoCreateInstance. Only a missing copier or a null pointer fails here.
    if (CLSIDFromString(text.m_str ? text.m_str : u"", clsid) != S_OK)
        *clsid = GUID_NULL;
    return S_OK;
}

// A failed count also reads as 0, so callers cannot tell it from an empty list.
LONG CCopierCore::CountProfiles() {
    LONG count = 0;
    return SUCCEEDED(CountProfiles(u"profiles/profile", &count)) ? count : 0;
}

std::string CCopierCore::MakeResUrl(std::string_view name) {
    return "res://" + GetModuleInstance() + "/" + std::string(name);
}

} // namespace QVR
