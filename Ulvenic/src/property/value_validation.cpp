/*
 * Decides whether a proposed value fits a property type. Most types are tested by a trial
 * conversion into a scratch VARIANT, so the value itself keeps its own type. Strings must also
 * keep the length bounds on the element, and objects must carry a marker interface. Only the
 * object check can change the value, and a type without a case is refused.
 */
#include <cstdint>
#include <string>

#include "framework/attributes.h"
#include "property/property.h"

namespace ulvenic {
namespace {

// The value of the leading decimal digits of a length bound, held to 32 bits; 0 without digits.
std::uint32_t LengthBound(std::string_view text) {
    std::uint64_t bound = 0;
    // Holding the bound to 32 bits at each digit keeps the 64-bit product from overflowing,
    // however long the text is. "12ab" gives 12, and "99999999999" gives 4294967295.
    for (std::size_t i = 0; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
        bound = std::min<std::uint64_t>(bound * 10 + static_cast<unsigned>(text[i] - '0'), UINT32_MAX);
    return static_cast<std::uint32_t>(bound);
}

bool Converts(const VARIANT& value, VARTYPE vt) {
    CComVariant converted;
    return SUCCEEDED(VariantChangeType(&converted, &value, 0, vt));
}

// An OBJECT value that stands for no object: nothing but zero bytes in its data.
bool AllZero(const VARIANT& value) {
    // A DECIMAL also uses bytes of the VARIANT outside the data union, so its fields are tested
    // one by one. A zero with scale 2 is therefore not all zero.
    if (value.vt == VT_DECIMAL)
        return value.decVal.Hi32 == 0 && value.decVal.Lo64 == 0 && value.decVal.scale == 0 &&
               value.decVal.sign == 0;
    return value.llVal == 0;
}

HRESULT ValidateString(const VARIANT& value, IXMLDOMNode* element) {
    CComVariant text;
    if (FAILED(VariantChangeType(&text, &value, 0, VT_BSTR)))
        return TLB_QVR_E_INVALIDPROPTYPE;
    const std::uint32_t length = SysStringLen(text.bstrVal);
    const std::string maximum = QVR::GetAttributeValue(element, "maxlength");
    // Without a maxlength the limit is 9999, so 9999 units pass and 10000 do not. With maxlength
    // "50", 50 pass and 51 are too long. Lengths are in UTF-16 units of the converted text.
    if (length > (maximum.empty() ? 9999u : LengthBound(maximum)))
        return TLB_QVR_E_PROPERTY_STR_TOO_LONG;
    const std::string minimum = QVR::GetAttributeValue(element, "minlength");
    // A missing minlength sets no lower bound, so empty text passes.
    if (!minimum.empty() && length < LengthBound(minimum))
        return TLB_QVR_E_PROPERTY_STR_TOO_SHORT;
    return S_OK;
}

HRESULT ValidateObject(VARIANT& value) {
    if (AllZero(value)) {
        // Clearing comes first, while vt still tells what the value owns; the null object is
        // written over it afterwards.
        VariantClear(&value);
        value.vt = VT_DISPATCH;
        value.pdispVal = nullptr;
        return S_OK;
    }
    CComVariant object;
    if (FAILED(VariantChangeType(&object, &value, 0, VT_DISPATCH)))
        return TLB_QVR_E_INVALIDPROPTYPE;
    // An object must answer to the marker interface to be accepted, while a null object pointer
    // passes without being asked.
    CComPtr<_IVarnoXBPropertyObjectMarker> marker;
    if (object.pdispVal && FAILED(object.pdispVal->QueryInterface(&marker)))
        return TLB_QVR_E_INVALIDPROPTYPE;
    return S_OK;
}

} // namespace

HRESULT CVarnoXBProperty::ValidateValue(VARIANT& value, QvrPropType type, IXMLDOMNode* element) {
    switch (type) {
    case qvrPropType_String:
        return ValidateString(value, element);
    case qvrPropType_Decimal:
        return Converts(value, VT_DECIMAL) ? S_OK : TLB_QVR_E_INVALIDPROPTYPE;
    case qvrPropType_Integer:
        return Converts(value, VT_I4) ? S_OK : TLB_QVR_E_INVALIDPROPTYPE;
    case qvrPropType_Boolean:
        return Converts(value, VT_BOOL) ? S_OK : TLB_QVR_E_INVALIDPROPTYPE;
    case qvrPropType_Date:
        return Converts(value, VT_DATE) ? S_OK : TLB_QVR_E_INVALIDPROPTYPE;
    case qvrPropType_Char:
    case qvrPropType_IP:
        return Converts(value, VT_BSTR) ? S_OK : TLB_QVR_E_INVALIDPROPTYPE;
    case qvrPropType_HexBinary: {
        // No conversion is tried: the value must already be an array of signed or unsigned bytes.
        // An array by reference, which put_Value leaves unresolved, is refused.
        const VARTYPE elementType = value.vt & VT_TYPEMASK;
        const bool bytes = (value.vt & VT_ARRAY) && !(value.vt & VT_BYREF) &&
                           (elementType == VT_I1 || elementType == VT_UI1);
        return bytes ? S_OK : TLB_QVR_E_INVALIDPROPTYPE;
    }
    case qvrPropType_Object:
        return ValidateObject(value);
    default:
        return TLB_QVR_E_INVALIDPROPTYPE;
    }
}

} // namespace ulvenic
