/*
 * Holds settings as text and converts between that text and typed VARIANTs. When reading, the type
 * already set in the caller's VARIANT picks the conversion; when writing, the value's own type
 * does. The text does not record the type, so a round trip relies on the reader asking for the
 * type that was written.
 */
#include "handler/settings_bag.h"

#include <cstdint>

#include "com/bstr.h"
#include "document/flow_element.h"

namespace kortaval {

const std::u16string* FlowSettingsBag::Find(const std::string& key) const {
    const auto found = items_.find(key);
    return found == items_.end() ? nullptr : &found->second;
}

bool FlowSettingsBag::Insert(const std::string& key, std::u16string value) {
    // An existing value stays untouched when the key is already there.
    return items_.emplace(key, std::move(value)).second;
}

void FlowSettingsBag::Put(const std::string& key, std::u16string value) {
    items_[key] = std::move(value);
}

HRESULT FlowSettingsBag::TextToValue(const std::u16string& text, VARIANT& value) {
    const LONG number = LeadingDecimal(text);
    // The one-byte types take the first character's low byte, not a number: "65" read as VT_UI1
    // gives 54, the code of "6". ValueToText writes them as a single character to match.
    const BYTE low = text.empty() ? 0 : static_cast<BYTE>(text.front() & 0xFF);
    switch (value.vt) {
    case VT_I2:
        value.iVal = static_cast<SHORT>(number);
        return S_OK;
    case VT_I4:
        value.lVal = number;
        return S_OK;
    case VT_UINT:
        value.uintVal = static_cast<UINT>(number);
        return S_OK;
    case VT_INT:
        value.intVal = static_cast<INT>(number);
        return S_OK;
    case VT_UI2:
        value.uiVal = static_cast<USHORT>(number);
        return S_OK;
    case VT_UI4:
        value.ulVal = static_cast<ULONG>(number);
        return S_OK;
    case VT_I1:
        value.cVal = static_cast<CHAR>(low);
        return S_OK;
    case VT_UI1:
        value.bVal = low;
        return S_OK;
    case VT_BOOL:
        if (text == u"true")
            value.boolVal = VARIANT_TRUE;
        else if (text.empty() || text == u"false")
            value.boolVal = VARIANT_FALSE;
        else
            return E_FAIL;
        return S_OK;
    case VT_BSTR: {
        // The copy is made before the old string is freed, so running out of memory leaves the
        // caller's value intact. The incoming bstrVal must be null or a valid BSTR, because it is
        // freed.
        BSTR copy = tessaly::com::allocBstr(text);
        if (!copy)
            return E_OUTOFMEMORY;
        SysFreeString(value.bstrVal);
        value.bstrVal = copy;
        return S_OK;
    }
    default:
        return E_FAIL;
    }
}

HRESULT FlowSettingsBag::ValueToText(const VARIANT& value, std::u16string& text) {
    switch (value.vt) {
    case VT_EMPTY:
        text.clear();
        return S_OK;
    case VT_I2:
        text = Decimal(value.iVal);
        return S_OK;
    case VT_I4:
        text = Decimal(value.lVal);
        return S_OK;
    case VT_INT:
        text = Decimal(value.intVal);
        return S_OK;
    case VT_UINT:
        // Unsigned 32-bit values pass through the signed type, so 4294967295 is written as -1.
        text = Decimal(static_cast<std::int32_t>(value.uintVal));
        return S_OK;
    case VT_UI4:
        text = Decimal(static_cast<std::int32_t>(value.ulVal));
        return S_OK;
    case VT_UI2:
        text = Decimal(value.uiVal);
        return S_OK;
    case VT_I1:
        // Where CHAR is signed, -1 is widened to the character 0xFFFF; reading keeps the low byte
        // 0xFF and so gets -1 back.
        text.assign(1, static_cast<char16_t>(static_cast<SHORT>(value.cVal)));
        return S_OK;
    case VT_UI1:
        text.assign(1, static_cast<char16_t>(value.bVal));
        return S_OK;
    case VT_BOOL:
        text = value.boolVal == VARIANT_TRUE ? u"true" : u"false";
        return S_OK;
    case VT_BSTR:
        text.assign(tessaly::com::view(value.bstrVal));
        return S_OK;
    default:
        return E_FAIL;
    }
}

} // namespace kortaval
