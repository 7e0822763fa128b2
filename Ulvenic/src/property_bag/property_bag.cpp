/*
 * Keeps named values, each with a filter type, and gives them out singly or all together as three
 * parallel arrays. Entries hold their own copies of the values, so later changes to a caller's
 * variable do not reach them. Writing a null or an empty text removes the name, so neither is ever
 * stored. Names are ordered by code point, which differs from plain UTF-16 order where surrogates
 * are involved.
 */
#include "property_bag/property_bag.h"

#include <algorithm>

#include "com/comsafearray.h"
#include "framework/com_guard.h"

namespace ulvenic {
namespace {

// A code unit placed so that units compare in the order of the code points they encode: surrogates after
// the rest of the basic plane.
char16_t CodePointRank(char16_t unit) {
    // E000 to FFFF move down to D800 to F7FF, and the surrogates D800 to DFFF move up to F800 to
    // FFFF. So U+FFFD ranks as F7FD, below U+1F600, whose first unit D83D ranks as F83D; the raw
    // units would sort the other way round. No two units share a rank, so different names stay
    // different.
    if (unit >= 0xE000)
        return static_cast<char16_t>(unit - 0x800);
    if (unit >= 0xD800)
        return static_cast<char16_t>(unit + 0x2000);
    return unit;
}

std::u16string NameOf(BSTR name) {
    return std::u16string(tessaly::com::view(name));
}

} // namespace

bool CodePointLess::operator()(const std::u16string& a, const std::u16string& b) const {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char16_t x, char16_t y) {
        return CodePointRank(x) < CodePointRank(y);
    });
}

HRESULT CVarnoXBPropertyBag::ReadProperty(BSTR name, QvrPropFilterType* filterType, VARIANT* value) {
    // A null BSTR has length 0, so a null name is reported as an empty one.
    if (SysStringLen(name) == 0)
        return ReportError(TLB_QVR_E_EMPTY_NAME);
    if (!value || !filterType)
        return E_POINTER;
    const auto found = entries_.find(NameOf(name));
    if (found == entries_.end())
        return ReportError(TLB_QVR_E_NAME_NOT_FOUND);
    // The caller gets a copy of its own to clear. The filter type is written after the copy has
    // succeeded, and an unknown name leaves both outputs untouched.
    VariantInit(value);
    const HRESULT hr = VariantCopy(value, &found->second.value);
    if (FAILED(hr))
        return hr;
    *filterType = static_cast<QvrPropFilterType>(found->second.filterType);
    return S_OK;
}

HRESULT CVarnoXBPropertyBag::WriteProperty(BSTR name, VARIANT value, QvrPropFilterType filterType) {
    if (SysStringLen(name) == 0)
        return ReportError(TLB_QVR_E_EMPTY_NAME);
    PropertyBagEntry entry;
    // A value passed by reference is resolved here, so the bag does not hold a pointer into the
    // caller's variable.
    if (FAILED(VariantCopyInd(&entry.value, &value)))
        return ReportError(TLB_QVR_E_MAP_INSERT_FAILURE);
    entry.filterType = filterType;
    const VARIANT& stored = entry.value;
    // An empty VARIANT is an error, unlike VT_NULL or an empty text, which remove the entry below.
    if (stored.vt == VT_EMPTY)
        return ReportError(TLB_QVR_E_EMPTY_VALUE);
    if (stored.vt == VT_NULL || (stored.vt == VT_BSTR && SysStringLen(stored.bstrVal) == 0)) {
        // Removing a name that is not in the bag also succeeds.
        entries_.erase(NameOf(name));
        return S_OK;
    }
    const HRESULT hr = QVR::CatchHResult([&] {
        // An existing name gets the new value and filter type. The move empties entry, so stored
        // must not be read after this line.
        entries_.insert_or_assign(NameOf(name), std::move(entry));
        return S_OK;
    });
    return FAILED(hr) ? ReportError(TLB_QVR_E_MAP_INSERT_FAILURE) : S_OK;
}

HRESULT CVarnoXBPropertyBag::Contents(VARIANT* names, VARIANT* values, VARIANT* filterTypes, LONG* size) {
    if (!names || !values || !filterTypes || !size)
        return E_POINTER;
    // The outputs start as empty VARIANTs, so they stay valid to clear when a later step fails.
    VariantInit(names);
    VariantInit(values);
    VariantInit(filterTypes);
    *size = static_cast<LONG>(entries_.size());
    CComSafeArray<BSTR> nameArray;
    CComSafeArray<VARIANT> valueArray;
    CComSafeArray<LONG> typeArray;
    const auto count = static_cast<ULONG>(entries_.size());
    if (FAILED(nameArray.Create(count)) || FAILED(valueArray.Create(count)) ||
        FAILED(typeArray.Create(count)))
        return ReportError(TLB_QVR_E_OUT_OF_MEMORY);
    LONG i = 0;
    // The same index is used in all three arrays: names[i], values[i] and filterTypes[i] describe
    // one entry.
    for (const auto& [name, entry] : entries_) {
        const CComBSTR text{std::u16string_view(name)};
        if (FAILED(nameArray.SetAt(i, text)) || FAILED(valueArray.SetAt(i, entry.value)) ||
            FAILED(typeArray.SetAt(i, entry.filterType)))
            return E_FAIL;
        ++i;
    }
    // The arrays are detached once all are filled. Until then the wrappers own them and free them
    // on an early return; afterwards the caller does, by clearing the VARIANTs.
    names->vt = VT_ARRAY | VT_BSTR;
    names->parray = nameArray.Detach();
    values->vt = VT_ARRAY | VT_VARIANT;
    values->parray = valueArray.Detach();
    filterTypes->vt = VT_ARRAY | VT_I4;
    filterTypes->parray = typeArray.Detach();
    return S_OK;
}

} // namespace ulvenic
